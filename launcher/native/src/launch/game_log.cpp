#include "launch/game_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/times.h"
#include "saves/catalogue.h"
#include "saves/locations.h"

namespace tol {

namespace fs = std::filesystem;

void to_json(Json& j, GameLog&& v) {
  // The tail may be megabytes: moved in, never copied, once every member is in place (an
  // object's members lie in one vector, which copies them, the text with them, as it grows).
  j = Json{{"path", v.path}, {"exists", v.exists}, {"size", v.size}, {"modified", v.modified}, {"text", nullptr},
           {"truncated", v.truncated}, {"file", v.file}, {"from", v.from}, {"next", v.next}};
  j["text"] = std::move(v.text);
}

void to_json(Json& j, const GameLog& v) { to_json(j, GameLog(v)); }

fs::path game_log_path(AppState& state, const Settings& settings) {
  auto g = lock(state.game_log);
  if (g->has_value()) return fs::path(**g);
  return play_dir(settings) / "last.log";
}

std::uint64_t log_limit(std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes) return kLogLimitDefault;
  return std::clamp(*max_bytes, kLogLimitMin, kLogLimitMax);
}

Result<GameLog> read_log_tail(const fs::path& path, std::uint64_t limit, const std::optional<LogMark>& since) {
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
  log.file = fmt::format("{}:{}", st.st_dev, st.st_ino);
  // The same file (a file made anew may take the old one's inode: the mark must still
  // follow a line feed in it), grown by at most the most any read takes: a few long lines
  // written at once are followed, not read again as the file's end.
  bool follows = since && since->file == log.file && since->next <= log.size && log.size - since->next <= kLogLimitMax;
  if (follows && since->next > 0) {
    char before = 0;
    ssize_t got;
    do got = ::pread(f.get(), &before, 1, static_cast<off_t>(since->next - 1));
    while (got < 0 && errno == EINTR);
    if (got < 0) return err(sys_error(errno));
    follows = got == 1 && before == '\n';
  }
  // Start at the mark, else at a line boundary; bytes without any line feed are kept whole.
  // The first line feed is looked for in a first piece, so that the tail is read from just
  // after it rather than moved down after reading.
  std::uint64_t skip = 0;
  if (follows) {
    log.from = since->next;
  } else if (log.truncated) {
    const auto from = static_cast<off_t>(log.size - limit);
    char head[1024];
    ssize_t got;
    do got = ::pread(f.get(), head, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, limit)), from);
    while (got < 0 && errno == EINTR);
    if (got < 0) return err(sys_error(errno));
    if (const void* nl = std::memchr(head, '\n', static_cast<std::size_t>(got)))
      skip = static_cast<std::uint64_t>(static_cast<const char*>(nl) - head) + 1;
    log.from = log.size - limit;
  }
  if (log.from + skip > 0 && ::lseek(f.get(), static_cast<off_t>(log.from + skip), SEEK_SET) < 0)
    return err(sys_error(errno));
  // Never more than the limit (a read that follows: the most), even when the file has grown
  // since its length was read.
  const std::uint64_t room = std::min(follows ? kLogLimitMax : limit, log.size - log.from);
  std::string bytes = TRY(read_fd(f.get(), room - skip, room - skip));
  log.from += skip;
  if (!follows && log.truncated && skip == 0) {
    if (auto nl = bytes.find('\n'); nl != std::string::npos) {
      bytes.erase(0, nl + 1);
      log.from += nl + 1;
    }
  }
  const auto last = bytes.rfind('\n');
  log.next = log.from + (last == std::string::npos ? 0 : last + 1);
  log.text = s(std::move(bytes));
  return log;
}

Result<GameLog> read_game_log(AppState& state, const Settings& settings, std::optional<std::uint64_t> max_bytes,
                              const std::optional<LogMark>& since) {
  return read_log_tail(game_log_path(state, settings), log_limit(max_bytes), since);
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

void register_game_log_commands(CommandTable& t) {
  add_command(t, "log_paths", RunOn::Main, [](App& app, const Json&) -> Answer {
    return log_paths(*app.state, load_settings_file());
  });
  add_command(t, "read_game_log", RunOn::Pool, [](App& app, const Json& args) -> Answer {
    auto max_bytes = TRY(opt_arg<std::uint64_t>(args, "read_game_log", "maxBytes"));
    auto file = TRY(opt_arg<std::string>(args, "read_game_log", "file"));
    auto next = TRY(opt_arg<std::uint64_t>(args, "read_game_log", "next"));
    std::optional<LogMark> since;
    if (file && next) since = LogMark{*file, *next};
    return Json(TRY(read_game_log(*app.state, load_settings_file(), max_bytes, since)));
  });
}

}  // namespace tol
