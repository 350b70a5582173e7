#include "core/activity.h"

#include "core/process.h"

namespace tol {

Slot slot_of(Work work) {
  switch (work) {
    case Work::Game:
    case Work::GameFiles:
      return Slot::Game;
    case Work::Install:
    case Work::Rebuild:
    case Work::Pull:
    case Work::OnlineMenus:
      return Slot::Job;
    case Work::Setup:
      return Slot::Setup;
    case Work::Update:
      break;
  }
  return Slot::Update;
}

Held::Held(Held&& other) noexcept : activity_(other.activity_), work_(other.work_) { other.activity_ = nullptr; }

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    activity_ = other.activity_;
    work_ = other.work_;
    other.activity_ = nullptr;
  }
  return *this;
}

Held::~Held() { release(); }

void Held::running(std::uint32_t pid) {
  if (activity_) activity_->set_pid(work_, pid);
}

void Held::release() {
  if (!activity_) return;
  activity_->free(work_);
  activity_ = nullptr;
}

Activity::Entry& Activity::entry(Slot slot) { return slots_[static_cast<int>(slot)]; }

bool Activity::applies(const Refusal& rule) {
  if (!rule.slot) return !rule.text.empty();
  const Entry& e = entry(*rule.slot);
  if (*rule.slot == Slot::Game) return e.work == Work::Game;
  return e.work.has_value();
}

Result<Held> Activity::take(Work work, const std::vector<Refusal>& rules) {
  std::unique_lock lock(mutex_);
  Entry& mine = entry(slot_of(work));
  for (;;) {
    for (const Refusal& rule : rules)
      if (applies(rule)) return std::unexpected(Error(rule.kind, rule.text));
    if (!mine.work) break;
    freed_.wait(lock);
  }
  mine.work = work;
  mine.pid.reset();
  return Held(this, work);
}

Result<void> Activity::check(const std::vector<Refusal>& rules) {
  std::lock_guard lock(mutex_);
  for (const Refusal& rule : rules)
    if (applies(rule)) return std::unexpected(Error(rule.kind, rule.text));
  return {};
}

bool Activity::busy(Slot slot) {
  std::lock_guard lock(mutex_);
  return applies(Refusal{slot, {}});
}

std::optional<Work> Activity::holder(Slot slot) {
  std::lock_guard lock(mutex_);
  return entry(slot).work;
}

std::optional<std::uint32_t> Activity::pid(Slot slot) {
  std::lock_guard lock(mutex_);
  return entry(slot).pid;
}

bool Activity::signal(Slot slot, bool force, std::optional<std::uint32_t> only) {
  std::lock_guard lock(mutex_);
  const Entry& e = entry(slot);
  if (!e.pid || (only && *e.pid != *only)) return false;
  kill_tree(*e.pid, force);
  return true;
}

void Activity::set_pid(Work work, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  entry(slot_of(work)).pid = pid;
}

void Activity::free(Work work) {
  {
    std::lock_guard lock(mutex_);
    Entry& e = entry(slot_of(work));
    e.work.reset();
    e.pid.reset();
  }
  freed_.notify_all();
}

}  // namespace tol
