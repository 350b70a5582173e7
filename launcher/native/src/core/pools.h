// The async run time of the commands: a worker pool (a few threads, one per core) and a
// blocking pool (more threads, for tasks that wait on files, children or the network).
// An exception escaping a task is caught and handed to the task's fault handler.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tol {

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t threads);
  ~TaskPool();  // finishes queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task`; if it throws, `fault` gets the text describing the failure.
  void submit(std::function<void()> task, std::function<void(std::string)> fault = {});

 private:
  void loop();
  std::string fmt_fault(const std::string& what) const;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::function<void()>, std::function<void(std::string)>>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct Pools {
  TaskPool worker;
  TaskPool blocking;
  Pools();
};

}  // namespace tol
