// Whole-file reads and writes with the system's error text alone on failure (the callers
// put a path in front where their texts want one). Every descriptor is close-on-exec.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol {

// The file's bytes.
Result<std::string> read_bytes(const std::filesystem::path& path);

// Creates or truncates the file and writes all of `bytes` (permission bits 0666 before
// the process's file-creation mask).
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes);

// What a path names, links followed; false when it cannot be examined.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);

}  // namespace tol
