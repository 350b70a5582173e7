#include "saves/locations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/text.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/files.h"
#include "saves/fileops.h"
#include "formats/psf.h"

namespace saves {

namespace {
bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool all_word_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), ascii_word_char); }

constexpr std::uint64_t kIconLimit = 2 * 1024 * 1024;

// The last component of a folder path as text, trailing separators ignored.
std::string last_name(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  if (name == "." || name == "..") return "";
  return tol::s(name);
}

void walk_into(const fs::path& dir, const std::string& prefix, std::vector<std::pair<std::string, fs::path>>& out) {
  auto entries = list_dir(dir);
  if (!entries) return;
  for (auto& e : *entries) {
    std::string rel = prefix + tol::s(e.name);
    if (e.kind == Kind::File) out.emplace_back(std::move(rel), dir / e.name);
    else if (e.kind == Kind::Dir) walk_into(dir / e.name, rel + "/", out);
  }
}

std::vector<std::pair<std::string, fs::path>> sorted_files(const fs::path& folder) {
  auto files = walk(folder);
  sort_walk(files);
  return files;
}

std::uint64_t hash_files(const std::vector<std::pair<std::string, fs::path>>& files) {
  std::uint64_t value = 0;
  for (const auto& [rel, path] : files) {
    if (rel == "PARAM.SFO" || rel == "PARAM.PFD" || rel.starts_with('.')) continue;
    std::uint64_t c = fnv1a_file(path).value_or(0);
    value = c ^ std::rotl(value, 7) ^ fnv1a(rel);
  }
  return value;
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
}  // namespace

std::string_view side_text(Side side) { return side == Side::Port ? "port" : "rpcs3"; }

std::optional<Side> side_from_text(std::string_view text) {
  if (text == "port") return Side::Port;
  if (text == "rpcs3") return Side::Rpcs3;
  return std::nullopt;
}

void to_json(tol::Json& j, Side side) { j = std::string(side_text(side)); }

tol::Result<fs::path> Locations::savedata(Side side, std::string_view user) const {
  if (side == Side::Port) return port_savedata;
  if (!valid_user(user)) return tol::err("{}: not an RPCS3 user folder", tol::quoted_name(user));
  return rpcs3_savedata(user);
}

fs::path Locations::usrdir(Side side) const {
  return side == Side::Port ? port_usrdir : rpcs3_hdd0 / "game" / std::string(tol::kTitleId) / "USRDIR";
}

fs::path Locations::rpcs3_savedata(std::string_view user) const { return rpcs3_hdd0 / "home" / user / "savedata"; }

bool valid_slot(std::string_view name) {
  return name.size() >= 10 && name.size() <= 64 && name.starts_with(tol::kTitleId) && all_word_chars(name);
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && !id.starts_with('.') && all_word_chars(id);
}

bool safe_component(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool valid_user(std::string_view user) { return user.size() == 8 && tol::all_digits(user); }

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

std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool with_icons) {
  std::vector<Slot> out;
  if (auto savedata = loc.savedata(side, user)) {
    if (auto entries = list_dir(*savedata)) {
      std::vector<std::string> names;
      for (auto& e : *entries)
        if (valid_slot(e.name) && tol::is_dir(*savedata / e.name)) names.push_back(e.name);
      std::sort(names.begin(), names.end());
      for (auto& name : names) out.push_back(read_slot(*savedata / name, with_icons));
    }
  }
  if (fs::path quick = loc.usrdir(side) / kCheckpoint; tol::is_file(quick)) out.push_back(checkpoint_slot(quick));
  return out;
}

