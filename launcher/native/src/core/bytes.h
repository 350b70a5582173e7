// Byte layouts. Every binary format of the launcher (PARAM.SFO, ZIP, binary VDF, ...) reads
// and writes its fixed-width numbers through this one cursor pair, so no format code shifts
// bytes itself. Numbers are little-endian; the `be` ones (PNG's) big-endian. ByteReader never reads past the end of its span: a read that does
// not fit fails, leaves the position where it was and makes ok() false for good. No locks;
// a reader borrows its span, a writer appends to a vector it does not own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tol {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_chars(ByteSpan bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class ByteReader {
 public:
  explicit ByteReader(ByteSpan data, std::uint64_t pos = 0) : data_(data) { seek(pos); }

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t left() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  bool ok() const { return ok_; }
  ByteSpan data() const { return data_; }

  // Moves to an absolute offset; an offset past the end fails.
  bool seek(std::uint64_t pos) {
    if (pos > data_.size()) return fail();
    pos_ = static_cast<std::size_t>(pos);
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > left()) return fail();
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // Whether n more bytes are there, without reading them (and without failing).
  bool has(std::uint64_t n) const { return n <= left(); }

  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint32_t u32be() {
    std::uint32_t v = u32();
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
  }

  // The next n bytes (empty on failure).
  ByteSpan take(std::uint64_t n) {
    if (n > left()) { fail(); return {}; }
    auto out = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  // Offset of the first `byte` at or after the position, or nothing.
  std::size_t find(std::uint8_t byte) const;
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

 private:
  std::uint64_t le(unsigned n) {
    if (n > left()) { fail(); return 0; }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }
  bool fail() { ok_ = false; return false; }

  ByteSpan data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Appends numbers (little-endian unless `be`) and bytes to a vector.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  std::size_t size() const { return out_.size(); }
  ByteWriter& u8(std::uint8_t v) { out_.push_back(v); return *this; }
  ByteWriter& u16(std::uint16_t v) { return le(v, 2); }
  ByteWriter& u32(std::uint32_t v) { return le(v, 4); }
  ByteWriter& u64(std::uint64_t v) { return le(v, 8); }
  ByteWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  ByteWriter& u32be(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  ByteWriter& bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
  ByteWriter& bytes(std::string_view b) { return bytes(as_bytes(b)); }
  ByteWriter& zeros(std::size_t n) { out_.resize(out_.size() + n, 0); return *this; }

 private:
  ByteWriter& le(std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& out_;
};

// Standard Base 64 (RFC 4648 section 4) with "=" padding and no line breaks;
// append_base64 adds it to the end of `out`.
std::string base64(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);

}  // namespace tol
