#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/process.h"
#include "core/state.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "core/activity.h"
#include "system/processes.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// /bin/sh running `script` ("$T" standing for the folder `dir`) in a group of its own, both
// outputs piped.
SpawnOptions group_script(const TempDir& dir, std::string script) {
  for (std::size_t at; (at = script.find("$T")) != std::string::npos;) script.replace(at, 2, dir.path.string());
  return {.program = "/bin/sh", .args = {"-c", script}, .out = Stream::Pipe, .err = Stream::Pipe, .own_group = true};
}

// A copy of sleep under a 16-character name: the kernel's short name is cut to 15.
pid_t start_named(const TempDir& dir, const std::string& name) {
  std::filesystem::copy_file("/bin/sleep", dir / name);
  auto child = spawn({.program = (dir / name).string(), .args = {"30"}, .own_group = true});
  EXPECT_TRUE(child) << child.error();
  return child->release();  // waited for by the test
}
}  // namespace

TEST(ProcessRunning, FindsLongNamesAndRefusesPartialMatches) {
  TempDir dir;
  EXPECT_FALSE(process_running("TolvarindeRecomp"));
  pid_t pid = start_named(dir, "TolvarindeRecomp");
  EXPECT_TRUE(testkit::eventually([] { return process_running("TolvarindeRecomp"); }));
  EXPECT_FALSE(process_running("TolvarindeRecom"));   // the kernel's cut name is not the name
  EXPECT_FALSE(process_running("TolvarindeRecompX"));
  EXPECT_FALSE(process_running("Tolvarinde"));
  ::kill(pid, SIGKILL);
  wait_exit(pid);
  EXPECT_FALSE(process_running("TolvarindeRecomp"));

  pid = start_named(dir, "VoZizuViradi");
  EXPECT_TRUE(testkit::eventually([] { return process_running("VoZizuViradi"); }));
  EXPECT_FALSE(process_running("VoZizuVirad"));
  AppState state;
  EXPECT_TRUE(game_runs(state.activity));
  ::kill(pid, SIGKILL);
  wait_exit(pid);
  EXPECT_FALSE(game_runs(state.activity));
  {
    Held starting = testkit::occupy(state.activity, Work::Game, std::nullopt);
    EXPECT_FALSE(game_runs(state.activity)) << "a game still being prepared does not run yet";
  }
  {
    Held running = testkit::occupy(state.activity, Work::Game);
    EXPECT_TRUE(game_runs(state.activity)) << "the game this launcher started runs";
  }
  Held files = testkit::occupy(state.activity, Work::GameFiles, std::nullopt);
  EXPECT_FALSE(game_runs(state.activity)) << "a change to the game's files is no game";
}

// On a shared computer another user's game or Steam is theirs: only processes whose real
// user is ours count, for every lookup and for the game's rule.
TEST(ProcessRunning, AnotherUsersProcessIsNotOurs) {
  if (!testkit::other_user_possible()) GTEST_SKIP() << "no process can be started as another user here";
  testkit::DataRoot root;
  for (const char* name : {"TolvarindeRecomp", "Tolvarinde", "VoZizuViradi", "steam"}) {
    SCOPED_TRACE(name);
    testkit::NamedProcess theirs(name, testkit::kOtherUser);
    EXPECT_FALSE(process_running(name));
    EXPECT_TRUE(game_free()) << game_free().error();
  }
  testkit::NamedProcess ours("Tolvarinde");
  ASSERT_FALSE(game_free());
  EXPECT_EQ(game_free().error().kind(), ErrorKind::GameRunning) << "the port's host is the game";
}

TEST(KillTree, EndsTheGroupWithItsGrandchildren) {
  TempDir dir;
  // The child starts a grandchild in the background and records its id.
  auto child = spawn({.program = "/bin/sh",
                      .args = {"-c", "sleep 30 & echo $! > " + (dir / "grandchild").string() + "; wait"},
                      .own_group = true});
  ASSERT_TRUE(child);
  ASSERT_TRUE(testkit::eventually([&] { return testkit::read_file(dir / "grandchild").size() > 1; }));
  pid_t grandchild = std::stoi(testkit::read_file(dir / "grandchild"));
  ASSERT_TRUE(alive(grandchild));
  kill_tree(static_cast<std::uint32_t>(child->pid), false);
  EXPECT_EQ(child->wait_exit(), -1);  // ended by a signal
  EXPECT_TRUE(testkit::eventually([&] { return !alive(grandchild); }));
}

