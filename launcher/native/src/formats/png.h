// The small PNG writer of report archives: binary PNM frames (P6 colour, P5 grey) turned
// into PNG with one fixed filter and one zlib stream. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace report {

// A binary PNM image (P6 colour or P5 grey, maxval 255, 1..16384 pixels a side) as PNG;
// nothing for anything else.
std::optional<std::vector<std::uint8_t>> pnm_to_png(std::string_view bytes);

// The filtered rows of a PNG image: each row is filter byte 1 (Sub) and the row's bytes
// minus those one pixel earlier.
std::vector<std::uint8_t> sub_filtered(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                       unsigned bytes_per_pixel);

}  // namespace report
