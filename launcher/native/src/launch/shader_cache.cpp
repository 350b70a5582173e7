#include "launch/shader_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/ports.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "saves/locations.h"

namespace tol {

namespace fs = std::filesystem;

void to_json(Json& j, const ShaderCacheInfo& v) {
  j = Json{{"path", or_null(v.path)},
           {"bytes", v.bytes},
           {"files", v.files},
           {"own", v.own},
           {"refused", v.refused ? error_json(*v.refused) : Json(nullptr)}};
}

namespace {
// The launcher's own cache folder, used unless PS3_SHADER_CACHE names another.
fs::path own_shader_cache() { return data_root() / "shader-cache"; }
}  // namespace

std::optional<fs::path> shader_cache_dir(const Settings& s) {
  if (auto v = extra_var(s.extraEnv, "PS3_SHADER_CACHE")) {
    if (v->empty() || *v == "0") return std::nullopt;
    fs::path p(*v);
    if (p.is_relative()) p = play_dir(s) / p;
    return p;
  }
  if (!s.shaderCache) return std::nullopt;
  return own_shader_cache();
}

DirUsage dir_usage(const fs::path& folder) {
  DirUsage u;
  std::vector<fs::path> todo{folder};
  while (!todo.empty()) {
    fs::path dir = std::move(todo.back());
    todo.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        todo.push_back(it->path());
      } else {
        u.bytes += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        u.files += 1;
      }
    }
  }
  return u;
}

ShaderCacheInfo shader_cache_info(const Settings& settings) {
  auto dir = shader_cache_dir(settings);
  if (!dir) return {};
  auto u = dir_usage(*dir);
  return {s(*dir), u.bytes, u.files, *dir == own_shader_cache(), shader_cache_refusal(*dir, settings)};
}

namespace {

// Absolute, without "." and ".." and without a trailing separator.
fs::path plain(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (!a.has_filename() && a != a.root_path()) a = a.parent_path();
  return a;
}

// The same with symbolic links resolved as far as the path exists. "link/.." is the
// folder above the link's target, as the system resolves it, so links are resolved before
// "." and ".." are taken out.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return plain(p);
  fs::path r = fs::weakly_canonical(a, ec);
  return ec ? plain(p) : plain(r);
}

// `outer` is `inner` or one of its ancestors, component by component.
bool holds(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *o != *i) return false;
  return true;
}

std::vector<fs::path> home_folders() {
  std::vector<fs::path> out;
  if (const char* h = std::getenv("HOME"); h && *h) out.emplace_back(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) out.emplace_back(pw->pw_dir);
  return out;
}

// What the data root and the play folder hold besides the shader cache.
constexpr std::string_view kDataEntries[] = {"launcher.json", "src", "deps", "install.lock", "install.log",
                                             "online-menus.log", "app-updated.json", "input.toml", "mods",
                                             "texture-dump", "reports", "save-backups", "app-icon.png", "steam"};
constexpr std::string_view kPlayEntries[] = {"dev_hdd0", "dev_hdd1",  "overlay.ini",       "last.log",
                                             "gamedata", "online", "update-files-aside"};

// What a cache folder must not take with it: the name the page words it by
// (a CacheNeeded refusal's subject) and its words here.
struct Needed {
  std::string_view name, words;
};
constexpr Needed kRoot{"root", "the whole file system"}, kHome{"home", "your home folder"},
    kDataFolder{"data", "the launcher's data folder"}, kPlayFolder{"play", "the play folder"},
    kBackups{"backups", "the save backups"}, kPortSaves{"portSaves", "the port's saves"},
    kRpcs3Saves{"rpcs3Saves", "RPCS3's saves"}, kOnline{"online", "the online folder"},
    kLauncherData{"launcherData", "the launcher's data"}, kGameData{"gameData", "the game's data"},
    kPort{"port", "the port folder"}, kDiscImage{"discImage", "the disc image's folder"},
    kDisc{"disc", "the disc folder"}, kTrash{"trash", "the Trash"};

using Places = std::vector<std::pair<fs::path, Needed>>;

// Why clearing the folder at `target` (absolute, without "." and "..") would remove
// something the player needs: a folder it is or holds among `whole`, or a folder it is,
// holds or lies in among `own`, or a drive's Trash it is, lies in or holds.
std::optional<Needed> removes(const fs::path& target, const Places& whole, const Places& own) {
  for (auto& [place, what] : whole)
    for (const fs::path& p : {plain(place), resolved(place)})
      if (holds(target, p)) return what;
  for (auto& [place, what] : own)
    for (const fs::path& p : {plain(place), resolved(place)})
      if (holds(target, p) || holds(p, target)) return what;
  // A drive's Trash, wherever it lies: the folder is or lies in one, or is the drive's top holding one.
  for (const fs::path& part : target)
    if (platform::drive_trash_name(part)) return kTrash;
  const platform::DriveTrashNames names = platform::drive_trash_names();
  for (const std::string& name : {names.shared, names.own}) {
    struct stat st {};
    if (::lstat((target / name).c_str(), &st) == 0) return kTrash;
  }
  return std::nullopt;
}

