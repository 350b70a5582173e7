// Whole-file reads and writes with the system's error text alone on failure (the callers
// put a path in front where their texts want one). Every descriptor is close-on-exec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol {

// The file's bytes, at most `max_bytes` of them.
Result<std::string> read_bytes(const std::filesystem::path& path,
                               std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());
// The same for a file that is not ours: opened without blocking and read only when it is
// a regular file (links followed), so a FIFO or device in its place is refused
// ("not a regular file") instead of waited on.
Result<std::string> read_outside_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Creates or truncates the file and writes all of `bytes` (permission bits 0666 before
// the process's file-creation mask).
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes);

// What a path names, links followed; false when it cannot be examined.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);

}  // namespace tol
