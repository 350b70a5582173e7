// What the launcher is doing, in one record behind one lock: the game slot (the game this
// launcher started, or a change to the game's files), the job slot (install, rebuild,
// sources pull, online-menus build), the setup slot (the build-tools setup) and the
// self-update. A command checks its rules and takes its slot in one step (`take`), so no
// other command can come between the check and the take; what it took is a `Held`, which
// frees the slot when dropped, on every way out, or when moved into the thread that waits
// for the game or the job. The lock is held only inside these calls, for reads and writes
// of the record (and a signal to a process group), never across work, a wait or an event.
//
// A slot counts as busy from its take (starting: no id yet) until it is freed; the game's
// process id, or the job's process-group id, is stored once the child runs. Work on the
// game's files (saves, the shader cache, the update files, the disc) holds the game slot
// without a game: it does not count as "the game runs". A game being prepared (the slot
// taken for a start, no id yet) is not a running game either; its start can be stopped
// (`stop_start`): the starter then starts nothing, and the preparation's waits, which
// observe the holding's stop token, end at once.
//
// `take` never waits: a slot it finds busy refuses, with the command's rule for it or,
// when the command has none, with kBusyRefusal. Work that must not be turned away by a
// moment's overlap waits its turn in the activity's queue (`take_queued`), holding no
// thread: a change to the game's files and a start that the game bars while a game is
// being prepared (the game may yet fail to start) and, for work of the game slot, while
// another change to the game's files runs. The queue answers in its order as soon as the
// answer is known, deciding then as `take` does; the command's rest runs with that answer
// (core/commands.h runs it on the command's pool again). A `Turn` is such a command's take
// and its rest in one value.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"
#include "core/paths.h"
#include "core/process.h"

namespace tol {

// The refusal of every start while the launcher installs its own update.
inline constexpr std::string_view kUpdatingRefusal = "the launcher is installing its update: wait for it to finish";
// The refusal of a take whose own slot is busy when the command gave no rule for it.
inline constexpr std::string_view kBusyRefusal = "the launcher is busy with another task: wait for it to finish";
// The refusal of work the game bars (while_game) while a game is being prepared, by a
// take that does not wait for it.
inline constexpr std::string_view kStartingRefusal = "a Play is being prepared: wait for the game to start, or stop the start";
// The refusal of a start while the game runs.
inline constexpr std::string_view kAlreadyRunning = "the game is already running";
// The answer of a start the player stopped before its game ran (kind StartStopped).
inline constexpr std::string_view kStartStopped = "the start was stopped before the game ran";
// The error of a start's work ended by its stop token (Held::stop_token): kStartStopped,
// kind StartStopped.
Error stopped_error();

enum class Slot : std::uint8_t { Update, Game, Job, Setup };

// What holds a slot.
enum class Work : std::uint8_t {
  Game,         // the game slot: play, play online
  GameFiles,    // the game slot, no game: saves, shader cache, update files, disc eject
  Install,      // the job slot ...
  Rebuild,
  Pull,
  OnlineMenus,  // ... the job slot
  Setup,        // the setup slot
  Update,       // the self-update
};

Slot slot_of(Work work);

// One rule of a command: it refuses with `text` while `slot` is busy (the game slot: while
// it holds the game, being prepared or running). A rule without a slot is a finding of
// the command's own (a bad argument, a game process seen): it refuses with `text` unless
// the text is empty. The refusal's error has `kind`; a rule of kind GameRunning that
// refuses because a game is being prepared (a take that does not wait) refuses with
// kStartingRefusal, kind GameStarting, instead: a game being prepared is not said to run.
struct Refusal {
  std::optional<Slot> slot;
  std::string text;
  ErrorKind kind = ErrorKind::Other;
};
inline Refusal found(std::optional<std::string> text) { return {std::nullopt, text.value_or("")}; }
// The first rule of every start: kUpdatingRefusal while the launcher updates itself.
inline Refusal while_updating() { return {Slot::Update, std::string(kUpdatingRefusal)}; }
// The rule of work the game bars: `text`, kind GameRunning, while this launcher's game
// runs (or is being prepared).
inline Refusal while_game(std::string text) { return {Slot::Game, std::move(text), ErrorKind::GameRunning}; }

class Activity;

// A taken slot. Moving it moves the holding; dropping it (or release) frees the slot.
class Held {
 public:
  Held() = default;
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  explicit operator bool() const { return activity_ != nullptr; }
  Work work() const { return work_; }
  // Stores the id of the game or of the job's process group: readers see it from here.
  void running(std::uint32_t pid);
  // Frees the slot now; later calls and the drop do nothing.
  void release();
  // The player stopped this start (Activity::stop_start): start nothing.
  bool stopped() const;
  // Asked to stop by the same stop_start: what prepares the start observes it (capture's
  // stop, core/process.h), so a child it waits for ends at once.
  std::stop_token stop_token() const;

