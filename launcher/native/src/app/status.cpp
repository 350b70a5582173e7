#include "app/status.h"

#include <sys/stat.h>

#include <utility>

#include "core/app.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/pictures.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/threads.h"
#include "desktop/app_icon.h"
#include "desktop/disc_art.h"
#include "install/features.h"
#include "launch/update_files.h"
#include "platform/system_deps.h"

namespace tol {

namespace fs = std::filesystem;

void to_json(Json& j, const Status& st) {
  j = Json::object();
  j["builds"] = st.builds ? Json(*st.builds) : Json(nullptr);
  j["disc"] = st.disc;
  j["icon"] = or_null(st.icon);
  j["background"] = or_null(st.background);
  j["lastSave"] = st.lastSave ? Json(*st.lastSave) : Json(nullptr);
  j["gameRunning"] = st.gameRunning;
  j["otherGameRunning"] = st.otherGameRunning;
  j["otherGameStarting"] = st.otherGameStarting;
  j["rebuildRunning"] = st.rebuildRunning;
  j["playDir"] = st.playDir;
  j["dataRoot"] = st.dataRoot;
  j["firstBoot"] = st.firstBoot;
  j["updateFiles"] = st.updateFiles;
  j["onlineDir"] = st.onlineDir;
  j["onlineUpdate"] = st.onlineUpdate;
  j["onlineMenus"] = st.onlineMenus;
  j["hostSupported"] = st.hostSupported;
  j["experimental"] = st.experimental;
  j["os"] = st.os;
  j["libraryDir"] = st.libraryDir;
  j["appBundle"] = or_null(st.appBundle);
  j["finderIcon"] = st.finderIcon;
  j["version"] = st.version;
  j["features"] = st.features;
  j["gameStarting"] = st.gameStarting;
}

namespace {

// The address the page fetches the picture at, or none.
std::optional<std::string> picture_address(const std::optional<fs::path>& path) {
  return path ? picture_shelf().name(*path, app_icon::kPictureLimit) : std::nullopt;
}

// The short reads of a status: the port's builds and features, the disc and its pictures,
// the play, online and data folders, the launcher's own folder (the last save and the
// look for a game started elsewhere are read beside it).
void read_builds_disc_and_folders(App& app, const Settings& settings, bool game_running, Status& st) {
  st.version = app.version;
  if (auto root = port_root(settings)) {
    st.builds = resolve_builds(*root);
    st.features = features_now(app, *st.builds);
  }
  DiscArt art = disc_art(settings);
  fs::path play = play_dir(settings);
  auto bundle = app_icon::app_bundle();

  st.disc = disc_info(settings);
  st.icon = picture_address(art.icon);
  st.background = picture_address(art.background);
  st.gameRunning = game_running;
  st.firstBoot = first_boot(play);
  for (const auto& f : update_files(play)) st.updateFiles.push_back(s(f));
  st.onlineDir = s(online_dir(settings));
  st.onlineUpdate = is_file(online_update_eboot(settings));
  st.playDir = s(play);
  st.dataRoot = s(data_root());
  st.libraryDir = s(platform::library_picker_folder());
  if (bundle) {
    st.appBundle = s(*bundle);
    st.finderIcon = app_icon::has_finder_icon(*bundle);
  }
  st.onlineMenus = st.builds && st.builds->ebootV17.has_value();
}

// The rule every start asks, told as Home tells it: a game that runs, or a Play another
// launcher prepares (a change to the game's files elsewhere is neither).
void read_other_game(Status& st) {
  auto free = game_free();
  if (free) return;
  const ErrorKind kind = free.error().kind();
  st.otherGameRunning = kind == ErrorKind::GameRunning;
  st.otherGameStarting = kind == ErrorKind::GameStarting || kind == ErrorKind::MenusBuilding;
}

}  // namespace

Status read_status(App& app, const Settings& settings, bool game_running, bool rebuild_running) {
  Status st;
  // Its two long reads, the save tree's walk and the look for a game elsewhere (the rule
  // every start asks, only when ours is not running), run beside each other and the rest:
  // the status waits for the longest of them only.
  parallel_for(3, 3, [&](std::size_t lane) {
    if (lane == 0) st.lastSave = last_save(settings);
    else if (lane == 1) {
      if (!game_running) read_other_game(st);
    } else {
      read_builds_disc_and_folders(app, settings, game_running, st);
    }
  });
  st.rebuildRunning = rebuild_running;
  return st;
}

Status get_status(App& app) {
  Settings settings = load_settings_file();
  // Starting read first: a start that runs by the second read counts as running alone.
  bool starting = app.state->activity.starting(Slot::Game);
  bool game = app.state->activity.pid(Slot::Game).has_value();
  bool job = app.state->activity.busy(Slot::Job);
  Status st = read_status(app, settings, game, job);
  st.gameStarting = starting && !game;
  return st;
}

void register_status_commands(CommandTable& t) {
  add_command(t, "get_status", RunOn::Pool, [](App& app, const Json&) -> Answer {
    sync_app_icon(app);
    return Json(get_status(app));
  });
}

}  // namespace tol
