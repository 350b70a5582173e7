// Whole-file reads and writes, with the system's error text alone on failure (the callers
// put a path in front where their texts want one) and its errno kept beside it. Every
// descriptor is close-on-exec. The reader is the one for outside files: it never blocks
// on opening, takes only a regular file and reads at most its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {

// A regular file (links followed) opened for reading, the way every reader of an outside
// file starts: the open never blocks, so a FIFO or a device never hangs the caller, and
// anything but a regular file fails (EISDIR for a folder, EINVAL for the rest).
Result<UniqueFd> open_file(const std::filesystem::path& path);

// The bytes of a regular file opened by open_file, at most `max_bytes` of them.
Result<std::string> read_bytes(const std::filesystem::path& path,
                               std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Creates or truncates the file and writes all of `bytes` (permission bits 0666 before
// the process's file-creation mask).
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to an open file; 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);

// Replaces the file `target` whole. The bytes go to a new hidden sibling of a name no
// other write uses (".{name}.{pid}-{n}.tmp"), are flushed to the disk and renamed over
// the target: a reader sees the old file or the new one, never a part, and two writers at
// once (threads or processes) never share a temporary file; the last rename wins. With
// `mode` the file gets exactly those permission bits, else 0666 before the mask. On
// failure the target is as it was and the temporary file is gone. The folder must exist.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<unsigned> mode = std::nullopt);

// Creates the folder and its missing parents (0777 before the mask); nothing for "".
Result<void> make_dirs(const std::filesystem::path& dir);

// What a path names, links followed; false when it cannot be examined.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
// Something stands at the path, a link (even a broken one) counted as itself.
bool present(const std::filesystem::path& path);

}  // namespace tol
