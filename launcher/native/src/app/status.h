// The home status: the one record the page's home view draws from (port and builds, disc
// and its pictures' addresses, newest save, running game and job, folders, update files, online
// state, platform facts, build features). The page asks with get_status, a blocking-pool
// command that also starts a Dock icon refresh. The build features are those known so far:
// no program file is read here (install/features.h scans in the background and sends
// "features-ready", on which the page asks again). No picture is read here either: the
// disc's two pictures are named on the pictures shelf (core/pictures.h) and the page
// fetches them by address, so the answer stays small whatever the pictures. Reads only; the game and job slots of
// AppState are each locked just long enough to read them, never together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/json.h"
#include "desktop/disc_art.h"
#include "install/discs.h"
#include "install/ports.h"
#include "platform/platform.h"
#include "saves/catalogue.h"
#include "saves/locations.h"

namespace tol {

struct App;
struct Settings;

// Crosses to the page as JSON with the keys in this order.
struct Status {
  std::optional<Builds> builds;
  DiscInfo disc;
  std::optional<std::string> icon;        // the address of the disc's ICON0.PNG, or none
  std::optional<std::string> background;  // the address of its PIC1.PNG, or none
  std::optional<SaveInfo> lastSave;
  bool gameRunning = false;       // our game runs (its id is in the game slot)
  // A game we do not watch runs (game_free, core/activity.h, refuses as game-running)
  bool otherGameRunning = false;
  // Another launcher prepares a Play, or builds the online menus before one
  bool otherGameStarting = false;
  bool rebuildRunning = false;    // the job slot is set
  std::string playDir;
  std::string dataRoot;
  bool firstBoot = false;
  std::vector<std::string> updateFiles;
  std::string onlineDir;
  bool onlineUpdate = false;  // the downloaded v1.7 EBOOT.BIN is a file
  bool onlineMenus = false;   // the builds hold the v1.7 update program
  bool hostSupported = true;
  bool experimental = false;
  std::string os = std::string(platform::kWords.os);
  std::string libraryDir;  // where the FFmpeg library pickers open
  std::optional<std::string> appBundle;
  bool finderIcon = false;
  std::string version;  // the running launcher's, as built
  std::vector<std::string> features;  // known so far (install/features.h features_now)
  bool gameStarting = false;  // a Play is being prepared: the game slot taken, no game yet
};

void to_json(Json& j, const Status& status);

// The record for these settings and slot flags; never fails.
Status read_status(App& app, const Settings& settings, bool game_running, bool rebuild_running);

// get_status: loads the settings, reads the game slot (a game being prepared apart from
// one that runs), then the job slot, then the rest.
Status get_status(App& app);

void register_status_commands(CommandTable& t);

}  // namespace tol
