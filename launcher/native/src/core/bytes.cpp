#include "core/bytes.h"

#include <cstring>

namespace tol {

std::size_t ByteReader::find(std::uint8_t byte) const {
  if (at_end()) return npos;
  auto p = static_cast<const std::uint8_t*>(std::memchr(data_.data() + pos_, byte, left()));
  return p ? static_cast<std::size_t>(p - data_.data()) : npos;
}

std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += table[(v >> shift) & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tol