// What clearing the folder at `target` would remove that the player or the game needs, or
// none: besides the launcher's and the game's own folders, the port's checkout, the
// folder of the disc image and the disc folder.
std::optional<Needed> needed_in(const fs::path& target, const Settings& st) {
  Places whole = {{"/", kRoot}};
  for (auto& h : home_folders()) whole.emplace_back(h, kHome);
  whole.emplace_back(data_root(), kDataFolder);
  whole.emplace_back(play_dir(st), kPlayFolder);
  const auto loc = save_locations(st);
  Places own = {{loc.backups_dir, kBackups},
                {loc.port_savedata, kPortSaves},
                {loc.port_usrdir, kPortSaves},
                {loc.rpcs3_hdd0, kRpcs3Saves},
                {online_dir(st), kOnline},
                {platform::home_trash(), kTrash}};
  for (auto name : kDataEntries) own.emplace_back(data_root() / name, kLauncherData);
  for (auto name : kPlayEntries) own.emplace_back(play_dir(st) / name, kGameData);
  if (auto port = port_root(st)) own.emplace_back(*port, kPort);
  if (std::string image = trim(st.discImage); !image.empty()) own.emplace_back(fs::path(image).parent_path(), kDiscImage);
  if (std::string disc = trim(st.discPath); !disc.empty()) own.emplace_back(disc, kDisc);
  return removes(target, whole, own);
}

// The path without trailing separators, so the system looks at its last name itself and
// never follows a link there ("link/" is the folder it points to).
fs::path last_name(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// What stands at `path` when it is no folder a clear may take: a link (to anything) or
// anything else not a folder; none for a folder or nothing there.
std::optional<std::string_view> not_a_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(last_name(path).c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "link";
  if (!S_ISDIR(st.st_mode)) return "file";
  return std::nullopt;
}

// The refusal of a file or a link: kind CacheNotFolder, which of the two as the subject.
Error not_folder_refusal(const fs::path& path, std::string_view what) {
  return Error(ErrorKind::CacheNotFolder,
               fmt::format("{}: not cleared: it is a {}, not a folder; a clear takes only a folder and never "
                           "removes a file or a link; point PS3_SHADER_CACHE at a folder of its own",
                           s(path), what))
      .with_subject(std::string(what));
}

// The refusal: kind CacheNeeded, what it would remove by its name as the subject.
Error refusal(const fs::path& folder, const Needed& what) {
  return Error(ErrorKind::CacheNeeded,
               fmt::format("{}: not cleared: clearing it would remove {}; point PS3_SHADER_CACHE at a folder of its own",
                           s(folder), what.words))
      .with_subject(std::string(what.name));
}

// Clears the folder at `dir`, exactly the folder that was checked: it is opened once and
// its real path is checked. The launcher's own cache (`own`) is emptied through that
// descriptor and removed from its parent only while that name still is the same folder;
// a folder PS3_SHADER_CACHE names may hold the player's own files, so it is moved to the
// desktop's Trash whole, where the player can get it back, or stays where it is when no
// Trash can take it (kind NoTrash). Anything but a folder at the path (a file, a link) is
// refused and left as it is (kind CacheNotFolder).
Result<void> clear_checked(const fs::path& dir, bool own, const Settings& st) {
  struct stat at {};
  if (::lstat(last_name(dir).c_str(), &at) != 0) return errno == ENOENT ? Result<void>{} : err(file_error(dir, errno));
  if (auto what = not_a_folder(dir)) return std::unexpected(not_folder_refusal(dir, *what));
  UniqueFd fd(::open(last_name(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP || errno == ENOTDIR ? std::unexpected(not_folder_refusal(dir, errno == ELOOP ? "link" : "file"))
                                                      : err(file_error(dir, errno));
  const fs::path real = platform::path_of_fd(fd.get());
  if (real.empty() || !real.has_parent_path() || real == real.root_path()) return err(file_error(dir, EINVAL));
  if (auto what = needed_in(real, st)) return std::unexpected(refusal(dir, *what));
  struct stat mine {};
  if (::fstat(fd.get(), &mine) != 0) return err(file_error(dir, errno));
  if (!own) {
    TRY(platform::move_to_trash(real, platform::FileId{mine.st_dev, mine.st_ino}));
    return {};
  }
  if (int e = empty_dir_at(fd.get())) return err(file_error(dir, e));
  UniqueFd parent(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat named {};
  if (!parent || ::fstatat(parent.get(), real.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != mine.st_dev || named.st_ino != mine.st_ino)
    return {};  // moved meanwhile: emptied, and its name now belongs to something else
  if (::unlinkat(parent.get(), real.filename().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return err(file_error(dir, errno));
  return {};
}

}  // namespace

std::optional<Error> shader_cache_refusal(const fs::path& folder, const Settings& st) {
  // Both the folder as written and as links resolve it: either form may be the one
  // that reaches the player's files.
  for (const fs::path& t : {plain(folder), resolved(folder)})
    if (auto what = needed_in(t, st)) return refusal(folder, *what);
  if (auto what = not_a_folder(folder)) return not_folder_refusal(folder, *what);
  return std::nullopt;
}

Turn<Result<ShaderCacheInfo>> shader_cache_clear(Settings st) {
  static constexpr std::string_view kRunning = "the game is running: close it before clearing the shader cache";
  // Held until the cache is gone, so no game starts and fills it meanwhile, here or elsewhere.
  return {Work::GameFiles, {while_game(std::string(kRunning))},
          [st = std::move(st)](Held&) -> Result<ShaderCacheInfo> {
            auto dir = shader_cache_dir(st);
            if (dir) {
              if (auto why = shader_cache_refusal(*dir, st)) return std::unexpected(std::move(*why));
            }
            GameHold hold = TRY(hold_game(GameUse::Files, kRunning));
            if (dir) TRY(clear_checked(*dir, *dir == own_shader_cache(), st));
            return shader_cache_info(st);
          }};
}

void register_shader_cache_commands(CommandTable& t) {
  add_command(t, "shader_cache_info", RunOn::Pool, [](App&, const Json&) -> Answer {
    return Json(shader_cache_info(load_settings_file()));
  });
  add_turn_command(t, "shader_cache_clear", RunOn::Pool, [](App&, const Json&) -> Result<Turn<Answer>> {
    return map_turn(shader_cache_clear(load_settings_file()), answer_of<ShaderCacheInfo>);
  });
}

}  // namespace tol
