/*
 * Writes PNGs in one fixed layout: the signature, an IHDR, one IDAT holding every Sub-filtered row
 * compressed with zlib at level 6, and an IEND. pnm_to_png reads the P5/P6 header with
 * header_number, checks the sizes and the pixel length, then passes the raw samples to encode.
 */
#include "formats/png.h"

#include <zlib.h>

#include <new>

#include "core/bytes.h"

namespace png {

namespace {

bool pnm_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Skips blanks and comments, then reads one number; false when the header is not one we take.
bool header_number(std::string_view b, std::size_t& pos, std::uint64_t& out) {
  // A comment leaves pos on its newline, which the next turn of the loop skips as a blank.
  for (;;) {
    if (pos >= b.size()) return false;
    if (pnm_space(b[pos])) {
      ++pos;
    } else if (b[pos] == '#') {
      const auto nl = b.find('\n', pos);
      if (nl == std::string_view::npos) return false;
      pos = nl;
    } else {
      break;
    }
  }
  const std::size_t start = pos;
  out = 0;
  while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    const std::uint64_t d = static_cast<std::uint64_t>(b[pos] - '0');
    // Rejects the digit before out * 10 + d could pass UINT64_MAX.
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
    ++pos;
  }
  // A number that runs to the end of the input fails: pnm_to_png needs one more byte after it,
  // which it reads as the separator.
  return pos > start && pos < b.size();
}

// A chunk: its length, type and data, then the CRC-32 of type and data.
void chunk(tol::ByteWriter& out, std::string_view type, tol::ByteSpan data) {
  // The length counts the data alone; the CRC covers the type and the data.
  out.u32be(static_cast<std::uint32_t>(data.size()));
  tol::Bytes body;
  tol::ByteWriter(body).bytes(type).bytes(data);
  out.bytes(body).u32be(static_cast<std::uint32_t>(::crc32_z(0, body.data(), body.size())));
}

// The zlib stream of `raw` at level 6. With a buffer of compressBound's size only running
// out of memory can fail it.
std::vector<std::uint8_t> zlib_level6(const std::vector<std::uint8_t>& raw) {
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  if (::compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) throw std::bad_alloc();
  out.resize(size);
  return out;
}

}  // namespace

std::vector<std::uint8_t> sub_filtered(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                       unsigned bpp) {
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  std::vector<std::uint8_t> out;
  out.reserve((row + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pixels.data()) + y * row;
    out.push_back(1);
    for (std::size_t x = 0; x < row; ++x)
      out.push_back(static_cast<std::uint8_t>(x < bpp ? p[x] : p[x] - p[x - bpp]));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> pnm_to_png(std::string_view b) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '6' && b[1] != '5')) return std::nullopt;
  const unsigned bpp = b[1] == '6' ? 3 : 1;
  std::size_t pos = 2;
  std::uint64_t w = 0, h = 0, maxval = 0;
  if (!header_number(b, pos, w) || !header_number(b, pos, h) || !header_number(b, pos, maxval)) return std::nullopt;
  // The 16384 cap keeps w*h*3 below 2^30, so `need` cannot overflow; exactly one blank byte must
  // follow maxval.
  if (w < 1 || w > 16384 || h < 1 || h > 16384 || maxval != 255 || !pnm_space(b[pos])) return std::nullopt;
  ++pos;
  const std::uint64_t need = w * h * bpp;
  // Bytes after the pixel data are ignored.
  if (b.size() - pos < need) return std::nullopt;
  return encode(b.substr(pos, need), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), bpp);
}

std::vector<std::uint8_t> encode(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                 unsigned channels) {
  const std::uint8_t colour = channels == 4 ? 6 : channels == 3 ? 2 : 0;
  tol::Bytes ihdr;
  // Bit depth 8, then compression, filter and interlace methods all 0.
  tol::ByteWriter(ihdr).u32be(width).u32be(height).u8(8).u8(colour).u8(0).u8(0).u8(0);
  tol::Bytes out{137, 80, 78, 71, 13, 10, 26, 10};
  tol::ByteWriter w(out);
  chunk(w, "IHDR", ihdr);
  chunk(w, "IDAT", zlib_level6(sub_filtered(pixels, width, height, channels)));
  chunk(w, "IEND", {});
  return out;
}

}  // namespace report
