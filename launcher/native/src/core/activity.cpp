#include "core/activity.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/user_locks.h"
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

constexpr std::string_view kBuildWords[] = {"setup", "install", "rebuild", "menus"};
constexpr std::string_view kBuildEnglish[] = {"the command-line setup", "an install", "a rebuild",
                                              "a build of the online menus"};

std::string identity_of(const struct stat& st) {
  return fmt::format("{}-{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

// The data folder by what it is ("-" when it cannot be examined).
std::string data_folder_identity() {
  struct stat st {};
  return ::stat(data_root().c_str(), &st) == 0 ? identity_of(st) : std::string("-");
}

// A build's record in its lock: "{kind} {launcher's pid} {data folder}\n", and once its
// job runs " {job's process group} {boot id} {job's mark}" before the line's end (the
// mark "-" for a job that carries none).
struct BuildRecord {
  std::string kind, folder;
  long pid = 0;
  std::uint32_t pgid = 0;
  std::string boot, mark;
};

std::optional<BuildRecord> read_build_record(int fd) {
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (text.find('\n') == std::string_view::npos) return std::nullopt;
  text = text.substr(0, text.find('\n'));
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() != 3 && words.size() != 6) return std::nullopt;
  auto number = [](std::string_view w, auto& out) {
    auto [at, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return ec == std::errc() && at == w.data() + w.size() && out > 0;
  };
  BuildRecord r{std::string(words[0]), std::string(words[2])};
  if (!number(words[1], r.pid)) return std::nullopt;
  if (words.size() == 6) {
    if (!number(words[3], r.pgid)) return std::nullopt;
    r.boot = words[4];
    if (words[5] != "-") r.mark = words[5];
  }
  return r;
}

// The job a record names still runs, its launcher's hold let go (the launcher was killed):
// a process of its group, in this boot, carrying its mark.
bool job_runs_on(const BuildRecord& r) {
  if (r.pgid <= 1 || r.boot.empty() || r.boot != sys::boot_id()) return false;
  for (int pid : sys::group_members(static_cast<int>(r.pgid)))
    if (r.mark.empty() || sys::has_environment_entry(pid, r.mark)) return true;
  return false;
}

// Whose a recorded build is, from this process: this launcher's, another of this data
// folder's, a launcher's that ended (its processes hold the lock on), another data folder's.
std::string_view whose(const BuildRecord& r) {
  if (r.pid == ::getpid()) return "here";
  if (::kill(static_cast<pid_t>(r.pid), 0) != 0 && errno == ESRCH) return "left";
  if (r.folder != "-" && r.folder == data_folder_identity()) return "folder";
  return "other";
}

std::unexpected<Error> building(const std::optional<BuildRecord>& record) {
  std::string_view what = "build", who = "other";
  std::string english = "a build";
  if (record && std::ranges::find(kBuildWords, record->kind) != std::end(kBuildWords)) {
    for (std::size_t i = 0; i < std::size(kBuildWords); ++i)
      if (record->kind == kBuildWords[i]) {
        what = kBuildWords[i];
        english = kBuildEnglish[i];
      }
    who = whose(*record);
  }
  const std::string_view by = who == "here"     ? "in this launcher"
                              : who == "left"   ? "left running by a launcher that ended"
                              : who == "folder" ? "by another launcher of this data folder"
                                                : "by another data folder's launcher";
  return std::unexpected(
      Error(ErrorKind::Building, fmt::format("the game is being built ({}, {}): wait for it to finish", english, by))
          .with_subject(fmt::format("{}{}{}", what, static_cast<char>(who[0] - 'a' + 'A'), who.substr(1))));
}

// A build under way, as its record says: one that holds its lock, or whose job runs on
// after its launcher let it go (killed); the first found. Nothing when none.
std::optional<std::unexpected<Error>> build_under_way() {
  const fs::path dir = user_lock_dir();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("build-") || !name.ends_with(".lock")) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    const bool held = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
    const std::optional<BuildRecord> record = read_build_record(fd.get());
    if (held) return building(record);
    if (record && job_runs_on(*record)) return building(record);
  }
  return std::nullopt;
}

