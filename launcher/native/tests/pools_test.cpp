// The task pools: a pool starts its threads as its tasks come, one more only when every
// one started is busy, never more than its size; each task runs once, a pool's end
// finishes what was queued.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "core/pools.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

// How many threads of this process bear `name`.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) ++n;
  }
  return n;
}

// Tasks that say they started and then wait until they are let go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  std::size_t started = 0, finished = 0;
  bool open = false;

  std::function<void()> task() {
    return [this] {
      std::unique_lock l(m);
      ++started;
      cv.notify_all();
      cv.wait(l, [&] { return open; });
      ++finished;
      cv.notify_all();
    };
  }
  // Waits up to 10 s for `count` tasks to have started (or finished): whether they did.
  bool reached(std::size_t count, bool ended = false) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return (ended ? finished : started) >= count; });
  }
  void let_go() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(Pools, ThreadsStartAsTasksComeUpToTheSize) {
  // size: the pool's most; tasks: how many are in it at once.
  struct Case {
    std::size_t size, tasks, threads;
  };
  for (Case c : {Case{4, 0, 0}, Case{4, 1, 1}, Case{4, 3, 3}, Case{4, 4, 4}, Case{4, 9, 4}, Case{1, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << c.size << " threads at most, " << c.tasks << " tasks at once");
    Gate gate;
    {
      TaskPool pool("pools-test", c.size);
      for (std::size_t i = 0; i < c.tasks; ++i) pool.submit(gate.task());
      ASSERT_TRUE(gate.reached(std::min(c.tasks, c.size))) << "the tasks a free thread could take did not start";
      EXPECT_EQ(threads_named("pools-test"), c.threads);
      gate.let_go();
      ASSERT_TRUE(gate.reached(c.tasks, true)) << "the tasks did not all finish";
    }
    EXPECT_EQ(threads_named("pools-test"), 0u) << "the pool's end left threads";
  }
}

TEST(Pools, TheEndFinishesEveryQueuedTask) {
  Gate gate;
  {
    TaskPool pool("pools-test", 2);
    for (int i = 0; i < 7; ++i) pool.submit(gate.task());
    ASSERT_TRUE(gate.reached(2)) << "the first two tasks did not start";
    gate.let_go();
  }
  std::lock_guard l(gate.m);
  EXPECT_EQ(gate.finished, 7u);
}
