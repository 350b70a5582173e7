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

}  // namespace report