// 0 would signal the caller's own group and 1 every process it may signal: both do
// nothing. Each is tried in a child where a signal that got through reaches no process
// of the run: the first in a group of its own, the second as the first process of a new
// PID namespace, beside a sleeping sibling, the only other process it could reach.
TEST(KillTree, RefusesIdsThatReachEveryone) {
  pid_t own_group = ::fork();
  ASSERT_GE(own_group, 0);
  if (own_group == 0) {
    ::setpgid(0, 0);
    kill_tree(0, false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(own_group, &status, 0), own_group);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kill_tree(0) signalled its own group: " << status;

  // The child reports: 0 the sibling lived, 1 it was killed, 2 no namespace could be made.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int flags = ::geteuid() == 0 ? CLONE_NEWPID : CLONE_NEWUSER | CLONE_NEWPID;
    if (::unshare(flags) != 0) ::_exit(2);
    pid_t first = ::fork();  // the namespace's first process
    if (first < 0) ::_exit(2);
    if (first == 0) {
      if (::getpid() != 1) ::_exit(2);
      pid_t sibling = ::fork();
      if (sibling < 0) ::_exit(2);
      if (sibling == 0) {
        for (;;) ::pause();
      }
      kill_tree(1, true);
      // A SIGKILL sent above has taken the sibling already; else it ends by this TERM.
      ::kill(sibling, SIGTERM);
      int st = 0;
      if (::waitpid(sibling, &st, 0) != sibling) ::_exit(2);
      ::_exit(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM ? 0 : 1);
    }
    int st = 0;
    if (::waitpid(first, &st, 0) != first || !WIFEXITED(st)) ::_exit(1);
    ::_exit(WEXITSTATUS(st));
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no PID namespace could be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "kill_tree(1) signalled every process it could";
}

TEST(Spawn, ChildGetsEmptyInputDefaultSignalsAndNoLeakedDescriptors) {
  // SIGPIPE ignored here must not be ignored in the child.
  struct sigaction old {};
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  int leaky = ::open("/dev/null", O_RDONLY);  // inherited without close-on-exec
  auto out = command_stdout({.program = "/bin/sh",
                             .args = {"-c", "cat; grep SigIgn /proc/self/status | cut -f2; ls /proc/self/fd | wc -l"}});
  sigaction(SIGPIPE, &old, nullptr);
  ::close(leaky);
  ASSERT_TRUE(out);
  auto lines = *out;
  // Nothing read from standard input (cat ends at once).
  unsigned long long ignored = std::stoull(lines.substr(0, lines.find('\n')), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines;
  // Only 0, 1, 2 and ls's own directory handle.
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "4\n");
}

// What an ended leader left in its group is ended: TERM, then KILL for what ignores it;
// the leader, not yet waited for, keeps the group's id and is not counted. A group whose
// processes are not the ones meant is left alone; a process that left it is not reached.
TEST(EndGroup, EndsWhatTheLeaderLeftInItsGroup) {
  TempDir dir;
  auto child = spawn({.program = "/bin/sh",
                      .args = {"-c", "sleep 600 >/dev/null & echo $! > plain;"
                                     " (trap '' TERM; exec sleep 600) >/dev/null & echo $! > deaf;"
                                     " setsid sleep 600 >/dev/null & echo $! > away;"
                                     " until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do sleep 0.01; done"},
                      .cwd = dir.path.string(),
                      .own_group = true});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->ended_unreaped(true));
  EXPECT_TRUE(alive(child->pid)) << "ended, not yet waited for";
  const auto pid_in = [&](const char* name) { return std::stoi(testkit::read_file(dir / name)); };
  const pid_t plain = pid_in("plain"), deaf = pid_in("deaf"), away = pid_in("away");
  const auto group = static_cast<std::uint32_t>(child->pid);

  EXPECT_FALSE(end_group(group, child->pid, [](int) { return false; })) << "not the group meant";
  EXPECT_TRUE(alive(plain) && alive(deaf));
  EXPECT_TRUE(end_group(group, child->pid, {}, std::chrono::milliseconds(200)));
  EXPECT_TRUE(testkit::eventually([&] { return !alive(plain) && !alive(deaf); }));
  EXPECT_FALSE(end_group(group, child->pid)) << "nothing was left";
  EXPECT_TRUE(alive(away)) << "it left the group";
  EXPECT_EQ(child->wait_exit(), 0);
  ::kill(away, SIGKILL);
}

