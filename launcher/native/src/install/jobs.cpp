#include "install/jobs.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/text.h"
#include "core/threads.h"
#include "platform/job_shell.h"

namespace tol {

namespace {

// The lines of one read, as the log receives them (invalid UTF-8 replaced) and as the
// callback gets them (views into the same text). Pieces are cut between characters, so
// the text is checked once, whole, and mended only when a piece was not valid.
struct ReadLines {
  struct Line {
    std::size_t at, size;
    bool ends;
  };
  std::string text;
  std::vector<Line> lines;

  void add(std::string_view piece, bool ends) {
    lines.push_back({text.size(), piece.size(), ends});
    text.append(piece);
    if (ends) text += '\n';
  }
  void mend() {
    if (valid_utf8(text)) return;
    std::string fixed;
    for (Line& l : lines) {
      std::size_t at = fixed.size();
      fixed += s(std::string_view(text).substr(l.at, l.size));
      l = {at, fixed.size() - at, l.ends};
      if (l.ends) fixed += '\n';
    }
    text = std::move(fixed);
  }
  void clear() {
    text.clear();
    lines.clear();
  }
};

// One piped stream of the child: its lines so far and what the page was shown of them.
struct StreamLines {
  UniqueFd fd;
  LineSplitter split;
  RedrawView view;
  ReadLines got;
};

// The pump: reads both pipes as they fill, writes each read's lines to the log and hands
// them to the callback; when the child has ended and the pipes are done (or the grace is
// used up) it calls `on_end` with the exit code, then reads on until the pipes end.
struct Pump {
  Child child;
  StreamLines streams[2];
  std::optional<LinesCallback> on_lines;
  UniqueFd log;
  Redraws redraws = Redraws::AsPrinted;
  std::function<void(int code)> on_end;
  std::vector<std::string_view> views;
  WaitRule rule;  // the time and quiet limits and the pipes' grace after the child's exit

  // The child has ended (by the rule's look, or `block`: once it has): what it left
  // running in its group is ended while its id still names the group, then it is reaped.
  // Its code, or nothing while it runs.
  std::optional<int> reap(bool block = false) {
    if (child.pid > 0) {
      if (block) rule.await_end(child);
      else if (!rule.look(child)) return std::nullopt;
      (void)end_group(static_cast<std::uint32_t>(child.pid), child.pid);
    }
    const int code = exit_code(child.wait_status());
    return rule.stalled() ? kJobStalled : rule.timed_out() ? kJobTimedOut : code;
  }

  void deliver(StreamLines& st) {
    ReadLines& got = st.got;
    if (got.lines.empty()) return;
    got.mend();
    if (log) (void)write_all(log.get(), got.text);  // a failed log write is ignored
    const bool latest = redraws != Redraws::AsPrinted;
    views.clear();
    for (const auto& line : got.lines) {
      std::string_view text = std::string_view(got.text).substr(line.at, line.size);
      if (!latest) {
        views.push_back(text);
      } else if (auto shown = st.view.piece(text, line.ends)) {
        views.push_back(*shown);
      }
    }
    if (redraws == Redraws::Latest)
      if (auto shown = st.view.flush()) views.push_back(*shown);
    try {
      if (on_lines) (*on_lines)(views);
    } catch (...) {
      // A callback that fails loses its lines; the stream goes on.
    }
    // A redraw waiting for its line's end outlives the read (after the callback, which may
    // still be reading the last one kept).
    if (redraws == Redraws::Last) st.view.keep();
    got.clear();
  }

  // Reads once from a stream that poll found ready; at its end, closes it.
  void read_once(StreamLines& st, char* buf) {
    auto add = [&](std::string_view piece, bool ends) { st.got.add(piece, ends); };
    ssize_t n = ::read(st.fd.get(), buf, kReadBuffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
      rule.heard();
      st.split.feed(std::string_view(buf, static_cast<std::size_t>(n)), add);
      deliver(st);
      return;
    }
    st.split.finish(add);
    deliver(st);
    st.fd.reset();
  }

  void end(int code) {
    if (!on_end) return;
    auto ending = std::exchange(on_end, nullptr);
    ending(code);
  }

