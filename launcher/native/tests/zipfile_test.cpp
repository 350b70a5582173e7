#include <gtest/gtest.h>

#include <random>

#include "core/bytes.h"
#include "core/fileio.h"
#include "formats/zipfile.h"
#include "testkit.h"

using namespace zipfile;
using testkit::bytes_of;
using testkit::unhex;
using tol::Bytes;

namespace {

constexpr std::uint64_t k20240301_120058 = 1709294458;

Bytes random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

Bytes encoded(const std::vector<Entry>& entries) {
  auto r = encode(entries);
  if (!r) throw std::runtime_error(r.error().text());
  return *r;
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

TEST(Zip, WritesTheOneMemberExampleByteForByte) {
  // "hello" does not shrink under deflate, so it is stored.
  EXPECT_EQ(encoded({{"a.txt", bytes_of("hello"), k20240301_120058}}),
            unhex("504b0304 1400 0008 0000 1d60 6158 86a61036 05000000 05000000 0500 0000"
                  "612e747874 68656c6c6f"                                     // local header, name, data
                  "504b0102 1403 1400 0008 0000 1d60 6158 86a61036 05000000 05000000"
                  "0500 0000 0000 0000 0000 0000a481 00000000 612e747874"   // central header
                  "504b0506 0000 0000 0100 0100 33000000 28000000 0000"));  // end record
  EXPECT_EQ(encoded({}), unhex("504b0506 00000000 0000 0000 00000000 00000000 0000"));
}

TEST(Zip, DosTimes) {
  struct Case {
    std::uint64_t unix;
    DosTime dos;
    std::uint64_t back;
  };
  const std::vector<Case> cases = {
      {0, {0, 0x0021}, 315532800},                                  // before 1980
      {315532800, {0, 0x0021}, 315532800},                          // 1980-01-01
      {k20240301_120058 + 1, {0x601D, 0x5861}, k20240301_120058},   // odd second rounds down
      {7272374400, {0, (127 << 9) | (6 << 5) | 15}, 4337539200},    // 2200-06-15 as 2107-06-15
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos_from_unix(c.unix), c.dos) << c.unix;
    EXPECT_EQ(unix_from_dos(c.dos.time, c.dos.date), c.back) << c.unix;
  }
  // Out-of-range fields run on: 30 February 2024 is 1 March; month 0 reads as 1, 15 as 12,
  // day 0 as 1; hour 24 is the next day.
  EXPECT_EQ(unix_from_dos(0, (44 << 9) | (2 << 5) | 30), 1709251200u);
  EXPECT_EQ(unix_from_dos(0, (44 << 9) | (0 << 5) | 0), unix_from_dos(0, (44 << 9) | (1 << 5) | 1));
  EXPECT_EQ(unix_from_dos(0, (44 << 9) | (15 << 5) | 1), unix_from_dos(0, (44 << 9) | (12 << 5) | 1));
  EXPECT_EQ(unix_from_dos(24 << 11, (44 << 9) | (3 << 5) | 1), 1709251200u + 86400);
  EXPECT_EQ(unix_from_dos(0xFFFF, 0xFFFF), 4354819200u + 31 * 3600 + 63 * 60 + 62 - 86400);
}

TEST(Zip, RoundTripsThroughAFile) {
  testkit::TempDir dir;
  const std::vector<Entry> entries = {
      {"empty", {}, 0},
      {"saves/slot1/SAVE.DAT", Bytes(5000, 'a'), k20240301_120058},
      {"saves/slot1/ICON0.PNG", random_bytes(3000), 1000000000},
      {"é/ü.txt", bytes_of("text"), k20240301_120058 + 1},
      // Past the pieces members are written, read and inflated in, and past one batch.
      {"big/random", random_bytes(3 << 19), 0},
      {"big/zeros", Bytes(9 << 20, 0), 0},
  };
  ASSERT_TRUE(write(dir / "out.zip", entries));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // no temporary file left
  auto back = read(dir / "out.zip", kSaveArchiveLimits);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), entries.size());
  const std::vector<std::uint64_t> times = {315532800, k20240301_120058, 1000000000, k20240301_120058, 315532800, 315532800};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*back)[i].name, entries[i].name);
    EXPECT_EQ((*back)[i].data, entries[i].data);
    EXPECT_EQ((*back)[i].mtime, times[i]);
  }

  // Methods and sizes as stored: empty and random data stored, repetitive data deflated.
  const std::string raw = tol::read_bytes(dir / "out.zip").value();
  tol::ByteReader r(tol::as_bytes(raw));
  std::vector<std::pair<std::uint16_t, std::uint32_t>> stored;  // method, compressed size
  for (int i = 0; i < 4; ++i) {
    r.skip(8);
    std::uint16_t method = r.u16();
    r.skip(8);
    std::uint32_t size = r.u32();
    r.skip(4);
    std::uint16_t name = r.u16();
    r.skip(2 + std::uint64_t{name} + size);
    stored.emplace_back(method, size);
  }
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(stored[0], std::make_pair(std::uint16_t{0}, std::uint32_t{0}));
  EXPECT_EQ(stored[1].first, 8);
  EXPECT_LT(stored[1].second, 100u);
  EXPECT_EQ(stored[2], std::make_pair(std::uint16_t{0}, std::uint32_t{3000}));
}