// As root, kill reaches every user's processes: ending a group reaches only this user's,
// so another user's process in it (here one of uid 65534 moved into the group) survives.
TEST(EndGroup, AsRootLeavesAnotherUsersProcessInTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start a process of another user";
  auto leader = spawn({.program = "sleep", .args = {"600"}, .own_group = true});
  ASSERT_TRUE(leader) << leader.error();
  const pid_t group = leader->pid;
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setpgid(0, group) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(127);
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(testkit::eventually([&] { return ::getpgid(other) == group && testkit::read_file(
      fs::path(fmt::format("/proc/{}/comm", other))) == "sleep\n"; })) << "the other user's process in the group";

  EXPECT_TRUE(end_group(static_cast<std::uint32_t>(group), -1, {}, std::chrono::milliseconds(200)));
  EXPECT_EQ(leader->wait_exit(), -1) << "this user's process ended";
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the other user's process survives";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

TEST(Capture, ReadsBothStreamsToTheirEndsAndKeepsAtMostTheLimit) {
  // Each script fills one stream far past what a pipe holds before it writes the other:
  // reading one stream to its end first would wait forever.
  struct Case {
    std::string script;
    std::size_t limit;
    std::size_t out, err;
    int code;
  };
  const Case cases[] = {
      {"head -c 1000000 /dev/zero >&2; echo out; exit 3", static_cast<std::size_t>(-1), 4, 1000000, 3},
      {"head -c 1000000 /dev/zero; echo err >&2", static_cast<std::size_t>(-1), 1000000, 4, 0},
      {"head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero", 1000, 1000, 1000, 0},
      {"kill -9 $$", static_cast<std::size_t>(-1), 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = spawn({.program = "/bin/sh", .args = {"-c", c.script}, .out = Stream::Pipe, .err = Stream::Pipe});
    ASSERT_TRUE(child) << child.error();
    Captured run = finish(std::move(*child), c.limit);
    EXPECT_EQ(run.out.size(), c.out);
    EXPECT_EQ(run.err.size(), c.err);
    EXPECT_EQ(run.code, c.code);
  }
  // A stream left unpiped is read as empty; a program that cannot start is spawn's error.
  auto only_err = capture({.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2"}, .out = Stream::Null,
                           .err = Stream::Pipe});
  ASSERT_TRUE(only_err) << only_err.error();
  EXPECT_EQ(only_err->out, "");
  EXPECT_EQ(only_err->err, "err\n");
  EXPECT_EQ(capture({.program = "no-such-program-here"}).error().code(), ENOENT);
}

// A stop ends a capture at once whatever its program is doing: the program's group is
// killed (a grandchild among it), a process that left the group and still holds the
// output open does not keep the read waiting, and the run fails as stopped. A stop asked
// for before the run starts nothing; a run without a stop that can come is as before.
TEST(Capture, AStopEndsTheRunAndItsGroupAtOnce) {
  TempDir dir;
  const std::string script = "echo started; sleep 300 & echo $! > " + (dir / "grandchild").string() +
                             "; setsid sh -c 'echo $$ > " + (dir / "outsider").string() + "; exec sleep 300' & wait";
  const SpawnOptions held{.program = "/bin/sh", .args = {"-c", script}, .out = Stream::Pipe, .err = Stream::Pipe};
  auto pid_in = [&](const char* name) {
    std::string text = fs::exists(dir / name) ? testkit::read_file(dir / name) : "";
    return text.size() > 1 ? static_cast<pid_t>(std::stoi(text)) : pid_t{-1};
  };
  std::stop_source stop;
  std::thread stopper([&] {
    // Asked for once both are running, from another thread, as the page's Stop is.
    (void)testkit::eventually([&] { return pid_in("grandchild") > 0 && pid_in("outsider") > 0; }, std::chrono::seconds(60));
    stop.request_stop();
  });
  auto run = capture(held, stop.get_token());
  stopper.join();
  const pid_t grandchild = pid_in("grandchild"), outsider = pid_in("outsider");
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(outsider, 0);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->stopped) << "the stopped run answered " << run->out;
  EXPECT_EQ(run->code, -1);
  EXPECT_TRUE(testkit::eventually([&] { return !alive(grandchild); })) << "the group outlived its stop";
  EXPECT_TRUE(alive(outsider)) << "only the program's own group is killed";
  ::kill(outsider, SIGKILL);

  std::stop_source early;
  early.request_stop();
  auto never = capture({.program = "/bin/sh", .args = {"-c", "touch " + (dir / "ran").string()}}, early.get_token());
  ASSERT_TRUE(never) << never.error();
  EXPECT_TRUE(never->stopped);
  EXPECT_FALSE(fs::exists(dir / "ran")) << "a run stopped before it began was started";

  std::stop_source unused;
  auto whole = capture({.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2; exit 3"}, .out = Stream::Pipe,
                        .err = Stream::Pipe},
                       unused.get_token());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->out, "out\n");
  EXPECT_EQ(whole->err, "err\n");
  EXPECT_EQ(whole->code, 3);
}

