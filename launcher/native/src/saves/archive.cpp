#include "saves/archive.h"

#include <unistd.h>

#include <algorithm>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/times.h"
#include "formats/psf.h"
#include "saves/catalogue.h"
#include "saves/transfer.h"

namespace saves {

namespace {


std::vector<std::string> name_parts(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) parts.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Where the slot's metadata says it comes from: a PARAM.PFD means the port; a PARAM.SFO
// with RPCS3's flag entries means RPCS3; anything else the port.
Side source_side(const std::map<std::string, const zipfile::Member*>& files, const std::optional<tol::Bytes>& sfo) {
  if (files.contains("PARAM.PFD") || !sfo) return Side::Port;
  auto entries = psf_parse(*sfo);
  if (entries && std::any_of(entries->begin(), entries->end(), [](const PsfEntry& e) { return e.key.starts_with('*'); }))
    return Side::Rpcs3;
  return Side::Port;
}

std::unexpected<tol::Error> no_saves() { return tol::err_kind(tol::ErrorKind::NoSaves, "no saves to export"); }

std::unexpected<tol::Error> no_saves_in_zip() {
  return tol::err_kind(tol::ErrorKind::NoSavesInZip, "no Tolvarinde saves in this archive");
}

}  // namespace

tol::Result<std::size_t> exportable(const Locations& loc) {
  std::size_t n = list_slot_names(loc, Side::Port, "").size();
  if (n == 0) return no_saves();
  return n;
}

tol::Result<void> export_zip(const Locations& loc, const std::optional<std::vector<std::string>>& slots,
                             const fs::path& dest, std::uint64_t now) {
  std::vector<std::string> chosen;
  // The listing's names and order; its contents are read once, into the archive.
  for (auto& name : list_slot_names(loc, Side::Port, ""))
    if (!slots || std::find(slots->begin(), slots->end(), name) != slots->end()) chosen.push_back(std::move(name));
  if (chosen.empty()) return no_saves();

  std::vector<zipfile::Source> members;
  auto add = [&](std::string name, const fs::path& file) {
    members.push_back(zipfile::file_source(std::move(name), file, mtime(file), tol::Links::Refuse, [](const fs::path& f, const tol::Error& e) {
      return tol::Error(io(f, e.code()), e.code());
    }));
  };
  for (const auto& name : chosen) {
    if (name == kCheckpoint) {
      add(name, loc.usrdir(Side::Port) / kCheckpoint);
      continue;
    }
    auto files = walk(loc.port_savedata / name);
    sort_walk(files);
    for (const auto& [rel, path] : files) add(name + "/" + rel, path);
  }
  tol::Json manifest = tol::Json::object();
  manifest["created"] = now;
  manifest["game"] = std::string(tol::kTitleId);
  manifest["saves"] = chosen;
  auto text = tol::dump(manifest);
  members.push_back({std::string(kManifest), now, text.size(), [&text](std::string&) -> tol::Result<std::string> { return text; }, {}});
  return zipfile::write_from(dest, members);
}

// What a Mac adds to a folder it zips or copies to a stick: its resource forks under
// __MACOSX, a folder's view settings (.DS_Store) and a file's AppleDouble twin (._NAME).
namespace {
bool macs_own(std::string_view part) { return part == "__MACOSX" || part == ".DS_Store" || part.starts_with("._"); }
}  // namespace

ArchiveSaves sort_members(const std::vector<zipfile::Member>& members) {
  ArchiveSaves out;
  for (const auto& member : members) {
    auto parts = name_parts(member.name);
    if (parts.empty()) continue;
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return !safe_component(p) || macs_own(p); }))
      continue;
    if (parts.back() == kCheckpoint) {
      if (!out.checkpoint) out.checkpoint = &member;
      continue;
    }
    auto slot = std::find_if(parts.begin(), parts.end(), [](const std::string& p) { return valid_slot(p); });
    if (slot == parts.end() || parts.size() < 2 || slot != parts.end() - 2) continue;
    out.slots[*slot][parts.back()] = &member;
  }
  return out;
}

