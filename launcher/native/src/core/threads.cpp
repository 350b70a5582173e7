#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "system/processes.h"

namespace tol {

namespace {

// The detached threads running now and the stop request; never destroyed, since a thread
// may still leave after the exit handlers have run.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::string> names;
  bool stopping = false;
};

Running& running() {
  static Running& r = *new Running;
  return r;
}

// The body of every thread: named, every fault caught and logged. The body (and what it
// captured) is gone before this returns.
void run_named(const std::string& name, std::function<void()>& body) {
  sys::name_this_thread(name);
  try {
    body();
  } catch (const std::exception& e) {
    log_line(fmt::format("{}: {}", name, e.what()));
  } catch (...) {
    log_line(name + ": unknown fault");
  }
  try {
    body = nullptr;
  } catch (...) {
    log_line(name + ": fault while ending");
  }
}

}  // namespace

void start_thread(std::string name, std::function<void()> body) {
  Running& r = running();
  std::list<std::string>::iterator entry;
  {
    std::lock_guard hold(r.mutex);
    entry = r.names.insert(r.names.end(), name);
  }
  try {
    std::thread([entry, name = std::move(name), body = std::move(body)]() mutable {
      run_named(name, body);
      Running& r = running();
      std::lock_guard hold(r.mutex);
      r.names.erase(entry);
      r.changed.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard hold(r.mutex);
    r.names.erase(entry);
    throw;
  }
}

std::thread start_joined_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable { run_named(name, body); });
}

bool pause_thread(std::chrono::milliseconds period) {
  Running& r = running();
  std::unique_lock hold(r.mutex);
  return !r.changed.wait_for(hold, period, [&] { return r.stopping; });
}

std::vector<std::string> stop_threads(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock hold(r.mutex);
  r.stopping = true;
  r.changed.notify_all();
  r.changed.wait_for(hold, limit, [&] { return r.names.empty(); });
  r.stopping = false;
  return {r.names.begin(), r.names.end()};
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      next = count;
      std::lock_guard hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t i = 1; i < std::min(threads, count); ++i) helpers.push_back(start_joined_thread("parallel", run));
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do it all.
  }
  run();
  for (auto& h : helpers) h.join();
  if (failed) std::rethrow_exception(failed);
}

std::size_t threads_for(std::uint64_t bytes, std::size_t items) {
  constexpr std::uint64_t kBytesPerThread = 1 << 20;
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      {sys::usable_cpus(), 8, std::max<std::size_t>(items, 1),
       bytes / kBytesPerThread + 1}));
}

}  // namespace tol
