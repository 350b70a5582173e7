// libFuzzer target for the PNM reader of report archives. Any bytes must be judged without
// a fault; an accepted image must give a PNG whose one IDAT inflates to exactly the
// filtered rows its header describes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/png.h"

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto png = png::pnm_to_png(bytes);
  if (!png) return 0;
  const std::vector<std::uint8_t>& p = *png;
  if (p.size() < 8 + 25 + 12 + 12) __builtin_trap();
  const std::uint64_t w = be32(p, 16), h = be32(p, 20);
  const std::uint64_t bpp = p[25] == 2 ? 3 : 1;
  if (w < 1 || w > 16384 || h < 1 || h > 16384) __builtin_trap();
  const std::uint32_t idat = be32(p, 33);
  if (41ull + idat + 4 + 12 != p.size()) __builtin_trap();
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(h * (w * bpp + 1)) + 1);
  uLongf raw_len = raw.size();
  if (::uncompress(raw.data(), &raw_len, p.data() + 41, idat) != Z_OK) __builtin_trap();
  if (raw_len != h * (w * bpp + 1)) __builtin_trap();
  return 0;
}