 private:
  friend class Activity;
  Held(Activity* activity, Work work) : activity_(activity), work_(work) {}
  Activity* activity_ = nullptr;
  Work work_ = Work::Game;
};

// The answer of a queued take, given once, outside the lock, on the thread whose change
// made it known (the main thread among them): it hands the work on and returns.
using Then = std::move_only_function<void(Result<Held>)>;

class Activity {
 public:
  // The command's rules in its order, the first that applies answering with its text;
  // when none applies and `work`'s slot is free, it is taken; when that slot is busy, the
  // answer is kBusyRefusal. Never waits.
  Result<Held> take(Work work, const std::vector<Refusal>& rules);
  // As take once the answer is known: at once when it is known now (`then` runs on this
  // thread), else queued until it is. Not yet known: while a game is being prepared (its
  // game-slot rules wait for the game to run or the start to end) and while the slot
  // `work` needs is held by a change to the game's files. Queued takes are answered in
  // their order, each deciding on what the ones before it took.
  void take_queued(Work work, std::vector<Refusal> rules, Then then);
  // The rules alone: the first that applies, or nothing. Takes nothing, never waits.
  Result<void> check(const std::vector<Refusal>& rules);
  // Stops a game being prepared: its starter starts nothing (Held::stopped), its stop
  // token is asked to stop (outside the lock), and the starts waiting in the queue are
  // answered kStartStopped. Whether there was such a start.
  bool stop_start();

  // Reads of one moment. busy: the slot is taken, whatever holds it (the game slot also
  // by a change to the game's files); holder says by what.
  bool busy(Slot slot);
  std::optional<Work> holder(Slot slot);
  std::optional<std::uint32_t> pid(Slot slot);
  // Held for a start whose child has no id yet (never a change to the game's files).
  bool starting(Slot slot);
  // How many takes wait in the queue.
  std::size_t waiting();
  // TERM (KILL with `force`) to the process group stored in `slot`, sent under the lock so
  // the slot is not freed meanwhile; with `only`, only while it holds that id. Whether a
  // signal was sent.
  bool signal(Slot slot, bool force, std::optional<std::uint32_t> only = std::nullopt);

 private:
  friend class Held;
  struct Entry {
    std::optional<Work> work;
    std::optional<std::uint32_t> pid;
    bool stopped = false;
    std::stop_source stop;  // a fresh one for each take
  };
  struct Queued {
    Work work;
    std::vector<Refusal> rules;
    Then then;
  };
  using Answered = std::vector<std::pair<Then, Result<Held>>>;
  enum class Verdict : std::uint8_t { Clear, Refuses, Undecided };
  Entry& entry(Slot slot);
  Verdict verdict(const Refusal& rule);
  bool applies(const Refusal& rule) { return verdict(rule) != Verdict::Clear; }
  // The error of a rule that applies with `verdict`.
  static Error refusal(const Refusal& rule, Verdict verdict);
  // The answer now (a success takes the slot), or nothing while it is not yet known and
  // the take waits its turn.
  std::optional<Result<Held>> decide(Work work, const std::vector<Refusal>& rules, bool in_turn);
  // The queued takes whose answer is known now, out of the queue. Under the lock.
  Answered settle();
  static void answer(Answered answered);
  void set_pid(Work work, std::uint32_t pid);
  void free(Work work);

