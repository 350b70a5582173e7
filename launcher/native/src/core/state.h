// The shared state of a window run: thirteen parts, each behind its own lock; no lock
// covers two parts. Take a part with `auto g = lock(state.game_pid);` and read or write
// `*g`. Where two are held at once the order is: installed_update, updating, game_pid,
// rebuild_pid (then report only inside game_pid), setup_pid, then the install.lock file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"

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
};

struct FeatureEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::vector<std::string> features;
};

struct AppState {
  Locked<std::optional<std::uint32_t>> rebuild_pid;   // the job slot (install, rebuild, pull, online menus)
  Locked<std::optional<std::uint32_t>> game_pid;      // the game; doubles as the saves lock
  Locked<std::optional<std::uint32_t>> setup_pid;     // the build-tool setup slot
  Locked<std::optional<ReportSlot>> report;           // current debug-session report
  Locked<std::optional<std::string>> game_log;        // log of the game started last
  Locked<std::string> icon_key;                       // key of the icon last applied
  Locked<bool> play_request;
  Locked<bool> online_request;
  Locked<bool> exit_with_game;
  Locked<std::optional<std::string>> start_view;
  Locked<std::map<std::string, FeatureEntry>> feature_cache;
  Locked<bool> updating;                              // the launcher installs its own update
  Locked<std::optional<std::string>> installed_update;
};

// "the launcher is installing its update: wait for it to finish" while it does.
inline Result<void> refuse_while_updating(AppState& state) {
  if (*lock(state.updating)) return err("the launcher is installing its update: wait for it to finish");
  return {};
}

}  // namespace tol