tol::Result<std::size_t> import_look(const fs::path& archive) {
  auto zip = TRY(zipfile::Archive::open(archive, zipfile::kSaveArchiveLimits));
  ArchiveSaves found = sort_members(zip.members());
  if (found.slots.empty() && !found.checkpoint) return no_saves_in_zip();
  return found.slots.size() + (found.checkpoint ? 1 : 0);
}

tol::Result<Report> import_zip(const Locations& loc, const fs::path& archive, std::uint64_t now, const FileOps& ops) {
  auto zip = TRY(zipfile::Archive::open(archive, zipfile::kSaveArchiveLimits));
  ArchiveSaves found = sort_members(zip.members());
  if (found.slots.empty() && !found.checkpoint) return no_saves_in_zip();
  // Every member is checked, whether a save uses it or not: a damaged archive is refused
  // whole before anything changes. Streamed; no member is held.
  for (const auto& member : zip.members())
    TRY(zip.extract(member, [](tol::ByteSpan) -> tol::Result<void> { return {}; }));

  Report report;
  for (const auto& [slot, files] : found.slots) report.slots.push_back(slot);
  if (found.checkpoint) report.slots.push_back(std::string(kCheckpoint));

  // What killed imports left is reclaimed; the folder of an import in progress is held,
  // and two imports in one second stage in folders of their own.
  remove_abandoned(loc.backups_dir, [](std::string_view name) { return name.starts_with(".import-"); }, ops);
  const bool had_backups = tol::present(loc.backups_dir);
  const std::string base = ".import-" + stamp(now);
  auto claimed = claim_folder(loc.backups_dir, [&](unsigned n) { return numbered(base, n); }, ops);
  if (!claimed) {
    if (!had_backups) ::rmdir(loc.backups_dir.c_str());
    return std::unexpected(claimed.error());
  }
  const fs::path staging = claimed->path;
  auto staged = [&]() -> tol::Result<void> {
    // Every member out of the archive first: a damaged one stops the import before any
    // save is touched.
    std::map<std::string, Side> sides;
    for (const auto& [slot, files] : found.slots) {
      const fs::path folder = staging / slot;
      TRY(make_dirs(folder, ops));
      std::optional<tol::Bytes> sfo;
      for (const auto& [file, member] : files) {
        tol::Bytes data = TRY(zip.read(*member));
        if (int e = ops.write_file(folder / file, tol::as_chars(data))) return tol::file_err(folder, e);
        if (file == "PARAM.SFO") sfo = std::move(data);
      }
      sides[slot] = source_side(files, sfo);
    }
    std::optional<tol::Bytes> checkpoint;
    if (found.checkpoint) checkpoint = TRY(zip.read(*found.checkpoint));

    std::vector<std::string> existing;
    for (const auto& name : report.slots)
      if (exists(loc, Side::Port, "", name)) existing.push_back(name);
    if (!existing.empty()) {
      auto safety = TRY(create_backup(loc, Side::Port, "", existing, "before-import", now, ops));
      if (safety) report.backup = safety->id;
    }
    for (const auto& [slot, side] : sides) {
      auto name = TRY(SlotName::parse(slot));
      TRY(write_slot(loc, Side::Port, "", name, staging / slot, side, ops));
    }
    if (checkpoint)
      TRY(write_checkpoint(loc.usrdir(Side::Port), tol::as_chars(*checkpoint), found.checkpoint->mtime, ops));
    return {};
  }();
  (void)ops.remove_tree(staging);
  // A refused archive leaves no backups folder behind that only its staging made.
  if (!staged && !had_backups) ::rmdir(loc.backups_dir.c_str());
  if (!staged) return std::unexpected(staged.error());
  return report;
}

}  // namespace saves
