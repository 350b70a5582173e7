#include <gtest/gtest.h>

#include "core/bytes.h"
#include "formats/psf.h"
#include "testkit.h"

using namespace saves;
using testkit::bytes_of;
using testkit::unhex;

namespace {

PsfEntry text_entry(std::string key, std::string_view value, std::uint32_t max_len) {
  PsfEntry e{std::move(key), bytes_of(value), max_len, kPsfText};
  e.data.push_back(0);
  return e;
}

// A save slot's PARAM.SFO: three text entries given out of key order.
const std::vector<PsfEntry> kSlot = {
    text_entry("TITLE", "Kestrune", 12),
    text_entry("DETAIL", "Save 1", 8),
    text_entry("TITLE_ID", "ZQPL36052", 12),
};

// Its file: entries by key, the key table (22 bytes) padded to 24, so keys start at 68 and
// data at 92; each value padded with zeros to its maximum length.
std::vector<std::uint8_t> slot_bytes() {
  return unhex(
      "00505346 01010000 44000000 5c000000 03000000"   // magic, version, 68, 92, 3 entries
      "0000 0402 07000000 08000000 00000000"           // DETAIL: key 0, length 7, max 8, data 0
      "0700 0402 09000000 0c000000 08000000"           // TITLE: key 7, length 9, max 12, data 8
      "0d00 0402 0a000000 0c000000 14000000"           // TITLE_ID: key 13, length 10, max 12, data 20
      "44455441494c00 5449544c4500 5449544c455f494400 0000"  // DETAIL TITLE TITLE_ID, 2 pad
      "53617665203100 00"                              // Save 1
      "4b65737472756e6500 000000"                      // Kestrune
      "5a51504c333630353200 0000");                    // ZQPL36052
}

// A header and `count` index entries, then whatever the test appends.
std::vector<std::uint8_t> header(std::uint32_t key_start, std::uint32_t data_start, std::uint32_t count,
                                 std::uint32_t version = 0x101) {
  std::vector<std::uint8_t> b;
  tol::ByteWriter(b).u32(0x46535000).u32(version).u32(key_start).u32(data_start).u32(count);
  return b;
}

void index_entry(std::vector<std::uint8_t>& b, std::uint16_t key_off, std::uint16_t fmt, std::uint32_t len,
                 std::uint32_t max, std::uint32_t data_off) {
  tol::ByteWriter(b).u16(key_off).u16(fmt).u32(len).u32(max).u32(data_off);
}

// One entry: key "K" at 36, data "abc" at 38 (max 4), 42 bytes in all.
std::vector<std::uint8_t> one_entry() {
  auto b = header(36, 38, 1);
  index_entry(b, 0, kPsfText, 3, 4, 0);
  tol::ByteWriter(b).bytes("K").u8(0).bytes("abc").u8(0);
  return b;
}

}  // namespace

TEST(Psf, WritesTheSlotExampleByteForByte) {
  auto written = psf_write(kSlot);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, slot_bytes());
  EXPECT_EQ(written->size(), 124u);

  auto parsed = psf_parse(*written);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0], kSlot[1]);
  EXPECT_EQ((*parsed)[1], kSlot[0]);
  EXPECT_EQ((*parsed)[2], kSlot[2]);
  EXPECT_EQ(psf_write(*parsed), *written);
  EXPECT_EQ(sfo_values(*written),
            (std::map<std::string, std::string>{{"DETAIL", "Save 1"}, {"TITLE", "Kestrune"}, {"TITLE_ID", "ZQPL36052"}}));
}

TEST(Psf, WriterLayoutRules) {
  // An empty list: the header alone, both tables at 20.
  EXPECT_EQ(*psf_write({}), unhex("00505346 01010000 14000000 14000000 00000000"));

  // Equal keys keep their order; a key that is a prefix of another sorts first; bytes
  // compare unsigned; a value longer than its maximum is written whole without padding.
  std::vector<PsfEntry> in = {
      {"\xC3\xA9", {1}, 0, 7},
      {"AB", {2, 2, 2, 2, 2, 2}, 2, kPsfText},
      {"A", {3}, 4, kPsfInt},
      {"AB", {4}, 1, kPsfText},
  };
  auto out = psf_write(in);
  ASSERT_TRUE(out);
  auto back = psf_parse(*out);
  ASSERT_TRUE(back);
  std::vector<std::string> keys;
  for (auto& e : *back) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "AB", "AB", "\xC3\xA9"}));
  EXPECT_EQ((*back)[1].data.size(), 6u);
  EXPECT_EQ((*back)[1].max_len, 6u);
  EXPECT_EQ((*back)[2].data, std::vector<std::uint8_t>{4});
  EXPECT_EQ((*back)[3].fmt, 7);
  // Data table: 4 + 6 + 1 + 1 bytes; keys "A\0AB\0AB\0é\0" = 12, already a multiple of 4.
  EXPECT_EQ(out->size(), 20u + 4 * 16 + 12 + 12);
}

