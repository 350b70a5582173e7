// Online play against the PS Rewired service: the same built game as offline play, from
// the online folder <play folder>/online and, once built, from the v1.7 program. The
// online environment drops every variable that must not reach an online game (from the
// settings, extraEnv and the launcher's own environment) and adds the network ones. The
// command "play_online" shares the game slot with offline play; its waiter thread sends
// "game-exit" and, when the game downloaded its v1.7 update this session,
// "online-update-ready". No debug session, no save backup, never quits the launcher.
// Like play, the command prepares on the blocking pool and starts on the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/activity.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
#include "launch/game_env.h"
#include "launch/prepare.h"
#include "launch/session.h"

namespace tol {

struct App;
struct Settings;

// A prepared online start, consumed at once by its caller.
struct OnlineLaunch {
  SpawnOptions command;
  GameLogFile log;
  std::vector<std::string> argv;
  std::optional<std::string> mounted;
  bool first_boot = false;
  bool v17_build = false;  // the v1.7 program is the one started
};

// The answer of "play_online"; crosses to the page with the keys in this order.
struct OnlineStarted {
  std::string log;
  std::optional<std::string> mounted;
  bool firstBoot = false;
  std::string menus;  // "v1.7", or "update" (the disc's program, which can download it)
};
void to_json(Json& j, const OnlineStarted& v);

// The trimmed onlineId: 3 to 16 bytes, an ASCII letter first, then letters, digits, _ and -.
bool valid_online_id(std::string_view id);

// PS3_MIC, PSNR_SERVER, PS3_MIC_TONE, PS3_VBLANK_HZ, TOL_UNLOCK_FPS, TOL_MENU_60FPS,
// PS3_FLIP_MAX_HZ, TOL_GAME_VERSION, and every PS3_NET_* and PS3_NP_* name.
bool online_forbidden(std::string_view name);

// The fixed eleven names, then every forbidden name of the launcher's environment.
std::vector<std::string> online_inherited_removals(const std::vector<std::pair<std::string, std::string>>& own);

// The offline variables with frame-rate unlocking off and the forbidden names dropped,
// then the network variables.
EnvList online_env(const Settings& settings, const std::filesystem::path& disc_root,
                   const std::filesystem::path& online, const InputEnv& input);

// Stopped by `stop` as prepare_launch is (the cache's copy ends at its next file).
LaunchResult<OnlineLaunch> prepare_online_launch(const Settings& settings, const InputEnv& input, bool keep_awake,
                                                 std::stop_token stop = {});

// An online start prepared and not yet made: the game slot held, the launch ready, and
// where the v1.7 update lands.
struct OnlineReady {
  Held game;
  GameHold hold;  // the game between the launcher's processes, as PlayReady's (launch/play.h)
  UserGameHold user;  // as PlayReady's
  OnlineLaunch launch;
  std::filesystem::path update;
};

// The refusals, the slot and prepare_online_launch (with its first copy of the cache), as
// a turn of the game slot (core/activity.h). Its rest runs anywhere but on the main thread.
Turn<Result<OnlineReady>> ready_online(Settings settings);
// Starts what `ready` prepared and hands the slot to the waiter (the command's main step);
// nothing when the start was stopped meanwhile (stop_game, which also ends the preparation).
Result<OnlineStarted> start_online(const App& app, OnlineReady ready, const SessionOptions& options = {});
// Both halves on the calling thread; the slot taken at once or refused (never waits).
Result<OnlineStarted> play_online(const App& app, const Settings& settings, const SessionOptions& options = {});

void register_online_commands(CommandTable& t);

}  // namespace tol
