/*
 * Makes, lists, restores, deletes and prunes backups of save slots. Each backup is a folder under
 * the backups folder, named by its id, that holds savedata/<slot> trees, USRDIR/<checkpoint> and a
 * backup.json record. create_backup builds a backup in a hidden ".partial" work folder, flushes it
 * and renames it into place, so listings, which skip dot-named folders, never see a half-made
 * backup. Restoring, importing, copying and deleting first call create_backup on the slots they
 * would overwrite, and backup_before_play skips a new "auto" backup when the newest one has the
 * same digest.
 */
#include "saves/backups.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/text.h"
#include "formats/psf.h"
#include "saves/catalogue.h"
#include "saves/digest.h"
#include "saves/transfer.h"

namespace saves {

namespace {

// The record is also the mark of a backup: backup_dir accepts a folder only when this name in it
// is a regular file.
constexpr std::string_view kRecord = "backup.json";
// A record names a few slots: far below this.
constexpr std::uint64_t kRecordLimit = 1 << 20;


// Title of a profile slot: SUB_TITLE when present (even empty), else TITLE, else "".
std::string slot_title(const fs::path& folder) {
  auto values = read_sfo(folder / "PARAM.SFO", tol::Links::Refuse);
  // A missing or unreadable PARAM.SFO gives an empty title rather than an error, so one damaged
  // slot never stops a backup.
  if (!values) return "";
  // SUB_TITLE is looked up first, so a present but empty SUB_TITLE wins over TITLE.
  if (auto it = values->find("SUB_TITLE"); it != values->end()) return it->second;
  if (auto it = values->find("TITLE"); it != values->end()) return it->second;
  return "";
}

// Sums the sizes lstat reports for each entry walk yields, so a link counts its own size and not
// its target's; an entry lstat cannot read adds nothing.
std::uint64_t tree_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& [rel, path] : walk(folder)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// A backup as listed, with the folder its record was read from.
struct Listed {
  fs::path folder;
  BackupMeta meta;
};

// A missing backups folder gives an empty list. A record that is unreadable, over kRecordLimit,
// unparsable or has an invalid id drops its folder from the list without an error.
std::vector<Listed> list_with_folders(const Locations& loc) {
  std::vector<Listed> out;
  auto entries = list_dir(loc.backups_dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (tol::s(e.name).starts_with('.')) continue;
    fs::path folder = loc.backups_dir / e.name;
    auto text = tol::read_limited(folder / kRecord, kRecordLimit, tol::Links::Refuse);
    if (!text) continue;
    auto meta = parse_backup_json(*text);
    if (!meta || !valid_id(meta->id)) continue;
    out.push_back({folder, std::move(*meta)});
  }
  // Newest first, and the larger id first when two share a creation time, so the order is fixed;
  // backup_before_play and prune_backups depend on this order.
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    if (a.meta.created != b.meta.created) return a.meta.created > b.meta.created;
    return a.meta.id > b.meta.id;
  });
  return out;
}

tol::Result<std::string> text_field(const tol::Json& v, std::string_view key) {
  if (!v.is_string()) return tol::err("{}: expected a string", key);
  return v.get<std::string>();
}

// Only an unsigned JSON integer passes: -3 and 3.0 are both refused.
tol::Result<std::uint64_t> number_field(const tol::Json& v, std::string_view key) {
  if (!v.is_number_unsigned()) return tol::err("{}: expected an unsigned integer", key);
  return v.get<std::uint64_t>();
}

}  // namespace

void to_json(tol::Json& j, const BackupMeta& meta) {
  tol::Json titles = tol::Json::object();
  for (const auto& [slot, title] : meta.titles) titles[slot] = title;
  j = tol::Json::object();
  j["id"] = meta.id;
  j["created"] = meta.created;
  j["reason"] = meta.reason;
  j["side"] = meta.side;
  j["user"] = meta.user;
  j["slots"] = meta.slots;
  j["titles"] = std::move(titles);
  j["bytes"] = meta.bytes;
  j["digest"] = meta.digest;
}

