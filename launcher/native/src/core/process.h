// Child processes. spawn() is the one way the launcher starts a program (posix_spawn):
// every pipe and file we open is close-on-exec and no other descriptor of ours reaches
// the child, the child's signal mask and SIGPIPE are reset, standard input is empty
// unless said otherwise, and a tracked child leads its own process group. Also the small
// helpers every module shares: capturing a program's output (a run given a stop token
// ends the moment the stop is asked for, its group killed, from whatever thread asks),
// signalling a group and ending what is left of one, asking whether a process of a name
// runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {

// Where a child's standard output or error goes.
enum class Stream { Inherit, Null, Pipe };

struct SpawnOptions {
  std::string program;                  // a path, or a name looked up on `path_for_lookup`
  std::vector<std::string> args;        // after the program (argv[0] is the program)
  // Environment: nullopt inherits ours; otherwise exactly these NAME=VALUE entries.
  std::optional<std::vector<std::string>> env;
  std::optional<std::string> cwd;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  int out_fd = -1;                      // when >= 0: standard output (and error, if err_fd < 0 and err == Inherit) go to this fd
  int err_fd = -1;
  bool own_group = false;               // the child leads a new process group
  bool inherit_stdin = false;           // default: /dev/null
  int in_fd = -1;                       // when >= 0: standard input reads from this fd
  // Where a bare program name is looked up; nullopt means our own PATH.
  std::optional<std::string> path_for_lookup;
};

// A started child, waited for exactly once: by wait_status or wait_exit, by whoever takes
// its id with release(), or, when it is dropped before either, by a thread of its own
// (after its pipes are closed), so no way out leaves a zombie and no caller blocks on it.
class Child {
 public:
  Child() = default;
  Child(pid_t id, UniqueFd out_end, UniqueFd err_end) : pid(id), out(std::move(out_end)), err(std::move(err_end)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // Waits for it: the raw wait status, or nothing when the wait failed. Once only.
  std::optional<int> wait_status();
  // Waits for it: the exit code, or -1 when a signal ended it or the wait failed.
  int wait_exit();
  // Without waiting: its raw wait status when it has ended (it is then waited for), or
  // nothing while it runs.
  std::optional<int> ended();
  // Whether it has ended, without waiting for it (with `block`: once it has), and without
  // reaping it: until it is waited for, its id, and the group it leads, stay its own.
  bool ended_unreaped(bool block = false);
  // Hands its id to a caller who will wait for it; the Child keeps only its pipes.
  pid_t release() { return std::exchange(pid, -1); }

  pid_t pid = -1;  // -1 once waited for or released
  UniqueFd out;    // the read ends of piped streams, else empty
  UniqueFd err;
};

// Starts the child. The error text is "{program}: {system error}"; its code the errno.
Result<Child> spawn(const SpawnOptions& opts);

// What a program that ran to its end wrote on its piped streams, and its exit code (-1
// when a signal ended it).
struct Captured {
  std::string out, err;
  int code = -1;
  bool timed_out = false;  // capture_within ended it at its time limit
  bool stalled = false;    // capture_within ended it when it wrote nothing for its quiet limit
  bool stopped = false;    // capture ended it when its stop was asked for (its code -1)
};

// How long the launcher waits on a child whose output it reads: the one rule of capture,
// capture_within and the job runner (install/jobs.h). A program that has exited is its
// result: its pipes get kExitGrace to end after its exit (a process it left behind, an
// ssh connection master among them, may hold them open) and are then let go. With a time
// limit, a program still running at the limit gets TERM to its group and KILL a second
// later, whether its outputs are still open or it closed them and runs on. With a quiet
// limit, a program that has written nothing on its piped outputs for that long (counted
// from its start, then from the last byte read of either) is stalled, and ended the same
// way: a transfer that stopped moving, whatever carries it.
inline constexpr std::chrono::seconds kExitGrace{2};
// While the child runs but its pipes stay open, how often the waiter looks whether it
// has ended.
inline constexpr std::chrono::milliseconds kExitLook{250};

// The bounds of one wait: none, a time limit, a quiet limit, or both.
struct WaitBounds {
  std::optional<std::chrono::milliseconds> limit;  // the longest run
  std::optional<std::chrono::milliseconds> quiet;  // the longest silence on the piped outputs
};

class WaitRule {
 public:
  explicit WaitRule(WaitBounds bounds = {});
  // How long the next wait for output may last (for poll(2)): until the next look at the
  // child, the next signal or the end of the grace.
  int poll_ms() const;
  // Bytes came on a piped output: the silence starts again.
  void heard();
  // One look at the child, which is not reaped (so its id still names its group): when it
  // has ended, the grace starts; while it runs, the signal that is due goes to its group.
  // Whether it has ended.
  bool look(Child& child);
  // Waits until the child has ended, not reaping it, the limits still applying.
  void await_end(Child& child);
  bool ended() const { return grace_end_.has_value(); }
  // It has ended and its pipes had their grace: what holds them is not waited for.
  bool grace_over() const;
  // The time limit ended it.
  bool timed_out() const { return term_at_.has_value() && !stalled_; }
  // The quiet limit ended it.
  bool stalled() const { return stalled_; }

