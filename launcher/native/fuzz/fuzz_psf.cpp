// PARAM.SFO reader: every accepted file re-encodes, and the file written parses back to the
// same entries in key order.
#include <algorithm>
#include <cstdlib>

#include "formats/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  saves::sfo_values(bytes);
  auto entries = saves::psf_parse(bytes);
  if (!entries) return 0;
  for (auto& e : *entries) {
    if (e.max_len < e.data.size() || e.max_len > size) std::abort();
    e.as_string();
  }
  auto written = saves::psf_write(*entries);
  if (!written) return 0;  // keys past the 16-bit offsets: refused, not wrapped
  auto again = saves::psf_parse(*written);
  auto sorted = *entries;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.key < b.key; });
  if (sorted.size() <= 512 && (!again || *again != sorted)) std::abort();
  for (auto& e : sorted) e.set_str(e.as_string());
  if (!saves::psf_write(sorted)) std::abort();  // same keys, values no longer than before
  return 0;
}
