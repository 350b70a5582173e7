// ZIP archives, the small subset the launcher needs: whole archives in memory, members
// stored or raw-deflated (zlib), names marked UTF-8, no ZIP64, no encryption. The writer
// serves save and report archives; the reader serves save imports under its caller's
// limits, and no archive however damaged makes it read outside the file or inflate one
// member past its limit. No locks: callers keep two writers of one path apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/expected.h"

namespace zipfile {

struct Entry {
  std::string name;                // relative, "/" between parts
  std::vector<std::uint8_t> data;  // uncompressed contents
  std::uint64_t mtime = 0;         // Unix seconds, UTC
  bool operator==(const Entry&) const = default;
};

struct Limits {
  std::uint64_t max_files = 0;        // members listed in the central directory
  std::uint64_t max_file_bytes = 0;   // uncompressed size of one member
  std::uint64_t max_total_bytes = 0;  // uncompressed sizes of all file members together
};

// What a save-archive import accepts.
inline constexpr Limits kSaveArchiveLimits{4096, 64ull << 20, 256ull << 20};

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  bool operator==(const DosTime&) const = default;
};

// MS-DOS time and date of Unix seconds (UTC): before 1980 as 1980-01-01 00:00:00, years
// after 2107 as 2107, seconds rounded down to even.
DosTime dos_from_unix(std::uint64_t secs);
// Unix seconds of a DOS time and date (UTC); out-of-range fields run on, never negative.
std::uint64_t unix_from_dos(std::uint16_t time, std::uint16_t date);

// The archive's bytes. `max_size` is the largest archive the 32-bit fields can describe
// (smaller only in tests).
tol::Result<tol::Bytes> encode(const std::vector<Entry>& entries, std::uint64_t max_size = 0xFFFFFFFF);
// The file members in central-directory order; `path` names the archive in messages.
tol::Result<std::vector<Entry>> decode(tol::ByteSpan archive, const Limits& limits,
                                       std::string_view path);

// Writes the archive whole through tol::replace_file, so a failed write leaves an older
// archive there untouched.
tol::Result<void> write(const std::filesystem::path& path, const std::vector<Entry>& entries);
tol::Result<std::vector<Entry>> read(const std::filesystem::path& path, const Limits& limits);

}  // namespace zipfile
