// The game's log file and the folders the page shows for logs and data. The commands
// load the settings and hand them to the functions below. The log tail is read on the
// blocking pool (it may be megabytes), log_paths runs on the main thread; the only lock
// taken is a moment of `game_log` of AppState.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"

namespace tol {

struct AppState;
struct Settings;

// `text` is the file's bytes from offset `from` on; `next` is the offset just after its last
// line feed (where a later read that follows the file starts, so an unfinished last line is
// read again whole); `file` names the file itself (its device and inode), so that a log made
// anew at the same path is told from the one that grew.
struct GameLog {
  std::string path;
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::string text;
  bool truncated = false;
  std::string file;
  std::uint64_t from = 0;
  std::uint64_t next = 0;
};

// Where an earlier read of the same file ended: its `file` and `next`.
struct LogMark {
  std::string file;
  std::uint64_t next = 0;
};
void to_json(Json& j, GameLog&& v);
void to_json(Json& j, const GameLog& v);

inline constexpr std::uint64_t kLogLimitDefault = 524288;
inline constexpr std::uint64_t kLogLimitMin = 4096;
inline constexpr std::uint64_t kLogLimitMax = 8388608;

// The log of the game this launcher started last, else last.log in the play folder.
std::filesystem::path game_log_path(AppState& state, const Settings& settings);

// How many bytes a read takes: the default when not given, else clamped to 4 KiB..8 MiB.
std::uint64_t log_limit(std::optional<std::uint64_t> max_bytes);

// The last `limit` bytes of the file, starting at a line boundary when cut; `truncated`
// when the file is longer than the limit. Given the mark of an earlier read of the same
// file, which has since grown by at most kLogLimitMax, only what follows the mark. A file
// that cannot be opened is `exists` false; a failure after opening is the system's text.
Result<GameLog> read_log_tail(const std::filesystem::path& path, std::uint64_t limit,
                              const std::optional<LogMark>& since = std::nullopt);

Result<GameLog> read_game_log(AppState& state, const Settings& settings, std::optional<std::uint64_t> max_bytes,
                              const std::optional<LogMark>& since = std::nullopt);

// "data", "game", "install", "play", "saves" -> paths as text, in that order.
Json log_paths(AppState& state, const Settings& settings);

void register_game_log_commands(CommandTable& t);

}  // namespace tol