  std::mutex mutex_;
  Entry slots_[4];
  std::deque<Queued> queue_;
};

// The game between the launcher's processes (a window, command-line runs) and the game
// itself, in one rule that every start and every change to the game's files asks.
//
// game.lock in the data root (try_lock_span, core/fileio.h), never waited for: a start of
// the game holds it from its checks until the game's process is recorded (a window's game
// slot holds its id) or this process has become the game (a command-line run), the online
// menus a command-line Play online builds first hold it for the build, and a change to the
// game's files (saves, the disc, the shader cache, the update files) for the whole change.
// Its span says what for, so another process words its refusal as what it is.
//
// Besides the lock, the game runs while a process of this user runs under one of its
// names (kGameNames, core/paths.h): one started outside any launcher counts too, and so does the
// port's host program before it becomes the game in the same process, which is how a
// command-line start runs once it has let the lock go. One game per save tree.
enum class GameUse : std::uint8_t {
  Start = 1,  // a start of the game
  Menus,      // the online-menus build of a command-line Play online, before its start
  Files,      // a change to the game's files
};

class GameHold;

// The rule, asked without taking anything: refuses while another launcher process holds
// the game (GameStarting for a start, MenusBuilding, FilesChanging) or, that not being so,
// while a game process of this user runs (GameRunning, with `running` as its text). This
// process's own hold counts for nothing here: its activity record has the rules for it.
// Reads the system's processes: not on the main thread.
Result<void> game_free(std::string_view running = kAlreadyRunning);

// Whether the game runs as far as a view of it says (the saves manager's): the game this
// launcher started runs (its id is stored), or game_free refuses. A game this launcher is
// still preparing does not run yet.
bool game_runs(Activity& activity);

// The rule, and game.lock held for `use` when it lets the work go on: the lock is taken
// first and the processes looked at after, so a start elsewhere that let the lock go as
// it became its game is seen running. A lock that cannot be tried at all stops nothing
// and holds nothing. Not on the main thread.
Result<GameHold> hold_game(GameUse use, std::string_view running = kAlreadyRunning);

// A hold of game.lock (hold_game): moving it moves the hold, dropping it lets go. Empty
// when the lock could not be tried at all (an unwritable data folder).
class GameHold {
 public:
  GameHold() = default;
  GameHold(GameHold&& other) noexcept = default;
  GameHold& operator=(GameHold&& other) noexcept;
  GameHold(const GameHold&) = delete;
  GameHold& operator=(const GameHold&) = delete;
  ~GameHold();
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // The same hold for another use, with no moment let go.
  Result<void> now_for(GameUse use);

