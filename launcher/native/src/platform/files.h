// File-system facilities that differ between macOS and Linux: the flush of a whole file system, and the swap of two names in one
// step that lets a save slot be replaced without a moment in which its name is free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Flushes everything written to the file system that holds `path` to the disk (Linux's
// syncfs): one flush where a file-by-file fsync would cost one device flush per file.
// Answers 0, or an errno value (ENOTSUP where the system has no such call).
int sync_filesystem(const std::filesystem::path& path);

// Starts writing a file's dirty pages to the disk without waiting for them, so that a
// later flush finds most of the work done. Does nothing where the system cannot.
void start_writeback(int fd);

// Copies up to `size` bytes from `in` to `out` inside the kernel (Linux's
// copy_file_range), moving both files on. Copies nothing where the system or the file
// systems cannot, and stops early when the file ends: the caller copies the rest. Answers
// 0, or an errno value when the copy failed after it had started.
int kernel_copy(int in, int out, std::uint64_t size);

// Swaps two existing names atomically: each ends up under the other's name. Answers 0 or
// an errno value; one for which swap_unsupported() holds when the file system cannot.
int swap_paths(const std::filesystem::path& a, const std::filesystem::path& b);
bool swap_unsupported(int errnum);

// The path an open file or folder has now, every link resolved (Linux's /proc/self/fd,
// macOS's F_GETPATH); empty when the system cannot tell.
std::filesystem::path path_of_fd(int fd);

// The program and arguments that print the SHA-256 digest of `file` as the first word of
// their output: macOS's /usr/bin/shasum -a 256, Linux's /usr/bin/sha256sum (coreutils,
// always there; the Perl shasum is not). Both escape a name holding a backslash or a line
// break, so callers hand them a plain name.
std::vector<std::string> sha256_argv(const std::string& file);

}  // namespace platform
