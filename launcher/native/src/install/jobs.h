// Jobs: long child processes (install, rebuild, sources pull, build-tool setup, online
// menus) whose output reaches the player line by line while they run. pump_child drains
// a started child on one thread that reads both pipes and waits for the child, and
// yields its exit code; a job ends with its first process: what that left running in its
// process group is ended then (a process that left the group is not). stream_child_logged is the window's runner on top of it: each
// line becomes a "{name}-line" event, and at the end that same thread drops the
// launcher's hold on the job's lock file (install/lock.h), frees the job's slot (the only lock it takes) and then sends
// "{name}-exit". start_job (or its second half,
// launch_job, after a preparation on a pool) is the one starter every job goes through
// (main thread). How long the pump waits is core's one rule (WaitRule, core/process.h):
// a child still running at its limit is ended with its group and its code is kJobTimedOut;
// one silent past its quiet limit is ended the same way and its code is kJobStalled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/commands.h"
#include "core/fd.h"
#include "core/process.h"
#include "core/state.h"
#include "install/lock.h"

namespace tol {

// Output is read through a buffer of this size per stream: a full pipe's worth, so a
// chatty job costs one read (and one hand-over to the page) per pipe buffer.
inline constexpr std::size_t kReadBuffer = 64 * 1024;
// The longest line delivered whole; a longer one arrives in pieces of at most this size.
inline constexpr std::size_t kMaxLine = 64 * 1024;

// Splits a byte stream into lines. A line ends at a line feed, which is removed together
// with one carriage return directly before it; a carriage return anywhere else stays in
// the line. A line longer than kMaxLine bytes is delivered in pieces of at most kMaxLine
// bytes, each cut before the start of a UTF-8 character when one lies within the last
// three bytes, so a line that never ends (progress redrawn with carriage returns) holds
// at most kMaxLine + one read in memory. `emit(piece, ends)` gets each line or piece and
// whether it ends its line (false for the pieces before a long line's last), so a log
// can keep the stream's lines as they were. finish() delivers a last line without a line
// feed, as one that ends.
// Cutting at redraws (for the page's view), a carriage return not directly before a line
// feed also ends a piece, which keeps it (its last byte, ends false): each redraw of a
// progress bar is one small piece and the pieces still join into the stream as it was.
class LineSplitter {
 public:
  LineSplitter() = default;
  explicit LineSplitter(bool cut_at_redraws) : redraws_(cut_at_redraws) {}

  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    // The line held from the last read is completed with the bytes up to the first line
    // feed; the lines after it are split where they lie, and only what is left is kept.
    if (!pending_.empty()) {
      const auto nl = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
      const std::size_t head = nl ? static_cast<std::size_t>(nl - bytes.data()) + 1 : bytes.size();
      pending_.append(bytes.substr(0, head));
      pending_.erase(0, split(pending_, emit));  // all of it when it ends with the line feed
      if (!nl) return;
      bytes.remove_prefix(head);
    }
    pending_.assign(bytes.substr(split(bytes, emit)));
  }

  template <class Emit>
  void finish(Emit&& emit) {
    if (pending_.size() > kMaxLine) {
      std::size_t piece = cut(pending_.data());
      emit(std::string_view(pending_.data(), piece), false);
      pending_.erase(0, piece);
    }
    if (redraws_ && pending_.ends_with('\r')) {  // a last redraw, then its line ends
      emit(std::string_view(pending_), false);
      pending_.clear();
      emit(std::string_view(), true);
      return;
    }
    if (!pending_.empty()) emit(std::string_view(pending_), true);
    pending_.clear();
  }

 private:
  // Hands out the lines and pieces `bytes` holds; how many bytes they took.
  template <class Emit>
  std::size_t split(std::string_view bytes, Emit& emit) const {
    auto find = [&](char c, std::size_t from) {
      auto p = static_cast<const char*>(std::memchr(bytes.data() + from, c, bytes.size() - from));
      return p ? static_cast<std::size_t>(p - bytes.data()) : bytes.size();
    };
    std::size_t start = 0;
    // The first line feed and carriage return at or after `start` (bytes.size() when
    // none), each searched again only once passed: the bytes are scanned once however
    // many redraws a line holds, and lines without a carriage return cost nothing more.
    std::size_t nl = find('\n', 0), cr = redraws_ ? find('\r', 0) : bytes.size();
    for (;;) {
      if (nl < start) nl = find('\n', start);
      if (cr < start) cr = find('\r', start);
      const char* base = bytes.data() + start;
      const std::size_t avail = bytes.size() - start;
      const std::size_t end = nl - start;  // this line's length, or all that is left
      // Before this line's feed, not the one directly before it, nor the last byte read
      // (its line feed may follow), within the longest piece: a redraw ends here.
      if (cr < bytes.size() && cr - start + 1 < end && cr - start < kMaxLine) {
        emit(std::string_view(base, cr - start + 1), false);
        start = cr + 1;
        continue;
      }
      if (nl < bytes.size()) {
        std::size_t content = end > 0 && base[end - 1] == '\r' ? end - 1 : end;
        if (content <= kMaxLine) {
          emit(std::string_view(base, content), true);
          start = nl + 1;
          continue;
        }
      } else if (avail <= kMaxLine + 1) {
        return start;  // a carriage return may still be followed by its line feed
      }
      std::size_t piece = cut(base);
      emit(std::string_view(base, piece), false);
      start += piece;
    }
  }

