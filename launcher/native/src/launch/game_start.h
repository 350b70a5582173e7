// Starting a prepared game from the window, shared by play and play online: the command
// runs as the leader of its own process group (so TERM and KILL reach everything it
// starts) and its watcher thread is started before the caller stores the game's id. When
// the watcher cannot be started the new game is killed and reaped again and the fault's
// text is the answer, so the game slot never keeps the id of a game nobody watches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/expected.h"
#include "core/process.h"
#include "launch/session.h"

namespace tol {

struct GameStarted {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // Unix seconds read right after the start
};

// `watcher(pid, start)` runs once the game has started and gives the watcher's body.
// Errors: "{program}: {system error}" when the game cannot be started; the fault's text.
Result<GameStarted> start_game(SpawnOptions command, const SessionOptions& options,
                               const std::function<std::function<void()>(std::uint32_t, std::uint64_t)>& watcher);

}  // namespace tol
