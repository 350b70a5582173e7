// libFuzzer target: the ISO 9660 reader. The input is the image from its volume
// descriptor on (sector 16), the sixteen sectors before it read as zeros, so that small
// inputs reach the directory walk. Any input must give PARAM.SFO bytes within the limit,
// or nothing, and never a read outside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "install/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  auto sfo = iso9660::param_sfo([input](std::uint64_t offset, std::span<std::uint8_t> into) {
    const std::uint64_t start = iso9660::kDescriptorAt;
    if (offset + into.size() > start + input.size()) return false;
    for (std::size_t i = 0; i < into.size(); ++i) {
      std::uint64_t at = offset + i;
      into[i] = at < start ? 0 : input[at - start];
    }
    return true;
  });
  if (sfo && sfo->size() > iso9660::kMaxSfoBytes) std::abort();
  return 0;
}
