#include <gtest/gtest.h>

#include "core/text.h"
#include "testkit.h"

using namespace tol;

TEST(ShellQuote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"abc-1.2/x:y", "abc-1.2/x:y"},
      {"a,b=c+d@e_f", "a,b=c+d@e_f"},
      {"it's", "'it'\\''s'"},
      {"a b", "'a b'"},
      {"$HOME", "'$HOME'"},
      {"~", "'~'"},
      {"é", "'é'"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(shell_quote(in), want) << in;
  // Always: even a plain word is quoted (the Play bundle's script quotes every value).
  EXPECT_EQ(shell_quote("plain", Quote::Always), "'plain'");
  EXPECT_EQ(shell_quote("a&b<c>\"d'", Quote::Always), "'a&b<c>\"d'\\'''");
  EXPECT_EQ(shell_quote("", Quote::Always), "''");
}

TEST(UtcText, Table) {
  EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00");
  EXPECT_EQ(utc_text(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(utc_text(1709251199), "2024-02-29 23:59:59");
  EXPECT_EQ(utc_stamp(1709251199), "20240229-235959");
  EXPECT_EQ(utc_text(4102444800), "2100-01-01 00:00:00");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(s("plain é"), "plain é");
  EXPECT_EQ(s("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(s("\xE2\x82"), "\xEF\xBF\xBD");         // a truncated sequence is one
  EXPECT_EQ(s("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
  EXPECT_FALSE(valid_utf8("\xC0\x80"));
  EXPECT_TRUE(valid_utf8("\xF0\x9F\x8E\xAE"));
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\xC2\xA0 x y \xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("  "), "");
  EXPECT_TRUE(has_unicode_space("a\xC2\x85" "b"));
  EXPECT_FALSE(has_unicode_space("abc"));
}

TEST(Mtime, MissingFileIsZero) {
  testkit::TempDir dir;
  EXPECT_EQ(mtime(dir / "missing"), 0u);
  testkit::write_file(dir / "f", "x");
  EXPECT_GT(mtime(dir / "f"), 1600000000u);
}

TEST(Quoted, EscapesWhatDoesNotPrint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Save 1", "\"Save 1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ny\rz\t", "\"x\\ny\\rz\\t\""},
      {std::string("n\0ul", 4), "\"n\\0ul\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"rtl\u202Eevil", "\"rtl\\u{202e}evil\""},
      {"ção", "\"ção\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(quoted_name(in), want) << in;
}

TEST(TrimEnd, OnlyTheEnd) {
  EXPECT_EQ(trim_end("  a b \t\xC2\xA0\r"), "  a b");
  EXPECT_EQ(trim_end(" \n "), "");
}
