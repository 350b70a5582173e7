#include "core/pools.h"

#include <algorithm>
#include <exception>

namespace tol {

TaskPool::TaskPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task, std::function<void(std::string)> fault) {
  {
    std::lock_guard l(mutex_);
    queue_.emplace_back(std::move(task), std::move(fault));
  }
  cv_.notify_one();
}

void TaskPool::loop() {
  for (;;) {
    std::pair<std::function<void()>, std::function<void(std::string)>> job;
    {
      std::unique_lock l(mutex_);
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string fault;
    try {
      job.first();
    } catch (const std::exception& e) {
      fault = fmt_fault(e.what());
    } catch (...) {
      fault = fmt_fault("unknown exception");
    }
    if (!fault.empty() && job.second) job.second(fault);
  }
}

std::string TaskPool::fmt_fault(const std::string& what) const { return "task " + name_ + " panicked: " + what; }

Pools::Pools()
    : worker("worker", std::max(2u, std::thread::hardware_concurrency())),
      blocking("blocking", std::max(8u, 2 * std::thread::hardware_concurrency())) {}

}  // namespace tol
