// Save archives: the port's slots packed into one ZIP with the manifest
// tolvarinde-saves.json, and archives (ours or hand-made) unpacked back into the port's
// saves, RPCS3 slots converted on the way. Only the port side. Both run under the saves
// guard; an import stages every slot in a working folder of its own,
// <backups>/.import-<stamp> (saves/fileops.h), before it changes anything (so a damaged
// member costs nothing) and never builds a path from a member name
// that is not one safe component. Members go to and from the archive one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "saves/backups.h"
#include "saves/fileops.h"
#include "saves/locations.h"
#include "formats/zipfile.h"

namespace saves {

inline constexpr std::string_view kManifest = "tolvarinde-saves.json";

// The number of the port's slots an export takes; fails NoSaves when there is none.
tol::Result<std::size_t> exportable(const Locations& loc);

// Writes the port's slots (those named, or all) to `dest`; fails NoSaves when none is there.
tol::Result<void> export_zip(const Locations& loc, const std::optional<std::vector<std::string>>& slots,
                             const fs::path& dest, std::uint64_t now);

// The usable members of an archive: slot name -> file name -> member, and the checkpoint.
struct ArchiveSaves {
  std::map<std::string, std::map<std::string, const zipfile::Member*>> slots;
  const zipfile::Member* checkpoint = nullptr;
};
// Sorts members by their names; members with an unsafe part or a part a Mac adds (__MACOSX,
// .DS_Store, ._NAME), or outside the shapes <prefix>/<slot>/<file> and
// <anything>/quick.sav, are left out.
ArchiveSaves sort_members(const std::vector<zipfile::Member>& members);

// A look at an archive before an import is asked for: the number of slots it holds.
// Fails NotAZip (the subject its path) for a file that is no zip archive, NoSavesInZip for
// one that holds no saves of the game.
tol::Result<std::size_t> import_look(const fs::path& archive);

tol::Result<Report> import_zip(const Locations& loc, const fs::path& archive, std::uint64_t now,
                               const FileOps& ops = real_ops());

}  // namespace saves