  // Where to cut a piece off `base`, which holds more than kMaxLine bytes.
  static std::size_t cut(const char* base) {
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(base[i]) & 0xC0) == 0x80; };
    std::size_t at = kMaxLine;
    while (at > kMaxLine - 3 && continuation(at)) --at;
    return continuation(at) ? kMaxLine : at;
  }
  std::string pending_;
  bool redraws_ = false;
};

// What the page shows of a job's lines, fed the pieces of a LineSplitter that cuts at
// redraws, in order: a line redrawn with carriage returns (a progress bar) shows as a
// terminal would, by its latest redraw, not by every one; other lines and pieces pass as
// they are. The texts given stay valid until flush() or keep(), one of which ends each read.
class RedrawView {
 public:
  // What the page gets now for this piece, if anything: a redraw is held (the latest
  // one of a read goes out at flush); a line ending right after its redraws shows the
  // last one unless it is already shown; a piece that repeats the shown redraw is left out.
  std::optional<std::string_view> piece(std::string_view text, bool ends) {
    if (!ends && text.ends_with('\r')) {
      text.remove_suffix(1);
      if (!text.empty()) held_ = text;
      redrawn_ = true;
      return std::nullopt;
    }
    std::optional<std::string_view> out = text;
    if (redrawn_ && text.empty() && ends) out = held_;
    if (redrawn_ && out && *out == shown_) out.reset();
    held_.reset();
    if (ends) {
      redrawn_ = false;
      shown_.clear();
    } else if (out) {
      shown_.assign(*out);
    }
    return out;
  }
  // The end of a read: the latest redraw held, when it differs from the one shown.
  std::optional<std::string_view> flush() {
    std::optional<std::string_view> out = std::exchange(held_, std::nullopt);
    if (out && *out == shown_) return std::nullopt;
    if (out) shown_.assign(*out);
    return out;
  }
  // The end of a read whose latest redraw is shown only when its line ends: it is kept.
  void keep() {
    if (held_ && held_->data() != kept_.data()) {
      kept_.assign(*held_);
      held_ = kept_;
    }
  }

 private:
  std::optional<std::string_view> held_;
  std::string kept_;      // the latest redraw held past its read
  std::string shown_;     // the last redraw the page got of the current line
  bool redrawn_ = false;  // the current line had a redraw
};

// Called with each line (without its line end), on the pump's thread. It is not told
// which stream a line came from.
using LineCallback = std::function<void(std::string_view line)>;
// The same, called once with all the lines of one read (views valid during the call).
using LinesCallback = std::function<void(std::span<const std::string_view> lines)>;

// The end of a pumped child. join() blocks until the child has exited and its pipes are
// done or have used up their grace, and gives the exit code: the exit status, or -1 when
// a signal ended the child, waiting for it failed or the pump itself failed.
struct ChildWait {
  int join();

  std::future<int> code;
};

// Drains a started child on one thread of its own, which reads both piped streams
// (`child.out`, `child.err`; an empty one is not piped) as they fill and waits for the
// child; returns once it runs. Invalid UTF-8 in a line becomes U+FFFD and the stream goes
// on. The lines of each read are written to `log` at once ("{line}\n"; the pieces of an
// overlong line without line feeds between them, so the log holds each stream as it was;
// a failed write is ignored) and then handed to `on_line` one by one. Ownership of the
// child, its pipes and the log passes to the thread. Once the child has exited, what is
// left of the group it leads is ended (core/process.h end_group) before it is reaped;
// then a pipe still open (a process outside the group holds it) gets kExitGrace before
// the code is given;
// its lines still come after that, until it ends. With a time limit, a child (which leads
// its own process group) still running after it is ended with its group and the code is
// kJobTimedOut; with a quiet limit, one that wrote nothing for that long is ended with its
// group and the code is kJobStalled. Throws "failed to spawn thread" when the thread cannot
// start.
ChildWait pump_child(Child child, LineCallback on_line, std::optional<UniqueFd> log, WaitBounds bounds = {});
// How a pump hands over lines redrawn with carriage returns: every byte as printed (the
// command line passes them on), only the latest redraw of each read (RedrawView: the
// page's view), or only the last state of each line, once it ends (git's progress: a
// line for each of its phases, not one for each second of a transfer). The log still
// gets every byte.
enum class Redraws { AsPrinted, Latest, Last };
ChildWait pump_child(Child child, LinesCallback on_lines, std::optional<UniqueFd> log,
                     Redraws redraws = Redraws::AsPrinted, WaitBounds bounds = {});

