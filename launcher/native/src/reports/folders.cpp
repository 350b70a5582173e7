#include "reports/folders.h"

#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"
#include "system/file_times.h"

namespace tol {
std::filesystem::path reports_dir() { return data_root() / "reports"; }
}  // namespace tol

namespace report {

namespace {

// Appends the whole buffer with one write, then closes the file; the system's error text
// alone on failure.
tol::Result<void> append_once(tol::UniqueFd fd, std::string_view buf) {
  const ssize_t n = ::write(fd.get(), buf.data(), buf.size());
  if (n < 0) return tol::sys_err(errno);
  if (static_cast<std::size_t>(n) != buf.size()) return tol::sys_err(EIO);
  return {};
}

// An error with where it happened before it, but a refused link's, which names its file.
std::unexpected<tol::Error> at_path(const fs::path& where, const tol::Error& cause) {
  if (cause.kind() == tol::ErrorKind::LinkedFile) return std::unexpected(cause);
  return tol::err_at(tol::s(where), cause);
}

// game.log's length; 0 when it is no regular file (a link's target is never measured).
std::uint64_t log_length(int dir) {
  struct stat st {};
  if (::fstatat(dir, "game.log", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Appends one event line to events.tsv of the folder open as `dir`.
tol::Result<void> event_in(int dir, const fs::path& folder, std::uint64_t unix_ms, std::string_view utc,
                           std::string_view kind, std::string_view detail) {
  struct stat st {};
  const bool fresh = ::fstatat(dir, "events.tsv", &st, AT_SYMLINK_NOFOLLOW) != 0;
  const std::uint64_t log_bytes = log_length(dir);
  const fs::path events = folder / "events.tsv";
  auto fd = tol::open_for_appending_at({dir, "events.tsv", events});
  if (!fd) return at_path(events, fd.error());
  std::string clean(detail);
  std::replace(clean.begin(), clean.end(), '\t', ' ');
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::string buf = fresh ? std::string(kEventsHeader) : std::string();
  buf += fmt::format("{}\t{}\t{}\t{}\t{}\n", utc, unix_ms, log_bytes, kind, clean);
  return append_once(std::move(*fd), buf);
}

std::uint32_t count_captures_in(int dir, const fs::path& folder) {
  auto file = open_in(dir, folder, "captures.txt");
  if (!file) return 0;
  // captures.txt grows by one short line per capture; a bound keeps a damaged file cheap.
  auto text = tol::read_fd(file->get(), 16u << 20, 0);
  if (!text) return 0;
  std::uint32_t n = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with("capture ")) ++n;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return n;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Copies frame.ppm to shots/shot<n>.ppm in the folder open as `dir`, opening both, and
// the folder between, never through a link: a link the game left must not make the
// capture read or write a file elsewhere. Nothing when the shot was taken; else why not,
// "" when there was simply no frame to copy (or no shots folder).
std::optional<std::string> copy_frame(int dir, const fs::path& folder, std::uint32_t n) {
  auto refused = [](int e, std::string_view name) -> std::optional<std::string> {
    if (e == ENOENT) return std::string();
    if (e == ELOOP) return fmt::format("{} is a link: not followed", name);
    if (e == EMLINK) return fmt::format("{} has another name (a hard link): not followed", name);
    return fmt::format("{}: {}", name, tol::sys_error(e));
  };
  auto frame = open_in(dir, folder, "frame.ppm");
  if (!frame) return refused(frame.error().code(), "frame.ppm");
  tol::UniqueFd shots(::openat(dir, "shots", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!shots) {
    // A link opened as a folder without following it fails as "not a folder": tell it apart.
    const int e = errno;
    struct stat st {};
    const bool link = e == ENOTDIR && ::fstatat(dir, "shots", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return refused(link ? ELOOP : e, "shots");
  }
  const std::string name = fmt::format("shot{}.ppm", n);
  const fs::path shown = fs::path("shots") / name, path = folder / shown;
  auto to = tol::create_for_writing_at({shots.get(), name.c_str(), path});
  if (!to) {
    const int e = to.error().code();
    return e == ELOOP || e == EMLINK ? refused(e, tol::s(shown)) : std::optional(to.error().text());
  }
  if (int e = tol::copy_whole(frame->get(), to->get())) {
    ::unlinkat(shots.get(), name.c_str(), 0);  // a part of a frame is no shot
    return refused(e, tol::s(shown));
  }
  return std::nullopt;
}

}  // namespace

tol::Result<fs::path> create(const fs::path& reports, std::string_view stamp) {
  if (auto made = tol::make_dirs(reports); !made) return tol::err_at(tol::s(reports), made.error());
  fs::path candidate = reports / std::string(stamp);
  for (std::uint64_t n = 2; tol::present(candidate); ++n) candidate = reports / fmt::format("{}-{}", stamp, n);
  for (const char* sub : {"passes", "shots"})
    if (auto made = tol::make_dirs(candidate / sub); !made) return tol::err_at(tol::s(candidate), made.error());
  return candidate;
}

std::vector<std::pair<std::string, std::string>> env(const fs::path& folder) {
  return {
      {"PS3RECOMP_METAL_FRAME_DUMP", tol::s(folder / "frame.ppm")},
      {"RSX_ENGINE_PASS_DUMP", tol::s(folder / "passes")},
      {"RSX_ENGINE_PASS_DUMP_TRIGGER", tol::s(folder / ".dump-now")},
      {"RSX_ENGINE_PASS_DUMP_DRAWS", "1"},
      {"PS3RECOMP_METAL_FPS", "1"},
      {"LV2_ERRDBG", "1"},
      {"AUDIO_RATE", "1"},
      {"PS3RECOMP_HOST_STATS", "1"},
      {"PS3_VERBOSE", "1"},
  };
}

tol::Result<tol::UniqueFd> open_folder(const fs::path& folder) {
  tol::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // A link opened as a folder without following it fails as "not a folder" (or as a loop).
  const int e = errno;
  struct stat st {};
  if ((e == ENOTDIR || e == ELOOP) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(tol::Error(tol::ErrorKind::LinkedFile,
                                      fmt::format("the report folder {} is a link: not followed", tol::s(folder)), ELOOP)
                               .with_subject(tol::s(folder)));
  return tol::file_err(folder, e);
}

tol::Result<tol::UniqueFd> open_in(int dir, const fs::path& folder, const char* name) {
  const fs::path path = folder / name;
  auto fd = tol::open_file_at(dir, name, tol::Links::Refuse);
  if (!fd && fd.error().code() == ELOOP) return std::unexpected(tol::linked_file({dir, name, path}, true, "read"));
  if (!fd) return tol::file_err(path, fd.error().code());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return tol::file_err(path, errno);
  if (st.st_nlink > 1) return std::unexpected(tol::linked_file({dir, name, path}, false, "read"));
  return fd;
}

tol::Result<void> write_in(int dir, const fs::path& folder, const char* name, std::string_view bytes) {
  const fs::path path = folder / name;
  tol::UniqueFd fd = TRY(tol::create_for_writing_at({dir, name, path}));
  if (int e = tol::write_all(fd.get(), bytes)) return tol::sys_err(e);
  if (int e = fd.close()) return tol::sys_err(e);
  return {};
}

tol::Result<void> write(const fs::path& folder, const char* name, std::string_view bytes) {
  const tol::UniqueFd dir = TRY(open_folder(folder));
  return write_in(dir.get(), folder, name, bytes);
}

tol::Result<void> event(const fs::path& folder, std::uint64_t unix_ms, std::string_view utc,
                        std::string_view kind, std::string_view detail) {
  auto dir = open_folder(folder);
  if (!dir && dir.error().kind() != tol::ErrorKind::LinkedFile) return tol::file_err(folder / "events.tsv", dir.error().code());
  if (!dir) return std::unexpected(dir.error());
  return event_in(dir->get(), folder, unix_ms, utc, kind, detail);
}

tol::Result<std::uint32_t> capture(const fs::path& folder, std::string_view utc, std::uint64_t unix_ms) {
  // One descriptor of the folder for every file of the capture: a folder swapped for a
  // link meanwhile gets nothing written where it leads.
  const tol::UniqueFd opened = TRY(open_folder(folder));
  const int dir = opened.get();
  const std::uint32_t n = count_captures_in(dir, folder) + 1;
  struct stat st {};
  const bool requested = ::fstatat(dir, ".dump-now", &st, AT_SYMLINK_NOFOLLOW) != 0;
  const fs::path trigger = folder / ".dump-now";
  if (auto w = tol::create_for_writing_at({dir, ".dump-now", trigger}); !w) return at_path(folder, w.error());
  const std::optional<std::string> refused = copy_frame(dir, folder, n);
  const std::string shot = refused ? std::string("-") : fmt::format("shots/shot{}.png", n);
  std::string line = fmt::format("capture {} at {} UTC (last whole frame: {}{})", n, utc, shot,
                                 requested ? ", passes dumped from the next frame" : "");
  std::string detail = fmt::format("n={} shot={} passes={}", n, shot, requested ? 1 : 0);
  if (refused && !refused->empty()) {
    line += fmt::format(": {}", *refused);
    detail += fmt::format(" refused={}", *refused);
  }
  const fs::path captures = folder / "captures.txt";
  auto fd = tol::open_for_appending_at({dir, "captures.txt", captures});
  if (!fd) return std::unexpected(fd.error());
  TRY(append_once(std::move(*fd), line + "\n"));
  TRY(event_in(dir, folder, unix_ms, utc, "capture", detail));
  return n;
}

std::uint32_t count_captures(const fs::path& folder) {
  auto dir = open_folder(folder);
  return dir ? count_captures_in(dir->get(), folder) : 0;
}

namespace {

void find_in(int dirfd, const fs::path& dir, std::vector<FoundFile>& out) {
  auto entries = tol::list_dir_at(dirfd);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.kind == tol::EntryKind::File) {
      struct stat st {};
      if (::fstatat(dirfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        out.push_back({dir / e.name, st});
    } else if (e.kind == tol::EntryKind::Dir) {
      tol::UniqueFd sub(::openat(dirfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) find_in(sub.get(), dir / e.name, out);
    }
  }
}

}  // namespace

std::vector<FoundFile> found_files(const fs::path& folder) {
  std::vector<FoundFile> out;
  tol::UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return out;
  find_in(top.get(), folder, out);
  // path::compare compares component by component, each by its native bytes.
  std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) { return a.path.compare(b.path) < 0; });
  return out;
}

std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (auto& f : found_files(folder)) out.push_back(std::move(f.path));
  return out;
}

std::optional<fs::path> find_crash_report(const fs::path& folder, const std::vector<std::string>& names,
                                          std::uint64_t since) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::uint64_t best_secs = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = tol::s(it->path().filename());
    const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return name.starts_with(n + "-") || name.starts_with(n + "_");
    });
    if (!named || !(ends_with(name, ".ips") || ends_with(name, ".crash"))) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || tol::sys::mtime_of(st).tv_sec < 0) continue;
    const auto secs = static_cast<std::uint64_t>(tol::sys::mtime_of(st).tv_sec);
    if (secs < since) continue;
    if (!best || secs > best_secs) {
      best = it->path();
      best_secs = secs;
    }
  }
  return best;
}