std::string backup_json(const BackupMeta& meta) { return tol::dump(tol::Json(meta), 2); }

// Keys may come in any order, unknown keys are ignored and a missing key keeps its default; one
// wrongly typed field refuses the whole record.
tol::Result<BackupMeta> parse_backup_json(std::string_view text) {
  tol::Json j = TRY(tol::parse_strict(text));
  if (!j.is_object()) return tol::err("backup.json: expected an object");
  BackupMeta meta;
  for (const auto& [key, v] : j.items()) {
    if (key == "id") meta.id = TRY(text_field(v, key));
    else if (key == "created") meta.created = TRY(number_field(v, key));
    else if (key == "reason") meta.reason = TRY(text_field(v, key));
    else if (key == "side") {
      auto side = side_from_text(TRY(text_field(v, key)));
      if (!side) return tol::err("side: expected \"port\" or \"rpcs3\"");
      meta.side = *side;
    } else if (key == "user") meta.user = TRY(text_field(v, key));
    else if (key == "slots") {
      if (!v.is_array()) return tol::err("slots: expected a list");
      for (const auto& item : v) meta.slots.push_back(TRY(text_field(item, key)));
    } else if (key == "titles") {
      if (!v.is_object()) return tol::err("titles: expected a map");
      for (const auto& [slot, title] : v.items()) meta.titles[slot] = TRY(text_field(title, key));
    } else if (key == "bytes") meta.bytes = TRY(number_field(v, key));
    else if (key == "digest") meta.digest = TRY(text_field(v, key));
  }
  return meta;
}

void to_json(tol::Json& j, const Report& report) {
  j = tol::Json::object();
  j["slots"] = report.slots;
  j["backup"] = report.backup ? tol::Json(*report.backup) : tol::Json(nullptr);
}

// Every named slot is parsed before anything else, so one bad name refuses the call. Names that
// are not present now are dropped, and a repeated name is kept once: {"A","A","B"} with only A
// present selects {A}. An empty selection returns nullopt and makes no folder.
tol::Result<std::optional<BackupMeta>> create_backup(const Locations& loc, Side side, std::string_view user,
                                                     const std::optional<std::vector<std::string>>& slots,
                                                     std::string_view reason, std::uint64_t now,
                                                     const FileOps& ops) {
  std::vector<std::string> current;
  for (auto& slot : list_slots(loc, side, user, false)) current.push_back(std::move(slot.name));

  std::vector<std::string> selection;
  if (slots) {
    for (const auto& name : *slots) TRY(SlotName::parse(name));
    for (const auto& name : *slots)
      if (std::find(current.begin(), current.end(), name) != current.end() &&
          std::find(selection.begin(), selection.end(), name) == selection.end())
        selection.push_back(name);
  } else {
    selection = current;
  }
  if (selection.empty()) return std::nullopt;

  // What killed runs left is reclaimed; the folder of a run in progress is held by it.
  remove_abandoned(loc.backups_dir, [](std::string_view name) {
    return name.starts_with('.') && name.ends_with(".partial");
  }, ops);
  // The id is "{stamp}-{side}-{reason}", counted up past the ids published and those
  // another run is assembling: its work folder is made new and held by this run alone.
  const std::string base = fmt::format("{}-{}-{}", stamp(now), side_text(side), reason);
  // The extra test skips any number whose published folder already exists, so the id never
  // collides with a finished backup or with another run's work folder.
  WorkFolder claimed = TRY(claim_folder(
      loc.backups_dir, [&](unsigned n) { return "." + numbered(base, n) + ".partial"; }, ops,
      [&](unsigned n) { return tol::present(loc.backups_dir / numbered(base, n)); }));
  const fs::path& work = claimed.path;

  BackupMeta meta;
  meta.id = numbered(base, claimed.n);
  meta.created = now;
  meta.reason = std::string(reason);
  meta.side = side;
  // A user is recorded only for the RPCS3 side; the port's slots have none.
  meta.user = side == Side::Rpcs3 ? std::string(user) : "";
  // Each failure before the rename removes the work folder, so a failed backup leaves nothing
  // behind.
  auto abandon = [&](tol::Error error) -> std::unexpected<tol::Error> {
    (void)ops.remove_tree(work);
    return std::unexpected(std::move(error));
  };

  for (const auto& name : selection) {
    if (name == kCheckpoint) {
      // The checkpoint goes under USRDIR, the same path restore_backup reads it back from.
      if (auto r = platform::copy_file(loc.usrdir(side) / kCheckpoint, work / "USRDIR" / kCheckpoint, copy_steps(ops)); !r)
        return abandon(r.error());
      meta.titles[name] = std::string(kCheckpoint);
    } else {
      auto savedata = loc.savedata(side, user);
      if (!savedata) return abandon(savedata.error());
      if (auto r = platform::copy_tree(*savedata / name, work / "savedata" / name, {}, copy_steps(ops)); !r) return abandon(r.error());
      // The title is read from the live slot, not from the copy in the work folder.
      meta.titles[name] = slot_title(*savedata / name);
    }
    meta.slots.push_back(name);
  }
  // Counted before backup.json is written, so the record's own size is not included.
  meta.bytes = tree_bytes(work);
  // The digest is of the live slots just copied; backup_before_play compares it to decide whether
  // a new auto backup is needed.
  meta.digest = side_digest(loc, side, user, selection);

  const fs::path record = work / kRecord;
  if (int e = ops.write_file(record, backup_json(meta))) return abandon(tol::file_err(work, e).error());
  // Every byte reaches the disk before the backup takes its name.
  if (int e = ops.flush_tree(work)) return abandon(tol::file_err(work, e).error());
  if (int e = ops.rename(work, loc.backups_dir / meta.id)) return tol::file_err(work, e);
  (void)ops.sync(loc.backups_dir);
  return meta;
}

