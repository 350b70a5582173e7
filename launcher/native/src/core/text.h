// Text: UTF-8 checked, replaced, decoded and trimmed; names quoted for messages and for
// the shell; decimal digits. Pure functions, any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol {

// One safe word of a POSIX shell command line: a non-empty text of ASCII letters, digits
// and "-_./:,=+@" stands as it is (unless `when` is Always); anything else goes between
// single quotes, each single quote inside written '\''.
enum class Quote { IfNeeded, Always };
std::string shell_quote(std::string_view text, Quote when = Quote::IfNeeded);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string s(std::string_view bytes);
inline std::string s(const char* bytes) { return s(std::string_view(bytes)); }
inline std::string s(const std::string& bytes) { return s(std::string_view(bytes)); }
// The same, taking the bytes over when they are valid already (no copy).
std::string s(std::string&& bytes);
inline std::string s(const std::filesystem::path& p) { return s(std::string_view(p.native())); }
inline std::string s_(std::string_view bytes) { return s(bytes); }

bool valid_utf8(std::string_view bytes);

// The length of `bytes` less a multi-byte sequence cut short at their end (at most three
// bytes), which text read in pieces holds back for the next piece: s() of the pieces cut
// so, joined, is s() of the whole.
std::size_t utf8_whole_prefix(std::string_view bytes);

// s(text) when it has at most `most` bytes; else its first whole characters and "…",
// `most` bytes together at most (invalid UTF-8 in them aside, which s() replaces).
std::string shortened(std::string_view text, std::size_t most);
// The same with its end kept too: its first and last whole characters with " … " between.
std::string shortened_middle(std::string_view text, std::size_t most);

// ASCII character classes used by the name and key rules. These, never <cctype>, which
// follows the process's locale (GTK sets the player's).
inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Names compared without case: ASCII letters folded, every other byte kept, in every
// locale alike (in Turkish, the locale's tolower('I') is not 'i'). Extensions, program,
// library and disc file names, git's keys and values all go through these.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool same_ignoring_case(std::string_view a, std::string_view b);

inline bool all_digits(std::string_view t) {
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// The whole of `text` as a decimal number: digits only (no sign, no blank), fitting in T;
// nothing otherwise.
template <std::unsigned_integral T>
std::optional<T> decimal(std::string_view text) {
  if (text.empty() || !all_digits(text)) return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A name quoted the way every message of the system quotes one: between double quotes,
// a backslash before each double quote and backslash, \n \r \t \0 for those, and
// \u{hex} for any other character that does not print (controls, bidi and zero-width
// marks). Invalid UTF-8 is replaced first.
std::string quoted_name(std::string_view name);

// The character at `pos` (an invalid byte reads as U+FFFD), moving `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);
// Appends one character as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Trims Unicode white space from both ends; trim_end from the end only. The _view ones
// give the part of `text` that is left (no copy).
std::string trim(std::string_view text);
std::string trim_end(std::string_view text);
std::string_view trim_view(std::string_view text);
std::string_view trim_end_view(std::string_view text);
bool is_unicode_space(char32_t c);
bool has_unicode_space(std::string_view text);

}  // namespace tol
