// The game's v1.7 update archives (dev_hdd0/game/ZQPL36052/USRDIR/data/patch_*.bin) that
// stop the disc version from starting offline, the move that sets them aside, and the
// place of the online folder's downloaded update program. The listing holds no lock and
// runs on any thread; the move takes the game slot of AppState only for its test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"

namespace tol {

struct AppState;
struct Settings;

// The update files below a play (or online) folder, in byte order of their names.
std::vector<std::filesystem::path> update_files(const std::filesystem::path& root);

// <online folder>/dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN, whether or not it exists.
std::filesystem::path online_update_eboot(const Settings& s);

// Moves the play folder's update files to update-files-aside/<stamp> beside them; the
// folder moved to, or "" when there was nothing to move. Refuses while the game runs and
// holds the game slot while it moves them (a turn, core/activity.h).
Turn<Result<std::string>> move_update_files(Settings settings);

void register_update_files_commands(CommandTable& t);

}  // namespace tol
