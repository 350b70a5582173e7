// Writing save slots. write_slot puts one slot onto a side for a user, converting its
// metadata when it crosses between the port and RPCS3, and replaces what is there so that
// the slot's name always holds the old slot or the new one, whole: the new slot is built
// in the hidden sibling .<name>.incoming (a working folder of this run's own, counted up
// when another run holds that name: saves/fileops.h), flushed to the disk, and swapped
// in; the old one is set aside as .<name>.previous only where the file system cannot swap
// two names.
// Callers hold the saves guard (or a start's hold on the game slot): one writer at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "saves/fileops.h"
#include "saves/locations.h"

namespace saves {

// Writes `source` (a slot folder, or the checkpoint file for "quick.sav") as `slot` of
// the target side and user; `source_side` says in whose format its metadata is.
tol::Result<void> write_slot(const Locations& loc, Side target, std::string_view user, const SlotName& slot,
                             const fs::path& source, Side source_side, const FileOps& ops = real_ops());

// Replaces the folder `target` with what `fill` puts into the empty incoming folder it is
// given. A failed fill leaves the target untouched.
using Fill = std::function<tol::Result<void>(const fs::path& incoming)>;
tol::Result<void> replace_dir(const fs::path& target, const Fill& fill, const FileOps& ops = real_ops());

// Replaces the checkpoint quick.sav of the USRDIR folder `usrdir` (made with its missing
// ancestors through `ops`) by `bytes`, whole, through tol::replace_file: its permission
// bits kept, a link at its name replaced and never followed; a non-zero `mtime` (Unix
// seconds) becomes its modification time. Fails with "{file}: {error}".
tol::Result<void> write_checkpoint(const fs::path& usrdir, std::string_view bytes, std::uint64_t mtime,
                                   const FileOps& ops = real_ops());

// Puts back every slot a replace stopped between its two renames set aside (see
// set_aside_slots), on the port and every RPCS3 user: each changing operation on the saves
// runs it first, so a slot never drops out of the list or out of reach of a delete.
void restore_set_aside(const Locations& loc, const FileOps& ops = real_ops());

// Where a slot lives on a side: <usrdir>/quick.sav, or <savedata of the user>/<slot>.
tol::Result<fs::path> slot_path(const Locations& loc, Side side, std::string_view user, const SlotName& slot);

// The checks of a copy to the other side after its slot name's, in order (sides, RPCS3
// user, the source is there); answers the source.
tol::Result<fs::path> copy_source(const Locations& loc, Side from, Side to, std::string_view user,
                                  const SlotName& slot);

// Removes a slot: the checkpoint file, or the slot folder, first renamed to the hidden
// .<name>.deleted so that a stop halfway never leaves a partial slot under its name. A
// link is removed, never followed. The slot's left-over working siblings go with it.
tol::Result<void> remove_slot(const Locations& loc, Side side, std::string_view user, const SlotName& slot,
                              const FileOps& ops = real_ops());

}  // namespace saves