// The stop reaches the wait after the read too: a program that closed its output and
// runs on is ended by the stop and reaped, long before its sleep would end. A program
// that had exited by itself when the stop came has finished: its run is what it wrote
// and its code, and what it left running in its group is ended.
TEST(Capture, AStopEndsTheLastWaitAndKeepsAFinishedRun) {
  TempDir dir;
  auto pid_in = [&](const char* name) {
    std::string text = fs::exists(dir / name) ? testkit::read_file(dir / name) : "";
    return text.size() > 1 && text.back() == '\n' ? static_cast<pid_t>(std::stoi(text)) : pid_t{-1};
  };
  auto zombie = [](pid_t pid) {
    std::string stat = fs::exists(fmt::format("/proc/{}/stat", pid)) ? testkit::read_file(fmt::format("/proc/{}/stat", pid)) : "";
    auto end = stat.rfind(") ");
    return end != std::string::npos && stat.compare(end + 2, 1, "Z") == 0;
  };
  auto piped = [](std::string script) {
    return SpawnOptions{.program = "/bin/sh", .args = {"-c", std::move(script)}, .out = Stream::Pipe, .err = Stream::Pipe};
  };

  std::stop_source stop;
  bool closed = false;
  std::thread stopper([&] {
    closed = testkit::eventually([&] { return pid_in("quiet") > 0; }, std::chrono::seconds(60));
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  auto quiet = capture(piped("exec >&- 2>&-; echo $$ > " + (dir / "quiet").string() + "; exec sleep 30"), stop.get_token());
  const auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  ASSERT_TRUE(closed) << "the program did not close its output";
  const pid_t leader = pid_in("quiet");
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(quiet->stopped) << "the stopped run answered code " << quiet->code;
  EXPECT_FALSE(alive(leader)) << "the stopped program is not reaped";
  EXPECT_LT(took, std::chrono::seconds(20)) << "the run waited for the program's sleep";

  // The stop comes once the program has exited, or after the run (its exit being its
  // result, the run may end before the stop can come).
  std::stop_source late;
  std::atomic<bool> returned = false;
  bool ended = false;
  std::thread late_stopper([&] {
    ended = testkit::eventually(
        [&] { return returned || (pid_in("leader") > 0 && zombie(pid_in("leader"))); }, std::chrono::seconds(60));
    late.request_stop();
  });
  auto finished = capture(piped("echo result; echo said >&2; sleep 30 & echo $! > " + (dir / "left").string() +
                                "; echo $$ > " + (dir / "leader").string() + "; exit 4"),
                          late.get_token());
  returned = true;
  late_stopper.join();
  ASSERT_TRUE(ended) << "the program's own end was not seen";
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->out, "result\n");
  EXPECT_EQ(finished->err, "said\n");
  EXPECT_EQ(finished->code, 4);
  EXPECT_FALSE(finished->stopped);
  EXPECT_FALSE(alive(pid_in("leader"))) << "the finished program is not reaped";
  EXPECT_TRUE(testkit::eventually([&] { return !alive(pid_in("left")); })) << "what it left running outlived the stop";
}

// How long a child is waited on is one rule for git's runs (capture_within) and the job
// runner (pump_child): the limit ends a program that closed its outputs and runs on; a
// program that has exited is its result, even while what it left (in its group, or one
// that left the group) holds its output open.
TEST(WaitRule, GitsRunsAndTheJobRunnerWaitByOneRule) {
  struct Case {
    const char* name;
    std::string script;  // $T is the test's folder; a process left running notes its id in $T/left
    bool timed_out;
    int code;            // when not timed out
    std::string out;     // what capture_within keeps
  };
  const Case cases[] = {
      {"closes its outputs and runs on", "echo early; exec >&- 2>&-; echo $$ > $T/left; exec sleep 60", true, -1,
       "early\n"},
      {"exits while its background child holds the output", "sleep 60 & echo $! > $T/left; echo done; exit 3", false, 3,
       "done\n"},
      {"exits while a process that left its group holds the output",
       "setsid sh -c 'echo $$ > $T/left; exec sleep 60' & until [ -s $T/left ]; do sleep 0.01; done; echo done; exit 0",
       false, 0, "done\n"},
      {"runs past the limit with its outputs open", "echo partial; echo $$ > $T/left; sleep 60", true, -1, "partial\n"},
  };
  for (const auto& c : cases)
    for (const char* runner : {"capture_within", "pump_child"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + runner);
      TempDir dir;
      const SpawnOptions opts = group_script(dir, c.script);
      const auto limit = std::chrono::seconds(1);
      if (runner == std::string("capture_within")) {
        auto run = capture_within(opts, limit);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->timed_out, c.timed_out);
        EXPECT_EQ(run->code, c.timed_out ? -1 : c.code);
        EXPECT_EQ(run->out, c.out);
      } else {
        auto child = spawn(opts);
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(pump_child(std::move(*child), [](std::string_view) {}, std::nullopt, {.limit = limit}).join(),
                  c.timed_out ? kJobTimedOut : c.code);
      }
      ASSERT_TRUE(fs::exists(dir / "left")) << "the program did not start what it leaves";
      const pid_t left = std::stoi(testkit::read_file(dir / "left"));
      // What the limit ended, or what the program left in its group, is gone; one that left
      // the group is not the launcher's to end.
      if (c.name == std::string("exits while a process that left its group holds the output")) {
        EXPECT_TRUE(alive(left));
        ::kill(left, SIGKILL);
      } else {
        EXPECT_TRUE(testkit::eventually([&] { return !alive(left); })) << "left running: " << left;
      }
    }
}