// The code of a job its pump ended at its time limit.
inline constexpr int kJobTimedOut = 124;
// The code of a job its pump ended when it wrote nothing for its quiet limit (a git pull
// whose transfer stalled).
inline constexpr int kJobStalled = 125;

// Whether the page's view of a job reads this line: a step marker ("==> " and a word) or
// an error ("ERROR:"), colour codes before it aside. Such lines are the last to give way
// when the page is behind.
bool progress_line(std::string_view line);

// The window's job runner; returns at once. Lines go out as "{name}-line" (text) through
// App::emit_lines, the page told how many it missed when it fell behind. When the child
// has ended, the pump drops `lock_file` (the launcher's hold on the job's lock file), frees the slot `held`
// holds, then sends "{name}-exit" with the exit code (integer), so the page never sees
// the exit while the slot is taken. Failures to send are ignored. Jobs reach it
// through start_job. `bounds` as for pump_child; redraws reach the page as `redraws` says
// (Latest or Last).
void stream_child_logged(const App& app, Child child, const std::string& name, Held held,
                         std::optional<UniqueFd> log, JobHold lock_file, WaitBounds bounds = {},
                         UserGameHold build = {}, UniqueFd turn = {}, Redraws redraws = Redraws::Latest);

// A job ready to start: what runs, what names it when it cannot start, what the player
// sees first, and what goes with it.
struct JobLaunch {
  SpawnOptions command;               // outputs piped; start_job puts it in its own group
  std::string program_name;           // "zsh", "bash", "git": named by a start failure
  std::string first_line;             // "$ ...", sent before any output line
  std::optional<UniqueFd> log;        // receives every line (install.log)
  JobHold lock_file;                  // the job's lock file (install/lock.h), held while it runs
  UserGameHold build;                 // a build's hold (core/activity.h hold_build), held while it runs
  const UserGameHold* run_build = nullptr;  // or the build hold the run keeps (the command-line setup's)
  WaitBounds bounds;                  // its time and quiet limits (pump_child)
  Redraws redraws = Redraws::Latest;  // how the page gets its redrawn lines
  UniqueFd turn;                      // a checkout's turn (core/git.h git_turn), held while it runs
};

// A job script run by the job shell (platform/job_shell.h): /usr/bin/nice -n 10 <shell> -c
// <script>, standard input empty, both outputs piped, its own process group, named by
// the shell. The caller adds the working folder, the environment and the first line.
JobLaunch script_job(const std::string& script);
// The job shell running a script file: <shell> <file>, otherwise as script_job.
JobLaunch shell_file_job(const std::filesystem::path& file);

// The command as a job runs it: leading its own process group and, under a job lock,
// carrying the hold's mark in its environment (install/lock.h).
SpawnOptions job_command(const JobLaunch& job);
// Starts job_command(job); a failure is "{program_name}: {system error}". Under a job
// lock, the lock records the job's group from here; under a build's hold, the build's
// lock too.
Result<Child> spawn_job(const JobLaunch& job);

// The one job starter, given the slot its command took (Activity::take, with the
// command's refusals): `prepare` the job while the slot is held (its checks' error is the
// answer and frees the slot); start the command in a process group of its own (a failure
// answers "{program_name}: {system error}", frees the slot and closes the log and lock
// file; spawn_job); store the child's id in the slot; when taking the job's lock ended
// killed launchers' jobs, say so first on "{name}-line" as {"leftEnded": group} for each; send the
// first line on "{name}-line" ("rebuild" or "setup"); hand the child and the slot to
// stream_child_logged. Main thread.
Result<void> start_job(const App& app, const std::string& name, Held held,
                       const std::function<Result<JobLaunch>()>& prepare);
// A job prepared on a pool (its preparation copies, digests or mounts): the slot its
// command took and the job, for launch_job on the main thread.
struct ReadyJob {
  Held held;
  JobLaunch job;
};
// start_job after its `prepare`.
Result<void> launch_job(const App& app, const std::string& name, Held held, JobLaunch job);
// The last step of a staged command whose turn prepared a job: launch_job, answering null.
Result<MainStep> job_step(const App& app, std::string name, Result<ReadyJob> ready);

}  // namespace tol
