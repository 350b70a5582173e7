// Game sessions: the launcher's own events in a debug session's events.tsv (start, a tick
// every 2 s while it is live, stop, how the game ended, the crash report picked up), the
// end of a session with its crash-report search, and stopping the game: TERM to its
// process group at once, KILL 8 s later when the same game still runs. Nothing here
// reports an error: events that cannot be written are dropped. Locks: the activity and
// `report`, each alone and only to read or write them (a signal goes out under the
// activity lock); none is held while a thread sleeps or writes an event.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/threads.h"
#include "platform/crash_reports.h"

namespace tol {

struct App;

// The waits and sources of a session; the defaults are the launcher's, tests shorten them.
struct SessionOptions {
  std::chrono::milliseconds tick{2000};
  std::chrono::milliseconds kill_delay{8000};
  int crash_tries = 20;
  std::chrono::milliseconds crash_pause{1000};
  platform::CrashReports crash = platform::crash_reports();
  // Starts one of the session's threads (core/threads.h); tests make it fail.
  std::function<void(std::string name, std::function<void()> body)> start_thread = tol::start_thread;
};

// Appends one event with the time now; most callers drop its error.
Result<void> session_event(const std::filesystem::path& folder, std::string_view kind, std::string_view detail);

// "tick" every `tick` while the session in AppState.report is this folder and live.
void spawn_ticker(const App& app, const std::filesystem::path& folder, const SessionOptions& options);

// "code=N", "signal=N" or "unknown" for a raw wait status (none: the wait failed).
std::string exit_detail(const std::optional<int>& status);

// The end of a debug session: the "exit" event, then, unless the player stopped the game
// (`stopped`, kept with the session by stop_game) or it exited with 0, the crash-report search (tries `crash_tries` times, `crash_pause`
// apart); a report found is copied to crash.ips and recorded as "crash-report".
void session_exit(const std::filesystem::path& folder, std::uint32_t pid, const std::optional<int>& status,
                  bool stopped, std::uint64_t start, const SessionOptions& options);

// TERM to the game's process group and KILL after `kill_delay` when the same game still
// runs; "stop" in a live session first. While a game is still being prepared (no id yet)
// its start is stopped instead (Activity::stop_start): the preparation's children are
// killed on this thread, the Play answers at once that it was stopped and nothing
// starts. Nothing when no game runs or starts.
void stop_game(const App& app, const SessionOptions& options);

void register_session_commands(CommandTable& t);

}  // namespace tol
