#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/process.h"
#include "core/text.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "job_bench.h"
#include "standin_port.h"
#include "system/processes.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

using Bench = testkit::JobBench;
using Answer = Result<Json>;

// Running: not gone, not a zombie.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
}

// The job's text lines (not the page's notes) so far.
std::vector<std::string> text_lines(testkit::FakeApp& fake) {
  std::vector<std::string> out;
  for (auto& e : fake.events_named("rebuild-line"))
    if (e.payload.is_string()) out.push_back(e.payload.get<std::string>());
  return out;
}

// The process a step announced with "{prefix}(pid N)".
pid_t announced(testkit::FakeApp& fake, std::string_view prefix) {
  pid_t pid = 0;
  for (auto& line : text_lines(fake))
    if (line.starts_with(prefix)) pid = std::stoi(line.substr(prefix.size() + 5));
  return pid;
}

Json exit_after(testkit::FakeApp& fake, std::size_t exits) {
  EXPECT_TRUE(testkit::eventually([&] { return fake.events_named("rebuild-exit").size() > exits; },
                                  std::chrono::seconds(60)))
      << "rebuild-exit";
  auto all = fake.events_named("rebuild-exit");
  return all.size() > exits ? all[exits].payload : Json();
}

// Another launcher that takes the job lock `file`, starts its job and is killed (no hold
// ends): the process its job's step left running (its id written to `left_file`), or 0.
pid_t left_by_killed_launcher(JobFile file, const fs::path& left_file) {
  const pid_t launcher = ::fork();
  if (launcher < 0) return 0;
  if (launcher == 0) {
    auto hold = job_lock(file);
    if (!hold || !*hold) ::_exit(2);
    JobLaunch job = script_job("sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + shell_quote(left_file.string()) +
                               "; wait");
    job.lock_file = **hold;
    ::_exit(spawn_job(job) ? 0 : 1);
  }
  EXPECT_EQ(wait_exit(launcher), 0) << "the other launcher";
  EXPECT_TRUE(testkit::eventually([&] { return testkit::read_file(left_file).ends_with('\n'); })) << "the job's step";
  const std::string text = testkit::read_file(left_file);
  return text.ends_with('\n') ? std::stoi(text) : 0;
}

// The job mark a process carries (the value of its kJobMarkVariable entry): "" when it has
// none, nothing when its environment reads empty. A process between fork and exec reads
// empty: the environment opened is the one the exec drops, or the new one not set up yet.
std::optional<std::string> mark_in(pid_t pid) {
  const std::string env = testkit::read_file(fmt::format("/proc/{}/environ", pid));
  if (env.empty()) return std::nullopt;
  const std::string name = fmt::format("{}=", kJobMarkVariable);
  for (std::size_t at = 0; at < env.size();) {
    std::size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (std::string_view(env).substr(at, end - at).starts_with(name)) return env.substr(at + name.size(), end - at - name.size());
    at = end + 1;
  }
  return "";
}

}  // namespace

// A step that leaves a process behind, in the job's group or in a session of its own:
// the job ends with its first process, the lock is free at its exit, what stayed in the
// group is ended and what left it runs on without the lock; the next rebuild starts and
// a command-line play's check takes the lock.
TEST(JobLock, WhatAStepLeavesBehindNeverKeepsIt) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.settings(port.string(), true);
  const fs::path lock_path = b.data / "install.lock";
  std::optional<bool> lock_free_at_exit;
  b.fake.app.emit = [&, inner = b.fake.app.emit](const std::string& name, const Json& payload) {
    if (name == "rebuild-exit") lock_free_at_exit = try_lock_file(lock_path).value().has_value();
    inner(name, payload);
  };
  for (const std::string leave : {"group", "setsid"}) {
    SCOPED_TRACE(leave);
    std::size_t exits = b.fake.events_named("rebuild-exit").size();
    {
      testkit::ScopedEnv at("STANDIN_LEAVE_AT", "lift");
      testkit::ScopedEnv how("STANDIN_LEAVE", leave);
      ASSERT_EQ(b.call("start_install"), Answer(Json(port.string())));
    }
    EXPECT_EQ(exit_after(b.fake, exits++), Json(0));
    EXPECT_EQ(std::exchange(lock_free_at_exit, std::nullopt), true);
    const pid_t left = announced(b.fake, "  left in lift ");
    ASSERT_GT(left, 0);
    if (leave == "group") {
      EXPECT_FALSE(alive(left)) << "ended with its job";
    } else {
      EXPECT_TRUE(alive(left)) << "it left the job's group";
      ::kill(left, SIGKILL);
    }
    ASSERT_EQ(b.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), Answer(Json(nullptr)));
    EXPECT_EQ(exit_after(b.fake, exits), Json(0));
    auto probe = install_lock();
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->has_value()) << "a command-line play would be refused";
  }
}

