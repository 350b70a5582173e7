// Save backups: whole copies of some slots of one side below <data root>/save-backups, one
// folder per backup described by its backup.json, made by hand, before a slot is
// overwritten or removed, and before every launch (pruned to a keep count). A backup is
// assembled in the hidden .<id>.partial, a working folder its run makes new and holds
// (saves/fileops.h), and is renamed into place whole; launchers backing up in the same
// second get ids of their own. Callers that change saves or backups hold the saves guard
// (or a start's hold on the game slot); listing needs none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "saves/fileops.h"
#include "saves/locations.h"

namespace saves {

struct BackupMeta {
  std::string id;
  std::uint64_t created = 0;  // Unix seconds
  std::string reason;         // manual, auto, before-copy, before-delete, before-restore, before-import
  Side side = Side::Port;
  std::string user;  // the RPCS3 user; "" for the port
  std::vector<std::string> slots;
  std::map<std::string, std::string> titles;
  std::uint64_t bytes = 0;
  std::string digest;
  bool operator==(const BackupMeta&) const = default;
};
void to_json(tol::Json& j, const BackupMeta& meta);

// backup.json: pretty-printed, two blanks per level, no line break at the end.
std::string backup_json(const BackupMeta& meta);
// Every key optional; a wrong type, a repeated key or trailing text is an error.
tol::Result<BackupMeta> parse_backup_json(std::string_view text);

// The result of copying, restoring and importing: the slots written, in order, and the
// safety backup made first (none when nothing was replaced).
struct Report {
  std::vector<std::string> slots;
  std::optional<std::string> backup;
  bool operator==(const Report&) const = default;
};
void to_json(tol::Json& j, const Report& report);

// Backs up the named slots of the side (every slot without a list). Nothing when no
// named slot exists. The id is "{stamp}-{side}-{reason}", with "-2", "-3", ... when taken
// by a backup, by anything else, or by another run's backup being assembled.
tol::Result<std::optional<BackupMeta>> create_backup(const Locations& loc, Side side, std::string_view user,
                                                     const std::optional<std::vector<std::string>>& slots,
                                                     std::string_view reason, std::uint64_t now,
                                                     const FileOps& ops = real_ops());

// Every readable backup, newest first (equal times by id, descending). Never fails.
std::vector<BackupMeta> list_backups(const Locations& loc);

// <backups>/<id> when the id is valid and its backup.json is a regular file.
tol::Result<fs::path> backup_dir(const fs::path& backups, std::string_view id);

tol::Result<void> delete_backup(const Locations& loc, std::string_view id, const FileOps& ops = real_ops());

// Writes the backup's slots (or the one slot) back onto its side and user, after a
// "before-restore" backup of those that exist now. Slot names the record holds that are
// neither the checkpoint nor valid slot names are refused before anything is written.
tol::Result<Report> restore_backup(const Locations& loc, std::string_view id, const std::optional<std::string>& slot,
                                   std::uint64_t now, const FileOps& ops = real_ops());

// Before a launch: first puts back every slot an interrupted replace set aside
// (restore_set_aside), whatever `keep` says; then the automatic backup of every port
// slot: none when `keep` is 0, the port has no slot, or the newest "auto" backup has the
// same digest; then prunes.
tol::Result<std::optional<BackupMeta>> backup_before_play(const Locations& loc, std::uint32_t keep, std::uint64_t now,
                                                          const FileOps& ops = real_ops());

// Deletes the "auto" backups past the newest `keep`, oldest last; the first failure ends it.
tol::Result<void> prune_backups(const Locations& loc, std::uint32_t keep, const FileOps& ops = real_ops());

// Copies a slot to the other side after a "before-copy" backup of the slot it replaces.
// The slot's name is checked first (SlotName::parse), as delete_slot's.
tol::Result<Report> copy_slot(const Locations& loc, Side from, Side to, std::string_view user, std::string_view slot,
                              std::uint64_t now, const FileOps& ops = real_ops());

// Removes a slot after a "before-delete" backup of it, whose record is the result.
tol::Result<BackupMeta> delete_slot(const Locations& loc, Side side, std::string_view user, std::string_view slot,
                                    std::uint64_t now, const FileOps& ops = real_ops());

}  // namespace saves
