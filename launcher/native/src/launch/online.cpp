/*
 * Prepares and starts the game for online play. ready_online refuses while an update, a game or a
 * rebuild is running, takes the cross-process hold, and runs prepare_online_launch. That step
 * checks the id and build, mounts the disc, copies the offline cache on the first start, creates
 * the log, and builds argv and an environment with forbidden names removed and network names
 * added. start_online then spawns the game and moves the game slot into a watcher thread that
 * frees the slot when the game exits. The command runs the preparation off the main thread and the
 * start as a main-thread step.
 */
#include "launch/online.h"

#include <algorithm>
#include <memory>

#include "core/app.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "launch/game_start.h"
#include "launch/input_file.h"
#include "launch/update_files.h"
#include "platform/file_tree.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// The PS Rewired service: its DNS server and its game servers (the DNS server first).
constexpr std::string_view kServiceDns = "51.79.41.185";
// A comma-separated list passed unchanged as PS3_NET_ALLOW.
constexpr std::string_view kServiceAllow = "51.79.41.185,51.79.41.186,51.79.41.187";

// Exact names stripped from every online environment; the PS3_NET_ and PS3_NP_ prefixes are
// matched in online_forbidden instead.
constexpr std::string_view kForbidden[] = {"PS3_MIC",         "PSNR_SERVER",    "PS3_MIC_TONE",
                                           "PS3_VBLANK_HZ",   "TOL_UNLOCK_FPS", "TOL_MENU_60FPS",
                                           "PS3_FLIP_MAX_HZ", "TOL_GAME_VERSION"};

// Always unset from the inherited environment, whether or not the launcher's environment holds
// them: these are the forbidden exact names plus three PS3RECOMP_ ones.
constexpr std::string_view kAlwaysRemoved[] = {
    "PS3RECOMP_METAL_HEADLESS", "PS3RECOMP_HOST_SURFACES", "PS3RECOMP_WINDOW_STATE", "TOL_GAME_VERSION",
    "TOL_UNLOCK_FPS",           "TOL_MENU_60FPS",          "PS3_VBLANK_HZ",          "PS3_FLIP_MAX_HZ",
    "PSNR_SERVER",              "PS3_MIC",                 "PS3_MIC_TONE"};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The online waiter: frees the slot, tells the page, and says when the v1.7 update
// appeared during the session.
void wait_online(const App& app, Held& game, std::uint32_t pid, const fs::path& update, bool v17_build) {
  // This blocks the watcher thread until the game ends; the slot is freed only after the game has
  // been reaped.
  int code = exit_code(wait_status(static_cast<pid_t>(pid)));
  game.release();
  app.emit("game-exit", Json(code));
  // When the update file is present after a session that did not run the v1.7 program, the game
  // downloaded it; a v1.7 session never sends this event.
  if (!v17_build && is_file(update)) app.emit("online-update-ready", Json(nullptr));
}

}  // namespace

void to_json(Json& j, const OnlineStarted& v) {
  j = Json{{"log", v.log}, {"mounted", or_null(v.mounted)}, {"firstBoot", v.firstBoot}, {"menus", v.menus}};
}