Slot read_slot(const fs::path& folder, bool with_icon) {
  auto files = sorted_files(folder);
  Slot slot;
  if (auto values = read_sfo(folder / "PARAM.SFO")) {
    auto get = [&](const char* key) {
      auto it = values->find(key);
      return it == values->end() ? std::string() : it->second;
    };
    slot.title = get("TITLE");
    slot.subtitle = get("SUB_TITLE");
    slot.detail = get("DETAIL");
  }
  if (with_icon)
    if (auto png = tol::read_bytes(folder / "ICON0.PNG", kIconLimit); png && png->size() < kIconLimit) slot.icon = "data:image/png;base64," + tol::base64(*png);
  slot.name = last_name(folder);
  slot.kind = "profile";
  for (const auto& [rel, path] : files) {
    slot.modified = std::max(slot.modified, mtime(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) slot.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  slot.path = tol::s(folder);
  slot.hash = hex16(hash_files(files));
  return slot;
}

std::vector<std::pair<std::string, fs::path>> walk(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  walk_into(folder, "", out);
  return out;
}

void sort_walk(std::vector<std::pair<std::string, fs::path>>& files) {
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.native() < b.second.native();
  });
}

std::uint64_t slot_hash(const fs::path& folder) { return hash_files(sorted_files(folder)); }

std::string side_digest(const Locations& loc, Side side, std::string_view user, const std::vector<std::string>& names) {
  std::uint64_t value = 0;
  for (const auto& name : names) {
    std::uint64_t h = 0;
    if (name == kCheckpoint) h = fnv1a_file(loc.usrdir(side) / kCheckpoint).value_or(0);
    else if (auto savedata = loc.savedata(side, user)) h = slot_hash(*savedata / name);
    value = std::rotl(value, 9) ^ h ^ fnv1a(name);
  }
  return hex16(value);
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

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {

// The hashes of files read before, by path, valid while the file is the same one with
// the same size and times. A file changed within the last seconds is not remembered: the
// file system's clock may be too coarse to tell a later change of the same size apart.
struct FileStamp {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns, ctime_ns;
  bool operator==(const FileStamp&) const = default;
};
constexpr std::int64_t kSettledNs = 2'000'000'000;
std::mutex hash_cache_mutex;
std::unordered_map<std::string, std::pair<FileStamp, std::uint64_t>> hash_cache;

std::int64_t ns_of(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<std::uint64_t> fnv1a_file(const fs::path& path) {
  auto fd = tol::open_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  std::optional<FileStamp> stamp;
  if (::fstat(fd->get(), &st) == 0) {
    stamp = FileStamp{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
    std::lock_guard l(hash_cache_mutex);
    auto it = hash_cache.find(path.native());
    if (it != hash_cache.end() && it->second.first == *stamp) return it->second.second;
  }
  std::uint64_t h = kFnvBasis;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd->get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    h = fnv1a(std::string_view(buf, static_cast<std::size_t>(r)), h);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (stamp && ns_of(now) - std::max(stamp->mtime_ns, stamp->ctime_ns) > kSettledNs) {
    std::lock_guard l(hash_cache_mutex);
    hash_cache[path.native()] = {*stamp, h};
  }
  return h;
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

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

saves::Locations save_locations(const Settings& settings) {
  namespace fs = std::filesystem;
  fs::path play = play_dir(settings);
  auto gamedata = extra_var(settings.extraEnv, "PS3_GAMEDATA_ROOT");
  auto hdd0 = extra_var(settings.extraEnv, "PS3_HDD0_ROOT");
  const char* home = std::getenv("HOME");
  saves::Locations loc;
  loc.port_savedata = (gamedata ? fs::path(*gamedata) : play / "gamedata") / "dev_hdd0/home/00000001/savedata";
  loc.port_usrdir = (hdd0 ? fs::path(*hdd0) : play / "dev_hdd0") / "game" / std::string(kTitleId) / "USRDIR";
  loc.rpcs3_hdd0 = fs::path(home ? home : ".") / platform::kRpcs3Hdd0InHome;
  loc.backups_dir = data_root() / "save-backups";
  return loc;
}

std::optional<SaveInfo> last_save(const Settings& settings) {
  auto slots = saves::list_slots(save_locations(settings), saves::Side::Port, "", false);
  const saves::Slot* best = nullptr;
  for (const auto& slot : slots)
    if (!best || slot.modified >= best->modified) best = &slot;
  if (!best) return std::nullopt;
  return SaveInfo{best->name, best->title, best->subtitle, best->modified, best->path};
}

}  // namespace tol
