#include "install/jobs.h"

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/text.h"
#include "platform/job_shell.h"

namespace tol {

namespace {

// The log both readers write to, one line at a time.
struct SharedLog {
  std::mutex mutex;
  UniqueFd file;
};

// Each reader sends one message when it finishes; the waiter receives them, each within
// the grace, and stops at the first that does not come.
struct DoneChannel {
  std::mutex mutex;
  std::condition_variable cv;
  int messages = 0;
  int senders = 0;

  void add_sender() {
    std::lock_guard l(mutex);
    ++senders;
  }
  void send() {  // and let go of the sending end
    std::lock_guard l(mutex);
    ++messages;
    --senders;
    cv.notify_all();
  }
  bool receive(std::chrono::steady_clock::duration limit) {
    std::unique_lock l(mutex);
    cv.wait_for(l, limit, [&] { return messages > 0 || senders == 0; });
    if (messages == 0) return false;
    --messages;
    return true;
  }
};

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

void read_lines(UniqueFd fd, std::shared_ptr<const LinesCallback> on_lines, std::shared_ptr<SharedLog> log,
                std::shared_ptr<DoneChannel> done, Redraws redraws) {
  const bool latest = redraws == Redraws::Latest;
  LineSplitter split(latest);
  RedrawView view;
  ReadLines got;
  std::vector<std::string_view> views;
  auto add = [&](std::string_view piece, bool ends) { got.add(piece, ends); };
  auto deliver = [&] {
    if (got.lines.empty()) return;
    got.mend();
    if (log) {
      std::lock_guard l(log->mutex);
      if (log->file) (void)write_all(log->file.get(), got.text);  // a failed log write is ignored
    }
    views.clear();
    for (const auto& line : got.lines) {
      std::string_view text = std::string_view(got.text).substr(line.at, line.size);
      if (!latest) {
        views.push_back(text);
      } else if (auto shown = view.piece(text, line.ends)) {
        views.push_back(*shown);
      }
    }
    if (latest)
      if (auto shown = view.flush()) views.push_back(*shown);
    try {
      (*on_lines)(views);
    } catch (...) {
      // A callback that fails loses its lines; the stream goes on.
    }
    got.clear();
  };
  char buf[kReadBuffer];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    split.feed(std::string_view(buf, static_cast<std::size_t>(n)), add);
    deliver();
  }
  split.finish(add);
  deliver();
  fd.reset();
  on_lines.reset();
  log.reset();
  done->send();
}

[[noreturn]] void thread_fault() { throw std::runtime_error("failed to spawn thread"); }

}  // namespace

ChildWait::~ChildWait() {
  if (thread.joinable()) thread.join();
}

int ChildWait::join() {
  if (thread.joinable()) thread.join();
  if (!code.valid()) return -1;
  try {
    return code.get();
  } catch (...) {
    return -1;
  }
}

ChildWait pump_child(Child child, LineCallback on_line, std::optional<UniqueFd> log) {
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
      std::move(log));
}

ChildWait pump_child(Child child, LinesCallback on_lines, std::optional<UniqueFd> log, Redraws redraws) {
  UniqueFd streams[2] = {std::move(child.out), std::move(child.err)};
  auto callback = std::make_shared<const LinesCallback>(std::move(on_lines));
  std::shared_ptr<SharedLog> shared_log;
  if (log) {
    shared_log = std::make_shared<SharedLog>();
    shared_log->file = std::move(*log);
  }
  auto done = std::make_shared<DoneChannel>();
  int readers = 0;
  try {
    for (auto& stream : streams) {
      if (!stream) continue;
      done->add_sender();
      std::thread(read_lines, std::move(stream), callback, shared_log, done, redraws).detach();
      ++readers;
    }
  } catch (const std::system_error&) {
    thread_fault();
  }
  callback.reset();
  shared_log.reset();

  std::packaged_task<int()> waiter([pid = child.pid, done, readers] {
    int code = wait_exit(pid);
    for (int i = 0; i < readers; ++i)
      if (!done->receive(kReaderGrace)) break;
    return code;
  });
  ChildWait wait;
  wait.code = waiter.get_future();
  try {
    wait.thread = std::thread(std::move(waiter));
  } catch (const std::system_error&) {
    thread_fault();
  }
  return wait;
}

bool progress_line(std::string_view line) {
  // Colour codes: the escape character, "[", digits and semicolons, one letter.
  std::size_t i = 0;
  while (i + 1 < line.size() && line[i] == '\x1b' && line[i + 1] == '[') {
    std::size_t j = i + 2;
    while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
    if (j == line.size() || !std::isalpha(static_cast<unsigned char>(line[j]))) break;
    i = j + 1;
  }
  line.remove_prefix(i);
  if (line.starts_with("ERROR:")) return true;
  if (!line.starts_with("==>")) return false;
  line.remove_prefix(3);
  std::size_t blanks = 0;
  while (blanks < line.size() && std::isspace(static_cast<unsigned char>(line[blanks]))) ++blanks;
  return blanks > 0 && blanks < line.size() && line[blanks] >= 'a' && line[blanks] <= 'z';
}

void stream_child_logged(const App& app, Child child, const std::string& name, Held held,
                         std::optional<UniqueFd> log, std::optional<UniqueFd> lock_file) {
  App own = app;
  auto on_lines = [emit_lines = own.emit_lines, event = name + "-line"](std::span<const std::string_view> lines) {
    thread_local std::vector<PageLine> out;  // each reader its own
    out.clear();
    for (std::string_view line : lines) out.push_back({line, progress_line(line)});
    try {
      emit_lines(event, out);
    } catch (...) {
      // The page may be gone; the job goes on.
    }
  };
  ChildWait wait = pump_child(std::move(child), std::move(on_lines), std::move(log), Redraws::Latest);
  auto end = [own = std::move(own), wait = std::move(wait), lock_file = std::move(lock_file), held = std::move(held),
              event = name + "-exit"]() mutable {
    int code = wait.join();
    lock_file.reset();  // install.lock is free for other processes from here
    held.release();
    try {
      own.emit(event, Json(code));
    } catch (...) {
    }
  };
  try {
    std::thread(std::move(end)).detach();
  } catch (const std::system_error&) {
    thread_fault();
  }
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

Result<void> start_job(const App& app, const std::string& name, Held held,
                       const std::function<Result<JobLaunch>()>& prepare) {
  return launch_job(app, name, std::move(held), TRY(prepare()));
}

Result<void> launch_job(const App& app, const std::string& name, Held held, JobLaunch job) {
  job.command.own_group = true;
  auto child = spawn(job.command);
  if (!child) return err("{}: {}", job.program_name, sys_error(child.error().code()));
  held.running(static_cast<std::uint32_t>(child->pid));
  app.emit(name + "-line", Json(job.first_line));
  stream_child_logged(app, std::move(*child), name, std::move(held), std::move(job.log), std::move(job.lock_file));
  return {};
}

}  // namespace tol