  void run() {
    std::vector<char> buf(kReadBuffer);
    std::optional<int> code;
    auto open = [&] { return streams[0].fd || streams[1].fd; };
    while (open()) {
      pollfd fds[2];
      for (int i = 0; i < 2; ++i) fds[i] = {streams[i].fd ? streams[i].fd.get() : -1, POLLIN, 0};
      // Once the code is given, the lines of a process the child left come as they come.
      int ready = ::poll(fds, 2, code && !on_end ? -1 : rule.poll_ms());
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && ready > 0; ++i)
        if (fds[i].fd >= 0 && fds[i].revents != 0) read_once(streams[i], buf.data());
      if (!code) code = reap();
      else if (on_end && rule.grace_over()) end(*code);  // a process the child left holds a pipe
    }
    for (auto& st : streams) st.fd.reset();
    // Both pipes closed early: the child is waited for, the limit still holding.
    if (!code) code = reap(true);
    on_lines.reset();
    log.reset();
    end(*code);
  }
};

[[noreturn]] void thread_fault() { throw std::runtime_error("failed to spawn thread"); }

// Starts the pump on a thread of its own; `on_end` gets the exit code once on that thread.
void start_pump(Child child, LinesCallback on_lines, std::optional<UniqueFd> log, Redraws redraws,
                std::function<void(int code)> on_end, WaitBounds bounds) {
  auto pump = std::make_shared<Pump>();
  pump->rule = WaitRule(bounds);
  pump->streams[0].fd = std::move(child.out);
  pump->streams[1].fd = std::move(child.err);
  for (auto& st : pump->streams) st.split = LineSplitter(redraws != Redraws::AsPrinted);
  pump->child = std::move(child);
  pump->on_lines = std::move(on_lines);
  if (log) pump->log = std::move(*log);
  pump->redraws = redraws;
  pump->on_end = std::move(on_end);
  try {
    start_thread("job output", [pump] { pump->run(); });
  } catch (const std::system_error&) {
    thread_fault();
  }
}

}  // namespace

int ChildWait::join() {
  if (!code.valid()) return -1;
  try {
    return code.get();
  } catch (...) {
    return -1;
  }
}

ChildWait pump_child(Child child, LineCallback on_line, std::optional<UniqueFd> log, WaitBounds bounds) {
  return pump_child(
      std::move(child),
      [on_line = std::move(on_line)](std::span<const std::string_view> lines) {
        for (std::string_view line : lines) {
          try {
            on_line(line);
          } catch (...) {
            // A callback that fails loses its line; the stream goes on.
          }
        }
      },
      std::move(log), Redraws::AsPrinted, bounds);
}

ChildWait pump_child(Child child, LinesCallback on_lines, std::optional<UniqueFd> log, Redraws redraws,
                     WaitBounds bounds) {
  auto promise = std::make_shared<std::promise<int>>();
  ChildWait wait;
  wait.code = promise->get_future();
  start_pump(std::move(child), std::move(on_lines), std::move(log), redraws,
             [promise](int code) { promise->set_value(code); }, bounds);
  return wait;
}

bool progress_line(std::string_view line) {
  // Colour codes: the escape character, "[", digits and semicolons, one letter.
  std::size_t i = 0;
  while (i + 1 < line.size() && line[i] == '\x1b' && line[i + 1] == '[') {
    std::size_t j = i + 2;
    while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
    if (j == line.size() || !is_ascii_letter(line[j])) break;
    i = j + 1;
  }
  line.remove_prefix(i);
  if (line.starts_with("ERROR:")) return true;
  if (!line.starts_with("==>")) return false;
  line.remove_prefix(3);
  std::size_t blanks = 0;
  while (blanks < line.size() && is_ascii_space(line[blanks])) ++blanks;
  return blanks > 0 && blanks < line.size() && line[blanks] >= 'a' && line[blanks] <= 'z';
}

