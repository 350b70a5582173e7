// Launch preparation: everything a game start needs, checked in a fixed order (port
// folder, builds, update files, disc, title ID, folders, log, save backup, arguments,
// environment), and the game's command made ready without starting it. The steps shared
// with the online start live here too. What a step made before a later one failed stays
// (folders, an attached image, the report folder, the emptied log, the save backup):
// nothing is undone. A preparation given a stop token (the window's, from its game slot)
// ends as soon as the stop is asked for, failing with start_stopped(): the image's tools
// are killed (an image attached and not mounted is detached again; one whose mount had
// finished stays mounted, and the answer says so), a backup or copy ends at its next
// file, and no later step runs. Runs on the caller's thread and takes
// no lock; the window's play holds the game slot around it.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/activity.h"
#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/process.h"
#include "install/ports.h"
#include "launch/game_env.h"

namespace tol {

struct Settings;

// A start preparation fails with an error of kind NoDisc, UpdateFiles, OnlineId or
// OnlineBuild (its text its wire name), WrongDisc or NotInstalled (a
// text for the player), or Other.
template <class T>
using LaunchResult = Result<T>;

// The game's log file, created (emptied), with a second handle for standard error.
struct GameLogFile {
  std::filesystem::path path;
  UniqueFd out;
  UniqueFd err;
};

// A prepared start, owned by the caller. `command` writes to the log's two handles,
// which it owns until it is started or dropped; its process group is the starter's.
struct Launch {
  SpawnOptions command;
  GameLogFile log;
  std::vector<std::string> argv;
  EnvList env;  // launch_env's list, then the debug session's variables
  Builds builds;
  std::filesystem::path disc_root;
  std::optional<std::filesystem::path> report;
  std::optional<std::string> backup;        // id of the automatic save backup
  std::optional<std::string> backup_error;  // its error text
  std::optional<std::string> mounted;       // the image's mount point, when this start attached it
  bool first_boot = false;
};

// `debug` makes a report folder and logs into it; without `keep_awake` the arguments are
// built as if the keepAwake setting were off.
LaunchResult<Launch> prepare_launch(const Settings& settings, bool debug, bool keep_awake, std::stop_token stop = {});

// ---- the steps shared with the online start ---------------------------------------------

// The port folder and its complete builds.
LaunchResult<Builds> launch_builds(const Settings& settings);

// The disc root: discPath, else the first mounted disc, else the remembered image
// attached when automatic mounting is on (its mount point then goes to `mounted`); and
// its title ID checked.
LaunchResult<std::filesystem::path> launch_disc(const Settings& settings, std::optional<std::string>& mounted,
                                                std::stop_token stop = {});

// The answer of a start the player stopped: stopped_error(), or, when the start had
// mounted the disc image (`mounted`, its mount point), kind StoppedMounted with the mount
// point as its subject: the image stays mounted, and the player hears where.
Error start_stopped(const std::optional<std::string>& mounted);

// The last step of a start, once its preparation is done (hold_user_game, core/activity.h):
// the per-user hold, or its refusal after the images this start mounted (`mounts`, their
// mount points) are unmounted and detached again, so a refused start leaves nothing of
// its own mounted or attached. Blocks on the system's tools: not on the main thread.
Result<UserGameHold> hold_start(const std::vector<std::string>& mounts);
// A preparation's mount as hold_start's list.
inline std::vector<std::string> mounts_made(const std::optional<std::string>& mounted) {
  return mounted ? std::vector<std::string>{*mounted} : std::vector<std::string>{};
}

// start_stopped(mounted) once `stop` is asked to stop, else nothing: a preparation's
// check between its steps.
LaunchResult<void> unless_stopped(const std::stop_token& stop, const std::optional<std::string>& mounted = std::nullopt);

// Creates <folder>/dev_hdd0 and <folder>/dev_hdd1; "{folder}: {error}".
LaunchResult<void> make_game_folders(const std::filesystem::path& folder);

// Creates (empties) the log with its two close-on-exec handles; never through a link.
LaunchResult<GameLogFile> create_game_log(const At& file);

// The game's command: argv[0] with the rest as arguments, in `cwd`, with standard input
// empty and both outputs to the log, and our environment with `changes` applied in order
// (a later pair wins; a name without a value is removed).
SpawnOptions game_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const GameLogFile& log,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace tol
