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

// Hands a link to the desktop's opener; returns at once. The start error alone on failure.
tol::Result<void> open_link(const std::string& url);

// Opens a folder in the file manager; returns at once.
tol::Result<void> open_folder(const std::filesystem::path& folder);

// Shows a file (or bundle) selected in its folder; never runs or opens the file itself.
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

}  // namespace platform
