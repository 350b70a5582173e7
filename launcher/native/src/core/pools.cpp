#include "core/pools.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/threads.h"

namespace tol {

TaskPool::TaskPool(std::string name, std::size_t threads)
    : shared_(std::make_shared<Shared>()), most_(std::max<std::size_t>(threads, 1)) {
  shared_->name = std::move(name);
}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(shared_->mutex);
    shared_->stopping = true;
    threads.swap(threads_);
  }
  shared_->cv.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void TaskPool::submit(std::function<void()> task, std::function<void(std::string)> fault) {
  {
    std::lock_guard l(shared_->mutex);
    shared_->queue.emplace_back(std::move(task), std::move(fault));
    // One thread more when the tasks waiting outnumber the threads waiting for a task, up
    // to the pool's size: a pool holds the threads its busiest moment needed, none at first.
    if (shared_->queue.size() > shared_->idle && threads_.size() < most_ && !shared_->stopping) {
      try {
        threads_.push_back(start_joined_thread(shared_->name, [s = shared_] { loop(s); }));
      } catch (const std::system_error&) {
        if (threads_.empty()) throw;  // else the task waits for a thread of the pool to be free
      }
    }
  }
  shared_->cv.notify_one();
}

void TaskPool::loop(const std::shared_ptr<Shared>& s) {
  for (;;) {
    std::pair<std::function<void()>, std::function<void(std::string)>> job;
    {
      std::unique_lock l(s->mutex);
      ++s->idle;
      s->cv.wait(l, [&] { return s->stopping || !s->queue.empty(); });
      --s->idle;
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
