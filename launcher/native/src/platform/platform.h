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

}  // namespace platform
