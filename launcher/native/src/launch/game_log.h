// The game's log file, the folders the page shows for logs and data, and the shader
// cache (measured and emptied on request). The commands load the settings and hand them
// to the functions below. The log tail is read on the blocking pool (it may be megabytes),
// the other commands run on the main thread; the only lock
// taken is a moment of `game_log` or of the activity of AppState, never both at once;
// clearing holds the game slot (as a change to the game's files) until it is done.
// Clearing refuses a folder that is or holds the file-system root, the home folder, the
// data folder or the play folder, and one that is, holds or lies in what those hold besides
// the cache (the save backups, the port's and RPCS3's saves, the online folder, the
// launcher's other files), so a mistyped PS3_SHADER_CACHE cannot remove them. Links are
// resolved before the check, and the folder removed is the one checked (opened once and
// emptied through its descriptor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
#include "core/process.h"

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

struct ShaderCacheInfo {
  std::optional<std::string> path;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  bool operator==(const ShaderCacheInfo&) const = default;
};
void to_json(Json& j, const ShaderCacheInfo& v);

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

// The folder handed to the game as PS3_SHADER_CACHE, or none. A relative extraEnv value
// is taken inside the play folder, the game's working folder.
std::optional<std::filesystem::path> shader_cache_dir(const Settings& s);

struct DirUsage {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
// Sizes and count of everything below the folder that is not a folder; links not followed.
DirUsage dir_usage(const std::filesystem::path& folder);

ShaderCacheInfo shader_cache_info(const Settings& settings);

// Why clearing `folder` would remove something the player needs, or none.
std::optional<std::string> shader_cache_refusal(const std::filesystem::path& folder, const Settings& s);

// `running` answers whether a process of a name runs (process_running; tests pass a stand-in).
Result<ShaderCacheInfo> shader_cache_clear(AppState& state, const Settings& settings,
                                           const std::function<bool(const std::string&)>& running = process_running);

void register_game_log_commands(CommandTable& t);

}  // namespace tol
