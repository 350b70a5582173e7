#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disc_fixture.h"
#include "formats/iso9660.h"
#include "formats/psf.h"
#include "platform/tool_run.h"
#include "testkit.h"

using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// The title ID a direct read of the image finds; "" when the PARAM.SFO has none, and
// "refused" when the image is not one the reader can read.
std::string title_of(const std::optional<std::vector<std::uint8_t>>& sfo) {
  if (!sfo) return "refused";
  auto values = saves::sfo_values(*sfo);
  return values.contains("TITLE_ID") ? values["TITLE_ID"] : "";
}

// A real image of a disc tree, made by genisoimage or by xorriso.
fs::path make_iso(const TempDir& tmp, const std::string& tool, const fs::path& tree) {
  fs::path iso = tmp / (tool + ".iso");
  std::vector<std::string> args;
  if (tool == "genisoimage") args = {"-quiet", "-V", "ZQPL36052", "-l", "-o", iso.string(), tree.string()};
  else args = {"-as", "mkisofs", "-quiet", "-V", "ZQPL36052", "-o", iso.string(), tree.string()};
  auto run = platform::run_tool(tool, tool, args);
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
  return iso;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string text = testkit::read_file(p);
  return {text.begin(), text.end()};
}

// Hand-made images for the cases the image tools do not write: one sector per directory,
// the PARAM.SFO's data from sector 20.
const std::string kSelf(1, '\0');
const std::string kParent(1, '\1');

struct Record {
  std::string name;
  bool dir = false;
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> record_bytes(const Record& r) {
  std::vector<std::uint8_t> b(33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0));
  b[0] = static_cast<std::uint8_t>(b.size());
  put32(b, 2, r.sector);
  put32(b, 10, r.size);
  b[25] = r.dir ? 2 : 0;
  b[32] = static_cast<std::uint8_t>(r.name.size());
  std::memcpy(b.data() + 33, r.name.data(), r.name.size());
  return b;
}

struct Image {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(21 * 2048);

  Image() {
    bytes[32768] = 1;
    std::memcpy(&bytes[32769], "CD001", 5);
    auto root = record_bytes({kSelf, true, 18, 2048});
    std::memcpy(&bytes[32768 + 156], root.data(), 34);
  }
  // Writes records into the directory at `sector`, starting at byte `at` of it.
  void dir(std::uint32_t sector, const std::vector<Record>& records, std::size_t at = 0) {
    std::size_t pos = sector * 2048 + at;
    for (const auto& r : records) {
      auto b = record_bytes(r);
      std::memcpy(&bytes[pos], b.data(), b.size());
      pos += b.size();
    }
  }
  void file(std::uint32_t sector, const std::vector<std::uint8_t>& data) {
    if (bytes.size() < sector * 2048 + data.size()) bytes.resize(sector * 2048 + data.size());
    std::memcpy(&bytes[sector * 2048], data.data(), data.size());
  }
};

// The usual layout: root -> PS3_GAME (sector 19) -> PARAM.SFO (sector 20).
Image standard(const std::vector<std::uint8_t>& sfo, const std::string& game_name = "PS3_GAME",
               const std::string& sfo_name = "PARAM.SFO;1") {
  Image img;
  img.dir(18, {{kSelf, true, 18, 2048}, {kParent, true, 18, 2048}, {game_name, true, 19, 2048}});
  img.dir(19, {{kSelf, true, 19, 2048}, {kParent, true, 18, 2048}, {sfo_name, false, 20, static_cast<std::uint32_t>(sfo.size())}});
  img.file(20, sfo);
  return img;
}

}  // namespace

TEST(Iso9660, ReadsTheTitleOfRealImages) {
  TempDir tmp;
  fs::path ours = disc_fixture::make_disc(tmp / "ours");
  fs::path other = disc_fixture::make_disc(tmp / "other", {.title_id = "BLES00001", .title = "Another Game"});
  for (std::string tool : {"genisoimage", "xorriso"}) {
    SCOPED_TRACE(tool);
    TempDir out;
    EXPECT_EQ(title_of(iso9660::read_param_sfo(make_iso(out, tool, ours))), "ZQPL36052");
    fs::path other_iso = make_iso(out, tool, other);
    auto sfo = iso9660::read_param_sfo(other_iso);
    EXPECT_EQ(title_of(sfo), "BLES00001");
    // The bytes read are the disc's PARAM.SFO itself.
    EXPECT_EQ(sfo, bytes_of(other / "PS3_GAME/PARAM.SFO"));
  }
}

