// Binary VDF, the key-value tree in which Steam keeps an account's non-Steam games
// (shortcuts.vdf). Reading and writing round-trip byte for byte: kinds the launcher does not
// interpret are kept raw and every list remembers the byte that closed it. Malformed input
// is refused with one text naming the byte position. Works on buffers only; no state, no
// locks, no files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/expected.h"

namespace vdf {

inline constexpr std::uint8_t kEnd = 0x08;
inline constexpr std::uint8_t kEndAlt = 0x0B;
inline constexpr std::uint8_t kEndNone = 255;  // the top level ran to the end of the data

struct Value;
struct Entry;

struct List {
  std::vector<Entry> entries;  // file order; duplicate keys kept in their places
  std::uint8_t end = kEnd;     // kEnd, kEndAlt or kEndNone

  // Replaces the value of the first entry whose key matches (keeping its spelling), else
  // appends (key, value).
  void set(std::string_view key, Value value);
  // The first matching entry's string, invalid UTF-8 replaced; nothing when that entry is
  // not a string or nothing matches.
  std::optional<std::string> get_str(std::string_view key) const;
  // The first entry whose key matches, or null.
  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);

  bool operator==(const List& other) const;
};

struct Str {
  std::string bytes;  // without the terminating 0x00
  bool operator==(const Str&) const = default;
};
struct Raw {
  std::uint8_t type = 0;  // 0x03, 0x04, 0x06 (4 bytes) or 0x07, 0x0A (8 bytes)
  std::string payload;
  bool operator==(const Raw&) const = default;
};
struct WStr {
  std::string bytes;  // UTF-16LE units, without the terminating zero unit; never decoded
  bool operator==(const WStr&) const = default;
};

struct Value {
  std::variant<List, Str, std::int32_t, Raw, WStr> v;
  bool operator==(const Value&) const = default;
};

struct Entry {
  std::string key;  // bytes without 0x00, not checked as UTF-8
  Value value;
  bool operator==(const Entry&) const = default;
};

// Keys match when equal after mapping ASCII A-Z to a-z; every other byte must be identical.
bool key_matches(std::string_view a, std::string_view b);

// A cursor over the input; every error names its position.
struct Reader {
  tol::ByteSpan data;
  std::size_t pos = 0;

  tol::Result<List> list(std::uint32_t depth, bool top);
  tol::Result<std::string> cstr();
  std::unexpected<tol::Error> fail(std::string_view msg) const;
};

// The top-level list of a whole file.
tol::Result<List> parse(tol::ByteSpan bytes);
// Appends the list's entries and, unless none, its end byte.
void write_list(tol::Bytes& out, const List& list);

// The value of a key that reads as a number: valid UTF-8, an optional "+" and one or more
// ASCII digits whose value fits 64 bits unsigned.
std::optional<std::uint64_t> key_number(std::string_view key);
// The key for a new numbered entry: the entry count, or one more than the largest numbered
// key when that is larger. Past the largest 64-bit key, the lowest number from the entry
// count on that no key reads as, so the new key never repeats an old one.
std::string next_key(const List& list);

}  // namespace vdf
