/*
 * Spawns a prepared game in its own process group and starts its watcher thread before handing
 * back the pid and start time.
 */
#include "launch/game_start.h"

#include <exception>

#include "core/text.h"
#include "core/times.h"

namespace tol {

Result<GameStarted> start_game(SpawnOptions command, const SessionOptions& options,
                               const std::function<std::function<void()>(std::uint32_t, std::uint64_t)>& watcher) {
  command.own_group = true;
  auto child = TRY(spawn(command));
  GameStarted started{static_cast<std::uint32_t>(child.pid), now_secs()};
  try {
    options.start_thread("game watcher", watcher(started.pid, started.start));
  } catch (const std::exception& e) {
    // No watcher thread exists to reap this child, so its whole group is killed and it is waited
    // for here before the error is returned.
    kill_tree(started.pid, true);
    (void)child.wait_status();
    return err("the game's watcher could not start: {}", e.what());
  }
  child.release();  // the watcher waits for it
  return started;
}

}  // namespace tol
