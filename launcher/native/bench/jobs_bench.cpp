// Lines per second through the job runner: a child prints short lines as fast as it can;
// its output goes through stream_child_logged to a counting event sink, and, in the same
// run, through `cat` to /dev/null. Prints both rates and the peak memory after each size.
// Usage: jobs_bench LINES...   (each size is run three times; the best time counts)
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "install/jobs.h"

using namespace tol;
using Clock = std::chrono::steady_clock;

namespace {

const char* kLine = "[123/4567] Building CXX object src/x.cpp.o";

std::string producer(std::size_t lines) {
  return fmt::format("yes '{}' | head -n {}", kLine, lines);
}

// The event sink: counts lines and bytes, and wakes the bench at the exit event.
struct Sink {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t lines = 0, bytes = 0;
  bool ended = false;
};

double through_runner(std::size_t n) {
  auto sink = std::make_shared<Sink>();
  App app;
  app.state = std::make_shared<AppState>();
  app.emit = [sink](const std::string&, const Json&) {
    std::lock_guard l(sink->mutex);
    sink->ended = true;
    sink->cv.notify_all();
  };
  app.emit_lines = [sink](const std::string&, std::span<const PageLine> lines) {
    std::lock_guard l(sink->mutex);
    for (const auto& line : lines) {
      ++sink->lines;
      sink->bytes += line.text.size();
    }
  };
  auto start = Clock::now();
  auto child = spawn({.program = "/bin/sh", .args = {"-c", producer(n)}, .out = Stream::Pipe, .err = Stream::Pipe,
                      .own_group = true});
  if (!child) throw std::runtime_error(child.error().text());
  auto job = app.state->activity.take(tol::Work::Rebuild, {});
  job->running(static_cast<std::uint32_t>(child->pid));
  stream_child_logged(app, std::move(*child), "rebuild", std::move(*job), std::nullopt, nullptr);
  std::unique_lock l(sink->mutex);
  sink->cv.wait(l, [&] { return sink->ended; });
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink->lines != n) throw std::runtime_error(fmt::format("{} lines arrived of {}", sink->lines, n));
  return secs;
}

double through_cat(std::size_t n) {
  auto start = Clock::now();
  auto child = spawn({.program = "/bin/sh", .args = {"-c", producer(n) + " | cat > /dev/null"}});
  if (!child) throw std::runtime_error(child.error().text());
  child->wait_exit();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::size_t n = std::stoull(argv[i]);
    double runner = 1e9, cat = 1e9;
    for (int round = 0; round < 3; ++round) {
      cat = std::min(cat, through_cat(n));
      runner = std::min(runner, through_runner(n));
    }
    std::printf("%zu lines: runner %.0f lines/s, cat %.0f lines/s, runner/cat %.2f, peak memory %ld KiB\n", n,
                n / runner, n / cat, cat / runner, peak_kib());
  }
}
