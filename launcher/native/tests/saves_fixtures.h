// Fixtures shared by the save tests: slot trees planted from a table, save folders inside
// a test folder, file times, and PARAM.SFO bytes laid out by hand from the format's rules.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "saves/catalogue.h"
#include "saves/fileops.h"
#include "saves/locations.h"
#include "testkit.h"

namespace savetest {

namespace fs = std::filesystem;

// Relative path -> contents. "dir/" makes a folder, "name -> target" a symbolic link.
using Tree = std::map<std::string, std::string>;

inline void plant(const fs::path& root, const Tree& files) {
  for (const auto& [path, content] : files) {
    if (path.ends_with('/')) {
      fs::create_directories(root / path);
    } else if (auto arrow = path.find(" -> "); arrow != std::string::npos) {
      fs::create_directories((root / path.substr(0, arrow)).parent_path());
      fs::create_symlink(path.substr(arrow + 4), root / path.substr(0, arrow));
    } else {
      testkit::write_file(root / path, content);
    }
  }
}

// The names in `dir` that begin with a dot: working folders and files.
inline std::vector<std::string> hidden_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (std::string name = e.path().filename().string(); name.starts_with('.')) out.push_back(name);
  return out;
}

// Every file and folder below `root`: files with their contents, folders as "name/",
// links as "name -> target". Empty when the folder is missing.
inline Tree tree_of(const fs::path& root) {
  Tree out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel + " -> " + fs::read_symlink(it->path()).string()] = "";
    else if (it->is_directory()) out[rel + "/"] = "";
    else out[rel] = testkit::read_file(it->path());
  }
  return out;
}

// A slot name the test knows to be valid.
inline saves::SlotName name_of(std::string_view text) { return saves::SlotName::parse(text).value(); }

inline saves::Locations locations_in(const fs::path& root) {
  saves::Locations loc;
  loc.port_savedata = root / "port/savedata";
  loc.port_usrdir = root / "port/USRDIR";
  loc.rpcs3_hdd0 = root / "rpcs3";
  loc.backups_dir = root / "backups";
  return loc;
}

inline void set_mtime(const fs::path& p, std::uint64_t secs) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

inline std::string hex(std::string_view digits) { return std::string(tol::as_chars(testkit::unhex(digits))); }

// TITLE "Kestrune" (max 16), SUB_TITLE "Chapter 2" (16), DETAIL "Lv 5" (8).
inline const std::string kPortSfo = hex(
    "0050534601010000440000005c0000000300000000000402050000000800000000000000070004020a0000001000000008000000"
    "1100040209000000100000001800000044455441494c005355425f5449544c45005449544c4500004c7620350000000043686170"
    "7465722032000000000000004b65737472756e650000000000000000");

// What may stand at a save file's place instead of a file of the slot. `secret` is what a
// reader would find if it followed the link or read past the size limit: it must never
// show anywhere. Each is passed over at once: no read blocks on the FIFO or runs on in
// /dev/zero.
struct Hostile {
  std::string what;
  std::function<void(const fs::path&)> make;
};
inline std::vector<Hostile> hostile_files(const fs::path& outside, const std::string& secret) {
  testkit::write_file(outside, secret);
  return {
      {"link to a file outside", [=](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "x"); }},
      {"oversized", [=](const fs::path& p) { testkit::write_file(p, secret + std::string(2 << 20, '\0')); }},
  };
}

// The real file operations without the flushes to the disk, which only a power cut tells.
inline saves::FileOps unflushed_ops() {
  saves::FileOps ops = saves::real_ops();
  ops.sync = [](const fs::path&) { return 0; };
  ops.flush_tree = [](const fs::path&) { return 0; };
  return ops;
}

// The operations of `base` (unflushed_ops by default), counted over every kind as they are called; the call
// numbered `at` waits until release() before it runs, so that a second run can go from
// start to end while this one stands there (a run stopped after any step, on one clock).
class HeldOps {
 public:
  explicit HeldOps(int at = -1, const saves::FileOps& real = unflushed_ops()) : at_(at) {
    auto gated = [this](auto fn) {
      return [this, fn](auto&&... args) {
        gate();
        return fn(args...);
      };
    };
    ops.make_dir = gated(real.make_dir);
    ops.copy_file = gated(real.copy_file);
    ops.write_file = gated(real.write_file);
    ops.sync = gated(real.sync);
    ops.flush_tree = gated(real.flush_tree);
    ops.rename = gated(real.rename);
    ops.swap = gated(real.swap);
    ops.remove_tree = gated(real.remove_tree);
  }
  HeldOps(const HeldOps&) = delete;

  saves::FileOps ops;

  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Runs `run` on a thread of its own until it stands at the held call, then `meanwhile`
  // here, then lets it go on and waits for its end.
  template <class Run, class Meanwhile>
  void hold_while(Run run, Meanwhile meanwhile) {
    bool reached = false;
    std::thread held([&] {
      run();
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    {
      std::unique_lock lock(mu_);
      // Generous: the machine may be loaded; a run that never gets there ends instead.
      cv_.wait_for(lock, std::chrono::minutes(5), [&] { return reached_ || ended_; });
      reached = reached_;
    }
    EXPECT_TRUE(reached) << "the run never reached call " << at_;
    if (reached) meanwhile();
    {
      std::lock_guard lock(mu_);
      released_ = true;
      cv_.notify_all();
    }
    held.join();
  }

 private:
  void gate() {
    std::unique_lock lock(mu_);
    if (calls_++ != at_) return;
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  const int at_;
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool reached_ = false, released_ = false, ended_ = false;
};

}  // namespace savetest
