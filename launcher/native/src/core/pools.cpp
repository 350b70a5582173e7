#include "core/pools.h"

#include <algorithm>
#include <exception>

#include "core/threads.h"

namespace tol {

TaskPool::TaskPool(std::string name, std::size_t threads) : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  for (std::size_t i = 0; i < threads; ++i) threads_.push_back(start_joined_thread(shared_->name, [s = shared_] { loop(s); }));
}

TaskPool::~TaskPool() {
  {
    std::lock_guard l(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void TaskPool::submit(std::function<void()> task, std::function<void(std::string)> fault) {
  {
    std::lock_guard l(shared_->mutex);
    shared_->queue.emplace_back(std::move(task), std::move(fault));
  }
  shared_->cv.notify_one();
}

void TaskPool::loop(const std::shared_ptr<Shared>& s) {
  for (;;) {
    std::pair<std::function<void()>, std::function<void(std::string)>> job;
    {
      std::unique_lock l(s->mutex);
      s->cv.wait(l, [&] { return s->stopping || !s->queue.empty(); });
      if (s->queue.empty()) return;
      job = std::move(s->queue.front());
      s->queue.pop_front();
    }
    std::string fault;
    try {
      job.first();
    } catch (const std::exception& e) {
      fault = "task " + s->name + " panicked: " + e.what();
    } catch (...) {
      fault = "task " + s->name + " panicked";
    }
    if (!fault.empty() && job.second) job.second(fault);
    // The task (and whatever handles it holds) goes here, on this thread; it may end the pool.
    job = {};
  }
}

Pools::Pools()
    : worker("worker", std::max(2u, std::thread::hardware_concurrency())),
      blocking("blocking", std::max(8u, 2 * std::thread::hardware_concurrency())) {}

}  // namespace tol
