#include "cli/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/process.h"
#include "core/threads.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "system/processes.h"

namespace ostrevane {

namespace {

// By number: the order the system gives two of them that wait together.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// The signals hold_stop_signals blocked: those the program was not started with blocked.
// Plain data, set before any constructor runs.
sigset_t g_held;

// The watch of this process's one run. Process-wide, never destroyed (the handler and the
// watcher read it until the exit).
struct Watch {
  std::stop_source source;
  std::atomic<int> signal{0};
  int pipe[2] = {-1, -1};  // the handler's byte for each signal; a 0 ends the watcher
  std::thread thread;

  void told(int sig) {
    int none = 0;
    if (signal.compare_exchange_strong(none, sig)) source.request_stop();  // the first decides
  }
};

Watch& watch() {
  static auto* w = new Watch;
  return *w;
}

// The handler does only what a handler may: one write to the pipe.
void on_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(watch().pipe[1], &byte, 1);
  errno = saved;
}

// One the caller ignored stays ignored (core/process.h caller_ignored).
void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals)
    if (!tol::caller_ignored(sig)) ::sigaction(sig, &action, nullptr);
}

// Signals that reach the watcher within this of the first are taken as having come
// together: two that waited together (a stopped run continued) are handled highest number
// first, each writing its byte, so their order says nothing.
constexpr int kTogetherMs = 20;

// The first signal of the bytes from `first` on: the lowest number of those that come
// within kTogetherMs. Sets `ended` when the end's 0 came meanwhile.
int first_of_together(int pipe, unsigned char first, bool& ended) {
  int lowest = first;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTogetherMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return lowest;
    struct pollfd p {pipe, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return lowest;
    unsigned char byte = 0;
    const ssize_t n = ::read(pipe, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || byte == 0) {
      ended = true;
      return lowest;
    }
    lowest = std::min<int>(lowest, byte);
  }
}

}  // namespace

void hold_stop_signals() {
  tol::note_caller_ignored_signals();  // before anything of ours changes one
  const sigset_t set = stop_set();
  sigset_t before;
  if (::sigprocmask(SIG_BLOCK, &set, &before) != 0) return;
  sigemptyset(&g_held);
  for (int sig : kStopSignals)
    if (!sigismember(&before, sig)) sigaddset(&g_held, sig);
}

void let_stop_signals_through() {
  ::pthread_sigmask(SIG_UNBLOCK, &g_held, nullptr);
  sigemptyset(&g_held);
}

void watch_stop_signals() {
  Watch& w = watch();
  if (w.pipe[0] >= 0) return;  // watched already (a second run in one process: tests)
  if (tol::sys::cloexec_pipe(w.pipe) != 0) return;  // no watch: the signals keep their default
  ::fcntl(w.pipe[1], F_SETFL, O_NONBLOCK);           // a handler never waits
  // A library may have started a thread before this: the signals are caught, whichever
  // thread they reach, each writing its byte as it comes. This thread, and those it starts,
  // leave them to the watcher, blocked only once the watcher runs: were every thread to
  // block them a moment, two signals would wait together and come in the system's order
  // (by number), not in the order they were sent.
  set_action(on_signal);
  // One that came while the program loaded is told before the run begins (when two did,
  // the system gives no order: the lower number decides).
  sigset_t pending;
  if (::sigpending(&pending) == 0)
    for (int sig : kStopSignals)
      if (sigismember(&g_held, sig) && sigismember(&pending, sig) && !tol::caller_ignored(sig)) {
        w.told(sig);
        break;
      }
  // The watcher takes them, also one that came while the program loaded (held till now).
  w.thread = tol::start_joined_thread("stop-watch", [held = g_held] {
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(watch().pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 0) return;
      bool ended = false;
      watch().told(first_of_together(watch().pipe[0], byte, ended));  // stop callbacks (a job's ending) run here
      if (ended) return;
    }
  });
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigemptyset(&g_held);
}

int stop_signal() { return watch().signal.load(); }

std::stop_token run_stop() { return watch().source.get_token(); }

int end_watch() {
  Watch& w = watch();
  if (!w.thread.joinable()) return stop_signal();
  set_action(SIG_DFL);  // from here a signal ends the process (or, after the exec, the game)
  const unsigned char end = 0;
  (void)!::write(w.pipe[1], &end, 1);  // after the bytes of the signals that came before
  w.thread.join();
  return stop_signal();
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return fmt::format("signal {}", sig);
  }
}

EndOnStop::EndOnStop(const tol::JobLaunch& job, pid_t pid)
    : callback_(run_stop(), [pgid = static_cast<std::uint32_t>(pid),
                             mark = job.lock_file ? job.lock_file->mark() : std::string()] {
        (void)tol::end_job(pgid, mark);
      }) {}

}  // namespace ostrevane
