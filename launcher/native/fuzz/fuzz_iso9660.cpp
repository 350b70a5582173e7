// libFuzzer target: the ISO 9660 reader. The input is the image from its volume
// descriptor on (sector 16), the sixteen sectors before it read as zeros, so that small
// inputs reach the directory walk. Any input must give PARAM.SFO bytes within the limit,
// or nothing, and never a read outside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "formats/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  const std::uint64_t start = iso9660::kDescriptorAt;
  auto sfo = iso9660::param_sfo({start + size, [input, start](std::uint64_t offset, std::span<std::uint8_t> into) {
                                   // The zeros before the descriptor, then the input.
                                   std::size_t zeros = offset < start ? std::min<std::uint64_t>(start - offset, into.size()) : 0;
                                   std::fill_n(into.begin(), zeros, 0);
                                   std::uint64_t from = offset + zeros - start;
                                   std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(from), into.size() - zeros,
                                               into.begin() + static_cast<std::ptrdiff_t>(zeros));
                                   return true;
                                 }});
  if (sfo && sfo->size() > iso9660::kMaxSfoBytes) std::abort();
  return 0;
}
