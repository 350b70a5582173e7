// Whether the game runs: the one the launcher started (the game slot) or one started
// elsewhere, found by the game's program names. May run on any thread; it reads the
// system's processes, so not on the main thread.
#pragma once

#include "core/state.h"

namespace tol {

// A process named TolvarindeRecomp or VoZizuViradi runs (one look at the processes).
bool game_process_running();

// The game this launcher started runs (its id is stored), or game_process_running. A game
// still being prepared does not run yet. The activity lock is never held while the
// processes are looked at.
bool game_busy(AppState& state);

}  // namespace tol
