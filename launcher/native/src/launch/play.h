// Play from the window: the command "play" starts the prepared game as the leader of its
// own process group and returns at once; a watcher thread waits for it, clears the game
// slot, sends "game-exit" and either quits the launcher (exit 0 with the quit-after-game
// flag; the exit goes through the main thread) or, after a debug session, records how the
// game ended and sends "report-changed". A debug start also marks the session live,
// writes "start", starts the ticker and writes system.txt on a thread of its own.
// The game slot is taken together with the running check and held across the start; the
// watcher receives it with the game's id and frees it when the game ends. The game's hold
// between the launcher's processes (hold_game, core/activity.h: it refuses a game that
// runs anywhere, its host program included) is taken right after the slot, off the main
// thread, and let go once the game's id is stored; the user's (hold_user_game) is taken
// once the preparation is done, its refusal undoing the preparation's mount. A fault while
// starting the watcher kills the new game again and frees the slot.
// The command runs in two halves: ready_play (the slot, the preparation with its mount
// and save backup) on the blocking pool, start_play (the start and the answer) on the
// main thread, so the answer reaches the page before anything the watcher sends. The
// slot is taken in turn (core/activity.h): a Play asked for while another is being
// prepared, or while the game's files change, waits in the activity's queue. A start the
// player stopped while it was prepared (stop_game) starts nothing and answers
// kStartStopped as soon as the stop is asked for: the preparation observes the slot's
// stop token, so the image's tools and the save backup end at once.
#pragma once

#include <optional>
#include <string>

#include "core/activity.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
#include "launch/prepare.h"
#include "launch/session.h"

namespace tol {

struct App;
struct Settings;

// The answer of "play"; crosses to the page with the keys in this order.
struct PlayStarted {
  std::string log;
  std::optional<std::string> backup;
  std::optional<std::string> backupError;
  std::optional<std::string> report;
  // The debug session's folder could not be written (its first event): nothing of the
  // session is being recorded.
  std::optional<Error> sessionError;
  std::optional<std::string> mounted;
  bool firstBoot = false;
  std::string campaign;  // "v1.7" or "01.00"
};
void to_json(Json& j, const PlayStarted& v);

// A start prepared and not yet made: the game slot held, and the game between the
// launcher's processes until the start has been made or given up, the launch ready.
struct PlayReady {
  Held game;
  GameHold hold;
  UserGameHold user;  // the user's, from the end of the preparation (hold_start)
  Launch launch;
  std::string campaign;
};

// The refusals, the slot and prepare_launch, as a turn of the game slot. Its rest runs
// anywhere but on the main thread.
Turn<Result<PlayReady>> ready_play(Settings settings, bool diagnostic);
// Starts what `ready` prepared and hands the slot to the watcher; nothing when the start
// was stopped meanwhile. Main thread, as stop_game.
Result<PlayStarted> start_play(const App& app, PlayReady ready, const SessionOptions& options = {});
// Both halves on the calling thread; the slot taken at once or refused (never waits).
Result<PlayStarted> play(const App& app, const Settings& settings, bool diagnostic,
                         const SessionOptions& options = {});

void register_play_commands(CommandTable& t);

}  // namespace tol
