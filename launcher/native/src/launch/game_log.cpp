#include "launch/game_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/files.h"
#include "saves/locations.h"

namespace tol {

namespace fs = std::filesystem;

void to_json(Json& j, GameLog&& v) {
  j = Json{{"path", v.path}, {"exists", v.exists}, {"size", v.size}, {"modified", v.modified}};
  j["text"] = std::move(v.text);  // the tail may be megabytes: moved, not copied
  j["truncated"] = v.truncated;
}

void to_json(Json& j, const GameLog& v) { to_json(j, GameLog(v)); }

void to_json(Json& j, const ShaderCacheInfo& v) {
  j = Json{{"path", or_null(v.path)}, {"bytes", v.bytes}, {"files", v.files}};
}

fs::path game_log_path(AppState& state, const Settings& settings) {
  auto g = lock(state.game_log);
  if (g->has_value()) return fs::path(**g);
  return play_dir(settings) / "last.log";
}

std::uint64_t log_limit(std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes) return kLogLimitDefault;
  return std::clamp(*max_bytes, kLogLimitMin, kLogLimitMax);
}

Result<GameLog> read_log_tail(const fs::path& path, std::uint64_t limit) {
  GameLog log;
  log.path = s(path);
  // Non-blocking so that a FIFO at the log's place cannot hold the main thread.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f) return log;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return err(sys_error(errno));
  log.exists = true;
  log.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  log.modified = mtime(path);
  log.truncated = limit < log.size;
  // Start at a line boundary; bytes without any line feed are kept whole. The first line
  // feed is looked for in a first piece, so that the tail is read from just after it
  // rather than moved down after reading.
  std::uint64_t skip = 0;
  if (log.truncated) {
    const auto from = static_cast<off_t>(log.size - limit);
    char head[1024];
    ssize_t got;
    do got = ::pread(f.get(), head, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, limit)), from);
    while (got < 0 && errno == EINTR);
    if (got < 0) return err(sys_error(errno));
    if (const void* nl = std::memchr(head, '\n', static_cast<std::size_t>(got)))
      skip = static_cast<std::uint64_t>(static_cast<const char*>(nl) - head) + 1;
    if (::lseek(f.get(), from + static_cast<off_t>(skip), SEEK_SET) < 0) return err(sys_error(errno));
  }
  // Never more than the limit, even when the file has grown since its length was read.
  const std::uint64_t expect = (log.truncated ? limit : log.size) - skip;
  std::string bytes = TRY(read_fd(f.get(), limit - skip, expect));
  if (log.truncated && skip == 0) {
    if (auto nl = bytes.find('\n'); nl != std::string::npos) bytes.erase(0, nl + 1);
  }
  log.text = s(std::move(bytes));
  return log;
}

Result<GameLog> read_game_log(AppState& state, const Settings& settings, std::optional<std::uint64_t> max_bytes) {
  return read_log_tail(game_log_path(state, settings), log_limit(max_bytes));
}

Json log_paths(AppState& state, const Settings& st) {
  Json j = Json::object();
  j["data"] = s(data_root());
  j["game"] = s(game_log_path(state, st));
  j["install"] = s(data_root() / "install.log");
  j["play"] = s(play_dir(st));
  j["saves"] = s(save_locations(st).port_savedata);
  return j;
}