// A launcher killed during a held step lets the lock go while its job runs on: the next
// install ends what is left of the recorded group before it builds, and says so first.
TEST(JobLock, AKilledLaunchersJobIsEndedBeforeTheNextInstallBuilds) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.settings(port.string(), true);
  const pid_t left = left_by_killed_launcher(JobFile::Install, b.tmp / "left");
  ASSERT_GT(left, 0);
  const pid_t group = ::getpgid(left);
  ASSERT_GT(group, 1);
  ASSERT_NE(group, ::getpgid(0));

  std::optional<bool> left_gone_at_first_line;
  b.fake.app.emit = [&, inner = b.fake.app.emit](const std::string& name, const Json& payload) {
    if (name == "rebuild-line" && payload.is_string() && !left_gone_at_first_line)
      left_gone_at_first_line = !alive(left) && !alive(group);
    inner(name, payload);
  };
  ASSERT_EQ(b.call("start_install"), Answer(Json(port.string())));
  EXPECT_EQ(exit_after(b.fake, 0), Json(0));
  auto lines = b.fake.events_named("rebuild-line");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].payload, (Json{{"leftEnded", group}}));
  EXPECT_EQ(lines[1].payload, Json("$ tools/install.sh   # in " + port.string()));
  EXPECT_EQ(left_gone_at_first_line, true);
}

// The data folder as a record names it.
std::string folder_of(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

// The record is trusted only as far as it can be checked: a group of this boot whose
// processes carry the job's mark, recorded for this data folder, is ended; one whose id
// passed to processes without the mark, a record of an earlier boot, or one of another
// data folder (a copy of it carries its record) or of none is left alone. The record is
// emptied either way.
TEST(JobLock, TakingItEndsOnlyTheJobItsRecordNames) {
  testkit::TempDir dir;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (dir / "data").string());
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "original");
  const fs::path lock_path = dir / "data/install.lock";
  const std::string own = folder_of(dir / "data"), original = folder_of(dir / "original");
  struct Case {
    const char* name;
    bool marked, this_boot;
    std::string folder;
    bool ended;
  };
  const Case cases[] = {
      {"a killed launcher's job", true, true, own, true},
      {"its id passed to a group without the mark", false, true, own, false},
      {"a record of an earlier boot", true, false, own, false},
      {"the record of the folder this one was copied from", true, true, original, false},
      {"a record naming no folder", true, true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = environment_with({{std::string(kJobMarkVariable), std::nullopt}});
    if (c.marked) env.push_back(fmt::format("{}=0123abcd", kJobMarkVariable));
    auto child = spawn({.program = "/bin/sleep", .args = {"600"}, .env = env, .own_group = true});
    ASSERT_TRUE(child) << child.error();
    const std::string boot = c.this_boot ? sys::boot_id() : "00000000-0000-4000-8000-000000000000";
    ASSERT_FALSE(boot.empty());
    testkit::write_file(lock_path, c.folder.empty() ? fmt::format("{} {} 0123abcd\n", child->pid, boot)
                                                    : fmt::format("{} {} 0123abcd {}\n", child->pid, boot, c.folder));
    {
      auto hold = install_lock();
      ASSERT_TRUE(hold && *hold) << (hold ? "" : hold.error().text());
      EXPECT_EQ((**hold)->ended(), c.ended ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(child->pid)}
                                           : std::vector<std::uint32_t>{});
      EXPECT_EQ(alive(child->pid), !c.ended);
      EXPECT_EQ(testkit::read_file(lock_path), "");
    }
    kill_tree(static_cast<std::uint32_t>(child->pid), true);
    child->wait_exit();
  }
}

// A data folder copied (or restored from a backup) while a setup ran in it carries the
// setup's record: a launcher of the copy leaves the original's live job alone, and the
// original's launcher keeps its lock and its record.
TEST(JobLock, ACopiedDataFolderLeavesTheOriginalsJobAlone) {
  testkit::TempDir dir;
  const fs::path original = dir / "original", copy = dir / "copy", left = dir / "left";
  fs::create_directories(original);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    ::close(go[1]);
    ::setenv("TOL_LAUNCHER_DATA", original.c_str(), 1);
    auto hold = install_lock();
    if (!hold || !*hold) ::_exit(2);
    JobLaunch job = script_job("sleep 600 </dev/null >/dev/null 2>&1 & echo $! > " + shell_quote(left.string()) + "; wait");
    job.lock_file = **hold;
    if (!spawn_job(job)) ::_exit(1);
    char byte;
    (void)!::read(go[0], &byte, 1);  // alive, holding the lock, until the test ends
    ::_exit(0);
  }
  ::close(go[0]);
  ASSERT_TRUE(testkit::eventually([&] { return testkit::read_file(left).ends_with('\n'); })) << "the original's job";
  const pid_t job = std::stoi(testkit::read_file(left));
  const std::string record = testkit::read_file(original / "install.lock");
  fs::copy(original, copy, fs::copy_options::recursive);
  ASSERT_EQ(testkit::read_file(copy / "install.lock"), record);
  {
    testkit::ScopedEnv data("TOL_LAUNCHER_DATA", copy.string());
    auto hold = install_lock();
    ASSERT_TRUE(hold && *hold) << (hold ? "" : hold.error().text());
    EXPECT_EQ((**hold)->ended(), std::vector<std::uint32_t>{});
  }
  EXPECT_TRUE(alive(job)) << "the original's job";
  EXPECT_EQ(testkit::read_file(original / "install.lock"), record);
  ::close(go[1]);
  EXPECT_EQ(wait_exit(launcher), 0);
  kill_tree(static_cast<std::uint32_t>(::getpgid(job)), true);
}

