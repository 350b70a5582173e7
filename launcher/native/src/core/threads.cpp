#include "core/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "system/processes.h"

namespace tol {

void start_thread(std::string name, std::function<void()> body) {
  std::thread([name = std::move(name), body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      log_line(fmt::format("{}: {}", name, e.what()));
    } catch (...) {
      log_line(name + ": unknown fault");
    }
  }).detach();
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
    for (std::size_t i = 1; i < std::min(threads, count); ++i) helpers.emplace_back(run);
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
      {platform::usable_cpus(), 8, std::max<std::size_t>(items, 1),
       bytes / kBytesPerThread + 1}));
}

}  // namespace tol
