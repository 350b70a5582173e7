// Whether the game runs: the one the launcher started (the game slot) or one started
// elsewhere, found by the game's program names, and a start's hold on the game between the
// launcher's processes. May run on any thread; it reads the system's processes and takes a
// file lock, so not on the main thread.
#pragma once

#include <string_view>

#include "core/fd.h"
#include "core/state.h"

namespace tol {

inline constexpr std::string_view kAlreadyRunning = "the game is already running";

// A process named TolvarindeRecomp or VoZizuViradi runs (one look at the processes).
bool game_process_running();

// The game this launcher started runs (its id is stored), or game_process_running. A game
// still being prepared does not run yet. The activity lock is never held while the
// processes are looked at.
bool game_busy(AppState& state);

// A start's hold on the game between the launcher's processes (game_lock, core/activity.h),
// taken before its "already running" checks: refuses with kAlreadyRunning (kind
// GameRunning) while another process's start, or its save change, holds it. A lock that cannot be tried at all (an unwritable data folder) stops no start and
// holds nothing.
Result<UniqueFd> hold_game_start();

}  // namespace tol