std::optional<fs::path> shader_cache_dir(const Settings& s) {
  if (auto v = extra_var(s.extraEnv, "PS3_SHADER_CACHE")) {
    if (v->empty() || *v == "0") return std::nullopt;
    fs::path p(*v);
    if (p.is_relative()) p = play_dir(s) / p;
    return p;
  }
  if (!s.shaderCache) return std::nullopt;
  return data_root() / "shader-cache";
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
  return {s(*dir), u.bytes, u.files};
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

using Places = std::vector<std::pair<fs::path, std::string>>;

// Why clearing the folder at `target` (absolute, without "." and "..") would remove
// something the player needs: a folder it is or holds among `whole`, or a folder it is,
// holds or lies in among `own`.
std::optional<std::string> removes(const fs::path& target, const Places& whole, const Places& own) {
  for (auto& [place, what] : whole)
    for (const fs::path& p : {plain(place), resolved(place)})
      if (holds(target, p)) return what;
  for (auto& [place, what] : own)
    for (const fs::path& p : {plain(place), resolved(place)})
      if (holds(target, p) || holds(p, target)) return what;
  return std::nullopt;
}

// What clearing the folder at `target` would remove that the player needs, or none.
std::optional<std::string> needed_in(const fs::path& target, const Settings& st) {
  Places whole = {{"/", "the whole file system"}};
  for (auto& h : home_folders()) whole.emplace_back(h, "your home folder");
  whole.emplace_back(data_root(), "the launcher's data folder");
  whole.emplace_back(play_dir(st), "the play folder");
  const auto loc = save_locations(st);
  Places own = {{loc.backups_dir, "the save backups"},
                {loc.port_savedata, "the port's saves"},
                {loc.port_usrdir, "the port's saves"},
                {loc.rpcs3_hdd0, "RPCS3's saves"},
                {online_dir(st), "the online folder"}};
  for (auto name : kDataEntries) own.emplace_back(data_root() / name, "the launcher's data");
  for (auto name : kPlayEntries) own.emplace_back(play_dir(st) / name, "the game's data");
  return removes(target, whole, own);
}

std::string refusal_text(const fs::path& folder, std::string_view what) {
  return fmt::format("{}: not cleared: clearing it would remove {}; point PS3_SHADER_CACHE at a folder of its own",
                     s(folder), what);
}

// Removes the folder at `dir` with everything in it, exactly the folder that was checked:
// it is opened once, its real path is checked, and it is emptied through that descriptor
// and removed from its parent only while that name still is the same folder. Anything but
// a folder at the path (a file, a link) is removed itself, never what a link points to.
Result<void> remove_checked(const fs::path& dir, const Settings& st) {
  struct stat at {};
  if (::lstat(dir.c_str(), &at) != 0) return errno == ENOENT ? Result<void>{} : err(file_error(dir, errno));
  if (!S_ISDIR(at.st_mode)) {
    if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return err(file_error(dir, errno));
    return {};
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return err(file_error(dir, errno));
  const fs::path real = platform::path_of_fd(fd.get());
  if (real.empty() || !real.has_parent_path() || real == real.root_path()) return err(file_error(dir, EINVAL));
  if (auto what = needed_in(real, st)) return err(refusal_text(dir, *what));
  if (int e = empty_dir_at(fd.get())) return err(file_error(dir, e));
  UniqueFd parent(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat mine {}, named {};
  if (!parent || ::fstat(fd.get(), &mine) != 0 ||
      ::fstatat(parent.get(), real.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != mine.st_dev || named.st_ino != mine.st_ino)
    return {};  // moved meanwhile: emptied, and its name now belongs to something else
  if (::unlinkat(parent.get(), real.filename().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return err(file_error(dir, errno));
  return {};
}

}  // namespace

std::optional<std::string> shader_cache_refusal(const fs::path& folder, const Settings& st) {
  // Both the folder as written and as links resolve it: either form may be the one
  // that reaches the player's files.
  for (const fs::path& t : {plain(folder), resolved(folder)})
    if (auto what = needed_in(t, st)) return refusal_text(folder, *what);
  return std::nullopt;
}

Result<ShaderCacheInfo> shader_cache_clear(AppState& state, const Settings& st,
                                           const std::function<bool(const std::string&)>& running) {
  static constexpr std::string_view kRunning = "the game is running: close it before clearing the shader cache";
  // Held until the cache is gone, so no game starts and fills it meanwhile.
  Held game = TRY(state.activity.take(Work::GameFiles, {{Slot::Game, std::string(kRunning)}}));
  auto dir = shader_cache_dir(st);
  if (dir) {
    if (auto why = shader_cache_refusal(*dir, st)) return err(std::move(*why));
  }
  if (running(std::string(kGameExe))) return err(std::string(kRunning));
  if (dir) TRY(remove_checked(*dir, st));
  return shader_cache_info(st);
}

void register_game_log_commands(CommandTable& t) {
  add_command(t, "log_paths", RunOn::Main, [](App& app, const Json&) -> Answer {
    return log_paths(*app.state, load_settings_file());
  });
  add_command(t, "read_game_log", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    auto max_bytes = TRY(opt_arg<std::uint64_t>(args, "read_game_log", "maxBytes"));
    return Json(TRY(read_game_log(*app.state, load_settings_file(), max_bytes)));
  });
  add_command(t, "shader_cache_info", RunOn::Main, [](App&, const Json&) -> Answer {
    return Json(shader_cache_info(load_settings_file()));
  });
  add_command(t, "shader_cache_clear", RunOn::Main, [](App& app, const Json&) -> Answer {
    return Json(TRY(shader_cache_clear(*app.state, load_settings_file())));
  });
}

}  // namespace tol