TEST(Psf, WriterRefusesKeysPastSixteenBitOffsets) {
  // The last key may start at 65,535; one byte more would wrap the offset.
  std::vector<PsfEntry> fits = {{std::string(65534, 'a'), {0}, 1, kPsfText}, {"b", {0}, 1, kPsfText}};
  auto ok = psf_write(fits);
  ASSERT_TRUE(ok) << ok.error();
  auto back = psf_parse(*ok);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[1].key, "b");

  std::vector<PsfEntry> wraps = {{std::string(65535, 'a'), {0}, 1, kPsfText}, {"b", {0}, 1, kPsfText}};
  auto refused = psf_write(wraps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "PARAM.SFO keys do not fit: the key table passes 64 KiB");
}

TEST(Psf, ParseAcceptsAndRefuses) {
  auto key_nul_last = header(36, 36, 1);  // key "K" whose NUL is the last byte
  index_entry(key_nul_last, 0, kPsfText, 0, 0, 0);
  tol::ByteWriter(key_nul_last).bytes("K").u8(0);

  auto key_not_ended = key_nul_last;
  key_not_ended.back() = 'x';

  auto key_at_end = key_nul_last;  // key start == N
  key_at_end[8] = static_cast<std::uint8_t>(key_at_end.size());

  auto data_to_end = one_entry();
  data_to_end[24] = 4;  // data length 4: ends exactly at the end of the buffer
  auto data_past_end = one_entry();
  data_past_end[24] = 5;

  auto entry_cut = header(20, 20, 1);
  entry_cut.resize(35);

  auto version0 = one_entry();
  version0[4] = version0[5] = 0;

  auto bad_magic = one_entry();
  bad_magic[0] = 1;

  auto nineteen = header(20, 20, 0);
  nineteen.pop_back();

  auto huge_offsets = one_entry();  // data offset near 4 GiB: added as 64-bit, never wraps
  huge_offsets[32] = huge_offsets[33] = huge_offsets[34] = huge_offsets[35] = 0xFF;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> entries;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"19 bytes", nineteen, std::nullopt},
      {"first byte not 00", bad_magic, std::nullopt},
      {"count 0", header(20, 20, 0), 0},
      {"version 0", version0, 1},
      {"index entry cut short", entry_cut, std::nullopt},
      {"key NUL is the last byte", key_nul_last, 1},
      {"key without NUL", key_not_ended, std::nullopt},
      {"key start at the end", key_at_end, std::nullopt},
      {"data ends at the end", data_to_end, 1},
      {"data one byte past the end", data_past_end, std::nullopt},
      {"data offset near 4 GiB", huge_offsets, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = psf_parse(c.bytes);
    ASSERT_EQ(parsed.has_value(), c.entries.has_value()) << c.what;
    if (parsed) {
      EXPECT_EQ(parsed->size(), *c.entries) << c.what;
    }
  }
}

TEST(Psf, ReadsAtMost512Entries) {
  // 512 entries share one key and one value; the count says 600 and nothing else is there.
  const std::uint32_t keys = 20 + 512 * 16;
  auto b = header(keys, keys + 4, 600);
  for (int i = 0; i < 512; ++i) index_entry(b, 0, kPsfText, 2, 2, 0);
  tol::ByteWriter(b).bytes("KEY").u8(0).bytes("v").u8(0);
  auto parsed = psf_parse(b);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 512u);
}

