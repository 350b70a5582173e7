#include "launch/session.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include "core/app.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "core/threads.h"
#include "core/times.h"
#include "install/discs.h"
#include "reports/folders.h"
#include "platform/file_tree.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One try of the crash-report search: whether a report was found (copied or not).
bool pick_up_crash_report(const fs::path& folder, std::uint32_t pid, std::uint64_t start,
                          const platform::CrashReports& where) {
  const fs::path dest = folder / "crash.ips";
  if (where.folder) {
    std::vector<std::string> names(std::begin(kGameNames), std::end(kGameNames));
    auto found = report::find_crash_report(*where.folder, names, start);
    if (!found) return false;
    // Into the report folder through its descriptor, never through a link there.
    auto dir = report::open_folder(folder);
    if (dir && platform::copy_one_file(at(*found), {dir->get(), "crash.ips", dest}) == 0)
      (void)session_event(folder, "crash-report", "file=" + s(found->filename()));
    return true;
  }
  // By the game's names: the process started may be a keep-awake wrapper around the game.
  std::vector<std::string> names(std::begin(kGameNames), std::end(kGameNames));
  auto text = platform::journal_crash_report(names, start);
  if (!text) return false;
  std::string name = fmt::format("coredump-{}.txt", platform::on_linux::reported_pid(*text).value_or(pid));
  if (report::write(folder, "crash.ips", *text)) (void)session_event(folder, "crash-report", "file=" + name);
  return true;
}

}  // namespace

Result<void> session_event(const fs::path& folder, std::string_view kind, std::string_view detail) {
  std::uint64_t ms = now_ms();
  return report::event(folder, ms, utc_text(ms / 1000), kind, detail);
}

void spawn_ticker(const App& app, const fs::path& folder, const SessionOptions& options) {
  options.start_thread("session ticker", [state = app.state, folder, period = options.tick] {
    while (pause_thread(period)) {
      {
        auto r = lock(state->report);
        if (!*r || !(*r)->live || fs::path((*r)->folder) != folder) return;
      }
      (void)session_event(folder, "tick", "");
    }
  });
}

std::string exit_detail(const std::optional<int>& status) {
  if (status && WIFEXITED(*status)) return fmt::format("code={}", WEXITSTATUS(*status));
  if (status && WIFSIGNALED(*status) && WTERMSIG(*status) >= 1 && WTERMSIG(*status) <= 126)
    return fmt::format("signal={}", WTERMSIG(*status));
  return "unknown";
}

void session_exit(const fs::path& folder, std::uint32_t pid, const std::optional<int>& status, bool stopped,
                  std::uint64_t start, const SessionOptions& options) {
  (void)session_event(folder, "exit", exit_detail(status));
  bool crashed = status && (WIFSIGNALED(*status) || (WIFEXITED(*status) && WEXITSTATUS(*status) != 0));
  // Where the system keeps no crash reports there is nothing to wait for.
  if (stopped || !crashed || (!options.crash.folder && !options.crash.journal)) return;
  for (int i = 0; i < options.crash_tries; ++i) {
    if (pick_up_crash_report(folder, pid, start, options.crash)) return;
    if (!pause_thread(options.crash_pause)) return;
  }
}

void stop_game(const App& app, const SessionOptions& options) {
  AppState& state = *app.state;
  // What an attach stopped earlier left, found and undone off the main thread.
  if (app.pools) app.pools->blocking.submit([] { detach_strays(load_settings_file()); });
  auto pid = state.activity.pid(Slot::Game);
  if (!pid) {
    if (state.activity.stop_start()) return;
    pid = state.activity.pid(Slot::Game);  // it started meanwhile
    if (!pid) return;
  }
  std::optional<fs::path> live;
  {
    auto r = lock(state.report);
    if (*r && (*r)->live) {
      live = (*r)->folder;
      (*r)->stopped = true;
    }
  }
  // Written before the signal, so it precedes the "exit" the watcher writes.
  if (live) (void)session_event(*live, "stop", "");
  if (!state.activity.signal(Slot::Game, false, *pid)) return;  // it ended meanwhile
  options.start_thread("delayed kill", [state = app.state, pid = *pid, delay = options.kill_delay] {
    (void)pause_thread(delay);  // told to stop: the KILL goes now
    state->activity.signal(Slot::Game, true, pid);
  });
}

void register_session_commands(CommandTable& t) {
  add_command(t, "stop_game", RunOn::Main, [](App& app, const Json&) -> Answer {
    stop_game(app, SessionOptions{});
    return Json(nullptr);
  });
}

}  // namespace tol
