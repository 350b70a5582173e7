#include "saves/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/pictures.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/threads.h"
#include "core/times.h"
#include "formats/psf.h"
#include "system/file_times.h"
#include "saves/digest.h"
#include "saves/fileops.h"

namespace saves {

namespace {

// The last component of a folder path as text, trailing separators ignored.
std::string last_name(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  if (name == "." || name == "..") return "";
  return tol::s(name);
}

// Walks the folder open as `dirfd`, links never followed below it: `file(name, stat)` for
// each regular file (the stat null when it was not taken), `folder(name, fd)` for each
// folder, open. One fstatat per file when `stats` is asked for (and for entries whose type
// the listing does not give).
template <class File, class Folder>
void walk_fd(int dirfd, bool stats, const File& file, const Folder& folder) {
  (void)tol::for_each_entry(dirfd, [&](const char* name, unsigned char type) {
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN || (type == DT_REG && stats)) {
      if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (type == DT_UNKNOWN) return;
      } else {
        have_stat = true;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    if (type == DT_REG) {
      file(std::string_view(name), have_stat ? &st : nullptr);
    } else if (type == DT_DIR) {
      tol::UniqueFd sub(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) folder(std::string_view(name), sub.get());
    }
  });
}

std::uint64_t whole_secs(const struct stat& st) {
  return tol::sys::mtime_secs(st);
}

void scan_into(int dirfd, const fs::path& dir, const std::string& prefix, bool stats, std::vector<SlotFile>& out) {
  walk_fd(
      dirfd, stats,
      [&](std::string_view name, const struct stat* st) {
        SlotFile f{prefix + tol::s(name), dir / name};
        if (st) {
          f.sized = true;
          f.size = static_cast<std::uint64_t>(st->st_size);
          f.modified = whole_secs(*st);
        }
        out.push_back(std::move(f));
      },
      [&](std::string_view name, int sub) { scan_into(sub, dir / name, prefix + tol::s(name) + "/", stats, out); });
}

// The newest modification time of the files below the folder open as `dirfd`: the walk
// alone, no names kept.
std::uint64_t newest_in(int dirfd) {
  std::uint64_t m = 0;
  walk_fd(
      dirfd, true, [&](std::string_view, const struct stat* st) { if (st) m = std::max(m, whole_secs(*st)); },
      [&](std::string_view, int sub) { m = std::max(m, newest_in(sub)); });
  return m;
}

// The folder's files (the folder itself may be a link), sorted as sort_walk sorts.
}  // namespace

std::vector<SlotFile> slot_files(const fs::path& folder, bool stats) {
  std::vector<SlotFile> out;
  tol::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) scan_into(fd.get(), folder, "", stats, out);
  std::sort(out.begin(), out.end(), [](const SlotFile& a, const SlotFile& b) {
    if (a.rel != b.rel) return a.rel < b.rel;
    return a.path.native() < b.path.native();
  });
  return out;
}


