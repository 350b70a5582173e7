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
// without a game: it does not count as "the game runs".
//
// `take` never waits: a slot it finds busy refuses, with the command's rule for it or,
// when the command has none, with kBusyRefusal. Waiting is asked for by name
// (`take_in_turn`), by the work off the main thread that must not be turned away by a
// moment's overlap: a change to the game's files and a start that the game bars wait
// while a game is being prepared (the game may yet fail to start) and, for work of the
// game slot, while another change to the game's files runs; then they decide as `take`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tol {

// The refusal of every start while the launcher installs its own update.
inline constexpr std::string_view kUpdatingRefusal = "the launcher is installing its update: wait for it to finish";
// The refusal of a take whose own slot is busy when the command gave no rule for it.
inline constexpr std::string_view kBusyRefusal = "the launcher is busy with another task: wait for it to finish";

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
// the text is empty. The refusal's error has `kind`.
struct Refusal {
  std::optional<Slot> slot;
  std::string text;
  ErrorKind kind = ErrorKind::Other;
};
inline Refusal found(std::optional<std::string> text) { return {std::nullopt, text.value_or("")}; }
// The first rule of every start: kUpdatingRefusal while the launcher updates itself.
inline Refusal while_updating() { return {Slot::Update, std::string(kUpdatingRefusal)}; }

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

 private:
  friend class Activity;
  Held(Activity* activity, Work work) : activity_(activity), work_(work) {}
  Activity* activity_ = nullptr;
  Work work_ = Work::Game;
};

class Activity {
 public:
  // The command's rules in its order, the first that applies answering with its text;
  // when none applies and `work`'s slot is free, it is taken; when that slot is busy, the
  // answer is kBusyRefusal. Never waits.
  Result<Held> take(Work work, const std::vector<Refusal>& rules);
  // As take, but first waits while the answer is not yet known: while a game is being
  // prepared (its game-slot rules wait for the game to run or the start to fail) and while
  // the slot `work` needs is held by a change to the game's files. Not for the main thread.
  Result<Held> take_in_turn(Work work, const std::vector<Refusal>& rules);
  // The rules alone: the first that applies, or nothing. Takes nothing, never waits.
  Result<void> check(const std::vector<Refusal>& rules);

  // Reads of one moment. busy(Slot::Game) is true while the game starts or runs.
  bool busy(Slot slot);
  std::optional<Work> holder(Slot slot);
  std::optional<std::uint32_t> pid(Slot slot);
  // TERM (KILL with `force`) to the process group stored in `slot`, sent under the lock so
  // the slot is not freed meanwhile; with `only`, only while it holds that id. Whether a
  // signal was sent.
  bool signal(Slot slot, bool force, std::optional<std::uint32_t> only = std::nullopt);

 private:
  friend class Held;
  struct Entry {
    std::optional<Work> work;
    std::optional<std::uint32_t> pid;
  };
  enum class Verdict : std::uint8_t { Clear, Refuses, Undecided };
  Entry& entry(Slot slot);
  Verdict verdict(const Refusal& rule);
  bool applies(const Refusal& rule) { return verdict(rule) != Verdict::Clear; }
  Result<Held> take_locked(std::unique_lock<std::mutex>& lock, Work work, const std::vector<Refusal>& rules,
                           bool in_turn);
  void set_pid(Work work, std::uint32_t pid);
  void free(Work work);

  std::mutex mutex_;
  std::condition_variable freed_;
  Entry slots_[4];
};

}  // namespace tol
