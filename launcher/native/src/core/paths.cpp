/*
 * Computes the launcher's places from environment variables, settings and platform constants. The
 * data root comes from TOL_LAUNCHER_DATA, else from the XDG or HOME place, with the older HOME
 * place kept while the XDG one is absent. The user-lock folder is derived from the uid. The PATH
 * for child processes is assembled, with deps/bin first only when not_alone accepts it, and
 * programs are looked up along it. Start-up messages for a missing or non-UTF-8 folder come in
 * English or pt-BR. The one piece of state is the process-wide lock-folder override, which wins
 * over the computed folder in user_lock_dir.
 */
#include "core/fileio.h"
#include "core/paths.h"
#include "core/ownership.h"
#include "core/paths_testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/settings.h"
#include "core/text.h"
#include "system/places.h"
#include "system/users.h"

namespace tol {

namespace fs = std::filesystem;

namespace {
// Unset gives none, while a variable set to "" gives an empty string, so each caller decides for
// itself whether empty means unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

fs::path xdg_data_home() {
  // A relative XDG_DATA_HOME is ignored and the HOME place is used instead.
  if (auto v = env("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) return fs::path(*v);
  // No home folder (HOME unset or empty): none, never the current folder.
  if (auto home = home_folder()) return fs::path(*home) / ".local/share";
  return {};
}

fs::path data_root() {
  // An empty TOL_LAUNCHER_DATA counts as unset. A relative value is returned as it is until
  // make_data_root_absolute rewrites it.
  if (auto v = env("TOL_LAUNCHER_DATA"); v && !v->empty()) return fs::path(*v);
  return default_data_root();
}

namespace {
// The data root's place under HOME, the only one before XDG_DATA_HOME was honoured.
std::optional<fs::path> home_data_root() {
  if (auto home = home_folder()) return fs::path(*home) / tol::sys::kDataRootInHome;
  return std::nullopt;
}

bool exists_here(const fs::path& p) {
  struct stat st {};
  // lstat, so a dangling link still counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

// Two paths are one folder when they lead, links followed, to the same device and inode:
// however they are spelt (a link on the way, "./", "..").
bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  // Both paths must stat and `a` must be a folder; any failure means the two are not the same
  // folder.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

fs::path default_data_root() {
  const auto home = home_data_root();
  // On macOS only the HOME place is used, empty when there is no home, and XDG is never consulted.
  if constexpr (tol::sys::kMacOS) return home.value_or(fs::path());
  const fs::path xdg_home = xdg_data_home();
  if (xdg_home.empty()) return {};
  // Only the last component of kDataRootInHome is joined to the XDG folder.
  const fs::path xdg = xdg_home / fs::path(tol::sys::kDataRootInHome).filename();
  // Data kept at the old place before XDG_DATA_HOME named another stays in use there
  // until the XDG place exists: never a second, empty data folder for the same player.
  if (home && xdg != *home && !exists_here(xdg) && exists_here(*home)) return *home;
  return xdg;
}

std::optional<fs::path> other_data_root() {
  // Any non-empty override means there is no other data root to mention.
  if (env("TOL_LAUNCHER_DATA").value_or("") != "") return std::nullopt;
  const auto home = home_data_root();
  const fs::path in_use = default_data_root();
  // The string comparison catches identical spellings, and same_folder catches one folder reached
  // through a link or another spelling.
  if (!home || in_use == *home || !is_folder(*home) || same_folder(*home, in_use)) return std::nullopt;
  return home;
}

std::string other_data_root_notice(const fs::path& in_use, const fs::path& other) {
  constexpr std::size_t kNamed = 8;
  std::vector<std::string> names;
  std::error_code ec;
  // An error stops the listing quietly; the names gathered so far are still reported.
  for (fs::directory_iterator it(other, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::string held;
  // Example: with 10 entries, the first 8 in sorted order are joined by ", " and then " and 2
  // more" is appended.
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) held += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) held += fmt::format(" and {} more", names.size() - kNamed);
  const std::string what = names.empty() ? "it is empty" : "it holds " + held;
  return fmt::format("data folder: {}; another data folder, {}, is not used ({}): move what you need from it, then "
                     "remove it",
                     in_use.string(), other.string(), what);
}

std::string no_data_root_message(std::string_view lang) {
  if (lang == "pt-BR")
    return "A variável HOME não está definida (ou está vazia), então o launcher não sabe onde fica a sua pasta de "
           "dados. Abra o launcher com HOME indicando a sua pasta pessoal (ou indique uma pasta de dados em "
           "TOL_LAUNCHER_DATA).";
  return "HOME is not set (or is empty), so the launcher does not know where its data folder is. Start the launcher "
         "with HOME naming your home folder (or name a data folder in TOL_LAUNCHER_DATA).";
}

namespace {
// The override of the tests (paths_testing.h). Process-wide, never destroyed.
std::optional<fs::path>& lock_dir_override() {
  static auto* dir = new std::optional<fs::path>;
  return *dir;
}
}  // namespace

fs::path user_lock_dir_of(uid_t uid, const fs::path& runtime, const fs::path& home) {
  struct stat st {};
  // The runtime folder is used only if it is absolute, a real folder (lstat, so not a link), owned
  // by uid, and has no group or other write bit (022). Mode 0700 passes; 0770 or 0755 with another
  // owner does not. An empty path is not absolute, so the home place is used.
  if (runtime.is_absolute() && ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
      (st.st_mode & 022) == 0)
    return runtime / "tolvarinde-launcher";
  return home / tol::sys::kLockDirInHome;
}

fs::path users_own_lock_dir() {
  const uid_t uid = ::getuid();
  fs::path runtime;
  // When kUserRuntimeBase is empty, runtime stays empty and user_lock_dir_of falls back to the
  // home folder.
  if (!tol::sys::kUserRuntimeBase.empty()) runtime = fs::path(tol::sys::kUserRuntimeBase) / std::to_string(uid);
  // A uid with no home in the password database gets "/" joined with kLockDirInHome.
  return user_lock_dir_of(uid, runtime, sys::user_home(uid).value_or("/"));
}

void set_user_lock_dir(std::optional<fs::path> dir) { lock_dir_override() = std::move(dir); }

fs::path user_lock_dir() {
  // The override from set_user_lock_dir, when set, wins over any computation.
  if (const auto& dir = lock_dir_override()) return *dir;
  return users_own_lock_dir();
}

void make_data_root_absolute() {
  fs::path root = data_root();
  // An empty or already absolute root needs no change. If fs::absolute fails, the variable is left
  // as it was.
  if (root.empty() || root.is_absolute()) return;
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  if (!ec) ::setenv("TOL_LAUNCHER_DATA", absolute.c_str(), 1);
}

std::optional<fs::path> folder_not_text() {
  // The data root is checked first, so it is the one named when both paths hold non-UTF-8 bytes.
  for (fs::path folder : {data_root(), fs::path(env("HOME").value_or(""))})
    if (!valid_utf8(folder.native())) return folder;
  return std::nullopt;
}

std::string folder_not_text_message(const fs::path& folder, std::string_view lang) {
  // A folder equal to HOME is worded as the home folder; any other folder is worded as the data
  // folder, with the TOL_LAUNCHER_DATA hint.
  const bool home = folder == fs::path(env("HOME").value_or(""));
  if (lang == "pt-BR")
    return fmt::format("O caminho da {} ({}) tem bytes que não são texto UTF-8, e o launcher não consegue dar nome aos "
                       "arquivos dela. Renomeie a pasta{} e abra o launcher de novo.",
                       home ? "pasta pessoal" : "pasta de dados do launcher", s(folder),
                       home ? "" : " (ou indique outra em TOL_LAUNCHER_DATA)");
  return fmt::format("The path of the {} ({}) holds bytes that are not UTF-8 text, so the launcher cannot name its "
                     "files. Rename the folder{} and start the launcher again.",
                     home ? "home folder" : "launcher's data folder", s(folder),
                     home ? "" : " (or name another one in TOL_LAUNCHER_DATA)");
}

fs::path deps_dir() {
  // A non-empty TOL_DEPS moves the deps folder out of the data root.
  if (auto v = env("TOL_DEPS"); v && !v->empty()) return fs::path(*v);
  return data_root() / "deps";
}

fs::path src_dir() { return data_root() / "src"; }

fs::path play_dir(const Settings& s) {
  // A setting that is empty or only white space means the data root.
  std::string t = trim(s.playDir);
  return t.empty() ? data_root() : fs::path(t);
}

fs::path online_dir(const Settings& s) { return play_dir(s) / "online"; }

fs::path game_data_dir(const fs::path& folder) { return folder / "dev_hdd0/game" / std::string(kTitleId); }

// Counts as a first boot while the game's USRDIR/cache folder is absent.
bool first_boot(const fs::path& folder) { return !is_dir(game_data_dir(folder) / "USRDIR/cache"); }

namespace {
// Two entries are the same when they name the same path component by component.
std::string normalised(const std::string& entry) {
  std::string out;
  fs::path p(entry);
  // Root and empty parts are handled so that spellings compare equal: "/usr//bin/" gives the parts
  // "/", "usr", "bin", "". The "/" starts out, no slash is added after it, the empty part is
  // skipped, and the result is "/usr/bin".
  for (auto& part : p) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part.string();
  }
  return out;
}
}  // namespace

std::string tool_path_from(const std::optional<std::string>& deps_bin, const std::optional<std::string>& inherited,
                           const std::vector<std::string>& front, const std::vector<std::string>& back) {
  // The order sets the priority: deps/bin, then the platform's front list, then the inherited
  // PATH, then the platform's back list.
  std::vector<std::string> entries;
  if (deps_bin) entries.push_back(*deps_bin);
  entries.insert(entries.end(), front.begin(), front.end());
  if (inherited) {
    std::size_t pos = 0;
    for (;;) {
      std::size_t c = inherited->find(':', pos);
      // Empty entries, as in "a::b", are kept; find_on_path treats them as the current folder.
      entries.push_back(inherited->substr(pos, c == std::string::npos ? std::string::npos : c - pos));
      if (c == std::string::npos) break;
      pos = c + 1;
    }
  }
  entries.insert(entries.end(), back.begin(), back.end());
  std::vector<std::string> kept, seen;
  for (auto& e : entries) {
    // Later duplicates are dropped and the first spelling is kept: "/usr/bin/" after "/usr/bin"
    // disappears.
    auto key = normalised(e);
    bool dup = false;
    for (auto& k : seen)
      if (k == key) { dup = true; break; }
    if (dup) continue;
    seen.push_back(key);
    kept.push_back(e);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // An entry holding ':' cannot be written into PATH. Inherited entries were split on ':', so
    // only deps_bin, front or back can hold one, and then the inherited PATH is returned unchanged
    // (empty if unset).
    if (kept[i].find(':') != std::string::npos) return inherited.value_or("");
    if (i) out += ':';
    out += kept[i];
  }
  return out;
}

std::string tool_path() {
  fs::path bin = deps_dir() / "bin";
  std::optional<std::string> deps_bin;
  // deps/bin goes first only when it is a folder and not_alone finds no fault with it.
  if (is_dir(bin) && !not_alone(bin)) deps_bin = bin.string();  // never a folder another user can fill
  std::vector<std::string> front(tol::sys::kToolPathFront.begin(), tol::sys::kToolPathFront.end());
  std::vector<std::string> back(tol::sys::kToolPathBack.begin(), tol::sys::kToolPathBack.end());
  return tool_path_from(deps_bin, env("PATH"), front, back);
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view path) {
  // A name holding '/' is returned without checking that it exists.
  if (name.find('/') != std::string_view::npos) return fs::path(name);
  std::size_t pos = 0;
  for (;;) {
    std::size_t c = path.find(':', pos);
    std::string_view dir = path.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos);
    // An empty entry tests the bare name, which resolves against the current folder.
    fs::path cand = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    if (is_file(cand)) return cand;
    if (c == std::string_view::npos) return std::nullopt;
    pos = c + 1;
  }
}

std::optional<fs::path> find_in_path(std::string_view name) { return find_on_path(name, tool_path()); }

std::optional<std::pair<fs::path, bool>> exe_in(const fs::path& build) {
  // The game's own name is preferred; the pair's second value is true only when the generic name
  // was found.
  if (auto p = build / std::string(kGameExe); is_file(p)) return std::pair{p, false};
  if (auto p = build / std::string(kGenericExe); is_file(p)) return std::pair{p, true};
  return std::nullopt;
}

}  // namespace tol