// A quiet limit ends a program that has written nothing on its outputs for that long, by
// the same rule in git's runs and the job runner: one that keeps writing, each byte well
// within the silence, runs to its own end however long that takes; one that falls silent
// is stalled (not timed out: its time limit is far off) and its group is ended with it.
TEST(WaitRule, ASilenceLongerThanTheQuietLimitEndsTheGroup) {
  struct Case {
    const char* name;
    std::string script;  // $T is the test's folder; a process left running notes its id in $T/left
    bool stalled;
    int code;            // when not stalled
    std::string err;     // what capture_within keeps of standard error
  };
  const Case cases[] = {
      {"writes a byte every 0.2 s for 2 s", "sleep 60 & echo $! > $T/left; for i in 1 2 3 4 5 6 7 8 9 10; do "
                                             "printf x >&2; sleep 0.2; done; kill $!; exit 5",
       false, 5, "xxxxxxxxxx"},
      {"writes, then nothing", "printf 'a\rb\r' >&2; sleep 60 & echo $! > $T/left; wait", true, -1, "a\rb\r"},
      {"writes nothing at all", "sleep 60 & echo $! > $T/left; wait", true, -1, ""},
  };
  const WaitBounds bounds{.limit = std::chrono::seconds(120), .quiet = std::chrono::seconds(1)};
  for (const auto& c : cases)
    for (const char* runner : {"capture_within", "pump_child"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + runner);
      TempDir dir;
      const SpawnOptions opts = group_script(dir, c.script);
      if (runner == std::string("capture_within")) {
        auto run = capture_within(opts, *bounds.limit, bounds.quiet);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->stalled, c.stalled);
        EXPECT_FALSE(run->timed_out);
        EXPECT_EQ(run->code, c.stalled ? -1 : c.code);
        EXPECT_EQ(run->err, c.err);
      } else {
        auto child = spawn(opts);
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(pump_child(std::move(*child), [](std::string_view) {}, std::nullopt, bounds).join(),
                  c.stalled ? kJobStalled : c.code);
      }
      ASSERT_TRUE(fs::exists(dir / "left")) << "the program did not start what it leaves";
      const pid_t left = std::stoi(testkit::read_file(dir / "left"));
      EXPECT_TRUE(testkit::eventually([&] { return !alive(left); })) << "left running: " << left;
    }
}