void stream_child_logged(const App& app, Child child, const std::string& name, Held held,
                         std::optional<UniqueFd> log, JobHold lock_file, WaitBounds bounds, UserGameHold build,
                         UniqueFd turn, Redraws redraws) {
  App own = app;
  auto on_lines = [emit_lines = own.emit_lines, event = name + "-line",
                   out = std::vector<PageLine>()](std::span<const std::string_view> lines) mutable {
    out.clear();
    for (std::string_view line : lines) out.push_back({line, progress_line(line)});
    try {
      emit_lines(event, out);
    } catch (...) {
      // The page may be gone; the job goes on.
    }
  };
  // What the end gives back: the checkout's turn, the job's lock file and the user's start.lock,
  // then the slot.
  struct Ending {
    UniqueFd turn;
    JobHold lock_file;
    UserGameHold build;
    Held held;
  };
  auto ending =
      std::make_shared<Ending>(Ending{std::move(turn), std::move(lock_file), std::move(build), std::move(held)});
  start_pump(std::move(child), std::move(on_lines), std::move(log), redraws,
             [own = std::move(own), ending, event = name + "-exit"](int code) {
               // The job's group has been ended: from here its lock file is free (install.lock
               // for other launchers) and its record empty.
               ending->turn.reset();
               ending->lock_file.reset();
               ending->build = UserGameHold();
               ending->held.release();
               try {
                 own.emit(event, Json(code));
               } catch (...) {
               }
             },
             bounds);
}

namespace {
JobLaunch shell_job(const std::string& shell, std::vector<std::string> argv) {
  JobLaunch job;
  job.command.program = argv.front();
  job.command.args.assign(argv.begin() + 1, argv.end());
  job.command.out = Stream::Pipe;
  job.command.err = Stream::Pipe;
  job.command.own_group = true;
  job.program_name = std::filesystem::path(shell).filename().string();
  return job;
}
}  // namespace

JobLaunch script_job(const std::string& script) {
  const std::string shell = platform::job_shell();
  return shell_job(shell, platform::job_argv(shell, script));
}

JobLaunch shell_file_job(const std::filesystem::path& file) {
  const std::string shell = platform::job_shell();
  return shell_job(shell, {shell, file.string()});
}

SpawnOptions job_command(const JobLaunch& job) {
  SpawnOptions command = job.command;
  command.own_group = true;
  if (job.lock_file) {
    const std::string_view mark = job.lock_file->mark();
    const std::string_view name = mark.substr(0, mark.find('=') + 1);
    if (!command.env) command.env = environment_with({});
    std::erase_if(*command.env, [&](const std::string& kv) { return kv.starts_with(name); });
    command.env->emplace_back(mark);
  }
  return command;
}

Result<Child> spawn_job(const JobLaunch& job) {
  auto child = spawn(job_command(job));
  if (!child) return err("{}: {}", job.program_name, sys_error(child.error().code()));
  const auto pgid = static_cast<std::uint32_t>(child->pid);
  if (job.lock_file) job.lock_file->record(pgid);
  // A build counts while its job runs, its launcher killed or not (core/activity.h).
  const std::string_view mark = job.lock_file ? std::string_view(job.lock_file->mark()) : std::string_view();
  if (job.build) job.build.record_job(pgid, mark);
  else if (job.run_build) job.run_build->record_job(pgid, mark);
  return child;
}

Result<void> start_job(const App& app, const std::string& name, Held held,
                       const std::function<Result<JobLaunch>()>& prepare) {
  return launch_job(app, name, std::move(held), TRY(prepare()));
}

Result<MainStep> job_step(const App& app, std::string name, Result<ReadyJob> ready) {
  if (!ready) return std::unexpected(std::move(ready.error()));
  return MainStep([app, name = std::move(name), ready = std::move(*ready)]() mutable -> Answer {
    TRY(launch_job(app, name, std::move(ready.held), std::move(ready.job)));
    return Json(nullptr);
  });
}

Result<void> launch_job(const App& app, const std::string& name, Held held, JobLaunch job) {
  Child child = TRY(spawn_job(job));
  held.running(static_cast<std::uint32_t>(child.pid));
  if (job.lock_file)
    for (std::uint32_t group : job.lock_file->ended()) app.emit(name + "-line", Json{{"leftEnded", group}});
  app.emit(name + "-line", Json(job.first_line));
  stream_child_logged(app, std::move(child), name, std::move(held), std::move(job.log), std::move(job.lock_file),
                      job.bounds, std::move(job.build), std::move(job.turn), job.redraws);
  return {};
}

}  // namespace tol
