// The launcher's own threads (the game's watcher, the session ticker, the delayed KILL,
// one-shot writers): plain detached threads. Every body runs inside one catch: a fault
// ends that thread with "[launcher] {name}: {what}" on standard error and touches nothing
// else, so a thread that owns a slot of AppState must release it on every way out. A
// thread that cannot be created throws std::system_error to the caller.
#pragma once

#include <functional>
#include <string>

namespace tol {

void start_thread(std::string name, std::function<void()> body);

}  // namespace tol
