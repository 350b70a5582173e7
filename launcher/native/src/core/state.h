// The shared state of a window run: what runs (the activity record: the game, the job,
// the build-tools setup and the self-update, core/activity.h) behind one lock, and small
// parts, each behind its own lock. Take a part with `auto g = lock(state.report);`
// and read or write `*g`. Lock order: none; no two of these locks are ever held at once,
// and none is held across file work but `capture`, which only report_capture takes (so
// captures number in turn) and never on the main thread.
// The activity lock is held only inside Activity's own calls (a command checks and takes
// its slot there in one step and lets go); every other part is taken alone, after it. A
// held slot is not a lock: a command may hold its slot across its work, a worker or a
// watcher thread, and takes install.lock while holding the job slot.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/activity.h"
#include "core/expected.h"
#include "core/fileio.h"

namespace saves {
struct Listing;
}  // namespace saves

namespace tol {

template <class T>
struct Locked {
  std::mutex mutex;
  T value{};
};

template <class T>
class Guard {
 public:
  explicit Guard(Locked<T>& part) : lock_(part.mutex), value_(&part.value) {}
  T& operator*() { return *value_; }
  T* operator->() { return value_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
Guard<T> lock(Locked<T>& part) { return Guard<T>(part); }

struct ReportSlot {
  std::string folder;
  bool live = false;
  bool stopped = false;  // the player stopped the game: its end is no crash
};

struct FeatureEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::vector<std::string> features;
  std::uint64_t stored = 0;  // when it was stored, counted in stores: the oldest goes first
};

// The build features known per program file (install/features.h): at most kMaxEntries,
// and the one background scan's requests. `scanning` is set while that scan's thread
// runs; `wanted` holds the program files it is asked to look at next.
struct FeatureCache {
  static constexpr std::size_t kMaxEntries = 32;
  std::map<std::string, FeatureEntry> entries;
  std::uint64_t stores = 0;
  bool scanning = false;
  std::vector<std::string> wanted;
};

// Why the disc given with --game could not be used: the path as given, what went wrong
// and the part of the message the page needs to word it (cli/ostrevane.h `Fail`), and
// the message itself.
struct GameFailure {
  std::string path, why, detail, text, kind;
};

struct AppState {
  Activity activity;                                  // the game, the job, the setup, the self-update
  Locked<std::optional<ReportSlot>> report;           // current debug-session report
  Locked<std::optional<std::string>> game_log;        // log of the game started last
  Locked<std::string> icon_key;                       // key of the icon last applied
  Locked<bool> play_request;
  Locked<bool> online_request;
  Locked<bool> exit_with_game;
  Locked<std::optional<std::string>> start_view;
  Locked<std::optional<GameFailure>> game_failure;    // told to the page once
  Locked<FeatureCache> feature_cache;
  Locked<std::optional<std::string>> installed_update;
  Locked<std::monostate> capture;                     // held across one frame capture
  Locked<std::shared_ptr<const saves::Listing>> saves_listing;  // the latest overview's slots (saves/save_commands.h)
};

}  // namespace tol
