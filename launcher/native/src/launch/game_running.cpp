/*
 * Says whether a game runs, from the game slot's stored id or a scan of the processes, and takes
 * the lock that refuses a start while another launcher process starts one.
 */
#include "launch/game_running.h"

#include "core/paths.h"
#include "core/process.h"

namespace tol {

bool game_process_running() { return any_process_running({kGameExe, kGenericExe}); }

bool game_busy(AppState& state) { return state.activity.pid(Slot::Game).has_value() || game_process_running(); }

Result<UniqueFd> hold_game_start() {
  auto taken = game_lock();
  // The lock could not be tried at all: an empty handle lets the start go on and holds nothing.
  if (!taken) return UniqueFd();
  if (!*taken) return err_kind(ErrorKind::GameRunning, "{}", kAlreadyRunning);
  return std::move(**taken);
}

}  // namespace tol
