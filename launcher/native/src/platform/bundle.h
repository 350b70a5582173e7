// The launcher's installed form. On macOS that is the .app bundle; on Linux a
// self-contained folder (~/.local/lib/tolvarinde-launcher as scripts/install lays it out)
// holding the program, its icons and the desktop entry "<identifier>.desktop", which marks
// the folder as an installed launcher. A run from anywhere else (the build tree) has no
// installed form: a development build. Both rules are pure functions tested everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name the release manifest gives this system's download.
#if defined(__APPLE__)
inline constexpr std::string_view kReleasePlatform = "darwin-aarch64";
#elif defined(__aarch64__)
inline constexpr std::string_view kReleasePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
#endif

// The macOS rule: the first folder named *.app that has Contents, walking up from the
// program.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& exe);

// The Linux rule: the program's own folder, when the program is named like the package
// and the folder holds the desktop entry <identifier>.desktop as a regular file.
std::optional<std::filesystem::path> installed_folder_of(const std::filesystem::path& exe);

// The rule of this system.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// The program inside an installed folder (Linux): folder/tolvarinde-launcher.
std::filesystem::path folder_program(const std::filesystem::path& folder);
// The desktop entry that marks an installed folder: folder/<identifier>.desktop.
std::filesystem::path folder_entry(const std::filesystem::path& folder);

}  // namespace platform
