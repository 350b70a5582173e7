// Free space on the volume that holds a path, from df (/bin/df -k on macOS, df -k -P
// on Linux). Blocks on the child; holds no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Free space at the path in whole gibibytes (rounded down); nothing when it cannot be
// measured.
std::optional<std::uint64_t> free_gb(const std::filesystem::path& path);

namespace mac {
inline constexpr std::string_view kDf = "/bin/df";
}  // namespace mac

// Available kibibytes of `df -k` output (the fourth field of its second line) as whole
// gibibytes; nothing when that field is missing or not an unsigned decimal number.
std::optional<std::uint64_t> df_free_gb(std::string_view df_output);

}  // namespace platform
