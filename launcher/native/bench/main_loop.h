// A benchmark's own main loop: the bridge's posted work and the page's "taken" answers run
// here in order, as on the window's main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace bench {

struct Loop {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;

  void post(std::function<void()> f) {
    {
      std::lock_guard g(m);
      work.push_back(std::move(f));
    }
    cv.notify_one();
  }

  // Runs the next piece of work, waiting at most `wait` for it; false when none came.
  bool run_one(std::chrono::milliseconds wait) {
    std::function<void()> f;
    {
      std::unique_lock l(m);
      if (!cv.wait_for(l, wait, [&] { return !work.empty(); })) return false;
      f = std::move(work.front());
      work.pop_front();
    }
    f();
    return true;
  }
};

}  // namespace bench
