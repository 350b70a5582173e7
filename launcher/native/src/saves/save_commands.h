// The save commands of the page's saves manager: the overview (blocking pool, no lock)
// and seven commands that change saves or backups (worker pool), each inside the saves
// guard `with_saves`, which holds the game slot of the shared state and the game between
// the launcher's processes (hold_game, core/activity.h) for the whole operation and
// refuses while the game runs or another process holds it. A change asked for while a
// game is being prepared, or while another change runs, waits its turn in the activity's
// queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/process.h"
#include "core/state.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "saves/locations.h"

namespace tol {
// "port" or "rpcs3"; any other value is an argument error.
template <> Result<saves::Side> decode_json<saves::Side>(const Json& value);
}  // namespace tol

namespace saves {

inline constexpr std::string_view kGameRunning = "the game is running: close it before changing saves";

// Whether a process of exactly this name runs (tol::process_running; tests pass a stand-in).
using ProcessCheck = std::function<bool(const std::string& name)>;

// The saves guard as a turn: the game slot for the whole operation (after another change
// to the game's files, or a game being prepared, has ended) and the game's hold for a
// change to its files (hold_game); it refuses while the slot holds the game (kGameRunning,
// kind GameRunning), or as hold_game does (another launcher's start or change, a game
// process of this user: kGameRunning again), else runs `op` with the save folders of the
// current settings and the time now.
using SavesOp = std::function<tol::Answer(const Locations&, std::uint64_t now)>;
tol::Turn<tol::Answer> with_saves(SavesOp op);

struct SavesOverview {
  std::vector<Slot> port;
  std::vector<Slot> rpcs3;
  std::vector<std::string> rpcs3Users;
  std::string rpcs3User;
  std::vector<BackupMeta> backups;
  std::string portDir;
  std::string portUsrdir;
  std::string rpcs3Dir;
  std::string rpcs3Home;  // the RPCS3 folder whose dev_hdd0 is used (the native one or the Flatpak's)
  std::string backupsDir;
  bool gameRunning = false;
  bool rpcs3Running = false;
  bool gameStarting = false;  // a game is being prepared: a change made now waits for it
};
void to_json(tol::Json& j, const SavesOverview& overview);

SavesOverview saves_overview(const Locations& loc, const std::optional<std::string>& user, bool game_running,
                             const ProcessCheck& running = tol::process_running, bool game_starting = false);

// The archive path of an export: trimmed, ".zip" appended unless the extension is zip in
// any case; "no file chosen" when blank.
tol::Result<fs::path> export_destination(std::string_view dest);

}  // namespace saves

namespace tol {
void register_saves_commands(CommandTable& t);
}  // namespace tol