namespace {

// The newest modification time of the folder's files (the folder itself may be a link).
std::uint64_t newest_file_time(const fs::path& folder) {
  tol::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? newest_in(fd.get()) : 0;
}

std::uint64_t newest(const std::vector<SlotFile>& files) {
  std::uint64_t m = 0;
  for (const auto& f : files) m = std::max(m, f.modified);
  return m;
}

// The profile slots of a savedata folder (links to folders count), in name order.
std::vector<std::string> slot_names(const fs::path& savedata) {
  std::vector<std::string> names;
  if (auto entries = list_dir(savedata))
    for (auto& e : *entries)
      if (valid_slot(e.name) && (e.kind == Kind::Dir || (e.kind == Kind::Link && tol::is_dir(savedata / e.name))))
        names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A profile slot from its sorted, stat'ed file list and its counted files' hashes.
Slot profile_slot(const fs::path& folder, const std::vector<SlotFile>& files, const std::uint64_t* contents,
                  bool with_icon, tol::PictureShelf::Hold* pictures) {
  Slot slot;
  if (auto values = read_sfo(folder / "PARAM.SFO", tol::Links::Refuse)) {
    auto get = [&](const char* key) {
      auto it = values->find(key);
      return it == values->end() ? std::string() : it->second;
    };
    slot.title = get("TITLE");
    slot.subtitle = get("SUB_TITLE");
    slot.detail = get("DETAIL");
  }
  if (with_icon) slot.icon = tol::picture_shelf().name(folder / "ICON0.PNG", kIconLimit, pictures);
  slot.name = last_name(folder);
  slot.kind = "profile";
  slot.modified = newest(files);
  for (const auto& f : files) slot.bytes += f.size;
  slot.path = tol::s(folder);
  slot.hash = hex16(fold(files, contents));
  return slot;
}

Slot checkpoint_slot(const fs::path& file) {
  Slot slot;
  slot.name = std::string(kCheckpoint);
  slot.kind = "checkpoint";
  slot.modified = mtime(file);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) slot.bytes = static_cast<std::uint64_t>(st.st_size);
  slot.path = tol::s(file);
  slot.hash = hex16(fnv1a_file(file).value_or(0));
  return slot;
}

// Reading a slot's few small files (its walk, PARAM.SFO, the picture's stat) costs about
// as much as hashing this many bytes: what spreads a listing of many slots over threads.
constexpr std::uint64_t kSlotCost = 16 << 10;

// Reads the slots: every folder is walked first, then all their counted files are hashed
// together, so that a listing of a few large slots keeps every core busy; the walks and the
// slots' own files are spread over threads by the count of slots.
std::vector<Slot> read_slots(const std::vector<fs::path>& folders, bool with_icons, tol::PictureShelf::Hold* pictures) {
  const std::size_t threads = tol::threads_for(folders.size() * kSlotCost, folders.size());
  std::vector<std::vector<SlotFile>> lists(folders.size());
  tol::parallel_for(folders.size(), threads, [&](std::size_t i) { lists[i] = slot_files(folders[i], true); });
  std::vector<const SlotFile*> hashed;
  std::vector<std::size_t> first(folders.size());  // each slot's first hash in `contents`
  for (std::size_t i = 0; i < lists.size(); ++i) {
    first[i] = hashed.size();
    for (const auto& f : lists[i])
      if (counted(f.rel)) hashed.push_back(&f);
  }
  const std::vector<std::uint64_t> contents = hash_contents(hashed);
  std::vector<Slot> out(folders.size());
  tol::parallel_for(folders.size(), threads, [&](std::size_t i) {
    out[i] = profile_slot(folders[i], lists[i], contents.data() + first[i], with_icons, pictures);
  });
  return out;
}
}  // namespace

void to_json(tol::Json& j, const Slot& slot) {
  j = tol::Json::object();
  j["name"] = slot.name;
  j["kind"] = slot.kind;
  j["title"] = slot.title;
  j["subtitle"] = slot.subtitle;
  j["detail"] = slot.detail;
  j["modified"] = slot.modified;
  j["bytes"] = slot.bytes;
  j["path"] = slot.path;
  j["icon"] = slot.icon ? tol::Json(*slot.icon) : tol::Json(nullptr);
  j["hash"] = slot.hash;
}

std::vector<std::pair<std::string, fs::path>> set_aside_slots(const fs::path& savedata) {
  constexpr std::string_view kAside = ".previous";
  std::vector<std::pair<std::string, fs::path>> out;
  if (auto entries = list_dir(savedata))
    for (auto& e : *entries) {
      if (e.kind != Kind::Dir || !e.name.starts_with('.') || !e.name.ends_with(kAside)) continue;
      std::string name = e.name.substr(1, e.name.size() - 1 - kAside.size());
      if (valid_slot(name) && !tol::present(savedata / name)) out.emplace_back(std::move(name), savedata / e.name);
    }
  return out;
}