namespace {

// A character that may stand inside a file or user name; anything else ends a path
// component or a word.
bool name_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return true;
  return tol::is_ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '~' || c == '@' || c == '$';
}

// Hides what `p` names in text, from its start up to where a hidden part could still be
// cut off by the end of the text (all of it when `whole`); `used` is where it stopped,
// `before` the character before the text, then the one before `used`.
std::string hide_part(std::string_view text, const Private& p, char& before, std::size_t& used, bool whole) {
  const std::size_t reach = std::max(p.home.size(), p.user.size()) + 1;
  const std::size_t stop = whole ? text.size() : (text.size() > reach ? text.size() - reach : 0);
  auto ends = [&](std::size_t at) { return at >= text.size() || !name_char(text[at]); };
  std::string out;
  std::size_t i = 0;
  while (i < stop) {
    const char prev = i ? text[i - 1] : before;
    if (!name_char(prev)) {
      if (!p.home.empty() && text.substr(i).starts_with(p.home) && ends(i + p.home.size())) {
        out += '~';
        i += p.home.size();
        continue;
      }
      if (!p.user.empty() && text.substr(i).starts_with(p.user) && ends(i + p.user.size())) {
        out += "<user>";
        i += p.user.size();
        continue;
      }
    }
    out += text[i++];
  }
  if (i) before = text[i - 1];
  used = i;
  return out;
}

}  // namespace

