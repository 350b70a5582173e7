#include "core/activity.h"

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "system/processes.h"

namespace fs = std::filesystem;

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

bool Held::stopped() const {
  if (!activity_) return false;
  std::lock_guard lock(activity_->mutex_);
  return activity_->entry(slot_of(work_)).stopped;
}

std::stop_token Held::stop_token() const {
  if (!activity_) return {};
  std::lock_guard lock(activity_->mutex_);
  return activity_->entry(slot_of(work_)).stop.get_token();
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

Error Activity::refusal(const Refusal& rule, Verdict verdict) {
  if (verdict == Verdict::Undecided && rule.kind == ErrorKind::GameRunning) return Error(ErrorKind::GameStarting, std::string(kStartingRefusal));
  return Error(rule.kind, rule.text);
}

std::optional<Result<Held>> Activity::decide(Work work, const std::vector<Refusal>& rules, bool in_turn) {
  Entry& mine = entry(slot_of(work));
  // The rules in their order; the first one not yet decided is waited for (in turn) before
  // any later one is looked at.
  for (const Refusal& rule : rules) {
    Verdict v = verdict(rule);
    if (v == Verdict::Refuses || (v == Verdict::Undecided && !in_turn)) return std::unexpected(refusal(rule, v));
    if (v == Verdict::Undecided) return std::nullopt;
  }
  if (!mine.work) {
    mine = Entry{work, std::nullopt, false, std::stop_source()};
    return Result<Held>(Held(this, work));
  }
  const bool passing = mine.work == Work::GameFiles || (mine.work == Work::Game && !mine.pid);
  if (in_turn && passing) return std::nullopt;
  return err(std::string(kBusyRefusal));
}

Activity::Answered Activity::settle() {
  Answered answered;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (auto decided = decide(it->work, it->rules, true)) {
      answered.emplace_back(std::move(it->then), std::move(*decided));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  return answered;
}

void Activity::answer(Answered answered) {
  for (auto& [then, result] : answered) then(std::move(result));
}

Result<Held> Activity::take(Work work, const std::vector<Refusal>& rules) {
  std::lock_guard lock(mutex_);
  return std::move(*decide(work, rules, false));
}

void Activity::take_queued(Work work, std::vector<Refusal> rules, Then then) {
  std::unique_lock lock(mutex_);
  auto decided = decide(work, rules, true);
  if (!decided) {
    queue_.push_back(Queued{work, std::move(rules), std::move(then)});
    return;
  }
  lock.unlock();
  then(std::move(*decided));
}

bool Activity::stop_start() {
  Answered answered;
  std::optional<std::stop_source> stop;
  {
    std::lock_guard lock(mutex_);
    Entry& game = entry(Slot::Game);
    if (game.work == Work::Game && !game.pid) {
      game.stopped = true;
      stop = game.stop;
    }
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->work == Work::Game) {
        answered.emplace_back(std::move(it->then), std::unexpected(stopped_error()));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (!game.stopped && answered.empty()) return false;
  }
  // The preparation's children are killed by their waits' callbacks, on this thread.
  if (stop) stop->request_stop();
  answer(std::move(answered));
  return true;
}

Result<void> Activity::check(const std::vector<Refusal>& rules) {
  std::lock_guard lock(mutex_);
  for (const Refusal& rule : rules)
    if (Verdict v = verdict(rule); v != Verdict::Clear) return std::unexpected(refusal(rule, v));
  return {};
}

bool Activity::busy(Slot slot) {
  std::lock_guard lock(mutex_);
  return entry(slot).work.has_value();
}

std::optional<Work> Activity::holder(Slot slot) {
  std::lock_guard lock(mutex_);
  return entry(slot).work;
}

std::optional<std::uint32_t> Activity::pid(Slot slot) {
  std::lock_guard lock(mutex_);
  return entry(slot).pid;
}

std::size_t Activity::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool Activity::starting(Slot slot) {
  std::lock_guard lock(mutex_);
  const Entry& e = entry(slot);
  return e.work && e.work != Work::GameFiles && !e.pid;
}

bool Activity::signal(Slot slot, bool force, std::optional<std::uint32_t> only) {
  std::lock_guard lock(mutex_);
  const Entry& e = entry(slot);
  if (!e.pid || (only && *e.pid != *only)) return false;
  kill_tree(*e.pid, force);
  return true;
}

void Activity::set_pid(Work work, std::uint32_t pid) {
  Answered answered;
  {
    std::lock_guard lock(mutex_);
    entry(slot_of(work)).pid = pid;
    answered = settle();  // a game that runs now answers the takes waiting for its start
  }
  answer(std::move(answered));
}

void Activity::free(Work work) {
  Answered answered;
  {
    std::lock_guard lock(mutex_);
    entry(slot_of(work)) = Entry{};
    answered = settle();
  }
  answer(std::move(answered));
}

namespace {

// The holds of game.lock this process has: game_free asks the file only while there is
// none, so a hold of its own never reads as another launcher's. Taken and let go under
// its lock. Process-wide, never destroyed.
struct OwnHolds {
  std::mutex mutex;
  int count = 0;
};
OwnHolds& own_holds() {
  static auto* holds = new OwnHolds;
  return *holds;
}

fs::path game_lock_path() { return data_root() / "game.lock"; }

unsigned span_of(GameUse use) { return static_cast<unsigned>(use); }

// Another launcher process's hold, worded as what it holds the game for.
std::unexpected<Error> held_elsewhere(unsigned span) {
  switch (span) {
    case 2:
      return err_kind(ErrorKind::MenusBuilding,
                      "another launcher is building the online menus before it starts the game: wait for the game to start");
    case 3:
      return err_kind(ErrorKind::FilesChanging,
                      "another launcher is changing the game's files (saves, disc, shader cache): wait for it to finish");
    default:
      return err_kind(ErrorKind::GameStarting, "another launcher is starting the game: wait for it to start");
  }
}

bool game_process_running() {
  return sys::any_process_named({kGameNames[0], kGameNames[1], kGameNames[2]});
}

}  // namespace

GameHold& GameHold::operator=(GameHold&& other) noexcept {
  if (this != &other) {
    GameHold old(std::move(*this));  // let go as it goes
    fd_ = std::move(other.fd_);
  }
  return *this;
}

GameHold::~GameHold() {
  if (!fd_) return;
  std::lock_guard lock(own_holds().mutex);
  fd_.reset();
  --own_holds().count;
}

Result<void> GameHold::now_for(GameUse use) {
  if (!fd_) return {};
  return relock_span(fd_, span_of(use));
}

Result<void> game_free(std::string_view running) {
  unsigned span = 0;
  {
    std::lock_guard lock(own_holds().mutex);
    if (own_holds().count == 0) span = held_span(game_lock_path());
  }
  if (span) return held_elsewhere(span);
  // After the lock: a start that lets it go as it becomes its game runs by then.
  if (game_process_running()) return err_kind(ErrorKind::GameRunning, "{}", running);
  return {};
}

Error stopped_error() { return Error(ErrorKind::StartStopped, std::string(kStartStopped)); }

bool game_runs(Activity& activity) { return activity.pid(Slot::Game).has_value() || !game_free(); }

Result<GameHold> hold_game(GameUse use, std::string_view running) {
  GameHold hold;
  {
    std::lock_guard lock(own_holds().mutex);
    const fs::path file = game_lock_path();
    if (auto taken = try_lock_span(file, span_of(use))) {
      if (!*taken) return held_elsewhere(held_span(file));
      hold.fd_ = std::move(**taken);
      ++own_holds().count;
    }
  }
  if (game_process_running()) return err_kind(ErrorKind::GameRunning, "{}", running);
  return hold;
}

namespace {
// How many of this process's builds hold start.lock. Process-wide, never destroyed.
struct OwnBuilds {
  std::mutex mutex;
  int count = 0;
};
OwnBuilds& own_builds() {
  static auto* builds = new OwnBuilds;
  return *builds;
}
}  // namespace

UserGameHold::UserGameHold(UserGameHold&& other) noexcept
    : fd_(std::move(other.fd_)), build_(std::exchange(other.build_, false)) {}

UserGameHold& UserGameHold::operator=(UserGameHold&& other) noexcept {
  if (this != &other) {
    UserGameHold old(std::move(*this));  // let go as it goes
    fd_ = std::move(other.fd_);
    build_ = std::exchange(other.build_, false);
  }
  return *this;
}

UserGameHold::~UserGameHold() {
  if (!build_) return;
  std::lock_guard lock(own_builds().mutex);
  fd_.reset();
  --own_builds().count;
}

Result<UserGameHold> hold_user_game(UserGameUse use, std::string_view running) {
  UserGameHold hold;
  const fs::path dir = user_lock_dir();
  (void)make_dirs(dir);
  const fs::path file = dir / "start.lock";
  if (use == UserGameUse::Build) {
    std::lock_guard lock(own_builds().mutex);
    if (auto taken = try_lock_file(file, LockKind::Shared)) {
      if (!*taken) return held_elsewhere(span_of(GameUse::Start));
      hold.fd_ = std::move(**taken);
      hold.build_ = true;
      ++own_builds().count;
    }
    TRY(game_free(running));
    return hold;
  }
  {
    std::lock_guard lock(own_builds().mutex);
    if (own_builds().count == 0) {
      if (auto taken = try_lock_file(file)) {
        if (!*taken) {
          // Shared: builds hold it; alone: another start does.
          auto probe = try_lock_file(file, LockKind::Shared);
          if (probe && *probe) return err_kind(ErrorKind::InstallElsewhere, "{}", kBuildingElsewhere);
          return held_elsewhere(span_of(GameUse::Start));
        }
        hold.fd_ = std::move(**taken);
      }
    }
  }
  if (game_process_running()) return err_kind(ErrorKind::GameRunning, "{}", running);
  return hold;
}

}  // namespace tol
