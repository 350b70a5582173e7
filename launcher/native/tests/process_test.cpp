#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>

#include "core/process.h"
#include "core/state.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;

namespace {
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A copy of sleep under a 16-character name: the kernel's short name is cut to 15.
pid_t start_named(const TempDir& dir, const std::string& name) {
  std::filesystem::copy_file("/bin/sleep", dir / name);
  auto child = spawn({.program = (dir / name).string(), .args = {"30"}, .own_group = true});
  EXPECT_TRUE(child) << child.error();
  return child->pid;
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
  EXPECT_TRUE(game_busy(state));
  ::kill(pid, SIGKILL);
  wait_exit(pid);
  EXPECT_FALSE(game_busy(state));
  *lock(state.game_pid) = 4242;
  EXPECT_TRUE(game_busy(state));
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
  EXPECT_EQ(wait_exit(child->pid), -1);  // ended by a signal
  EXPECT_TRUE(testkit::eventually([&] { return !alive(grandchild); }));
}

TEST(KillTree, RefusesIdsThatReachEveryone) {
  // 0 would signal our own group and 1 every process we may signal: both do nothing.
  kill_tree(0, false);
  kill_tree(1, true);
  SUCCEED();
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
  EXPECT_EQ(exe_link((dir / "replaced").string()), "/opt/tol/launcher");
  EXPECT_EQ(exe_link((dir / "plain").string()), "/opt/tol/launcher");
  EXPECT_EQ(exe_link((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(exe_link("/proc/self/exe"), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(Spawn, EnvironmentAndFolder) {
  TempDir dir;
  auto env = environment_with({{"TOL_A", "1"}, {"HOME", std::nullopt}});
  auto out = command_stdout({.program = "/bin/sh", .args = {"-c", "echo ${TOL_A}-${HOME-unset}; pwd"},
                             .env = env, .cwd = dir.path.string()});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "1-unset\n" + dir.path.string() + "\n");
}