// Every job of the window is recorded like an install: a rebuild in job.lock, the
// build-tool setup in setup.lock, each line naming the job's group, this boot and a mark
// that the job's processes carry; the record is emptied when the job ends.
TEST(JobLock, EveryWindowJobIsRecorded) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.settings(port.string(), true);
  struct Case {
    const char* command;
    Json args;
    const char *event, *step, *file;
    Slot slot;
  };
  const Case cases[] = {
      {"start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}, "rebuild", "toolkit", "job.lock", Slot::Job},
      {"install_deps", Json::object(), "setup", "deps", "setup.lock", Slot::Setup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t exits = b.fake.events_named(std::string(c.event) + "-exit").size();
    {
      testkit::ScopedEnv hold("STANDIN_HOLD_AT", c.step);
      ASSERT_EQ(b.call(c.command, c.args), Answer(Json(nullptr)));
    }
    const std::string holding = fmt::format("  holding in {} (pid ", c.step);
    pid_t held = 0;
    ASSERT_TRUE(testkit::eventually([&] {
      for (auto& line : b.lines(std::string(c.event) + "-line"))
        if (line.starts_with(holding)) held = std::stoi(line.substr(holding.size()));
      return held > 0;
    }, std::chrono::seconds(60))) << "the held step";
    const std::string record = testkit::read_file(b.data / c.file);
    const std::uint32_t group = b.fake.app.state->activity.pid(c.slot).value_or(0);
    std::string recorded;  // the record's third field
    {
      std::istringstream fields(record);
      std::string pgid, boot;
      fields >> pgid >> boot >> recorded;
    }
    // The step says its process's id right after the fork, maybe before the exec: a process
    // between the two shows no environment, so its mark is read once it shows one.
    std::optional<std::string> carried;
    EXPECT_TRUE(testkit::eventually([&] { return (carried = mark_in(held)).has_value(); }, std::chrono::seconds(60)))
        << "the held process's environment";
    b.fake.app.state->activity.signal(c.slot, false);
    ASSERT_TRUE(testkit::eventually([&] {
      return b.fake.events_named(std::string(c.event) + "-exit").size() > exits;
    }, std::chrono::seconds(60))) << c.event << "-exit";
    EXPECT_TRUE(record.starts_with(fmt::format("{} {} ", group, sys::boot_id())) && record.ends_with('\n')) << record;
    EXPECT_EQ(carried.value_or("(an empty read)"), recorded) << "the mark the step's process carries, the record's; the record: " << record;
    EXPECT_EQ(testkit::read_file(b.data / c.file), "");
  }
}

// A killed window's job, whichever it was, is ended by the next start of either kind: a
// window's job or the command line's taking of install.lock; the taker says which group.
TEST(JobLock, AKilledWindowsJobOfAnyKindIsEndedByTheNextStart) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.settings(port.string(), true);
  struct Case {
    const char* name;
    JobFile left_in;
    const char* taker;  // a window command, or "" for the command line's install_lock
  };
  const Case cases[] = {
      {"a rebuild's, by the next install", JobFile::Job, "start_install"},
      {"a setup's, by the command-line setup", JobFile::Setup, ""},
      {"an install's, by the next rebuild", JobFile::Install, "start_rebuild"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t left = left_by_killed_launcher(c.left_in, b.tmp / fmt::format("left-{}", static_cast<int>(c.left_in)));
    ASSERT_GT(left, 0);
    const auto group = static_cast<std::uint32_t>(::getpgid(left));
    ASSERT_GT(group, 1u);

    if (*c.taker == '\0') {
      auto hold = install_lock();
      ASSERT_TRUE(hold && *hold);
      EXPECT_EQ((**hold)->ended(), std::vector<std::uint32_t>{group});
    } else {
      const std::size_t lines = b.fake.events_named("rebuild-line").size();
      const std::size_t exits = b.fake.events_named("rebuild-exit").size();
      const Json args = std::string_view(c.taker) == "start_rebuild" ? Json{{"req", {{"steps", {"toolkit"}}}}} : Json::object();
      ASSERT_TRUE(b.call(c.taker, args));
      EXPECT_EQ(exit_after(b.fake, exits), Json(0));
      auto said = b.fake.events_named("rebuild-line");
      ASSERT_GT(said.size(), lines);
      EXPECT_EQ(said[lines].payload, (Json{{"leftEnded", group}}));
    }
    EXPECT_TRUE(testkit::eventually([&] { return !alive(left); })) << "the left job's process";
  }
}
