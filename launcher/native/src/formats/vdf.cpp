/*
 * Reads and writes the binary VDF tree. A Reader cursor walks the buffer: each list reads a type
 * byte, a NUL-terminated key and a payload chosen by that type, recursing for nested lists, until
 * an end byte. write_list emits the same layout from the tree. It takes each type byte from the
 * variant alternative and each end byte from the list, so a parsed tree written back keeps its
 * layout. key_number and next_key pick a numbered key for a new entry that no existing key already
 * reads as.
 */
#include "formats/vdf.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/text.h"

namespace vdf {

namespace {

// Type bytes with a meaning of their own; any other type is either a fixed-size raw kind from
// raw_size or refused.
constexpr std::uint8_t kList = 0x00, kStr = 0x01, kInt = 0x02, kWStr = 0x05;
// Bounds the recursion in Reader::list, so deeply nested input fails with a message instead of
// exhausting the stack.
constexpr std::uint32_t kMaxDepth = 64;

// Payload length of a raw kind, 0 for a type byte that is not one.
std::size_t raw_size(std::uint8_t type) {
  // Returning 0 for unknown types lets the caller's `if (std::size_t n = raw_size(type))` serve as
  // the test for a raw kind.
  switch (type) {
    case 0x03: case 0x04: case 0x06: return 4;
    case 0x07: case 0x0A: return 8;
    default: return 0;
  }
}

}  // namespace

bool key_matches(std::string_view a, std::string_view b) {
  return tol::same_ignoring_case(a, b);
}

bool List::operator==(const List& other) const { return end == other.end && entries == other.entries; }

const Entry* List::find(std::string_view key) const {
  // A linear scan where the first match wins, so later entries with a duplicate key are never
  // returned by find, set or get_str.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return key_matches(e.key, key); });
  return it == entries.end() ? nullptr : &*it;
}

// The non-const overload reuses the const search; the const_cast is sound because *this is not
// const here.
Entry* List::find(std::string_view key) { return const_cast<Entry*>(std::as_const(*this).find(key)); }

void List::set(std::string_view key, Value value) {
  // Only the value is replaced; the stored key keeps its original case even when `key` is spelled
  // differently.
  if (Entry* e = find(key)) e->value = std::move(value);
  else entries.push_back({std::string(key), std::move(value)});
}

std::optional<std::string> List::get_str(std::string_view key) const {
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  const Str* str = std::get_if<Str>(&e->value.v);
  if (!str) return std::nullopt;
  return tol::s(str->bytes);
}

std::unexpected<tol::Error> Reader::fail(std::string_view msg) const {
  // pos is where the cursor stood when the error was found, which is usually just past the type
  // byte or key that failed.
  return tol::err("binary VDF: {} at byte {}", msg, pos);
}

tol::Result<std::string> Reader::cstr() {
  tol::ByteReader r(data, pos);
  // find returns an absolute index. For data "ab\0" with pos 0, nul is 2: two bytes are taken and
  // pos moves to 3, past the terminator.
  const std::size_t nul = r.find(0);
  if (nul == tol::ByteReader::npos) return fail("unterminated string");
  std::string out(tol::as_chars(r.take(nul - pos)));
  pos = nul + 1;
  return out;
}

tol::Result<List> Reader::list(std::uint32_t depth, bool top) {
  // The top list is depth 0, so lists nested up to depth 64 are accepted and the 65th level below
  // the top fails.
  if (depth > kMaxDepth) return fail("nested too deep");
  List out;
  for (;;) {
    // Only the top level may run to the end of the data without an end byte; kEndNone records this
    // so write_list adds no end byte.
    if (top && pos == data.size()) {
      out.end = kEndNone;
      return out;
    }
    // A nested list, or a top list after it started an entry, that reaches the end of the data is
    // malformed.
    if (pos >= data.size()) return fail("unexpected end");
    const std::uint8_t type = data[pos++];
    // Either end byte closes a list; the one seen is kept so writing reproduces it.
    if (type == kEnd || type == kEndAlt) {
      out.end = type;
      return out;
    }
    std::string key = TRY(cstr());
    // Positioned just after the key. The list and string branches move pos themselves and ignore
    // this reader.
    tol::ByteReader r(data, pos);
    Value value;
    if (type == kList) {
      value.v = TRY(list(depth + 1, false));
    } else if (type == kStr) {
      value.v = Str{TRY(cstr())};
    } else if (type == kInt) {
      // If fewer than four bytes remain, r.ok() turns false and pos is left unchanged for the
      // error message.
      const std::int32_t n = r.i32();
      if (!r.ok()) return fail("unexpected end");
      value.v = n;
      pos = r.pos();
    } else if (type == kWStr) {
      std::string units;
      for (;;) {
        // Units are copied as two bytes, low byte first, without decoding. For example, unit
        // 0x00E9 becomes the bytes E9 00. The zero unit ends the string and is not stored.
        const std::uint16_t unit = r.u16();
        if (!r.ok()) return fail("unexpected end");
        pos = r.pos();
        if (unit == 0) break;
        units.push_back(static_cast<char>(unit & 0xFF));
        units.push_back(static_cast<char>(unit >> 8));
      }
      value.v = WStr{std::move(units)};
    } else if (std::size_t n = raw_size(type)) {
      // The payload is kept verbatim with its type byte so write_list can emit it unchanged.
      const auto payload = r.take(n);
      if (!r.ok()) return fail("unexpected end");
      value.v = Raw{type, std::string(tol::as_chars(payload))};
      pos = r.pos();
    } else {
      // An unknown type has no known length, so parsing cannot skip it and stops here.
      return fail(fmt::format("unknown type 0x{:02x}", type));
    }
    out.entries.push_back({std::move(key), std::move(value)});
  }
}

tol::Result<List> parse(tol::ByteSpan bytes) {
  Reader r{bytes, 0};
  List top = TRY(r.list(0, true));
  // When the top list closed with an end byte, trailing bytes are refused. In the kEndNone case
  // pos already equals the data size.
  if (top.end != kEndNone && r.pos < bytes.size()) return r.fail("data after the end");
  return top;
}

void write_list(tol::Bytes& out, const List& list) {
  tol::ByteWriter w(out);
  for (const Entry& e : list.entries) {
    const auto& v = e.value.v;
    // Raw carries its own type byte; every other alternative maps to a fixed one.
    const std::uint8_t type = std::visit(
        [](const auto& x) -> std::uint8_t {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, List>) return kList;
          else if constexpr (std::is_same_v<T, Str>) return kStr;
          else if constexpr (std::is_same_v<T, std::int32_t>) return kInt;
          else if constexpr (std::is_same_v<T, Raw>) return x.type;
          else return kWStr;
        },
        v);
    // The key is written as its bytes plus a NUL. Values end the way the reader expects: NUL after
    // a Str, a zero unit after a WStr.
    w.u8(type).bytes(e.key).u8(0);
    // The nested list is appended to the same buffer, its own end byte included, before the next
    // sibling.
    if (const auto* l = std::get_if<List>(&v)) write_list(out, *l);
    else if (const auto* s = std::get_if<Str>(&v)) w.bytes(s->bytes).u8(0);
    else if (const auto* n = std::get_if<std::int32_t>(&v)) w.i32(*n);
    else if (const auto* raw = std::get_if<Raw>(&v)) w.bytes(raw->payload);
    else w.bytes(std::get<WStr>(v).bytes).u16(0);
  }
  // A top list that ran to the end of its data is written without an end byte.
  if (list.end != kEndNone) w.u8(list.end);
}