// Names in ISO 9660's own form alone (which Linux shows in lower case) are told from
// Rock Ridge's and Joliet's, whichever tool wrote them.
TEST(Iso9660, TellsPlainNamesFromRockRidgeAndJoliet) {
  TempDir tmp;
  fs::path tree = disc_fixture::make_disc(tmp / "disc");
  struct Case {
    std::string tool;
    std::vector<std::string> names;
    bool plain;
  };
  const Case cases[] = {
      {"genisoimage", {"-l"}, true},
      {"genisoimage", {"-l", "-R"}, false},
      {"genisoimage", {"-l", "-J"}, false},
      {"genisoimage", {"-l", "-R", "-J"}, false},
      {"xorriso", {}, false},  // Rock Ridge by default
      {"xorriso", {"-J"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (c.tool == "xorriso") args = {"-as", "mkisofs"};
    args.insert(args.end(), {"-quiet", "-V", "ZQPL36052"});
    args.insert(args.end(), c.names.begin(), c.names.end());
    args.insert(args.end(), {"-o", (tmp / "x.iso").string(), tree.string()});
    auto run = platform::run_tool(c.tool, c.tool, args);
    ASSERT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
    EXPECT_EQ(iso9660::plain_names_in(tmp / "x.iso"), c.plain) << c.tool << " " << testing::PrintToString(c.names);
  }
  // Hand-made: the reader's own layout has neither; not an image, or no file, is not one.
  const Image img = standard(disc_fixture::sfo_bytes({{"TITLE_ID", "ZQPL36052"}}));
  EXPECT_TRUE(iso9660::plain_names({img.bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
                                      std::copy_n(img.bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
                                      return true;
                                    }}));
  EXPECT_FALSE(iso9660::plain_names_in(tree / "PS3_GAME/PARAM.SFO"));
  EXPECT_FALSE(iso9660::plain_names_in(tmp / "missing.iso"));
}

TEST(Iso9660, RefusesDamagedImagesAndOtherFiles) {
  TempDir tmp;
  fs::path good = make_iso(tmp, "genisoimage", disc_fixture::make_disc(tmp / "disc"));
  auto image = bytes_of(good);
  auto root_sector = image[32768 + 156 + 2] | image[32768 + 156 + 3] << 8;

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool cut;  // shorter than its descriptor says: told apart from the rest
  };
  const Case cases[] = {
      {"shorter than the descriptor", [](auto& b) { b.resize(34815); }, false},
      {"empty file", [](auto& b) { b.clear(); }, false},
      {"cut after the descriptor", [](auto& b) { b.resize(34816); }, true},
      {"cut inside the root directory", [&](auto& b) { b.resize(root_sector * 2048 + 100); }, true},
      {"descriptor of another type", [](auto& b) { b[32768] = 2; }, false},
      {"no CD001", [](auto& b) { b[32770] = 'X'; }, false},
      {"compressed", [](auto& b) { b.assign(40000, 0); std::memcpy(b.data(), "\x1f\x8b\x08", 3); }, false},
      {"root directory far past the end", [](auto& b) { put32(b, 32768 + 156 + 2, 0x7fffffff); }, false},
      // Cut where PARAM.SFO is still whole: the descriptor's volume size tells.
      {"2% of the size its descriptor gives", [](auto& b) { put32(b, 32768 + 80, static_cast<std::uint32_t>(b.size() / 2048 * 50)); }, true},
      {"cut to half", [](auto& b) { b.resize(b.size() / 2); }, true},
      {"2 KB short", [](auto& b) { b.resize(b.size() - 2048); }, true},
      {"one byte short", [](auto& b) { b.pop_back(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = image;
    c.damage(bytes);
    disc_fixture::write_bytes(tmp / "damaged.iso", bytes);
    EXPECT_EQ(title_of(iso9660::read_param_sfo(tmp / "damaged.iso")), "refused");
    EXPECT_EQ(title_of(iso9660::param_sfo_in(bytes)), "refused");
    EXPECT_EQ(iso9660::cut_short_in(tmp / "damaged.iso"), c.cut);
  }
  EXPECT_FALSE(iso9660::cut_short_in(good));
  EXPECT_EQ(title_of(iso9660::read_param_sfo(tmp / "missing.iso")), "refused");
  EXPECT_EQ(title_of(iso9660::read_param_sfo(tmp / "disc")), "refused");  // a folder
  // Bytes past the volume (a copy padded to a whole sector count) are no damage.
  auto padded = image;
  padded.resize(padded.size() + 4096);
  EXPECT_EQ(title_of(iso9660::param_sfo_in(padded)), "ZQPL36052");
}

TEST(Iso9660, DirectoryWalkCases) {
  auto sfo = disc_fixture::sfo_bytes({{"TITLE_ID", "ZQPL36052"}});
  auto no_title = disc_fixture::sfo_bytes({{"TITLE", "Tolvarinde"}});
  std::vector<std::uint8_t> one_mib(iso9660::kMaxSfoBytes, 0);
  std::copy(sfo.begin(), sfo.end(), one_mib.begin());
  auto over = one_mib;
  over.push_back(0);

  struct Case {
    const char* what;
    Image image;
    std::string title;
  };
  std::vector<Case> cases = {
      {"plain", standard(sfo), "ZQPL36052"},
      {"lower-case directory name", standard(sfo, "ps3_game"), "ZQPL36052"},
      {"directory name with a version suffix", standard(sfo, "PS3_GAME;1"), "ZQPL36052"},
      {"lower-case file name without a suffix", standard(sfo, "PS3_GAME", "param.sfo"), "ZQPL36052"},
      {"no TITLE_ID", standard(no_title), ""},
      {"PARAM.SFO of exactly 1 MiB", standard(one_mib), "ZQPL36052"},
      {"PARAM.SFO one byte over 1 MiB", standard(over), "refused"},
      {"no PS3_GAME", standard(sfo, "PS3_GAMES"), "refused"},
  };
  {
    // A file named PS3_GAME comes first and is passed over; the directory after it counts.
    Image img = standard(sfo);
    img.dir(18, {{kSelf, true, 18, 2048}, {"PS3_GAME", false, 20, 10}, {"PS3_GAME", true, 19, 2048}});
    cases.push_back({"a file named PS3_GAME before the directory", img, "ZQPL36052"});
  }
  {
    // A directory named PARAM.SFO is not the file.
    Image img = standard(sfo);
    img.dir(19, {{"PARAM.SFO", true, 20, 2048}});
    cases.push_back({"PARAM.SFO as a directory", img, "refused"});
  }
  {
    // A zero length ends the records of a sector; the walk goes on in the next one.
    Image img;
    img.bytes.resize(22 * 2048);
    put32(img.bytes, 32768 + 156 + 10, 4096);
    img.dir(18, {{kSelf, true, 18, 4096}});
    img.dir(19, {{"PS3_GAME", true, 21, 2048}});
    img.dir(21, {{"PARAM.SFO;1", false, 20, static_cast<std::uint32_t>(sfo.size())}});
    img.file(20, sfo);
    cases.push_back({"records continue in the next sector", img, "ZQPL36052"});
  }
  {
    // A record shorter than 34 bytes ends the walk, though PS3_GAME follows it.
    Image img = standard(sfo);
    std::fill_n(&img.bytes[18 * 2048 + 34], 2048 - 34, 0);
    img.bytes[18 * 2048 + 34] = 20;
    img.dir(18, {{"PS3_GAME", true, 19, 2048}}, 54);
    cases.push_back({"a record too short", img, "refused"});
  }
  {
    // A name length reaching past its record is not compared; the next record still is.
    Image img = standard(sfo);
    img.dir(18, {{"PS3_GAME", true, 19, 2048}, {"PS3_GAME", true, 19, 2048}});
    img.bytes[18 * 2048 + 32] = 200;
    cases.push_back({"a name past its record", img, "ZQPL36052"});
  }
  {
    // A record reaching past the directory's data ends the walk.
    Image img = standard(sfo);
    put32(img.bytes, 32768 + 156 + 10, 40);
    cases.push_back({"a record past the data", img, "refused"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(title_of(iso9660::param_sfo_in(c.image.bytes)), c.title);
  }
}
