// The folders the system mounts volumes in: /Volumes on macOS, /media/$USER and
// /run/media/$USER on Linux. A test may put folders of its own in their place.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

namespace mac {
inline constexpr std::string_view kVolumes = "/Volumes";
}  // namespace mac

// The folders the system mounts volumes in: system_volumes_dirs(), unless replaced.
std::vector<std::filesystem::path> volumes_dirs();
std::vector<std::filesystem::path> system_volumes_dirs();

// Replaces volumes_dirs() for this process (tests); nullopt gives the system's back.
void set_volumes_dirs(std::optional<std::vector<std::filesystem::path>> dirs);

// Whether the path lies in one of `dirs` (compared component by component).
bool under_dirs(const std::filesystem::path& path, const std::vector<std::filesystem::path>& dirs);

}  // namespace platform