std::optional<std::uint64_t> key_number(std::string_view key) {
  // One leading '+' is dropped; "+" alone then becomes empty and is refused.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : key) {
    // Any non-digit, including '-', a space or a second '+', makes the key non-numeric.
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // n * 10 + d stays within 64 bits exactly when n <= (max - d) / 10. For n =
    // 1844674407370955161: d = 5 passes and gives the maximum, while d = 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string next_key(const List& list) {
  // For example, keys "0", "1", "2" give count 3 and largest 2, so "3" is returned. Keys "0", "5"
  // give count 2 and largest 5, so "6".
  const std::uint64_t count = list.entries.size();
  std::optional<std::uint64_t> largest;
  for (const Entry& e : list.entries)
    if (auto n = key_number(e.key)) largest = std::max(largest.value_or(0), *n);
  // Without numbered keys, or when every number is below the count, the count cannot collide with
  // any of them.
  if (!largest || *largest < count) return std::to_string(count);
  // Here largest is at least count, so largest + 1 always wins the max. The check only guards
  // against the increment overflowing.
  if (*largest < std::numeric_limits<std::uint64_t>::max())
    return std::to_string(std::max(count, *largest + 1));
  // One more than the largest 64-bit key does not exist: take the lowest free number from
  // the entry count on. Among count + 1 candidates at most count are taken.
  std::set<std::uint64_t> taken;
  // Every number a key reads as is collected, including forms like "+7" or "007" that read as 7.
  for (const Entry& e : list.entries)
    if (auto n = key_number(e.key)) taken.insert(*n);
  std::uint64_t k = count;
  while (taken.count(k)) ++k;
  return std::to_string(k);
}

}  // namespace vdf
