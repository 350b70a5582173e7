#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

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

// Names fold their ASCII letters alone, the same in every locale: Turkish's 'I' is 'i'
// here, and bytes of other letters (É, İ, ı) are compared as they are.
TEST(IgnoringCase, AsciiLettersOnlyInEveryLocale) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Saves.ZIP", "saves.zip", true},  {".AppImage", ".appimage", true}, {"PS3_GAME", "ps3_game", true},
      {"İ", "i", false},                 {"ı", "I", false},                {"É", "é", false},
      {"a", "ab", false},                {"", "", true},                   {"[\\]^_`", "{|}~\x7f@", false},
  };
  for (const char* locale : testkit::kPlayerLocales) {
    testkit::ScopedLocale in(locale);
    for (const auto& c : cases) EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same) << c.a << " / " << c.b << " in " << locale;
    EXPECT_EQ(ascii_lower("RPCS3-V0.0.34_LINUX64.APPIMAGE É"), "rpcs3-v0.0.34_linux64.appimage É") << locale;
    std::string spaces, letters;
    for (int c = 0; c < 256; ++c) {
      if (is_ascii_space(static_cast<char>(c))) spaces += static_cast<char>(c);
      if (is_ascii_letter(static_cast<char>(c))) letters += static_cast<char>(c);
    }
    EXPECT_EQ(spaces, "\t\n\v\f\r ") << locale;
    EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") << locale;
  }
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(s("plain é"), "plain é");
  EXPECT_EQ(s("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(s("\xE2\x82"), "\xEF\xBF\xBD");         // a truncated sequence is one
  EXPECT_EQ(s("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
  EXPECT_FALSE(valid_utf8("\xC0\x80"));
  EXPECT_TRUE(valid_utf8("\xF0\x9F\x8E\xAE"));
}

TEST(Utf8, TextReadInPiecesDecodesAsWhole) {
  // Valid characters of every width, sequences cut short, stray continuations and bytes
  // that never begin one: cut anywhere, the held-back tail joins the next piece.
  const std::vector<std::string> texts = {
      "a\xC3\xA9" "b\xE2\x82\xAC\xF0\x9F\x8E\xAE", "\xE2\x82x\xF0\x9F\x8E", "\x80\xBF\xC0\xC1\xF5\xFF\xE0\x80",
      "\xED\xA0\x80\xF4\x90\x80\x80", "\xC3", "\xF0\x9F\x8E"};
  for (const std::string& t : texts) {
    for (std::size_t at = 0; at <= t.size(); ++at) {
      std::string held, out;
      for (std::string_view piece : {std::string_view(t).substr(0, at), std::string_view(t).substr(at)}) {
        const std::string bytes = held + std::string(piece);
        const std::size_t whole = utf8_whole_prefix(bytes);
        EXPECT_LE(bytes.size() - whole, 3u);
        out += s(bytes.substr(0, whole));
        held = bytes.substr(whole);
      }
      EXPECT_EQ(out + s(held), s(t)) << at << " in text " << &t - texts.data();
    }
  }
}

namespace {

// UTF-8 as its definition reads: a lead byte, its continuations, and a code point that is
// neither overlong, nor a surrogate, nor past U+10FFFF.
bool reference_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const unsigned c = static_cast<unsigned char>(t[i]);
    std::size_t len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > t.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Long texts are checked 16 bytes at a time: every sequence of up to four telling bytes,
// placed across a block boundary and at the very end, and random texts of mixed widths
// with damage, get the answer of the definition.
TEST(Utf8, LongTextsAgreeWithTheDefinition) {
  const unsigned char telling[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                   0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFF};
  const std::string filler(80, 'a');
  auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  };
  auto agree = [](const std::string& text) { return valid_utf8(text) == reference_utf8(text); };
  for (unsigned char a : telling)
    for (unsigned char b : telling)
      for (unsigned char c : telling)
        for (unsigned char d : telling) {
          const std::string four({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          // The shorter sequences once, with the bytes after them at their first value.
          std::size_t shortest = 4;
          if (d == telling[0]) shortest = c == telling[0] ? (b == telling[0] ? 1 : 2) : 3;
          for (std::size_t len = shortest; len <= 4; ++len) {
            const std::string seq = four.substr(0, len);
            for (std::size_t at : {13u, 15u, 16u}) {
              const std::string text = filler.substr(0, at) + seq + filler.substr(at);
              ASSERT_TRUE(agree(text)) << hex(text);
            }
            const std::string at_end = filler + seq;  // a sequence cut short by the end
            ASSERT_TRUE(agree(at_end)) << hex(at_end);
          }
        }
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"a", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE", "\xED\x9F\xBF"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t want = 64 + rng() % 200;
    while (text.size() < want) text += pieces[rng() % pieces.size()];
    if (round % 2) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    if (round % 5 == 0) text.resize(text.size() - rng() % 3);
    ASSERT_TRUE(agree(text)) << hex(text);
  }
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\xC2\xA0 x y \xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("  "), "");
  EXPECT_TRUE(has_unicode_space("a\xC2\x85" "b"));
  EXPECT_FALSE(has_unicode_space("abc"));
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
  // ASCII ends are settled from the back, others decoded: both roads, and where they meet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \t\xC2\xA0\r", "  a b"},
      {" \n ", ""},
      {"", ""},
      {"x\xC2\xA0 \t", "x"},
      {"x \xE3\x80\x80", "x"},
      {"a \xC3\xA7", "a \xC3\xA7"},
      {"a \xC2", "a \xC2"},
      {"a\xC2\x85\x85 ", "a\xC2\x85\x85"},
      {"[1/2] cc x.o", "[1/2] cc x.o"},
  };
  for (auto& [in, want] : cases) {
    EXPECT_EQ(trim_end(in), want) << in;
    EXPECT_EQ(trim_end_view(in), want) << in;
    EXPECT_EQ(trim_view(" " + in), trim(in)) << in;
  }
}

