// Report archives: a report folder packed into tolvarinde-report-<id>.zip beside it, its
// PNM frames turned into PNG by a small encoder of our own and the home folder and the
// user name hidden in its text files (folders.h `Private`), each file streamed into the
// archive with its memory bounded. Called by
// report_zip on the blocking pool; no state, no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "formats/zipfile.h"
#include "reports/folders.h"

namespace report {

// How much of a member is held at once: members up to `whole` bytes are read whole (several
// at once), larger ones in pieces of `piece` bytes, so packing takes a few MiB whatever the
// files weigh. A PNM frame is converted in memory only up to `picture` bytes (a 5K frame
// with room to spare; converting holds about three times the frame); a larger one is stored
// as it is. A game.log over 4 GiB, more than a member holds, is packed as its last `tail`
// bytes.
struct PackSizes {
  std::uint64_t whole = 8u << 20;
  std::size_t piece = 1u << 20;
  std::uint64_t picture = 48u << 20;
  std::uint64_t tail = 1ull << 30;
};

// The folder's files as the archive's members, each measured now and read when the
// archive is written; links, symbolic or hard, are left out. A game.log over 4 GiB, more
// than the archive can hold, is cut to its last part after a line that says where that
// part begins (in the log as it is when it is read); any other such file is refused.
tol::Result<std::vector<zipfile::Source>> members(const std::filesystem::path& folder, const Private& hidden,
                                                  const PackSizes& sizes = {});

// Writes the archive of members(); its length in bytes. A file over 4 GiB but game.log is
// refused before anything is read.
tol::Result<std::uint64_t> pack(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                const Private& hidden, const PackSizes& sizes = {});

}  // namespace report