TEST(Psf, MaximumLengthIsWidenedAndCapped) {
  auto widened = one_entry();
  widened[28] = 2;  // max 2 < length 3
  EXPECT_EQ((*psf_parse(widened))[0].max_len, 3u);

  // A damaged maximum of nearly 4 GiB shrinks to the bytes after the data offset, so a
  // rewrite stays as small as the file it came from.
  auto damaged = one_entry();
  damaged[28] = damaged[29] = damaged[30] = damaged[31] = 0xFF;
  auto parsed = psf_parse(damaged);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].max_len, 4u);
  EXPECT_EQ(psf_write(*parsed)->size(), 20u + 16 + 4 + 4);
}

TEST(Psf, ValueAsText) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint16_t fmt;
    std::string want;
  };
  const std::vector<Case> cases = {
      {bytes_of(std::string_view("abc\0\0\0", 6)), kPsfText, "abc"},
      {bytes_of(std::string_view("a\0b\0", 4)), kPsfText, std::string("a\0b", 3)},
      {{0x10, 0x27, 0x00, 0x00}, kPsfInt, "10000"},
      {{0, 0, 0, 0, 9}, kPsfInt, "0"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, kPsfInt, "4294967295"},
      {{0x10, 0x27}, kPsfInt, "\x10'"},
      {bytes_of("a\xFFz"), 0x0004, "a\xEF\xBF\xBDz"},
      {{}, kPsfText, ""},
  };
  for (const auto& c : cases) EXPECT_EQ((PsfEntry{"K", c.data, 8, c.fmt}.as_string()), c.want) << c.want;
}

TEST(Psf, SetStrKeepsWithinMaximum) {
  struct Case {
    std::uint32_t max_len;
    std::string text;
    std::string want;  // data without its NUL
  };
  const std::vector<Case> cases = {
      {12, "Kestrune", "Kestrune"},
      {3, "a\xC3\xA9", "a"},       // 2 bytes allowed would cut é: dropped whole
      {4, "a\xC3\xA9", "a\xC3\xA9"},
      {5, "\xF0\x9F\x8E\xAE!", "\xF0\x9F\x8E\xAE"},
      {4, "\xF0\x9F\x8E\xAE", ""},
      {1, "abc", ""},
      {0, "abc", ""},
  };
  for (const auto& c : cases) {
    PsfEntry e{"TITLE", {}, c.max_len, kPsfText};
    e.set_str(c.text);
    auto want = bytes_of(c.want);
    want.push_back(0);
    EXPECT_EQ(e.data, want) << c.max_len << " " << c.text;
    EXPECT_EQ(e.max_len, c.max_len);
  }
  // With maximum 0 the NUL alone is stored, and writing reserves 1 byte for it.
  PsfEntry e{"TITLE", {}, 0, kPsfText};
  e.set_str("abc");
  EXPECT_EQ((*psf_parse(*psf_write({e})))[0].max_len, 1u);
}

TEST(Psf, InvalidKeyBytesAreReplacedAndWrittenSo) {
  auto b = header(36, 40, 1);
  index_entry(b, 0, kPsfText, 2, 4, 0);
  tol::ByteWriter(b).bytes("K\xFF").u8(0).u8(0).bytes("v").u8(0).zeros(2);
  auto parsed = psf_parse(b);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].key, "K\xEF\xBF\xBD");
  auto again = psf_parse(*psf_write(*parsed));
  EXPECT_EQ((*again)[0].key, "K\xEF\xBF\xBD");
}

TEST(Psf, LaterEntryWinsAndFilesReadWhole) {
  auto twice = psf_write({text_entry("TITLE", "first", 8), text_entry("TITLE", "second", 8)});
  EXPECT_EQ(sfo_values(*twice).at("TITLE"), "second");
  EXPECT_TRUE(sfo_values(unhex("00")).empty());

  testkit::TempDir dir;
  testkit::write_file(dir / "PARAM.SFO", slot_bytes());
  testkit::write_file(dir / "EMPTY.SFO", header(20, 20, 0));
  testkit::write_file(dir / "BAD.SFO", std::string_view("PSF"));
  EXPECT_EQ(read_sfo(dir / "PARAM.SFO")->at("TITLE_ID"), "ZQPL36052");
  auto empty = read_sfo(dir / "EMPTY.SFO");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(read_sfo(dir / "BAD.SFO"));
  EXPECT_FALSE(read_sfo(dir / "missing"));
  EXPECT_FALSE(read_sfo(dir.path));  // a folder
}
