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

Activity::Verdict Activity::verdict(const Refusal& rule) {
  if (!rule.slot) return rule.text.empty() ? Verdict::Clear : Verdict::Refuses;
  const Entry& e = entry(*rule.slot);
  if (*rule.slot != Slot::Game) return e.work ? Verdict::Refuses : Verdict::Clear;
  if (e.work != Work::Game) return Verdict::Clear;
  return e.pid ? Verdict::Refuses : Verdict::Undecided;
}

Result<Held> Activity::take_locked(std::unique_lock<std::mutex>& lock, Work work, const std::vector<Refusal>& rules,
                                   bool in_turn) {
  Entry& mine = entry(slot_of(work));
  // The rules in their order; the first one not yet decided is waited for (in turn) before
  // any later one is looked at.
  auto answer = [&]() -> std::optional<Result<Held>> {
    for (const Refusal& rule : rules) {
      Verdict v = verdict(rule);
      if (v == Verdict::Refuses || (v == Verdict::Undecided && !in_turn)) return std::unexpected(Error(rule.kind, rule.text));
      if (v == Verdict::Undecided) return std::nullopt;
    }
    if (!mine.work) return Result<Held>(Held(this, work));
    const bool passing = mine.work == Work::GameFiles || (mine.work == Work::Game && !mine.pid);
    if (in_turn && passing) return std::nullopt;
    return err(std::string(kBusyRefusal));
  };
  for (;;) {
    if (auto decided = answer()) {
      if (*decided) {
        mine.work = work;
        mine.pid.reset();
      }
      return std::move(*decided);
    }
    freed_.wait(lock);
  }
}

Result<Held> Activity::take(Work work, const std::vector<Refusal>& rules) {
  std::unique_lock lock(mutex_);
  return take_locked(lock, work, rules, false);
}

Result<Held> Activity::take_in_turn(Work work, const std::vector<Refusal>& rules) {
  std::unique_lock lock(mutex_);
  return take_locked(lock, work, rules, true);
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
  {
    std::lock_guard lock(mutex_);
    entry(slot_of(work)).pid = pid;
  }
  freed_.notify_all();  // a game that runs now answers the takes waiting for its start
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