TEST(Zip, ReadsWhatOtherWritersMake) {
  // A comment after the end record, a folder member, a backslash in a name, and data
  // descriptors (flag bit 3, zero sizes in the local header).
  Bytes b = encoded({{"folder/", {}, 0}, {"a\\b.txt", Bytes(300, 'x'), k20240301_120058}});
  const std::size_t second_local = 30 + 7;
  put16(b, second_local + 6, 0x0808);
  put32(b, second_local + 14, 0);
  put32(b, second_local + 18, 0);
  put32(b, second_local + 22, 0);
  put16(b, b.size() - 2, 100);
  b.insert(b.end(), 100, 'c');
  auto r = decode(b, kSaveArchiveLimits, "x.zip");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].name, "a/b.txt");
  EXPECT_EQ((*r)[0].data, Bytes(300, 'x'));
}

TEST(Zip, RefusesDamagedArchives) {
  const Limits limits{2, 1000, 1500};
  const std::string not_zip = "x.zip: not a zip file (or a damaged one)";
  const std::string zip64 = "x.zip: ZIP64 archives are not supported";
  const std::string damaged = "a.txt: damaged (size or CRC mismatch)";

  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  std::vector<Case> cases;

  // One field of a one-member archive changed: "hello" stored, or 1000 bytes deflated.
  enum Record { kLocal, kCentral, kEnd };
  struct Patch {
    const char* what;
    bool deflated;
    Record at;
    std::size_t offset;
    unsigned width;  // 1, 2 or 4 bytes
    std::uint32_t value;
    std::string error;
  };
  const std::vector<Patch> patches = {
      {"no end record", false, kEnd, 0, 1, 'X', not_zip},
      {"directory offset past the end", false, kEnd, 16, 4, 113, not_zip},
      {"central signature", false, kCentral, 0, 1, 'X', not_zip},
      {"name past the end", false, kCentral, 28, 2, 200, not_zip},
      {"local header offset past the end", false, kCentral, 42, 4, 0xFFFFFFF0, not_zip},
      {"local signature", false, kLocal, 0, 1, 'X', not_zip},
      {"data past the end", false, kCentral, 20, 4, 5000, not_zip},
      {"ZIP64 entry count", false, kEnd, 10, 2, 0xFFFF, zip64},
      {"ZIP64 directory offset", false, kEnd, 16, 4, 0xFFFFFFFF, zip64},
      {"ZIP64 size", false, kCentral, 24, 4, 0xFFFFFFFF, zip64},
      {"encrypted", false, kCentral, 8, 2, 0x0801, "a.txt: encrypted archives are not supported"},
      {"method", false, kCentral, 10, 2, 12, "a.txt: compression method 12 is not supported"},
      {"inflate error", true, kLocal, 35, 1, 0x07, "a.txt: invalid block type"},  // reserved block type
      {"CRC-32", false, kLocal, 35, 1, 'H', damaged},
      {"stored member of another size", false, kCentral, 24, 4, 4, damaged},
      {"declares 10, inflates to 1000", true, kCentral, 24, 4, 10, damaged},
  };
  for (const auto& p : patches) {
    Bytes b = encoded({{"a.txt", p.deflated ? Bytes(1000, 'z') : bytes_of("hello"), k20240301_120058}});
    const std::size_t end = b.size() - 22, central = end - 51;
    const std::size_t at = (p.at == kLocal ? 0 : p.at == kCentral ? central : end) + p.offset;
    for (unsigned i = 0; i < p.width; ++i) b[at + i] = static_cast<std::uint8_t>(p.value >> (8 * i));
    cases.push_back({p.what, std::move(b), p.error});
  }

  cases.push_back({"empty file", {}, not_zip});
  cases.push_back({"end record cut short (21 bytes)", unhex("504b0506 0000 0000 0000 0000 00000000 00000000 00"), not_zip});
  cases.push_back({"too many files", encoded({{"1", {}, 0}, {"2", {}, 0}, {"3", {}, 0}}), "x.zip: too many files (3)"});
  cases.push_back({"member too large", encoded({{"big", random_bytes(1001), 0}}), "big: too large for a save file"});
  cases.push_back({"members too large together", encoded({{"a", random_bytes(800), 0}, {"b", random_bytes(800), 0}}),
                   "x.zip: too large for a save archive"});
  {
    // By hand: the first two bytes of a deflate stream, declared as the whole of it.
    const Bytes whole = encoded({{"a.txt", Bytes(1000, 'z'), 0}});
    Bytes b;
    tol::ByteWriter(b).u32(0x04034b50).u16(20).u16(0).u16(8).u32(0).u32(0).u32(2).u32(1000).u16(5).u16(0)
        .bytes("a.txt").bytes(tol::ByteSpan(whole).subspan(35, 2))
        .u32(0x02014b50).u16(0x314).u16(20).u16(0).u16(8).u32(0).u32(0).u32(2).u32(1000).u16(5)
        .zeros(12).u32(0).bytes("a.txt")
        .u32(0x06054b50).zeros(4).u16(1).u16(1).u32(51).u32(37).u16(0);
    cases.push_back({"stream cut short", b, "a.txt: compressed data ends early"});
  }
  {
    // Inflates far past the per-file limit; stopped at the limit plus one byte.
    Bytes b = encoded({{"bomb", Bytes(8 << 20, 0), 0}});
    put32(b, b.size() - 22 - 50 + 24, 100);
    cases.push_back({"zip bomb", b, "bomb: damaged (size or CRC mismatch)"});
  }

  for (const auto& c : cases) {
    auto r = decode(c.bytes, limits, "x.zip");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Zip, ReadFileErrors) {
  testkit::TempDir dir;
  auto missing = read(dir / "none.zip", kSaveArchiveLimits);
  EXPECT_EQ(missing.error(), (dir / "none.zip").string() + ": No such file or directory");
  auto folder = read(dir.path, kSaveArchiveLimits);
  EXPECT_EQ(folder.error(), dir.path.string() + ": Is a directory");

  // The file itself over the total limit plus 1 MiB is refused before it is read.
  testkit::write_file(dir / "big.zip", Bytes((1 << 20) + 101, 0));
  EXPECT_EQ(read(dir / "big.zip", {10, 100, 100}).error(), (dir / "big.zip").string() + ": too large for a save archive");
  EXPECT_EQ(read(dir / "big.zip", {10, 100, 101}).error(), (dir / "big.zip").string() + ": not a zip file (or a damaged one)");
}

TEST(Zip, WriteErrors) {
  testkit::TempDir dir;
  EXPECT_EQ(encode({{std::string(65536, 'n'), {}, 0}}).error(), std::string(65536, 'n') + ": name too long");
  EXPECT_TRUE(encode({{std::string(65535, 'n'), {}, 0}}));

  std::vector<Entry> many(65536, Entry{"f", {}, 0});
  EXPECT_EQ(encode(many).error(), "too many files");
  many.pop_back();
  EXPECT_TRUE(encode(many));

  // The 4 GiB limit, scaled down: each member's offset, stored size and 4 KiB of headroom
  // must fit, and so must a directory that long names push past it.
  const std::vector<Entry> two = {{"a", random_bytes(100), 0}, {"b", random_bytes(100), 0}};
  EXPECT_TRUE(encode(two, 4096 + 131 + 100));
  EXPECT_EQ(encode(two, 4096 + 131 + 99).error(), "archive too large");
  EXPECT_EQ(encode({{std::string(3000, 'n'), {}, 0}}, 5000).error(), "archive too large");

  // The temporary sibling cannot be made: a file stands where a folder should be.
  testkit::write_file(dir / "file", std::string_view("x"));
  EXPECT_EQ(write(dir / "file" / "a.zip", {}).error(), (dir / "file" / "a.zip").string() + ": Not a directory");

  // The rename fails (a folder with something in it holds the name): the temporary goes.
  testkit::write_file(dir / "taken" / "inside", std::string_view("x"));
  EXPECT_EQ(write(dir / "taken", {}).error(), (dir / "taken").string() + ": Is a directory");
  EXPECT_EQ(testkit::names_in(dir.path), (std::vector<std::string>{"file", "taken"}));

  // A member that cannot be read fails the archive with its error and leaves the older one.
  ASSERT_TRUE(write(dir / "old.zip", {{"a", bytes_of("1"), 0}}));
  const std::vector<Source> unreadable = {
      {"a", 0, 1, [] { return tol::Result<std::string>("1"); }},
      {"b", 0, 1, [] { return tol::Result<std::string>(std::unexpected(tol::Error("b: gone"))); }}};
  EXPECT_EQ(write_from(dir / "old.zip", unreadable).error(), "b: gone");
  EXPECT_EQ(read(dir / "old.zip", kSaveArchiveLimits)->size(), 1u);
  EXPECT_EQ(testkit::names_in(dir.path), (std::vector<std::string>{"file", "old.zip", "taken"}));

  // Writing over an archive replaces it.
  ASSERT_TRUE(write(dir / "new.zip", {{"a", bytes_of("1"), 0}}));
  ASSERT_TRUE(write(dir / "new.zip", {{"b", bytes_of("2"), 0}}));
  EXPECT_EQ(read(dir / "new.zip", kSaveArchiveLimits)->at(0).name, "b");
}