Private::Private(std::string_view home_path, std::string_view user_name) {
  while (home_path.size() > 1 && home_path.back() == '/') home_path.remove_suffix(1);
  if (home_path.size() > 1 && home_path.front() == '/') home = home_path;
  if (user_name.size() >= 3) user = user_name;
}

Private player() {
  const char* home = std::getenv("HOME");
  std::string name;
  std::vector<char> buf(16384);
  passwd pw {}, *found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) name = found->pw_name;
  return Private(home ? home : ".", name);
}

std::string hide_home(std::string_view text, const Private& p) {
  char before = ' ';
  std::size_t used = 0;
  return hide_part(text, p, before, used, true);
}

std::string HomeHider::feed(std::string_view bytes) {
  std::string joined;
  if (!bytes_.empty()) {
    joined = std::move(bytes_) + std::string(bytes);
    bytes = joined;
  }
  const std::size_t whole = tol::utf8_whole_prefix(bytes);
  bytes_.assign(bytes.substr(whole));
  std::string text = std::move(text_) + tol::s(bytes.substr(0, whole));
  std::size_t used = 0;
  std::string out = hide_part(text, private_, before_, used, false);
  text_.assign(text, used);
  return out;
}

std::string HomeHider::finish() {
  std::string text = std::move(text_) + tol::s(bytes_);
  text_.clear();
  bytes_.clear();
  std::size_t used = 0;
  return hide_part(text, private_, before_, used, true);
}

fs::path zip_path(const fs::path& folder) {
  const fs::path base = folder.filename().empty() ? folder.parent_path() : folder;
  return base.parent_path() / ("tolvarinde-report-" + tol::s(base.filename()) + ".zip");
}

}  // namespace report
