// The build's tools and libraries that the system provides besides the port's own build
// tools (the deps folder), and RPCS3: on macOS Homebrew's prefix and RPCS3.app, on Linux
// the system's packages (their programs, the system library folders with `.so` names)
// and `rpcs3` on PATH or its AppImage. The macOS rules are pure functions over a given
// place, tested everywhere; the Linux ones take the root of the tree they look in, which
// tests point at a tree of their own (`set_system_root`). Nothing here runs a program;
// the lookups read folders and file metadata only. The root override is behind a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// ---- this system ---------------------------------------------------------------------

// The library folders searched after the port's deps folder, in order.
std::vector<std::filesystem::path> library_folders();

// A library of the base name ("libavcodec") in one folder, named as this system names
// its libraries; nothing when the folder holds none.
std::optional<std::filesystem::path> library_in(const std::filesystem::path& folder, std::string_view base);

// Where a file picker for one of those libraries opens: Homebrew's lib; on Linux the
// distribution's folder for this machine's architecture (/usr/lib/x86_64-linux-gnu),
// else /usr/lib. Reads no folder.
std::filesystem::path library_picker_folder();

// The system holds every tool and library the build needs (macOS: a complete Homebrew).
bool system_deps_complete();
// Where those are, for the prerequisite row: Homebrew's prefix, or /usr.
std::filesystem::path system_deps_place();

// The prerequisite row's key and English message when the system's are complete.
struct DepsWords {
  std::string_view key;
  std::string_view message;
};

// The RPCS3 program; nothing when none is found.
std::optional<std::filesystem::path> find_rpcs3();

// Points the Linux lookups at another tree than "/" (tests); nothing restores "/".
void set_system_root(std::optional<std::filesystem::path> root);

// The lookups' ground rules, shared with the prerequisite checks: an entry exists when its
// metadata can be read, links followed; the home folder is HOME, or "." when it is unset.
bool exists_following(const std::filesystem::path& path);
std::filesystem::path home_or_dot();

// ---- macOS: Homebrew ------------------------------------------------------------------

namespace mac {

inline constexpr DepsWords kDepsWords = {"depsBrew", "Homebrew's"};

// /opt/homebrew/bin/brew, else /usr/local/bin/brew, when a regular file; never run.
std::optional<std::filesystem::path> find_brew();
// The parent of the brew's bin folder; /opt/homebrew without one.
std::filesystem::path brew_prefix_of(const std::optional<std::filesystem::path>& brew);
// Every tool and library the build needs under the prefix (glslang stands in for
// glslangValidator); links followed.
bool brew_complete_at(const std::filesystem::path& prefix);
// <base>.dylib, else the greatest <base>.*.dylib by name.
std::optional<std::filesystem::path> dylib_in(const std::filesystem::path& folder, std::string_view base);
// <home>/Applications/RPCS3.app's program, then /Applications', then rpcs3 on PATH.
std::optional<std::filesystem::path> find_rpcs3(const std::filesystem::path& home);

}  // namespace mac

// ---- Linux: the system's packages -----------------------------------------------------

namespace on_linux {

inline constexpr DepsWords kDepsWords = {"depsSystem", "the system's packages"};

// The system library folders under `root`: usr/local/lib, usr/lib/<multiarch>, usr/lib64,
// usr/lib.
std::vector<std::filesystem::path> library_folders(const std::filesystem::path& root, std::string_view multiarch);
// <base>.so (the development link), else the <base>.so.N[.N…] of the greatest major
// version, its shortest name (the soname) among equal majors; links followed.
std::optional<std::filesystem::path> so_in(const std::filesystem::path& folder, std::string_view base);
// The tools (in usr/local/bin or usr/bin) and development libraries (in the library
// folders) the build needs are all under `root`: cmake, ninja, SDL2, glslangValidator or
// glslang, spirv-cross, spirv-opt, libavcodec, python3.
bool complete_at(const std::filesystem::path& root, std::string_view multiarch);
// rpcs3 on PATH, else the greatest rpcs3*.AppImage (any case) by name in the first of
// <home>/Applications, <home>/.local/bin, <home>/Downloads that holds one.
std::optional<std::filesystem::path> find_rpcs3(const std::filesystem::path& home);

}  // namespace on_linux

#if defined(__APPLE__)
inline constexpr const DepsWords& kDepsWords = mac::kDepsWords;
#else
inline constexpr const DepsWords& kDepsWords = on_linux::kDepsWords;
#endif

}  // namespace platform
