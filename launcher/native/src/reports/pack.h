// Report archives: a report folder packed into tolvarinde-report-<id>.zip beside it, its
// PNM frames turned into PNG by a small encoder of our own and the home folder hidden in
// its text files. Called by report_zip on the blocking pool; no state, no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace report {

// Writes the archive; its length in bytes.
tol::Result<std::uint64_t> pack(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                std::string_view home);

// A binary PNM image (P6 colour or P5 grey, maxval 255, 1..16384 pixels a side) as PNG;
// nothing for anything else.
std::optional<std::vector<std::uint8_t>> pnm_to_png(std::string_view bytes);

// The filtered rows of a PNG image: each row is filter byte 1 (Sub) and the row's bytes
// minus those one pixel earlier.
std::vector<std::uint8_t> sub_filtered(std::string_view pixels, std::uint32_t width, std::uint32_t height,
                                       unsigned bytes_per_pixel);

}  // namespace report
