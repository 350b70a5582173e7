// The compact writer against nlohmann's own: every answer and event goes through it, so it
// must write exactly the same text, escapes, replacement of invalid UTF-8 and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

using tol::Json;

namespace {
std::string theirs(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

TEST(JsonDump, CompactFormIsNlohmannsForEveryKindOfValue) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string long_text(1000, 'a');
  const std::string texts[] = {
      "",
      controls,
      "quote \" backslash \\ slash / delete \x7F",
      "é ação ℹ 🎮 mixed with ASCII",
      long_text + "\n" + long_text + "\"",       // escapes past the eight-byte runs
      "1234567\"" + std::string("89abcdef\\"),  // on their boundaries
      "bad \xFF byte \xE2\x82 truncated \xED\xA0\x80 surrogate",
      std::string("nul \0 inside", 12),
      std::string(64, 'b'),                                         // ends on a 32-byte step
      std::string(31, 'c') + "\"" + std::string(32, 'd') + "\t",      // escapes across the steps
      long_text + "é" + long_text + "\xFF",                        // a bad byte after long runs
  };
  for (const auto& t : texts) {
    EXPECT_EQ(tol::dump(Json(t)), theirs(Json(t))) << Json(t).dump(-1, ' ', true, Json::error_handler_t::replace);
    Json keyed = Json::object();
    keyed[t] = Json::array({t, 1});
    EXPECT_EQ(tol::dump(keyed), theirs(keyed));
  }
  Json mixed = {{"null", nullptr},
                {"bools", {true, false}},
                {"numbers", {0, -1, 18446744073709551615ull, -9223372036854775807ll - 1, 0.85, 1.0, -2.5e-300}},
                {"float32", tol::f32(0.85f)},
                {"empty", {{"object", Json::object()}, {"array", Json::array()}}},
                {"nested", {{"a", {{"b", {1, "two", nullptr}}}}}}};
  EXPECT_EQ(tol::dump(mixed), theirs(mixed));
  std::string appended = "{\"ok\":";
  tol::dump_to(appended, mixed);
  EXPECT_EQ(appended, "{\"ok\":" + theirs(mixed));
  EXPECT_EQ(tol::dump(mixed, 2), mixed.dump(2));  // the pretty form is nlohmann's own
}

// What a hostile file or message may hold: each is refused with a message, never a crash
// and never a partial value.
TEST(JsonParseStrict, RefusesHostileTexts) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto nested_objects = [](int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "{\"a\":";
    return t + "1" + std::string(depth, '}');
  };
  const struct {
    std::string text;
    std::string error;  // a part of the message
  } cases[] = {
      {"{\"x\": " + nested(100000) + ", \"uiLang\":\"en\"}", "nested deeper than 256 levels"},
      {nested_objects(100000), "nested deeper than 256 levels"},
      {nested(tol::kMaxJsonDepth + 1), "nested deeper than 256 levels"},
      {std::string("{\"uiLang\":\"en\"}\0{garbage", 24), "invalid NUL byte at line 1 column 16"},
      {std::string("{\n \"a\": \"x\0\"}", 13), "invalid NUL byte at line 2 column 9"},
      {std::string("\0", 1), "invalid NUL byte at line 1 column 1"},
      {"{\"a\":1} {", "syntax error"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a`"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = tol::parse_strict(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 40);
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error();
  }
  // The deepest nesting allowed still reads.
  auto deepest = tol::parse_strict(nested(tol::kMaxJsonDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(tol::dump(*deepest).size(), 2u * tol::kMaxJsonDepth);
}

// A file as an editor reads it: what is read is always a value the strict reader takes
// back (no duplicate, nothing left over from a cut part), and a member nested too deep is
// named, however often and wherever it is cut.
// Where a text stops being JSON, as an editor shows it: lines and columns from 1, a
// column counted in characters; nowhere for a failure of no place.
TEST(JsonParseLenient, PlacesWhereTheTextStopsBeingJson) {
  struct Row {
    std::string text;
    std::size_t line, column;
  };
  const Row rows[] = {
      {R"({"a":1} x)", 1, 9},
      {"{\n  \"a\": /x\n}", 2, 8},
      {"{\"\xC3\xA9\xC3\xA9\": ?}", 1, 8},
      {"\xEF\xBB\xBF{?}", 1, 2},
      {"{\"a\":", 1, 6},
      {std::string("{\"a\":1}\0", 8), 1, 8},
      {"[[[[1]]]]", 0, 0},
  };
  for (const auto& r : rows) {
    auto got = tol::parse_lenient(r.text, 3);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().line, r.line) << r.text << ": " << got.error().why;
    EXPECT_EQ(got.error().column, r.column) << r.text << ": " << got.error().why;
  }
}

TEST(JsonParseLenient, CutsDeepMembersAndKeepsTheLastOfTwins) {
  struct Row {
    std::string text;
    std::string read;  // compact, or a part of the error
    std::vector<std::string> cut;
    bool fails = false;
  };
  const Row rows[] = {
      {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})", {}},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", {}},
      {R"({"a":{"x":1,"x":{"y":2}}})", R"({"a":{"x":{"y":2}}})", {}},
      {R"({"a":[[[1]]],"b":2})", R"({"a":[[]],"b":2})", {"a"}},
      {R"({"a":[1,[[2]],3,[[4]]],"b":{"c":{"d":{}}},"e":[]})", R"({"a":[1,[],3,[]],"b":{"c":{}},"e":[]})", {"a", "b"}},
      {R"({"a":{"x":{"y":{}},"z":1},"a":2})", R"({"a":2})", {"a"}},
      {R"({"a":1,"a":{"x":{"y":{}}}})", R"({"a":{"x":{}}})", {"a"}},
      {R"([[[[1]]]])", "nested deeper than 3 levels", {}, true},
      {R"({"a":1} x)", "syntax error", {}, true},
      {std::string("{\"a\":1}\0", 8), "invalid NUL byte at line 1 column 8", {}, true},
  };
  for (const auto& r : rows) {
    auto got = tol::parse_lenient(r.text, 3);
    ASSERT_EQ(!got, r.fails) << r.text;
    if (!got) {
      EXPECT_NE(got.error().why.find(r.read), std::string::npos) << got.error().why;
      continue;
    }
    EXPECT_EQ(tol::dump(got->value), r.read) << r.text;
    EXPECT_EQ(got->cut, r.cut) << r.text;
    auto strict = tol::parse_strict(tol::dump(got->value));
    ASSERT_TRUE(strict) << r.text;
    EXPECT_EQ(*strict, got->value) << r.text;
  }
}
