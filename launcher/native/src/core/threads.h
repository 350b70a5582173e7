// The launcher's own threads (the game's watcher, the session ticker, the delayed KILL, a
// job's output pump, the icon refresh, the reaper of a child nobody waits for, one-shot
// writers) all start here: plain detached threads, each with a name. Every body runs inside one catch: a fault
// ends that thread with "[launcher] {name}: {what}" on standard error and touches nothing
// else, so a thread that owns a slot of AppState must release it on every way out. A
// thread that cannot be created throws std::system_error to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tol {

void start_thread(std::string name, std::function<void()> body);

// Runs work(i) once for every i below `count`, on up to `threads` threads, this one among
// them (fewer when no more can be created). Returns when every index is done; the first
// exception of any of them stops the rest from starting and is rethrown here.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

// The threads worth starting for `bytes` of work spread over `items`: one per MiB, at most
// one per item, one per processor this process may use and eight.
std::size_t threads_for(std::uint64_t bytes, std::size_t items);

}  // namespace tol
