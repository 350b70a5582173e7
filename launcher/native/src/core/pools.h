// The async run time of the commands: a worker pool (one thread per core) and a blocking
// pool (more threads, for tasks that wait on files, children or the network), their threads
// started by start_joined_thread (core/threads.h) under the pool's name as the tasks come
// (one more when every one started is busy, up to the pool's size) and kept. An
// exception escaping a task is caught and handed to the task's fault handler. A pool may
// be destroyed from one of its own tasks (a task held the last handle): that thread is
// let go instead of joined, and finishes on state it shares with the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tol {

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t threads);  // at most `threads` threads
  ~TaskPool();  // finishes queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task`; if it throws, `fault` gets the text describing the failure.
  void submit(std::function<void()> task, std::function<void(std::string)> fault = {});

 private:
  struct Shared {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<std::function<void()>, std::function<void(std::string)>>> queue;
    std::size_t idle = 0;  // the threads waiting for a task
    bool stopping = false;
  };
  static void loop(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
  std::size_t most_;
  std::vector<std::thread> threads_;  // under shared_->mutex
};

struct Pools {
  TaskPool worker;
  TaskPool blocking;
  Pools();
};

}  // namespace tol
