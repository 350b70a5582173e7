#include "launch/play.h"

#include <sys/wait.h>

#include <memory>

#include "core/app.h"
#include "core/fileio.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "launch/game_start.h"
#include "launch/prepare.h"
#include "reports/folders.h"
#include "reports/system_info.h"

namespace fs = std::filesystem;

namespace tol {

void to_json(Json& j, const PlayStarted& v) {
  j = Json{{"log", v.log},
           {"backup", or_null(v.backup)},
           {"backupError", or_null(v.backupError)},
           {"report", or_null(v.report)},
           {"sessionError", v.sessionError ? error_json(*v.sessionError) : Json(nullptr)},
           {"mounted", or_null(v.mounted)},
           {"firstBoot", v.firstBoot},
           {"campaign", v.campaign}};
}

namespace {

// The watcher: waits for the game, frees the slot, tells the page, then quits the
// launcher or closes the debug session.
void watch_game(const App& app, Held& game, std::uint32_t pid, std::optional<fs::path> report, std::uint64_t start,
                const SessionOptions& options) {
  auto status = wait_status(static_cast<pid_t>(pid));
  int code = exit_code(status);
  game.release();
  bool stopped = false;
  {
    auto r = lock(app.state->report);
    if (*r) {
      (*r)->live = false;
      stopped = (*r)->stopped;
    }
  }
  app.emit("game-exit", Json(code));
  if (!report) {
    if (code == 0 && *lock(app.state->exit_with_game)) app.run_main([app] { app.exit(0); });
    return;
  }
  session_exit(*report, pid, status, stopped, start, options);
  app.emit("report-changed", Json(nullptr));
}

}  // namespace

Turn<Result<PlayReady>> ready_play(Settings settings, bool diagnostic) {
  // A running job does not stop the start; a game started elsewhere does (hold_game).
  return {Work::Game,
          {while_updating(), while_game(std::string(kAlreadyRunning))},
          [settings = std::move(settings), diagnostic](Held& game) -> Result<PlayReady> {
            GameHold hold = TRY(hold_game(GameUse::Start));
            auto prepared = prepare_launch(settings, diagnostic, true, game.stop_token());
            if (!prepared) return std::unexpected(std::move(prepared.error()));
            UserGameHold user = TRY(hold_start(mounts_made(prepared->mounted)));
            std::string campaign = prepared->builds.v17 && settings.campaign != "100" ? "v1.7" : "01.00";
            return PlayReady{std::move(game), std::move(hold), std::move(user), std::move(*prepared), std::move(campaign)};
          }};
}

Result<PlayStarted> play(const App& app, const Settings& settings, bool diagnostic, const SessionOptions& options) {
  return start_play(app, TRY(run_now(app.state->activity, ready_play(settings, diagnostic))), options);
}

Result<PlayStarted> start_play(const App& app, PlayReady ready, const SessionOptions& options) {
  AppState& state = *app.state;
  Held& game = ready.game;
  Launch& launch = ready.launch;
  if (game.stopped()) return std::unexpected(start_stopped(launch.mounted));

  const std::optional<fs::path> report = launch.report;
  const std::optional<ReportSlot> earlier = *lock(state.report);
  std::optional<Error> unwritable;
  auto started = start_game(launch.command, options, [&](std::uint32_t pid, std::uint64_t start) {
    // Live before the watcher can see the end, so the watcher's "not live" is the last word;
    // "start" written before the id is stored, so a stop's "stop" comes after it.
    if (report) {
      *lock(state.report) = ReportSlot{report->string(), true};
      // A folder that takes no event takes no log either (a full disk): the player hears of it.
      if (auto wrote = session_event(*report, "start", fmt::format("pid={}", pid)); !wrote)
        unwritable = Error(ErrorKind::SessionUnwritable, wrote.error().text(), wrote.error().code()).with_subject(s(*report));
    }
    game.running(pid);
    auto held = std::make_shared<Held>(std::move(game));
    return [app, held, pid, report, start, options] { watch_game(app, *held, pid, report, start, options); };
  });
  if (!started) {
    *lock(state.report) = earlier;
    return std::unexpected(std::move(started.error()));
  }
  const std::uint64_t start = started->start;
  *lock(state.game_log) = launch.log.path.string();

  if (report) {
    options.start_thread("system.txt", [folder = *report, builds = launch.builds, disc = launch.disc_root,
                                        env = launch.env, argv = launch.argv, start] {
      (void)report::write(folder, "system.txt", system_info(builds, disc, env, argv, start));
    });
    spawn_ticker(app, *report, options);
  }

  PlayStarted answer;
  answer.log = s(launch.log.path);
  answer.backup = launch.backup;
  answer.backupError = launch.backup_error;
  if (report) answer.report = s(*report);
  answer.sessionError = std::move(unwritable);
  answer.mounted = launch.mounted;
  answer.firstBoot = launch.first_boot;
  answer.campaign = std::move(ready.campaign);
  return answer;
}

void register_play_commands(CommandTable& t) {
  add_staged_turn_command(t, "play", [](App& app, const Json& args) -> Result<Turn<Result<MainStep>>> {
    auto diagnostic = TRY(opt_arg<bool>(args, "play", "diagnostic")).value_or(false);
    return map_turn(ready_play(load_settings_file(), diagnostic), [app](Result<PlayReady> ready) -> Result<MainStep> {
      if (!ready) return std::unexpected(std::move(ready.error()));
      return MainStep([app, ready = std::move(*ready)]() mutable -> Answer {
        return Json(TRY(start_play(app, std::move(ready))));
      });
    });
  });
}

}  // namespace tol
