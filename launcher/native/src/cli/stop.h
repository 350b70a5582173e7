// A command-line run told to stop: TERM, INT or HUP (a setup tool's Cancel, a terminal's
// Ctrl+C, a terminal closed) ends what the run started and says so. One watcher thread
// takes the three signals; the first asks the run's stop
// token to stop, which ends the running job's process group (EndOnStop) and stops a launch
// preparation (a mount under way is undone as the window's Stop undoes it). The run, back
// on its own thread, sees stop_signal(), goes no further, writes its failure in its own
// form saying it was stopped, and exits 128 + the signal. The signals are caught (a
// handler writes a byte to the watcher's pipe), since a library may start a thread before
// any mask can be set; the launcher's own threads block them, the watcher excepted.
// Which is first: the one that came first, but of those that come within 20 ms of it
// (two that waited together, a stopped run continued, reach the watcher in no useful
// order) the lowest number, HUP before INT before TERM. One the run's caller ignored (nohup's HUP,
// an ignored TERM) is not caught: it stays ignored for the run, its jobs and its game
// (core/process.h caller_ignored). Programs the run starts get the others back at their
// default (spawn and exec reset caught signals and the mask). A play run ends the watch before it becomes the game: a signal
// from then on has its default action, on the launcher or on the game.
#pragma once

#include <sys/types.h>

#include <functional>
#include <stop_token>
#include <string>

namespace tol {
struct JobLaunch;
}

namespace ostrevane {

// The first code of the launcher's programs (loading.cpp), before any library's start-up
// code: the signals wait, blocked, while the program loads. The watch then takes one that
// came meanwhile, so a run stopped that early says so in its failure form, having started
// nothing; a run that does not watch them (the window) lets them through at once.
void hold_stop_signals();
void let_stop_signals_through();

// Catches the signals and starts the watcher, before the launcher starts a thread; once
// (a later call does nothing).
void watch_stop_signals();

// The signal that asked the run to stop, or 0.
int stop_signal();

// The run's stop token: asked to stop by the first of the signals.
std::stop_token run_stop();

// Ends the watch, the signals back at their default (one that came before stays told);
// stop_signal() after it.
int end_watch();

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for another.
std::string signal_name(int sig);

// The exit status of a run that `sig` stopped: 128 + sig.
inline int stopped_status(int sig) { return 128 + sig; }

// While it lives, a stop ends the started job `pid` leads with its process group
// (end_job, install/lock.h: its processes that carry the job's mark, TERM, then KILL after
// the grace). Created right after the job started; dropping it waits for an ending under way.
class EndOnStop {
 public:
  EndOnStop(const tol::JobLaunch& job, pid_t pid);

 private:
  std::stop_callback<std::function<void()>> callback_;
};

}  // namespace ostrevane
