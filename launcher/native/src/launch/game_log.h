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

struct GameLog {
  std::string path;
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::string text;
  bool truncated = false;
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

// The last `limit` bytes of the file, starting at a line boundary when cut. A file that
// cannot be opened is `exists` false; a failure after opening is the system's text.
Result<GameLog> read_log_tail(const std::filesystem::path& path, std::uint64_t limit);

Result<GameLog> read_game_log(AppState& state, const Settings& settings, std::optional<std::uint64_t> max_bytes);

// "data", "game", "install", "play", "saves" -> paths as text, in that order.
Json log_paths(AppState& state, const Settings& settings);

void register_game_log_commands(CommandTable& t);

}  // namespace tol
