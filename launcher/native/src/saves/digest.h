// Content hashes of the saves: FNV-1a of files (remembered while a file is unchanged), of a
// slot and of a side's chosen slots, so that an unchanged save is told from a changed one
// (the backup before play, the slots' "hash"). The file hash cache is the only state, behind
// its own lock; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileio.h"
#include "saves/catalogue.h"
#include "saves/locations.h"

namespace saves {

// A fold of the FNV-1a hashes of the slot's files and names, leaving out the top-level
// PARAM.SFO and PARAM.PFD and every top-level name beginning with ".", so that a slot and
// its converted copy on the other side hash the same.
std::uint64_t slot_hash(const fs::path& folder);
// The digest of the named slots of a side, in the order given (16 hexadecimal digits).
std::string side_digest(const Locations& loc, Side side, std::string_view user, const std::vector<std::string>& names);
// 64-bit FNV-1a, continuing from `h`.
inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = kFnvBasis);
// The FNV-1a hash of a file's contents; nothing when it cannot be read. Remembered for the
// process while the file keeps its identity, size and times (and was settled at `now`,
// core/fileio.h), so an unchanged save is not read again before every launch.
std::optional<std::uint64_t> fnv1a_file(const fs::path& path,
                                        tol::FileStamp::Time now = std::chrono::system_clock::now());
// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t value);


// Whether the slot hash counts a file (by its name below the slot): not the top-level
// PARAM.SFO and PARAM.PFD, nothing hidden at the top.
bool counted(const std::string& rel);
// The content hashes of many files at once, on several threads when there is enough to
// read (0 for a file that cannot be read).
std::vector<std::uint64_t> hash_contents(const std::vector<const SlotFile*>& files);
// The slot hash's fold over a sorted file list, with the content hashes of its counted
// files in order.
std::uint64_t fold(const std::vector<SlotFile>& files, const std::uint64_t* contents);

}  // namespace saves