 private:
  friend Result<GameHold> hold_game(GameUse use, std::string_view running);
  explicit GameHold(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// One game per user, whatever the data folder, and one build per port folder: locks in
// the per-user lock folder (core/user_locks.h: one that cannot be used refuses, kind
// LockFolder), flocks never waited for.
//
// start.lock: a start takes it alone (hold_user_game) once its preparation (attach,
// mount) is done and keeps it until the game's process exists (a window's game slot holds
// its id; a command-line run has become the game, the lock being close-on-exec); under it,
// the last look that no game process of this user runs. So the last check and the start
// are one step for every launcher of this user, each data folder's game.lock
// notwithstanding. A build that makes the game (the command-line setup, an install, a
// rebuild, the online menus) of any data folder holds it shared for its run
// (hold_build), asking game_free under it: a start refuses while a build (this
// launcher's own among them) or another start holds it, a build while a start does.
//
// build-{device}-{inode}.lock, named by the port folder the build works in: a build holds
// it alone for its run, so two builds of one port folder never run together, whatever
// data folder, window or command line starts them. It records the build's kind, its
// launcher's id and its data folder, which word a refusal by kind Building. Its subject
// names what builds and whose it is in one word ("setupOther", "rebuildHere"): what is
// build_word's ("build" when the record cannot be read, then whose is "Other"); whose is
// "Here" (this launcher's), "Folder" (another launcher's of this data folder), "Left" (a
// launcher's that ended while its build's processes run on) or "Other" (another data
// folder's).
//
// A build counts as long as its job runs: the build's lock records the job's process group
// (UserGameHold::record_job, as install/lock.h's records do), and a launcher killed during
// its build lets its locks go but leaves that record. A process of the recorded group that
// carries the job's mark, in this boot, is a build under way: every start refuses beside
// it, and so does a build of the same port folder from another data folder (the killed
// launcher's own data folder ends it first, when it takes its install.lock or job.lock). A
// process that left the group (a daemon in a session of its own) holds nothing. Not on the
// main thread.
enum class BuildKind : std::uint8_t { Setup, Install, Rebuild, Menus };
// "setup", "install", "rebuild", "menus".
std::string_view build_word(BuildKind kind);

class UserGameHold;
Result<UserGameHold> hold_user_game(std::string_view running = kAlreadyRunning);
// `port`: the port folder the build works in (not made yet: it counts by the folder above
// it that is, and the rest of its path).
Result<UserGameHold> hold_build(const std::filesystem::path& port, BuildKind kind,
                                std::string_view running = kAlreadyRunning);

// A hold of start.lock (and of a build's lock): moving it moves the hold, dropping it
// (or release) lets go, the build's record emptied first.
class UserGameHold {
 public:
  UserGameHold() = default;
  UserGameHold(UserGameHold&& other) noexcept = default;
  UserGameHold& operator=(UserGameHold&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::move(other.fd_);
      build_fd_ = std::move(other.build_fd_);
      record_head_ = std::move(other.record_head_);
      folder_ = std::move(other.folder_);
    }
    return *this;
  }
  UserGameHold(const UserGameHold&) = delete;
  UserGameHold& operator=(const UserGameHold&) = delete;
  ~UserGameHold() { release(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // The build's job runs as the process group `pgid`, its processes carrying `mark`
  // ("NAME=value"; empty: none): recorded in the build's lock. Nothing for a start.
  void record_job(std::uint32_t pgid, std::string_view mark) const;
  void release();

 private:
  friend Result<UserGameHold> hold_user_game(std::string_view running);
  friend Result<UserGameHold> hold_build(const std::filesystem::path& port, BuildKind kind, std::string_view running);
  UniqueFd fd_;        // start.lock
  UniqueFd build_fd_;  // the port folder's build lock
  std::string record_head_, folder_;  // the build's kind and data folder, as recorded
};

// A command's take and the rest of it: `then` runs with the slot once the rules let it,
// and may keep the holding (move it on) or leave it to be freed after its result is used.
template <class T>
struct Turn {
  Work work;
  std::vector<Refusal> rules;
  std::move_only_function<T(Held&)> then;
};

// A turn's result once the answer is known now, on this thread (a take: never waits).
template <class T>
T run_now(Activity& activity, Turn<T> turn) {
  auto held = activity.take(turn.work, turn.rules);
  if (!held) return std::unexpected(std::move(held.error()));
  return turn.then(*held);
}

// The same turn with its result passed through `f`.
template <class T, class F>
auto map_turn(Turn<T> turn, F f) -> Turn<decltype(f(std::declval<T>()))> {
  using U = decltype(f(std::declval<T>()));
  return Turn<U>{turn.work, std::move(turn.rules),
                 [then = std::move(turn.then), f = std::move(f)](Held& held) mutable -> U { return f(then(held)); }};
}

}  // namespace tol
