// JSON readers: any input is refused or read, never a crash; what the strict reader reads
// is written and read back to the same value, and what the lenient one reads (its cut
// members included) is something the strict reader takes, the same value again.
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto lenient = tol::parse_lenient(text, 8)) {
    auto strict = tol::parse_strict(tol::dump(lenient->value));
    if (!strict || *strict != lenient->value) std::abort();
  }
  auto value = tol::parse_strict(text);
  if (!value) return 0;
  auto again = tol::parse_strict(tol::dump(*value));
  if (!again || *again != *value) std::abort();
  return 0;
}
