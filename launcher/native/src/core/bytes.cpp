/*
 * Searches a reader's remaining bytes and encodes standard Base 64. ByteReader::find looks from
 * the cursor without moving it. append_base64 writes into the end of an existing string, and
 * base64 wraps it to make a fresh one.
 */
#include "core/bytes.h"

#include <cstring>

namespace tol {

std::size_t ByteReader::find(std::uint8_t byte) const {
  if (at_end()) return npos;
  // memchr scans only the bytes left after the position. A hit is returned as an offset from the
  // span's start, not from the position.
  auto p = static_cast<const std::uint8_t*>(std::memchr(data_.data() + pos_, byte, left()));
  return p ? static_cast<std::size_t>(p - data_.data()) : npos;
}

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out.size();
  // Sized once and filled through a pointer: appending character by character checks the
  // capacity for each one and keeps the loop from being unrolled.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  auto in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    o[2] = table[(v >> 6) & 63];
    o[3] = table[v & 63];
  }
  // One or two bytes are left over. For example, 5 bytes size the output at (5+2)/3*4 = 8: the
  // loop writes one group of 4, then rest 2 gives three characters and one '=', while rest 1 would
  // give two and "==".
  if (std::size_t rest = bytes.size() - i) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    o[2] = rest == 2 ? table[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace tol