TEST(Spawn, MissingProgramAndCommandLine) {
  auto r = spawn({.program = "no-such-program-here"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no-such-program-here: No such file or directory");
  EXPECT_EQ(r.error().code(), ENOENT);
  EXPECT_EQ(command_line("no-such-program-here", {"x"}), "");
  TempDir dir;
  testkit::write_script(dir.path, "ver", "#!/bin/sh\nprintf '  15.5 \\n'\n");
  testkit::PathFirst first(dir.path);
  EXPECT_EQ(command_line("ver", {"-x"}), "15.5");
  // Output that is not UTF-8 is no output; a failing program that prints still counts.
  testkit::write_script(dir.path, "bad", "#!/bin/sh\nprintf '\\377'\n");
  EXPECT_EQ(command_stdout({.program = "bad"}), std::nullopt);
  testkit::write_script(dir.path, "fails", "#!/bin/sh\necho out; echo err >&2; exit 3\n");
  EXPECT_EQ(command_stdout({.program = "fails"}), "out\n");
}

TEST(ExeLink, NamesTheFileAtThePathAfterAnUpdate) {
  TempDir dir;
  // The kernel's form of a program whose file was replaced while it ran.
  std::filesystem::create_symlink("/opt/tol/launcher (deleted)", dir / "replaced");
  std::filesystem::create_symlink("/opt/tol/launcher", dir / "plain");
  EXPECT_EQ(tol::sys::exe_link((dir / "replaced").string()), "/opt/tol/launcher");
  EXPECT_EQ(tol::sys::exe_link((dir / "plain").string()), "/opt/tol/launcher");
  EXPECT_EQ(tol::sys::exe_link((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(tol::sys::exe_link("/proc/self/exe"), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(Spawn, EnvironmentAndFolder) {
  TempDir dir;
  auto env = environment_with({{"TOL_A", "1"}, {"HOME", std::nullopt}});
  auto out = command_stdout({.program = "/bin/sh", .args = {"-c", "echo ${TOL_A}-${HOME-unset}; pwd"},
                             .env = env, .cwd = dir.path.string()});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "1-unset\n" + dir.path.string() + "\n");
}

// A variable set for this process alone: it reads it, the programs it starts (with its
// environment or a changed copy) do not; one the environment held already stays as it
// was and is passed on.
TEST(Spawn, OwnVariablesStayInThisProcess) {
  testkit::ScopedEnv held{"TOL_OWN_HELD", "player"};
  set_own_variable("TOL_OWN_SET", "1");
  set_own_variable("TOL_OWN_HELD", "ours");
  EXPECT_STREQ(std::getenv("TOL_OWN_SET"), "1");
  EXPECT_STREQ(std::getenv("TOL_OWN_HELD"), "player");
  SpawnOptions shell{.program = "/bin/sh", .args = {"-c", "echo ${TOL_OWN_SET-unset} ${TOL_OWN_HELD-unset} ${TOL_B-unset}"}};
  EXPECT_EQ(command_stdout(shell), "unset player unset\n");
  shell.env = environment_with({{"TOL_B", "2"}});
  EXPECT_EQ(command_stdout(shell), "unset player 2\n");
}

// The process becomes the program: the same id, the log on 1 and 2, empty input, no other
// descriptor (not even one inherited without close-on-exec), no ignored or blocked signal,
// the given folder and environment. A failed exec comes back with our own outputs intact.
TEST(ReplaceProcess, BecomesTheProgramWithACleanSlate) {
  TempDir tmp;
  const std::string log = (tmp / "log").string();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
    int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    (void)leaked;
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string failed = replace_process({.program = (tmp / "log").string(), .out_fd = fd}).text();  // not executable
    std::string line = failed + "\n";
    (void)::write(1, line.data(), line.size());
    replace_process({.program = "/bin/sh",
                     .args = {"-c", "while read -r l; do case $l in SigBlk*|SigIgn*) echo \"$l\";; esac; done </proc/$$/status;"
                                    "echo pid=$$ A=$A; pwd; ls /proc/$$/fd; readlink /proc/$$/fd/0"},
                     .env = std::vector<std::string>{"A=1", "PATH=/usr/bin:/bin"},
                     .cwd = tmp.path.string(),
                     .out_fd = fd});
    std::_Exit(99);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, log + ": Permission denied\n");
  EXPECT_EQ(testkit::read_file(tmp / "log"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\npid=" +
                                                std::to_string(pid) + " A=1\n" + tmp.path.string() + "\n0\n1\n2\n/dev/null\n");
}

// Starting a program by name and looking it up (find_on_path, the search for tools) follow
// one rule: the first entry holding a regular file of that name, links followed. What is
// found is what runs.
TEST(ProgramLookup, StartingAndSearchingFindTheSameFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& a)> put;  // into folder a; folder b holds the real tool
    std::optional<std::string> found;             // "a", "b" or none
    int start_error = 0;                          // the errno of the start, 0 when it runs
  };
  const Case cases[] = {
      {"a folder of that name is passed over", [](const fs::path& a) { fs::create_directories(a / "tool"); }, "b"},
      {"a link to the tool counts", [](const fs::path& a) { fs::create_symlink(a / "../b/tool", a / "tool"); }, "a"},
      {"a broken link is passed over", [](const fs::path& a) { fs::create_symlink(a / "gone", a / "tool"); }, "b"},
      {"a file that cannot run is still the one found",
       [](const fs::path& a) { testkit::write_file(a / "tool", "#!/bin/sh\necho a\n"); }, "a", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    testkit::write_script(dir / "b", "tool", "#!/bin/sh\necho b\n");
    c.put(dir / "a");
    const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
    auto found = find_on_path("tool", path);
    EXPECT_EQ(found, c.found ? std::optional(dir / *c.found / "tool") : std::nullopt);
    auto run = capture({.program = "tool", .out = Stream::Pipe, .path_for_lookup = path});
    if (c.start_error != 0) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().code(), c.start_error);
    } else {
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->out, "b\n");
    }
  }
  TempDir empty;
  EXPECT_EQ(find_on_path("tool", empty.path.string()), std::nullopt);
  EXPECT_EQ(capture({.program = "tool", .path_for_lookup = empty.path.string()}).error().code(), ENOENT);
  EXPECT_EQ(find_on_path("./x/tool", ""), fs::path("./x/tool"));  // a path is not looked up
}

// A Child dropped without a wait leaves no zombie behind, whether its program had ended
// by then or still ran; one whose id was released is left to whoever took it.
TEST(Child, ADroppedChildIsReaped) {
  // Gone from the process table, not just ended: a zombie still has its /proc entry.
  auto gone = [](pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); };
  struct Case {
    const char* name;
    const char* script;
    bool kill_after_drop;
  };
  const Case cases[] = {{"ended before the drop", "exit 3", false}, {"still running at the drop", "sleep 30", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid;
    {
      auto child = spawn({.program = "/bin/sh", .args = {"-c", c.script}, .out = Stream::Pipe, .own_group = true});
      ASSERT_TRUE(child) << child.error();
      pid = child->pid;
      if (!c.kill_after_drop) {
        ASSERT_TRUE(testkit::eventually([&] {
          auto stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
          return stat.find(") Z") != std::string::npos;
        }));
      }
    }
    if (c.kill_after_drop) ::kill(pid, SIGKILL);
    EXPECT_TRUE(testkit::eventually([&] { return gone(pid); })) << "left a zombie";
  }
  auto child = spawn({.program = "/bin/sh", .args = {"-c", "exit 5"}});
  ASSERT_TRUE(child);
  pid_t pid = child->release();
  *child = Child();  // nothing to reap here any more
  EXPECT_EQ(wait_exit(pid), 5);
}