std::vector<BackupMeta> list_backups(const Locations& loc) {
  std::vector<BackupMeta> out;
  for (auto& listed : list_with_folders(loc)) out.push_back(std::move(listed.meta));
  return out;
}

// The id is checked before it is joined to the path, so a bad id can never name a folder outside
// the backups folder.
tol::Result<fs::path> backup_dir(const fs::path& backups, std::string_view id) {
  if (valid_id(id)) {
    struct stat st {};
    fs::path folder = backups / id;
    if (::stat((folder / kRecord).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
  }
  return tol::err("no backup {}", tol::quoted_name(id));
}

tol::Result<void> delete_backup(const Locations& loc, std::string_view id, const FileOps& ops) {
  fs::path folder = TRY(backup_dir(loc.backups_dir, id));
  if (int e = ops.remove_tree(folder)) return tol::file_err(folder, e);
  return {};
}

tol::Result<Report> restore_backup(const Locations& loc, std::string_view id, const std::optional<std::string>& slot,
                                   std::uint64_t now, const FileOps& ops) {
  fs::path folder = TRY(backup_dir(loc.backups_dir, id));
  auto text = tol::read_limited(folder / kRecord, kRecordLimit, tol::Links::Refuse);
  if (!text) return tol::file_err(folder, text.error().code());
  BackupMeta meta = TRY(parse_backup_json(*text));

  Report report;
  // A single slot must be one the record lists; otherwise every slot in the record is restored.
  if (slot) {
    if (std::find(meta.slots.begin(), meta.slots.end(), *slot) == meta.slots.end())
      return tol::err("{} is not in backup {}", tol::quoted_name(*slot), id);
    report.slots = {*slot};
  } else {
    report.slots = meta.slots;
  }
  // The record may have been edited by hand: a name that could point anywhere but a slot
  // of the side is refused before anything changes.
  std::vector<SlotName> names;
  for (const auto& name : report.slots) names.push_back(TRY(SlotName::parse(name)));
  for (const auto& name : names)
    if (!name.checkpoint()) TRY(loc.savedata(meta.side, meta.user));

  std::vector<std::string> existing;
  for (const auto& name : report.slots)
    if (exists(loc, meta.side, meta.user, name)) existing.push_back(name);
  // Only slots that exist now are backed up first; the new backup's id goes into the report.
  if (!existing.empty()) {
    auto safety = TRY(create_backup(loc, meta.side, meta.user, existing, "before-restore", now, ops));
    if (safety) report.backup = safety->id;
  }

  for (const auto& name : names) {
    fs::path source = name.checkpoint() ? folder / "USRDIR" / kCheckpoint : folder / "savedata" / name.str();
    // The backup's side is passed as the source side, so the slot is written back as it was taken.
    TRY(write_slot(loc, meta.side, meta.user, name, source, meta.side, ops));
  }
  return report;
}

tol::Result<std::optional<BackupMeta>> backup_before_play(const Locations& loc, std::uint32_t keep, std::uint64_t now,
                                                          const FileOps& ops) {
  // Whether or not a backup is kept, the game never starts with a slot set aside.
  restore_set_aside(loc, ops);
  // keep == 0 turns off automatic backups, after the set-aside slot has been put back.
  if (keep == 0) return std::nullopt;
  std::vector<std::string> names;
  for (auto& slot : list_slots(loc, Side::Port, "", false)) names.push_back(std::move(slot.name));
  if (names.empty()) return std::nullopt;
  std::string digest = side_digest(loc, Side::Port, "", names);
  // Only the newest auto backup is compared, since the loop stops at the first one; manual and
  // before-* backups never count as "unchanged".
  for (const auto& meta : list_backups(loc)) {
    if (meta.reason != "auto") continue;
    if (meta.digest == digest) return std::nullopt;
    break;
  }
  auto made = TRY(create_backup(loc, Side::Port, "", std::nullopt, "auto", now, ops));
  if (!made) return std::nullopt;
  // Pruning runs only after a new backup is made, so when nothing changed the set stays as it is.
  TRY(prune_backups(loc, keep, ops));
  return made;
}

tol::Result<void> prune_backups(const Locations& loc, std::uint32_t keep, const FileOps& ops) {
  std::uint32_t seen = 0;
  for (const auto& listed : list_with_folders(loc)) {
    // seen counts only auto backups, newest first: with keep 3 and five auto backups, the two
    // oldest are removed. Backups with any other reason are never pruned.
    if (listed.meta.reason != "auto" || seen++ < keep) continue;
    // The folder the record was read from, so that a record naming another backup's id
    // never takes that backup with it.
    if (int e = ops.remove_tree(listed.folder)) return tol::file_err(listed.folder, e);
  }
  return {};
}

tol::Result<Report> copy_slot(const Locations& loc, Side from, Side to, std::string_view user, std::string_view text,
                              std::uint64_t now, const FileOps& ops) {
  const SlotName slot = TRY(SlotName::parse(text));
  fs::path source = TRY(copy_source(loc, from, to, user, slot));
  Report report{{slot.str()}, std::nullopt};
  // The destination is backed up only when it already holds this slot.
  if (exists(loc, to, user, slot.str())) {
    auto safety = TRY(create_backup(loc, to, user, std::vector<std::string>{slot.str()}, "before-copy", now, ops));
    if (safety) report.backup = safety->id;
  }
  TRY(write_slot(loc, to, user, slot, source, from, ops));
  return report;
}

tol::Result<BackupMeta> delete_slot(const Locations& loc, Side side, std::string_view user, std::string_view text,
                                    std::uint64_t now, const FileOps& ops) {
  const SlotName slot = TRY(SlotName::parse(text));
  // The backup is taken before the removal; nullopt means the slot is absent, so the call fails
  // and nothing is removed.
  auto safety = TRY(create_backup(loc, side, user, std::vector<std::string>{slot.str()}, "before-delete", now, ops));
  if (!safety) return tol::err("{}: nothing to delete", slot.str());
  TRY(remove_slot(loc, side, user, slot, ops));
  return *safety;
}

}  // namespace saves