 private:
  using Clock = std::chrono::steady_clock;
  // When the next TERM is due: the time limit or the end of the silence, whichever comes first.
  std::optional<Clock::time_point> due() const;
  std::optional<Clock::time_point> deadline_, term_at_, grace_end_;
  std::optional<std::chrono::milliseconds> quiet_;
  Clock::time_point heard_ = Clock::now();
  bool killed_ = false, stalled_ = false;
};

// Reads the child's pipes to their ends, both at once so that neither fills while the
// other is read, closes them and waits for the child (WaitRule without a limit). At most
// `limit` bytes of each are kept (the rest is read and dropped).
Captured finish(Child child, std::size_t limit = static_cast<std::size_t>(-1));

// Runs a program to its end; what it wrote on the streams `opts` pipes. Fails when it
// cannot start (spawn's error). With a token that can stop, the program leads its own
// process group; once the stop is asked for (before or during the run, also while a
// program that closed its output runs on) the group is killed at once, the pipes are
// read no more, the program is reaped and the run has `stopped` (a stop asked for before
// the start starts nothing): the caller words it. A program that had finished (its output
// read to the end, exited by itself) before the stop came answers its run as usual.
Result<Captured> capture(const SpawnOptions& opts, std::stop_token stop = {});

// The same for a program that may never end: it leads its own process group, what it
// leaves running in the group when it exits is ended (end_group), and when it has not
// ended within `limit` (WaitRule) the run has `timed_out`, when it wrote nothing on its
// piped outputs for `quiet` it has `stalled` (either way its code -1, what it wrote until
// then kept). A program without a piped output has no quiet limit.
Result<Captured> capture_within(SpawnOptions opts, std::chrono::milliseconds limit,
                                std::optional<std::chrono::milliseconds> quiet = std::nullopt);

// The exit code of a raw wait status: the exit status, or -1 after a signal or when
// there is no status (the wait failed).
int exit_code(const std::optional<int>& status);

// Waits for a child whose id was released from its Child; the exit code, or -1 when a
// signal ended it.
int wait_exit(pid_t pid);

// Waits for a child whose id was released from its Child; its raw wait status, or nothing
// when the wait failed.
std::optional<int> wait_status(pid_t pid);

// The environment of this process as (name, value) pairs, in its order, without the
// variables set by `set_own_variable`: what a program it starts gets.
std::vector<std::pair<std::string, std::string>> own_environment();

// Sets a variable for this process alone: the programs it starts never get it (the
// window's settings of its web engine, which the engine reads from the environment and
// a browser the launcher opens would read too). A variable the environment already
// holds is left as it is and passed on as before. Call before any thread starts.
void set_own_variable(const char* name, const char* value);

// The environment of this process with `changes` applied (a later pair wins; an empty
// optional value removes the variable), as NAME=VALUE entries.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Runs a program to its end with standard error discarded; its standard output when it
// is valid UTF-8, nothing when it cannot start or prints invalid UTF-8.
std::optional<std::string> command_stdout(const SpawnOptions& opts);

// `command_stdout` of a program (on our own PATH) and its arguments, trimmed; "" on failure.
std::string command_line(const std::string& program, const std::vector<std::string>& args);

// Sends TERM (or KILL with force) to the process group `pgid` with kill(2). Ids 0 and 1
// are refused (they would reach our own group or every process). Errors are ignored.
void kill_tree(std::uint32_t pgid, bool force);

// Ends what is left of the process group `pgid` (its processes of this user; as root they
// are signalled one by one, so another user's process in the group is never reached): TERM
// to the group, KILL to what is still there after `grace`, and returns once none runs or a
// second after the KILL. `leader`, an ended child not yet waited for whose id is the
// group's (which keeps that id from passing to another group meanwhile), is not counted.
// With `ours`, the group is signalled only when one of its processes passes it (a
// group recorded earlier, whose id may since have passed to others); asked once, before
// the first signal. Whether a process
// of it was running. Waits: never on the main thread.
bool end_group(std::uint32_t pgid, int leader = -1, const std::function<bool(int pid)>& ours = {},
               std::chrono::milliseconds grace = std::chrono::seconds(1));

// Whether a process other than this one runs under exactly this name, for this user
// (tol::sys::any_process_named has the rules for long names).
bool process_running(const std::string& name);
// Whether a process of any of these names runs, in one look at the system's processes.
bool any_process_running(std::initializer_list<std::string_view> names);

// Replaces this process with the command (exec: the same process id). The program gets
// standard input empty, standard output and error on the command's out_fd and err_fd
// (when given), no other descriptor, every signal at its default action (but those the
// caller ignored, which stay ignored) and none blocked, the command's folder and environment. Returns only when that failed, with the text
// "{program}: {system error}" and the errno value; standard output and error are then as
// they were.
Error replace_process(const SpawnOptions& command);

// Starts a program and does not wait for it (a thread reaps it). Used by the openers;
// errors as spawn's.
Result<void> spawn_detached(const SpawnOptions& opts);

// From now on a write to a pipe whose reader has gone fails (EPIPE) instead of ending the
// process. SIGPIPE is caught by a handler that does nothing rather than ignored: exec
// resets a caught signal to its default, so every program started later, by spawn or by
// a plain exec, still gets SIGPIPE's default action.
void survive_closed_pipes();

// The signals the program's caller ignored (nohup's HUP, an ignored TERM), noted once as
// the program loads, before anything of its own changes them (cli/stop.h
// hold_stop_signals). They stay ignored: the run catches none of them, and spawn and
// replace_process, which give every other signal its default action, leave them ignored
// for every program started and the one the run becomes. Nothing noted: none.
void note_caller_ignored_signals();
bool caller_ignored(int sig);

}  // namespace tol
