// PNG writing: 8-bit grey, RGB or RGBA pixels into a PNG with one fixed filter (Sub on
// every row) and one zlib stream in one IDAT; and the binary PNM frames of report archives
// (P6 colour, P5 grey) turned into PNG. Pure functions, any thread. (Reading PNG lives
// with the icon code, which takes any PNG the disc or the player gives it.)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace png {

// A PNG of `pixels`: rows from the top, `channels` bytes a pixel (1 grey, 3 RGB, 4 RGBA),
// no padding. The caller has checked that the sizes match.
std::vector<std::uint8_t> encode(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                 unsigned channels);

// A binary PNM image (P6 colour or P5 grey, maxval 255, 1..16384 pixels a side) as PNG;
// nothing for anything else.
std::optional<std::vector<std::uint8_t>> pnm_to_png(std::string_view bytes);

// The filtered rows of a PNG image: each row is filter byte 1 (Sub) and the row's bytes
// minus those one pixel earlier.
std::vector<std::uint8_t> sub_filtered(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                       unsigned bytes_per_pixel);

}  // namespace png
