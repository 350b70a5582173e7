// Every thread of the launcher starts here: the game's watcher, the session ticker, the
// delayed KILL, a job's output pump, the icon refresh, the reaper of a child nobody waits
// for and one-shot writers through start_thread (detached); the pools' threads and
// parallel_for's helpers through start_joined_thread (their owner joins them). Each gets
// its name as the system's name of the thread (cut to 15 bytes) and runs inside one catch:
// a fault ends that thread with "[launcher] {name}: {what}" on standard error and touches
// nothing else, so a thread that owns a slot of AppState must release it on every way out.
// A thread that cannot be created throws std::system_error to the caller.
//
// Lifetime, the one rule: a thread never reads anything destroyed before it ends.
// - What a thread reads it owns (its captures) or shares by handle (AppState through its
//   shared_ptr, an App copy); a static a thread may read is never destroyed (a function-local
//   `static T& x = *new T`), so no exit handler can pull it away.
// - The launcher leaves by std::_Exit at the end of main (after a quit, a restart that
//   started the new program, an exit with the game) without joining: a game's watcher
//   waits for a game that outlives the launcher. No destructor runs then.
// - A detached thread is counted while it runs, and every wait of its own that has no end
//   of its own (a period, a delay, a pause between tries) is a pause_thread. stop_threads
//   ends those pauses and waits for every counted thread: tests call it at the end of each
//   test (testkit), so nothing one test started runs into the next or into the exit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tol {

// Starts `body` on a detached, counted thread named `name`.
void start_thread(std::string name, std::function<void()> body);

// Starts `body` on a thread named `name` that the caller joins (or detaches).
std::thread start_joined_thread(std::string name, std::function<void()> body);

// Sleeps for `period`, ending early when stop_threads runs: whether the whole period passed.
bool pause_thread(std::chrono::milliseconds period);

// Ends every pause_thread (and makes new ones return at once) and waits up to `limit` for
// every thread start_thread started to end; then pauses sleep again. The names of the
// threads still running at the limit (none: all ended).
std::vector<std::string> stop_threads(std::chrono::milliseconds limit);

// Runs work(i) once for every i below `count`, on up to `threads` threads, this one among
// them (fewer when no more can be created). Returns when every index is done; the first
// exception of any of them stops the rest from starting and is rethrown here.
void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

// The threads worth starting for `bytes` of work spread over `items`: one per MiB, at most
// one per item, one per processor this process may use and eight.
std::size_t threads_for(std::uint64_t bytes, std::size_t items);

}  // namespace tol
