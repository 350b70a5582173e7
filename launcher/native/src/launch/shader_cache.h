// The game's shader cache: the folder handed to the game as PS3_SHADER_CACHE, measured
// and emptied on request. Both commands run on the blocking pool and load the settings; the
// clear holds the game slot of AppState's activity (a change to the game's files) until
// it is done, so no game starts meanwhile.
// Clearing refuses a folder that is or holds the file-system root, the home folder, the
// data folder or the play folder, and one that is, holds or lies in what those hold besides
// the cache (the save backups, the port's and RPCS3's saves, the online folder, the
// launcher's other files), the port folder, the disc image's folder, the disc folder or a
// Trash (the home one or a drive's), so a mistyped PS3_SHADER_CACHE cannot remove them. The refusal (kind CacheNeeded) names
// what it keeps by a name the page words (its subject). Links are resolved before the
// check, and the folder cleared is the one checked (opened once). The launcher's own
// cache is removed; a folder PS3_SHADER_CACHE names is moved to the desktop's Trash
// (platform/trash.h), never removed, or left in place with kind NoTrash. A file or a link
// there is refused (kind CacheNotFolder) and left as it is: the Trash takes only folders
// the player named, so the page never asks to move anything else there.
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

struct ShaderCacheInfo {
  std::optional<std::string> path;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  // The folder is the launcher's own (shader-cache in the data folder): the page clears it
  // without asking; a folder the player named is moved to the Trash only once they say so.
  bool own = false;
  // Why a clear would be refused (shader_cache_refusal), told before the player is asked.
  std::optional<Error> refused;
  bool operator==(const ShaderCacheInfo&) const = default;
};
void to_json(Json& j, const ShaderCacheInfo& v);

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

// Why clearing `folder` would remove something the player needs (kind CacheNeeded), or none.
std::optional<Error> shader_cache_refusal(const std::filesystem::path& folder, const Settings& s);

// Clearing as a turn of the game slot (core/activity.h): it waits for a game being
// prepared, and holds the game as a change to its files (hold_game): refused while the
// game runs, here or anywhere, or another launcher holds it.
Turn<Result<ShaderCacheInfo>> shader_cache_clear(Settings settings);

void register_shader_cache_commands(CommandTable& t);

}  // namespace tol