bool valid_online_id(std::string_view id) {
  std::string t = trim(id);
  // The length is counted after trimming: " ab1 " becomes "ab1" and passes, "1abc" fails on its
  // first byte, and any 17-byte id fails.
  return t.size() >= 3 && t.size() <= 16 && ascii_letter(t.front()) &&
         std::all_of(t.begin(), t.end(), [](char c) {
           return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool online_forbidden(std::string_view name) {
  return std::ranges::find(kForbidden, name) != std::end(kForbidden) || name.starts_with("PS3_NET_") ||
         name.starts_with("PS3_NP_");
}

std::vector<std::string> online_inherited_removals(const std::vector<std::pair<std::string, std::string>>& own) {
  std::vector<std::string> names(std::begin(kAlwaysRemoved), std::end(kAlwaysRemoved));
  for (const auto& [raw, value] : own) {
    std::string name = s(raw);
    // Duplicates are skipped, so a fixed name that is also set in the environment is listed once.
    if (online_forbidden(name) && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

EnvList online_env(const Settings& settings, const fs::path& disc_root, const fs::path& online, const InputEnv& input) {
  // A copy with frame unlocking off, so launch_env is asked for the capped rates; the erase below
  // still drops any forbidden name it yields.
  Settings capped = settings;
  capped.unlockFps = false;
  capped.menu60fps = false;
  EnvList env = launch_env(capped, disc_root, online, input);
  std::erase_if(env, [](const auto& pair) { return online_forbidden(pair.first); });
  // These are added after the erase, so they remain even though their names are forbidden.
  env.emplace_back("PS3_NET_ONLINE", "1");
  env.emplace_back("PS3_NP_SIGNIN", "1");
  env.emplace_back("PS3_NP_ONLINE_ID", trim(settings.onlineId));
  env.emplace_back("PS3_NET_DNS", std::string(kServiceDns));
  env.emplace_back("PS3_NET_ALLOW", std::string(kServiceAllow));
  env.emplace_back("PS3_NET_LOCAL_IP", "192.168.1.100");
  env.emplace_back("PS3_NET_NO_UPNP", "1");
  env.emplace_back("PS3_NET_HOSTS", "localhost=127.0.0.1");
  // PS3_MIC comes back only with voice chat on, after the erase removed any earlier value.
  if (settings.voiceChat) env.emplace_back("PS3_MIC", "1");
  return env;
}

LaunchResult<OnlineLaunch> prepare_online_launch(const Settings& settings, const InputEnv& input, bool keep_awake,
                                                 std::stop_token stop) {
  // The id is refused before any work, so a bad id never mounts a disc or creates folders.
  if (!valid_online_id(settings.onlineId)) return err_kind(ErrorKind::OnlineId);
  Builds builds = TRY(launch_builds(settings));
  // An update already downloaded but not yet built into the v1.7 program refuses the start.
  if (!builds.ebootV17 && is_file(online_update_eboot(settings))) return err_kind(ErrorKind::OnlineBuild);
  OnlineLaunch launch;
  const fs::path disc_root = TRY(launch_disc(settings, launch.mounted, stop));
  // A stop that arrives during the disc step ends the preparation here, before any folder is made.
  TRY(unless_stopped(stop, launch.mounted));
  const fs::path online = online_dir(settings);
  TRY(make_game_folders(online));
  // The first online start takes the offline cache along; a copy that fails is no matter.
  // A stopped one is taken away again, so the next start copies the whole cache.
  const fs::path cache = game_data_dir(online) / "USRDIR/cache";
  const fs::path offline_cache = game_data_dir(play_dir(settings)) / "USRDIR/cache";
  // The copy runs only when the online cache is missing, so a later start never overwrites it.
  if (!is_dir(cache) && is_dir(offline_cache)) {
    platform::CopySteps steps;
    steps.copy_file = platform::until_stopped(steps.copy_file, stop);
    (void)platform::copy_tree(offline_cache, cache, {}, steps);
    if (stop.stop_requested()) (void)platform::remove_tree(cache);
  }
  TRY(unless_stopped(stop, launch.mounted));
  launch.first_boot = first_boot(online);
  launch.log = TRY(create_game_log(at(online / "last.log")));

  launch.v17_build = builds.ebootV17.has_value();
  // Both the program and its ELF are switched, so launch_argv builds the words for the v1.7
  // program.
  if (launch.v17_build) {
    builds.eboot = builds.ebootV17;
    builds.ebootElf = builds.ebootV17Elf;
  }
  Settings words_from = settings;
  // false overrides the user's keepAwake; true leaves the user's setting as it is.
  if (!keep_awake) words_from.keepAwake = false;
  auto argv = launch_argv(words_from, builds);
  if (!argv) return std::unexpected(std::move(argv.error()));
  launch.argv = std::move(*argv);

  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  changes.emplace_back("PATH", tool_path());
  // A nullopt value unsets an inherited name; the online variables that follow carry their values.
  for (auto& name : online_inherited_removals(own_environment())) changes.emplace_back(std::move(name), std::nullopt);
  for (auto& [name, value] : online_env(settings, disc_root, online, input)) changes.emplace_back(name, value);
  launch.command = game_command(launch.argv, online, launch.log, changes);
  return launch;
}

Turn<Result<OnlineReady>> ready_online(Settings settings) {
  // Refused while an update, a game, or a rebuild in the job slot is running; the body runs with
  // the game slot held.
  return {Work::Game,
          {while_updating(), while_game(std::string(kAlreadyRunning)), {Slot::Job, "a rebuild is running"}},
          [settings = std::move(settings)](Held& game) -> Result<OnlineReady> {
            // The cross-process hold is taken before preparing, so a refusal there comes before
            // any mount or folder.
            GameHold hold = TRY(hold_game(GameUse::Start));
            auto prepared = prepare_online_launch(settings, input_env(), true, game.stop_token());
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            // Taken after preparing, because it is given whether mounts were made.
            UserGameHold user = TRY(hold_start(mounts_made(prepared->mounted)));
            return OnlineReady{std::move(game), std::move(hold), std::move(user), std::move(*prepared),
                               online_update_eboot(settings)};
          }};
}

Result<OnlineStarted> play_online(const App& app, const Settings& settings, const SessionOptions& options) {
  // run_now takes the slot at once or returns the refusal; both halves then run on this thread.
  return start_online(app, TRY(run_now(app.state->activity, ready_online(settings))), options);
}

Result<OnlineStarted> start_online(const App& app, OnlineReady ready, const SessionOptions& options) {
  AppState& state = *app.state;
  Held& game = ready.game;
  OnlineLaunch& launch = ready.launch;
  const fs::path update = ready.update;
  const bool v17 = launch.v17_build;
  // A stop that came during preparation gives its answer from what was mounted, and nothing is
  // spawned.
  if (game.stopped()) return std::unexpected(start_stopped(launch.mounted));
  TRY(start_game(launch.command, options, [&](std::uint32_t pid, std::uint64_t) {
    game.running(pid);
    // std::function needs a copyable body, so the move-only Held is shared through a pointer; game
    // must not be used after this move.
    auto held = std::make_shared<Held>(std::move(game));
    // update and v17 are copied in, because the watcher outlives ready.
    return [app, held, pid, update, v17] { wait_online(app, *held, pid, update, v17); };
  }));
  *lock(state.game_log) = launch.log.path.string();
  return OnlineStarted{s(launch.log.path), launch.mounted, launch.first_boot, v17 ? "v1.7" : "update"};
}

void register_online_commands(CommandTable& t) {
  add_staged_turn_command(t, "play_online", [](App& app, const Json&) -> Result<Turn<Result<MainStep>>> {
    // Settings are read when the command runs; a ready result becomes a main-thread step that
    // calls start_online.
    return map_turn(ready_online(load_settings_file()), [app](Result<OnlineReady> ready) -> Result<MainStep> {
      if (!ready) return std::unexpected(std::move(ready.error()));
      return MainStep([app, ready = std::move(*ready)]() mutable -> Answer {
        return Json(TRY(start_online(app, std::move(ready))));
      });
    });
  });
}

}  // namespace tol