// The lock of the builds of one port folder, named by the folder's device and inode; a
// folder not made yet (an install's first) by the nearest folder above it that is, and
// the rest of its path.
std::string build_lock_name(const fs::path& port) {
  fs::path at = fs::absolute(port);
  fs::path rest;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0 && at.has_relative_path()) {
    rest = at.filename() / rest;
    at = at.parent_path();
  }
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a of what is not made yet
  for (unsigned char c : rest.native()) hash = (hash ^ c) * 1099511628211ull;
  return rest.empty() ? fmt::format("build-{}.lock", identity_of(st))
                      : fmt::format("build-{}-{:016x}.lock", identity_of(st), hash);
}

}  // namespace

std::string_view build_word(BuildKind kind) { return kBuildWords[static_cast<std::size_t>(kind)]; }

void UserGameHold::record_job(std::uint32_t pgid, std::string_view mark) const {
  if (!build_fd_) return;
  const std::string boot = sys::boot_id();
  if (boot.empty()) return;
  const std::string line = fmt::format("{} {} {} {} {} {}\n", record_head_, ::getpid(), folder_, pgid, boot,
                                       mark.empty() ? std::string_view("-") : mark);
  // One write: a kill leaves the old record or the new one, never a mix.
  if (::pwrite(build_fd_.get(), line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
    (void)!::ftruncate(build_fd_.get(), static_cast<off_t>(line.size()));
}

void UserGameHold::release() {
  // The record goes first: a lock the job's processes hold on has none of this launcher's.
  if (build_fd_) (void)!::ftruncate(build_fd_.get(), 0);
  build_fd_.reset();
  fd_.reset();
}

Result<UserGameHold> hold_user_game(std::string_view running) {
  UserGameHold hold;
  auto taken = TRY(try_user_lock("start.lock"));
  if (!taken) {
    // Shared: builds hold it; alone: another start does.
    auto probe = TRY(try_user_lock("start.lock", LockKind::Shared));
    if (probe) return build_under_way().value_or(building(std::nullopt));
    return held_elsewhere(span_of(GameUse::Start));
  }
  hold.fd_ = std::move(*taken);
  // A build whose launcher was killed lets its locks go while its job runs on.
  if (auto build = build_under_way()) return *build;
  if (game_process_running()) return err_kind(ErrorKind::GameRunning, "{}", running);
  return hold;
}

Result<UserGameHold> hold_build(const fs::path& port, BuildKind kind, std::string_view running) {
  UserGameHold hold;
  const std::string name = build_lock_name(port);
  auto own = TRY(try_user_lock(name));
  if (!own) {
    const fs::path file = user_lock_dir() / name;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return building(fd ? read_build_record(fd.get()) : std::nullopt);
  }
  hold.build_fd_ = std::move(*own);
  hold.record_head_ = build_word(kind);
  hold.folder_ = data_folder_identity();
  // This port's build a killed launcher left running: its data folder's own next taker of
  // install.lock or job.lock has ended it by now (install/lock.h); another's runs on.
  if (auto left = read_build_record(hold.build_fd_.get()); left && job_runs_on(*left)) return building(left);
  auto shared = TRY(try_user_lock("start.lock", LockKind::Shared));
  if (!shared) return held_elsewhere(span_of(GameUse::Start));
  hold.fd_ = std::move(*shared);
  const std::string line = fmt::format("{} {} {}\n", hold.record_head_, ::getpid(), hold.folder_);
  if (::pwrite(hold.build_fd_.get(), line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
    (void)!::ftruncate(hold.build_fd_.get(), static_cast<off_t>(line.size()));
  TRY(game_free(running));
  return hold;
}

}  // namespace tol
