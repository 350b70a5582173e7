#include "install/jobs.h"

#include <sys/uio.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/text.h"
#include "platform/job_shell.h"

namespace tol {

namespace {

// The log both readers write to, one line at a time.
struct SharedLog {
  std::mutex mutex;
  UniqueFd file;
};

void write_line(int fd, std::string_view line) {
  char nl = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&nl, 1}};
  int count = 2;
  iovec* at = parts;
  while (count > 0) {
    ssize_t n = ::writev(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed log write is ignored
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
}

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

// valid_utf8 with a fast path for the common case: build output is mostly ASCII.
bool valid_text(std::string_view line) {
  const char* p = line.data();
  std::size_t n = line.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) return valid_utf8(line.substr(i));
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return valid_utf8(line.substr(i));
  return true;
}

void read_lines(UniqueFd fd, std::shared_ptr<const LineCallback> on_line, std::shared_ptr<SharedLog> log,
                std::shared_ptr<DoneChannel> done) {
  LineSplitter split;
  bool forwarding = true;
  auto deliver = [&](std::string_view line) {
    if (!forwarding) return;
    if (!valid_text(line)) {
      forwarding = false;
      return;
    }
    if (log) {
      std::lock_guard l(log->mutex);
      if (log->file) write_line(log->file.get(), line);
    }
    try {
      (*on_line)(line);
    } catch (...) {
      // A callback that fails loses its line; the stream goes on.
    }
  };
  char buf[kReadBuffer];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After an invalid line the rest of the stream is read and dropped.
    if (forwarding) split.feed(std::string_view(buf, static_cast<std::size_t>(n)), deliver);
  }
  if (forwarding) split.finish(deliver);
  fd.reset();
  on_line.reset();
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
  UniqueFd streams[2] = {std::move(child.out), std::move(child.err)};
  auto callback = std::make_shared<const LineCallback>(std::move(on_line));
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
      std::thread(read_lines, std::move(stream), callback, shared_log, done).detach();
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

void stream_child_logged(const App& app, Child child, const std::string& name, Held held,
                         std::optional<UniqueFd> log, std::optional<UniqueFd> lock_file) {
  App own = app;
  auto on_line = [emit = own.emit, event = name + "-line"](std::string_view line) {
    try {
      emit(event, Json(std::string(line)));
    } catch (...) {
      // The page may be gone; the job goes on.
    }
  };
  ChildWait wait = pump_child(std::move(child), std::move(on_line), std::move(log));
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
