// Play from the window: the command "play" starts the prepared game as the leader of its
// own process group and returns at once; a watcher thread waits for it, clears the game
// slot, sends "game-exit" and either quits the launcher (exit 0 with the quit-after-game
// flag; the exit goes through the main thread) or, after a debug session, records how the
// game ended and sends "report-changed". A debug start also marks the session live,
// writes "start", starts the ticker and writes system.txt on a thread of its own.
// The game slot is taken together with the running check and held across the start; the
// watcher receives it with the game's id and frees it when the game ends. A fault while
// starting the watcher kills the new game again and frees the slot.
#pragma once

#include <optional>
#include <string>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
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
  std::optional<std::string> mounted;
  bool firstBoot = false;
  std::string campaign;  // "v1.7" or "01.00"
};
void to_json(Json& j, const PlayStarted& v);

Result<PlayStarted> play(const App& app, const Settings& settings, bool diagnostic,
                         const SessionOptions& options = {});

void register_play_commands(CommandTable& t);

}  // namespace tol
