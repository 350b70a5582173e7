// The operating-system seam: everything that differs between macOS and Linux. The
// launcher was designed for macOS; the macOS behaviour (program paths, arguments, the
// parsing of their output) lives in pure functions that are tested here, and Linux gets
// a real equivalent, or a small stand-in that keeps the operation's contract.
// Operations of a subject may live in a header of their own beside this one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace platform {

// This program's own file as it was at the first call, which start-up makes; nothing when
// it cannot be found. A self-update swaps the installed folder under a running launcher,
// after which the kernel names the replaced file ("... (deleted)"); the path taken at
// start names the new program.
std::optional<std::filesystem::path> own_program();

// This program's installed form (bundle.h's rule for own_program()); nothing for a
// development build run from its build tree.
std::optional<std::filesystem::path> own_bundle();

// A path that starts this very program again, the version that runs now, even after a
// self-update replaced its file: on Linux the kernel's link to the running file, on macOS
// own_program(). Empty when neither is known.
std::filesystem::path running_program();

// Hands a link to the desktop's opener; returns at once. Fails with kind NoOpener when
// the opener cannot be started.
tol::Result<void> open_link(const std::string& url);

// A path as a URI writes it: every byte but letters, digits, "/", "-", "_", "." and "~"
// percent-encoded.
std::string uri_path(const std::filesystem::path& p);

// Opens a folder in the file manager: through the desktop's opener, which returns at once,
// or where it is missing through the file manager on the bus, which waits for its answer
// (a child process: not on the main thread). Fails as open_link when neither can.
tol::Result<void> open_folder(const std::filesystem::path& folder);

// Shows a file (or bundle) selected in its folder; never runs or opens the file itself.
// Waits for the file manager's answer (a child process: not on the main thread); without
// one, opens the folder instead, and fails with kind NoFileManager when neither can.
tol::Result<void> show_in_folder(const std::filesystem::path& path);

// Opens the launcher's window on its Home view from a command-line run: on macOS `open`
// the bundle with "--args --view home" and wait for it; on Linux start the launcher's own
// program with "--view home" in a process group of its own and do not wait. OSTREVANE is
// left out of its environment, its standard streams are empty. Whether the window is on
// its way (open exited with 0; the program started).
bool open_home_window(const std::filesystem::path& bundle, const std::filesystem::path& program);

namespace mac {
// /usr/bin/open <bundle> --args --view home
std::vector<std::string> open_home_argv(const std::filesystem::path& bundle);
}  // namespace mac

// The words of the texts the player reads that name a part of this system.
struct SystemWords {
  std::string_view os;             // the system's name in the status ("macos", "linux")
  std::string_view icon_refused;   // after "<app>: " when the app's icon could not be set
  std::string_view not_installed;  // a run from the build tree, which has no installed form
  std::string_view steam_needs;    // Add to Steam without the installed form
  std::string_view tools_first;    // the dependencies' build without the developer tools
};

namespace mac {
inline constexpr SystemWords kWords = {
    .os = "macos",
    .icon_refused = "macOS did not change the icon (is the app in a folder you can write to?)",
    .not_installed = "the launcher is not running from an .app (development build)",
    .steam_needs = "Add to Steam needs the packaged app on macOS",
    .tools_first = "install the Xcode Command Line Tools first",
};
}  // namespace mac

namespace on_linux {
inline constexpr SystemWords kWords = {
    .os = "linux",
    .icon_refused = "the system did not change the icon (is the app in a folder you can write to?)",
    .not_installed = "the launcher is not running from its installed folder (development build)",
    .steam_needs = "Add to Steam needs the installed launcher",
    .tools_first = "install the developer tools (a C++ compiler and git) first",
};
}  // namespace on_linux

#if defined(__APPLE__)
inline constexpr const SystemWords& kWords = mac::kWords;
#else
inline constexpr const SystemWords& kWords = on_linux::kWords;
#endif

// The files of the libraries loaded by their first use (update/library.h), by the names
// the system's loader finds them under.
struct LibraryFiles {
  const char* curl;
  const char* archive;
};

namespace mac {
inline constexpr LibraryFiles kLibraries = {.curl = "libcurl.4.dylib", .archive = "libarchive.13.dylib"};
}  // namespace mac

namespace on_linux {
inline constexpr LibraryFiles kLibraries = {.curl = "libcurl.so.4", .archive = "libarchive.so.13"};
}  // namespace on_linux

#if defined(__APPLE__)
inline constexpr const LibraryFiles& kLibraries = mac::kLibraries;
#else
inline constexpr const LibraryFiles& kLibraries = on_linux::kLibraries;
#endif

}  // namespace platform