std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool with_icons,
                             tol::PictureShelf::Hold* pictures) {
  std::vector<Slot> out;
  if (auto savedata = loc.savedata(side, user)) {
    std::vector<fs::path> folders;
    for (auto& name : slot_names(*savedata)) folders.push_back(*savedata / name);
    const auto aside = set_aside_slots(*savedata);
    for (auto& [name, folder] : aside) folders.push_back(folder);
    out = read_slots(folders, with_icons, pictures);
    for (std::size_t i = 0; i < aside.size(); ++i) {
      Slot& slot = out[out.size() - aside.size() + i];
      slot.name = aside[i].first;
      slot.path = tol::s(*savedata / aside[i].first);
    }
    std::sort(out.begin(), out.end(), [](const Slot& a, const Slot& b) { return a.name < b.name; });
  }
  if (fs::path quick = loc.usrdir(side) / kCheckpoint; tol::is_file(quick, tol::Links::Refuse)) out.push_back(checkpoint_slot(quick));
  return out;
}

std::vector<std::string> list_slot_names(const Locations& loc, Side side, std::string_view user) {
  std::vector<std::string> out;
  if (auto savedata = loc.savedata(side, user)) {
    out = slot_names(*savedata);
    for (auto& [name, folder] : set_aside_slots(*savedata)) out.push_back(std::move(name));
    std::sort(out.begin(), out.end());
  }
  if (tol::is_file(loc.usrdir(side) / kCheckpoint, tol::Links::Refuse)) out.emplace_back(kCheckpoint);
  return out;
}

Slot read_slot(const fs::path& folder, bool with_icon) { return std::move(read_slots({folder}, with_icon, nullptr).front()); }

std::vector<std::pair<std::string, fs::path>> walk(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (auto& f : slot_files(folder, false)) out.emplace_back(std::move(f.rel), std::move(f.path));
  return out;
}

void sort_walk(std::vector<std::pair<std::string, fs::path>>& files) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.native() < b.second.native();
  });
}

std::vector<std::string> rpcs3_users(const Locations& loc) {
  std::vector<std::string> users;
  if (auto entries = list_dir(loc.rpcs3_hdd0 / "home"))
    for (auto& e : *entries)
      if (valid_user(e.name)) users.push_back(e.name);
  std::sort(users.begin(), users.end());
  return users;
}

bool exists(const Locations& loc, Side side, std::string_view user, std::string_view slot) {
  if (slot == kCheckpoint) return tol::is_file(loc.usrdir(side) / kCheckpoint);
  auto savedata = loc.savedata(side, user);
  return savedata && tol::is_dir(*savedata / slot);
}

}  // namespace saves

namespace tol {

void to_json(Json& j, const SaveInfo& info) {
  j = Json::object();
  j["name"] = info.name;
  j["title"] = info.title;
  j["subtitle"] = info.subtitle;
  j["modified"] = info.modified;
  j["folder"] = info.folder;
}

std::optional<SaveInfo> last_save(const Settings& settings) {
  namespace fs = std::filesystem;
  // The slots the listing would give, in its order, with only their times: the newest is
  // the only one whose metadata is read, and no save's contents are.
  const saves::Locations loc = save_locations(settings);
  std::optional<fs::path> best;
  std::uint64_t best_time = 0;
  for (const auto& name : saves::slot_names(loc.port_savedata)) {
    fs::path folder = loc.port_savedata / name;
    std::uint64_t m = saves::newest_file_time(folder);
    if (!best || m >= best_time) best = std::move(folder), best_time = m;
  }
  fs::path quick = loc.port_usrdir / saves::kCheckpoint;
  if (tol::is_file(quick)) {
    std::uint64_t m = saves::mtime(quick);
    if (!best || m >= best_time) return SaveInfo{std::string(saves::kCheckpoint), "", "", m, s(quick)};
  }
  if (!best) return std::nullopt;
  SaveInfo info{saves::last_name(*best), "", "", best_time, s(*best)};
  if (auto values = saves::read_sfo(*best / "PARAM.SFO")) {
    if (auto it = values->find("TITLE"); it != values->end()) info.title = it->second;
    if (auto it = values->find("SUB_TITLE"); it != values->end()) info.subtitle = it->second;
  }
  return info;
}

}  // namespace tol
