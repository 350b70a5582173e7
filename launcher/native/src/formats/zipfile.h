// ZIP archives, the small subset the launcher needs: members stored or raw-deflated (zlib),
// names marked UTF-8, no ZIP64, no encryption. The writer serves save and report archives
// and streams them to the file, a few MiB of members in memory at a time; the reader
// serves save imports under its caller's limits, reads the directory and then one member
// at a time from the file through reused buffers, and no archive however damaged makes it
// read outside the file or inflate one member past its declared size. No locks: callers
// keep two writers of one path apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"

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

// One member to write: its bytes come from `load` (as tol::read_bytes gives them), called
// once when its turn comes, on any thread; `size` is about how many it gives, so that only a
// few MiB of members are in memory at once.
struct Source {
  std::string name;
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
  std::function<tol::Result<std::string>()> load;
};
// A member read from `file` when its turn comes; `size` from the file's stat.
Source file_source(std::string name, std::filesystem::path file, std::uint64_t mtime, tol::Links links,
                   std::function<tol::Error(const std::filesystem::path&, const tol::Error&)> failed);

// The archive's bytes. `max_size` is the largest archive the 32-bit fields can describe
// (smaller only in tests).
tol::Result<tol::Bytes> encode(const std::vector<Entry>& entries, std::uint64_t max_size = 0xFFFFFFFF);
// The file members in central-directory order; `path` names the archive in messages.
tol::Result<std::vector<Entry>> decode(tol::ByteSpan archive, const Limits& limits,
                                       std::string_view path);

// Writes the archive through tol::FileReplacement, so a failed write leaves an older
// archive there untouched. A member whose `load` fails fails the archive with its error.
tol::Result<void> write_from(const std::filesystem::path& path, const std::vector<Source>& sources);
tol::Result<void> write(const std::filesystem::path& path, const std::vector<Entry>& entries);
tol::Result<std::vector<Entry>> read(const std::filesystem::path& path, const Limits& limits);

// A file member as the directory lists it, with where its bytes lie.
struct Member {
  std::string name;           // "/" between parts
  std::uint64_t size = 0;     // uncompressed, within the limits
  std::uint64_t mtime = 0;    // Unix seconds, UTC
  std::uint64_t data_at = 0;  // the stored bytes, checked to lie inside the archive
  std::uint32_t packed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

// An archive opened for reading: the directory and every member's local header checked
// against the limits at once, the members' bytes read when asked for.
class Archive {
 public:
  static tol::Result<Archive> open(const std::filesystem::path& path, const Limits& limits);
  static tol::Result<Archive> of_bytes(tol::ByteSpan bytes, const Limits& limits, std::string_view path);

  const std::vector<Member>& members() const { return members_; }
  // The member's bytes handed to `sink` in pieces as they come out, then checked against
  // its size and CRC-32 (a mismatch fails after the pieces went out).
  tol::Result<void> extract(const Member& m, const std::function<tol::Result<void>(tol::ByteSpan)>& sink);
  // The member's bytes whole.
  tol::Result<tol::Bytes> read(const Member& m);

 private:
  Archive() = default;
  tol::Result<void> list(const Limits& limits);
  // `n` bytes at `at` (n no more than a read block, or the whole span); empty past the end.
  struct Block {
    tol::Bytes bytes;
    std::uint64_t at = 0;
    std::size_t least = 0;  // the smallest read from the file
  };
  std::optional<tol::ByteSpan> fetch(Block& block, std::uint64_t at, std::size_t n);
  std::unexpected<tol::Error> not_zip() const;

  std::string path_;
  tol::UniqueFd fd_;
  tol::ByteSpan bytes_;       // the whole archive when it is in memory
  std::uint64_t size_ = 0;
  Block dir_{{}, 0, 64 << 10}, head_{{}, 0, 30}, data_{{}, 0, 256 << 10};  // reads from the file
  tol::Bytes out_;            // inflated bytes on their way to a sink
  std::vector<Member> members_;
};

}  // namespace zipfile
