#include <gtest/gtest.h>

#include "formats/vdf.h"
#include "testkit.h"

using namespace vdf;
using testkit::bytes_of;
using testkit::unhex;
using tol::Bytes;

namespace {

// A shortcuts file with every value kind, a list closed by 0x0B and a repeated key.
const Bytes kShortcuts = unhex(
    "0073686f72746375747300"                    // list shortcuts
    "003000"                                    //   list 0
    "0261707069640034120080"                    //     appid = 0x80001234
    "014170704e616d6500546f6c766172696e646500"  //     AppName = Tolvarinde
    "0145786500222f6f70742f742200"              //     Exe = "/opt/t"
    "0372330001020304"                          //     raw 0x03
    "0472340005060708"                          //     raw 0x04
    "0577696465006800e9000000"                  //     wide = hé
    "06723600090a0b0c"                          //     raw 0x06
    "077237000102030405060708"                  //     raw 0x07
    "0a7241001112131415161718"                  //     raw 0x0a
    "007461677300"                              //     list tags
    "01300066617600"                            //       0 = fav
    "0b"                                        //     end of tags
    "016578650064757000"                        //     exe = dup
    "08"                                        //   end of 0
    "08"                                        // end of shortcuts
    "08");                                      // end of the top level

Bytes encode(const List& l) {
  Bytes out;
  write_list(out, l);
  return out;
}

Value str(std::string_view s) { return {Str{std::string(s)}}; }

}  // namespace

TEST(Vdf, ShortcutsFileRoundTripsByteForByte) {
  auto top = parse(kShortcuts);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->end, kEnd);
  const List& shortcuts = std::get<List>(top->find("shortcuts")->value.v);
  const List& game = std::get<List>(shortcuts.entries.at(0).value.v);
  ASSERT_EQ(game.entries.size(), 11u);
  EXPECT_EQ(std::get<std::int32_t>(game.entries[0].value.v), static_cast<std::int32_t>(0x80001234));
  EXPECT_EQ(game.get_str("appname"), "Tolvarinde");
  EXPECT_EQ(game.get_str("EXE"), "\"/opt/t\"");  // the first of the two
  EXPECT_EQ(game.entries[3].value, (Value{Raw{0x03, "\x01\x02\x03\x04"}}));
  EXPECT_EQ(game.entries[5].value, (Value{WStr{std::string("h\0\xE9\0", 4)}}));
  EXPECT_EQ(game.entries[8].value, (Value{Raw{0x0A, "\x11\x12\x13\x14\x15\x16\x17\x18"}}));
  EXPECT_EQ(std::get<List>(game.entries[9].value.v).end, kEndAlt);
  EXPECT_EQ(encode(*top), kShortcuts);

  // The top level may stop at the end of the data; it is written back without an end byte.
  const Bytes endless(kShortcuts.begin(), kShortcuts.end() - 1);
  auto open = parse(endless);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->end, kEndNone);
  EXPECT_EQ(encode(*open), endless);
}

TEST(Vdf, SmallestFiles) {
  auto empty = parse({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->end, kEndNone);
  EXPECT_TRUE(encode(*empty).empty());

  auto eight = parse(unhex("08"));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->end, kEnd);
  EXPECT_EQ(encode(*eight), unhex("08"));
}

TEST(Vdf, RefusesMalformedInput) {
  Bytes deep, too_deep;
  for (int i = 0; i < 64; ++i) deep.insert(deep.end(), {0x00, 'k', 0x00});
  too_deep = deep;
  too_deep.insert(too_deep.end(), {0x00, 'k', 0x00});
  deep.insert(deep.end(), 64, 0x08);
  EXPECT_TRUE(parse(deep));

  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"65 lists under the top", too_deep, "binary VDF: nested too deep at byte 195"},
      {"nested list runs out", unhex("006b00 01610062 00"), "binary VDF: unexpected end at byte 8"},
      {"Int cut short", unhex("026b00 010203"), "binary VDF: unexpected end at byte 3"},
      {"Raw cut short", unhex("076b00 01020304050607"), "binary VDF: unexpected end at byte 3"},
      {"WStr with half a unit", unhex("056b00 6100 62"), "binary VDF: unexpected end at byte 5"},
      {"WStr without its zero unit", unhex("056b00 6100"), "binary VDF: unexpected end at byte 5"},
      {"key without its 0x00", unhex("016b6579"), "binary VDF: unterminated string at byte 1"},
      {"string without its 0x00", unhex("016b00 6162"), "binary VDF: unterminated string at byte 3"},
      {"type byte then nothing", unhex("01"), "binary VDF: unterminated string at byte 1"},
      {"type 0x09", unhex("096b00"), "binary VDF: unknown type 0x09 at byte 3"},
      {"type 0x0c", unhex("0c6b00 00000000"), "binary VDF: unknown type 0x0c at byte 3"},
      {"type 0xff", unhex("ff00"), "binary VDF: unknown type 0xff at byte 2"},
      {"two end bytes", unhex("0808"), "binary VDF: data after the end at byte 1"},
      {"bytes after a closed file", unhex("0b 016b0076 00"), "binary VDF: data after the end at byte 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Vdf, KeysMatchIgnoringAsciiCase) {
  List l{{{"exe", str("a")}, {"Exe ", str("b")}, {"APPID", {std::int32_t{1}}}, {"name", {std::int32_t{2}}},
          {"NAME", str("later")}, {"\xC3\x89", str("e")}},
         kEnd};
  EXPECT_EQ(l.get_str("Exe"), "a");
  EXPECT_EQ(l.get_str("exe "), "b");
  EXPECT_EQ(l.get_str("name"), std::nullopt);  // the first match holds an Int
  EXPECT_EQ(l.get_str("\xC3\xA9"), std::nullopt);  // only A-Z fold
  EXPECT_EQ(l.get_str("missing"), std::nullopt);

  l.set("appid", {std::int32_t{7}});  // keeps the stored spelling and place
  EXPECT_EQ(l.entries[2].key, "APPID");
  EXPECT_EQ(l.entries[2].value, Value{std::int32_t{7}});
  l.set("NaMe", str("x"));  // only the first of two
  EXPECT_EQ(l.entries[3].value, str("x"));
  EXPECT_EQ(l.entries[4].value, str("later"));
  l.set("new", str("n"));
  EXPECT_EQ(l.entries.back().key, "new");
  EXPECT_EQ(l.entries.size(), 7u);

  List bad{{{"k", str("a\xFF")}}, kEnd};
  EXPECT_EQ(bad.get_str("k"), "a\xEF\xBF\xBD");
}

TEST(Vdf, NextNumberedKey) {
  auto keys = [](std::vector<std::string> ks) {
    List l;
    for (auto& k : ks) l.entries.push_back({k, {List{}}});
    return l;
  };
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "0"},
      {{"0", "1", "2"}, "3"},
      {{"7"}, "8"},
      {{"007", "x"}, "8"},
      {{"+4"}, "5"},
      {{"+", "-1", "", "x"}, "4"},
      {{"18446744073709551614"}, "18446744073709551615"},
      {{"18446744073709551616"}, "1"},  // does not fit 64 bits: not a number
      // Past the largest 64-bit key: the lowest free number from the entry count on.
      {{"18446744073709551615"}, "1"},
      {{"18446744073709551615", "2", "+3"}, "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_key(keys(c.keys)), c.want) << c.want;
}
