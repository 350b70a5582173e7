#include "core/bytes.h"

#include <cstring>

namespace tol {

std::size_t ByteReader::find(std::uint8_t byte) const {
  if (at_end()) return npos;
  auto p = static_cast<const std::uint8_t*>(std::memchr(data_.data() + pos_, byte, left()));
  return p ? static_cast<std::size_t>(p - data_.data()) : npos;
}

}  // namespace tol
