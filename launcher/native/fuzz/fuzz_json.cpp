// Strict JSON reader: any input is refused or read, never a crash; what it reads is written
// and read back to the same value.
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = tol::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto again = tol::parse_strict(tol::dump(*value));
  if (!again || *again != *value) std::abort();
  return 0;
}
