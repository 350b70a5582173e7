#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/ostrevane.h"
#include "cli/start.h"
#include "core/paths.h"
#include "core/process.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;

namespace {

std::vector<std::string> argv_of(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/usr/bin/tolvarinde-launcher");
  return rest;
}

// Runs the start-up with a window runner that records what it was handed.
struct Started {
  int code = -1;
  bool window = false;
  std::shared_ptr<AppState> state;
  std::string err;
};
Started start(std::vector<std::string> args, const char* ostrevane) {
  Started s;
  testing::internal::CaptureStderr();
  s.code = run(argv_of(std::move(args)), ostrevane, [&](WindowStart w) {
    s.window = true;
    s.state = w.state;
    if (w.first) w.first();  // the user's one window, as the real one finds
    EXPECT_TRUE(w.commands.contains("get_settings"));
    return 0;
  });
  s.err = testing::internal::GetCapturedStderr();
  return s;
}

}  // namespace

TEST(Run, ArgumentErrorsPrintTheMessageAndUsage) {
  auto s = start({"--prepare", "--play"}, nullptr);
  EXPECT_EQ(s.code, 2);
  EXPECT_FALSE(s.window);
  EXPECT_EQ(s.err,
            "--prepare and --play are two separate runs\n"
            "usage: tolvarinde-launcher [--prepare --game <disc .iso or folder>] [--play [--offline | --play-online] "
            "[--game <disc>]] [--play-online [--game <disc>]]\n");
}

// --help prints the usage on standard output and exits 0, whatever else was given: no
// window, no run, no argument error.
TEST(Run, HelpPrintsTheUsageAndOpensNothing) {
  TempDir tmp;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (tmp / "data").string());
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"--prepare", "--play", "--help"},
                                        {"--play", "--help"}}) {
    testing::internal::CaptureStdout();
    auto s = start(args, "1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.code, 0) << args.back();
    EXPECT_FALSE(s.window);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(out, std::string(ostrevane::kUsage) + "\n" + std::string(ostrevane::kHelpMore) + "\n");
    EXPECT_NE(out.find("OSTREVANE=1"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

// Without HOME (unset or empty) and without a data folder named otherwise, a run is
// refused with words before anything runs, and nothing is made in the current folder.
TEST(Run, NoHomeNoDataFolder) {
  TempDir tmp;
  testkit::InFolder cwd(tmp.path);
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", std::nullopt);
  testkit::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    testkit::ScopedEnv no_home("HOME", home);
    auto s = start({"--prepare", "--game", "disc.iso"}, "1");
    EXPECT_EQ(s.code, 2);
    EXPECT_FALSE(s.window);
    EXPECT_EQ(s.err, "ERROR: " + no_data_root_message("en") + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
  }
}

TEST(Run, OstrevaneDecidesTheRoad) {
  TempDir tmp;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (tmp / "data").string());
  testkit::ScopedEnv home("HOME", tmp.path.string());
  testkit::ScopedEnv tol_root("TOL_ROOT", std::nullopt);
  testing::internal::CaptureStdout();
  auto cli = start({"--play"}, "1");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cli.window);
  EXPECT_EQ(cli.code, 17);  // the command-line play: nothing installed here
  for (const char* flag : {"true", "01", "1 ", ""}) {
    auto w = start({"--play"}, flag);
    EXPECT_TRUE(w.window) << flag;
  }
  auto online = start({"--play-online"}, nullptr);
  ASSERT_TRUE(online.window);
  EXPECT_TRUE(*lock(online.state->online_request));
}

TEST(Run, ACommandLineRunOutlivesAReaderThatLeftAndItsChildrenDoNot) {
  // Standard output is a pipe whose reader has gone. The run ends with its own exit code
  // (its writes fail quietly), and a program it starts afterwards by fork and exec still
  // dies of SIGPIPE, as programs expect. In a child process: the run changes the
  // process's signal handling.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Made before the fork: the child ends with _Exit, so a folder of its own would stay.
  testkit::TempDir data;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::setenv("TOL_LAUNCHER_DATA", data.path.c_str(), 1);
    int code = run(argv_of({"--prepare"}), nullptr, [](WindowStart) { return 0; });
    std::fflush(stdout);
    int shell = std::system("kill -PIPE $$; exit 3");
    bool child_died = shell != -1 && WIFSIGNALED(shell) && WTERMSIG(shell) == SIGPIPE;
    std::_Exit(child_died ? code : 100);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 10);  // the run's own code (no disc given); 100: the child ignored SIGPIPE
}

TEST(Run, AWindowRunWithABadDiscStillOpens) {
  auto s = start({"--game", "/no/such/disc.iso"}, nullptr);
  EXPECT_TRUE(s.window);
  // The path is said once, by the message.
  EXPECT_EQ(s.err, "--game: /no/such/disc.iso: no such file or folder\n");
}

// The window says why the disc given with --game was not used, once: the page words it
// from what went wrong and the detail it needs.
TEST(Run, ADiscThatCannotBeUsedIsToldToTheWindowOnce) {
  testkit::DataRoot root;
  TempDir dir;
  testkit::write_file(dir / "fake.iso", std::string(64 << 10, 'x'));
  std::filesystem::create_directories(dir / "empty");
  struct Row {
    std::string path, why;
  };
  const Row rows[] = {
      {(dir / "fake.iso").string(), "not-a-disc"},
      {(dir / "missing.iso").string(), "missing"},
      {(dir / "empty").string(), "no-sfo"},
  };
  for (const auto& r : rows) {
    auto s = start({"--game", r.path}, nullptr);
    ASSERT_TRUE(s.window && s.state) << r.path;
    auto failure = take_game_failure(*s.state);
    ASSERT_TRUE(failure) << r.path;
    EXPECT_EQ(failure->path, r.path);
    EXPECT_EQ(failure->why, r.why) << r.path;
    EXPECT_TRUE(s.err.ends_with(failure->text + "\n")) << s.err;
    EXPECT_FALSE(take_game_failure(*s.state)) << "told once";
  }
  auto fine = start({}, nullptr);
  EXPECT_FALSE(take_game_failure(*fine.state));
}

TEST(StartRequests, RecordedOnce) {
  testkit::TempDir data;
  testkit::ScopedEnv env("TOL_LAUNCHER_DATA", data.path.string());
  struct Case { std::vector<std::string> args; bool online, play, exit_with_game; std::optional<std::string> view; };
  const std::vector<Case> cases = {
      {{"--play", "--exit-with-game"}, false, true, true, std::nullopt},
      {{"--play", "--play-online"}, true, false, false, std::nullopt},
      {{"--exit-with-game"}, false, false, false, std::nullopt},
      {{"--view", "saves"}, false, false, false, "saves"},
      {{"--view=saves"}, false, false, false, "saves"},
      {{"--view"}, false, false, false, std::nullopt},
      {{"--view="}, false, false, false, ""},
      {{"--view=a", "--view", "b"}, false, false, false, "a"},
  };
  for (const auto& c : cases) {
    testkit::FakeApp fake;
    *lock(fake.app.state->online_request) = c.online;
    *lock(fake.app.state->icon_key) = "an icon applied earlier";
    record_start_requests(*fake.app.state, argv_of(c.args));
    startup_hook(fake.app);
    auto& st = *fake.app.state;
    auto label = testing::PrintToString(c.args);
    EXPECT_EQ(take_play_request(st), c.play) << label;
    EXPECT_FALSE(take_play_request(st)) << label;
    EXPECT_EQ(take_online_request(st), c.online) << label;
    EXPECT_FALSE(take_online_request(st)) << label;
    EXPECT_EQ(take_start_view(st), c.view) << label;
    EXPECT_EQ(take_start_view(st), std::nullopt) << label;
    EXPECT_EQ(*lock(st.exit_with_game), c.exit_with_game) << label;
    // The hook also starts an icon refresh; with gameIcon off the default icon comes back.
    EXPECT_TRUE(testkit::eventually([&] { fake.drain(); return fake.icons().size() == 1; })) << label;
    EXPECT_EQ(fake.icons()[0], std::nullopt);
  }
}

// A start that finds the window open hands it what it was asked: the disc recorded first
// (its failure said on standard error and told to the window), the Play, Play-online and
// view requests, which the open window takes as its own and tells the page of. Its own
// quit-after-game flag stays as it was.
TEST(StartRequests, HandedToTheOpenWindow) {
  testkit::DataRoot root;
  struct Case {
    std::vector<std::string> args;
    bool disc, play, online;
    std::optional<std::string> view;
    std::optional<std::string> failure_why;
  };
  const std::vector<Case> cases = {
      {{"--play", "--exit-with-game"}, false, true, false, std::nullopt, std::nullopt},
      {{"--play-online"}, false, false, true, std::nullopt, std::nullopt},
      {{"--view", "saves"}, false, false, false, "saves", std::nullopt},
      {{"--game", "/no/such/disc.iso", "--view=game"}, true, false, false, "game", "missing"},
  };
  for (const auto& c : cases) {
    auto label = testing::PrintToString(c.args);
    std::string handed;
    testing::internal::CaptureStderr();
    run(argv_of(c.args), nullptr, [&](WindowStart w) {
      w.first();
      handed = w.handed();
      return 0;
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), !c.failure_why) << label << err;

    testkit::FakeApp open;
    *lock(open.app.state->exit_with_game) = true;
    take_handed_requests(open.app, handed);
    auto& st = *open.app.state;
    EXPECT_EQ(take_play_request(st), c.play) << label;
    EXPECT_EQ(take_online_request(st), c.online) << label;
    EXPECT_EQ(take_start_view(st), c.view) << label;
    auto failure = take_game_failure(st);
    EXPECT_EQ(failure ? std::optional(failure->why) : std::nullopt, c.failure_why) << label;
    if (failure) EXPECT_TRUE(err.ends_with(failure->text + "\n")) << err;
    EXPECT_TRUE(*lock(st.exit_with_game)) << label;
    auto told = open.events_named("start-requests");
    ASSERT_EQ(told.size(), 1u) << label;
    EXPECT_EQ(told[0].payload, (Json{{"disc", c.disc}})) << label;
  }
  // Nothing asked: nothing handed. Text that is no such record changes nothing.
  std::string none = "unset";
  run(argv_of({}), nullptr, [&](WindowStart w) {
    w.first();
    none = w.handed();
    return 0;
  });
  EXPECT_EQ(none, "");
  for (std::string bad : {std::string(), std::string("[true]"), std::string("{\"play\": true"), std::string(70000, ' ') + "{\"play\": true}"}) {
    testkit::FakeApp open;
    take_handed_requests(open.app, bad);
    EXPECT_FALSE(take_play_request(*open.app.state)) << bad.substr(0, 20);
    EXPECT_TRUE(open.events_named("start-requests").empty()) << bad.substr(0, 20);
  }
}

TEST(ExitHook, EndsTheJobsAndLeavesTheGame) {
  testkit::FakeApp fake;
  auto start_group = [] {
    auto c = spawn({.program = "/bin/sleep", .args = {"30"}, .own_group = true});
    EXPECT_TRUE(c);
    return c->release();  // waited for by the test
  };
  pid_t job = start_group(), setup = start_group(), game = start_group();
  Activity& activity = fake.app.state->activity;
  Held held[] = {testkit::occupy(activity, Work::Install, job), testkit::occupy(activity, Work::Setup, setup),
                 testkit::occupy(activity, Work::Game, game)};
  exit_hook(fake.app);
  EXPECT_EQ(wait_exit(job), -1);
  EXPECT_EQ(wait_exit(setup), -1);
  EXPECT_EQ(::kill(game, 0), 0);
  ::kill(game, SIGKILL);
  wait_exit(game);
}

TEST(OpenUrl, OnlyAllowListedLinksReachTheOpener) {
  TempDir dir;
  auto log = dir / "opened";
  testkit::write_script(dir / "bin", "xdg-open", "#!/bin/sh\necho \"$@\" >> " + log.string() + "\n");
  testkit::PathFirst first(dir / "bin");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://rpcs3.net/download", true},
      {"https://brew.sh/", true},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/issues/new", true},
      // A repository's address ends at its name: itself, or what follows "/", "?" or "#".
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp", true},
      {"https://github.com/tolvarinde-recomp/ps3recomp?tab=readme", true},
      {"https://github.com/tolvarinde-recomp/ps3recomp#readme", true},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp-evil/releases", false},
      {"https://github.com/tolvarinde-recomp/ps3recomp.evil", false},
      {"HTTPS://RPCS3.NET/", false},
      {"https://rpcs3.net/ and more", false},
      {"https://rpcs3.net/\"x", false},
      {"https://rpcs3.net/\xC2\xA0x", false},
      {"https://rpcs3.net.evil.example/", false},
      {"file:///etc/passwd", false},
      // Dot segments and backslashes would lead out of a listed repository.
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/../../attacker/x", false},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/%2e%2E/%2E./attacker/x", false},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/./x", false},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/x/..", false},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp\\..\\..\\attacker", false},
      {"https://github.com/tolvarinde-recomp/tolvarinde-recomp/releases/v1..2?q=../x", true},
  };
  for (auto& [url, ok] : cases) {
    auto r = open_url(url);
    EXPECT_EQ(bool(r), ok) << url;
    if (!ok && !r) {
      EXPECT_EQ(r.error(), url + ": not a link this app opens");
    }
  }
  // The opener runs in the background: wait for its calls, in any order.
  const auto opened = std::count_if(cases.begin(), cases.end(), [](auto& c) { return c.second; });
  ASSERT_TRUE(testkit::eventually([&] {
    auto t = testkit::read_file(log);
    return std::count(t.begin(), t.end(), '\n') == opened;
  }));
  auto text = testkit::read_file(log);
  for (auto& [url, ok] : cases)
    EXPECT_EQ(text.find(url + "\n") != std::string::npos, ok) << url;
}

// The opener and the file manager's bus call, each logging what it was handed.
struct Openers {
  TempDir dir;
  std::filesystem::path log = dir / "log";
  Openers() {
    testkit::write_script(dir / "bin", "xdg-open", "#!/bin/sh\necho \"open $*\" >> " + log.string() + "\n");
    testkit::write_script(dir / "bin", "gdbus", "#!/bin/sh\necho \"show ${11}\" >> " + log.string() + "\n");
  }
  testkit::PathFirst first{dir / "bin"};
};

TEST(Reveal, ShowsFilesAndOpensOnlyFolders) {
  Openers o;
  auto& dir = o.dir;
  auto& log = o.log;
  testkit::write_file(dir / "save dir/game.log", "x");
  std::filesystem::create_directories(dir / "Play.app/Contents");
  ASSERT_TRUE(reveal((dir / "save dir/game.log").string()));
  ASSERT_TRUE(reveal((dir / "save dir/missing.log").string()));
  ASSERT_TRUE(reveal((dir / "save dir").string()));
  ASSERT_TRUE(reveal((dir / "Play.app").string()));
  auto want_lines = std::vector<std::string>{
      "show ['file://" + dir.path.string() + "/save%20dir/game.log']",
      "open " + (dir / "save dir").string(),
      "open " + (dir / "save dir").string(),
      "show ['file://" + dir.path.string() + "/Play.app']",
  };
  ASSERT_TRUE(testkit::eventually([&] {
    auto t = testkit::read_file(log);
    return std::count(t.begin(), t.end(), '\n') == 4;
  }));
  auto text = testkit::read_file(log);
  for (auto& l : want_lines) EXPECT_NE(text.find(l + "\n"), std::string::npos) << l << "\nin:\n" << text;
  // No file is ever handed to the opener.
  EXPECT_EQ(text.find("open " + (dir / "save dir/game.log").string()), std::string::npos);
}

TEST(Reveal, RefusesAddressesRelativePathsAndFilesAsFolders) {
  Openers o;
  const std::filesystem::path dir = o.dir.path;
  testkit::write_file(dir / "evil.desktop", "[Desktop Entry]\n");
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "evil.desktop", dir / "link.desktop");
  const std::string evil = (dir / "evil.desktop").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {evil + "/x", evil + ": no such folder"},
      {(dir / "link.desktop/x").string(), (dir / "link.desktop").string() + ": no such folder"},
      {(dir / "real/../evil.desktop/x").string(), (dir / "real/../evil.desktop").string() + ": no such folder"},
      {"https://attacker.example/p/x", "https://attacker.example/p/x: not a path on this computer"},
      {"file://" + evil + "/x", "file://" + evil + "/x: not a path on this computer"},
      {"evil.desktop/x", "evil.desktop/x: not a path on this computer"},
      {"/dev/null", "/dev/null: not a file or folder"},
  };
  for (auto& [path, want] : cases) {
    auto r = reveal(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), want);
  }
  // A folder reached through a link is opened as its real self.
  std::filesystem::create_symlink(dir / "real", dir / "to-real");
  ASSERT_TRUE(reveal((dir / "to-real/missing.log").string()));
  ASSERT_TRUE(testkit::eventually([&] { return !testkit::read_file(o.log).empty(); }));
  EXPECT_EQ(testkit::read_file(o.log), "open " + (dir / "real").string() + "\n");
}

// With the opener or the file manager missing, each way of opening fails with a code the
// page words, and falls back where it can: a file is shown through its folder, a folder
// opened by the file manager on the bus.
TEST(Openers, MissingToolsFailWithTheirCodes) {
  // The file manager's bus call logs the method's name (its tenth argument).
  static constexpr const char* kBus = "echo \"${10##*.}\" >> \"$LOG\"";
  struct Case {
    const char* what;
    bool xdg_open;
    const char* gdbus;  // the bus call's script body; nullptr: no gdbus
    const char* url, *folder, *file;  // the error texts; "" for success
    const char* log;                  // what the tools did, in order ("L" the link, "F" the folder)
  };
  const Case cases[] = {
      {"both there", true, kBus, "", "", "", "open L\nopen F\nShowItems\n"},
      {"no file manager on the bus", true, "exit 1", "", "", "", "open L\nopen F\nopen F\n"},
      // Without xdg-open the file manager on the bus opens a folder too.
      {"no xdg-open", false, kBus, "no-opener", "", "", "ShowFolders\nShowItems\n"},
      {"no xdg-open, no file manager on the bus", false, "exit 1", "no-opener", "no-opener", "no-file-manager", ""},
      {"neither gdbus nor xdg-open", false, nullptr, "no-opener", "no-opener", "no-file-manager", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = (dir / "f").string(), url = "https://rpcs3.net/download";
    const std::filesystem::path log = dir / "log";
    testkit::write_file(dir / "f/a.log", "x");
    testkit::write_file(log, "");
    testkit::ScopedEnv log_env("LOG", log.string());
    testkit::ScopedEnv path("PATH", (dir / "bin").string());
    std::filesystem::create_directories(dir / "bin");
    if (c.xdg_open) testkit::write_script(dir / "bin", "xdg-open", "#!/bin/sh\necho \"open $1\" >> \"$LOG\"\n");
    if (c.gdbus) testkit::write_script(dir / "bin", "gdbus", std::string("#!/bin/sh\n") + c.gdbus + "\n");
    // The opener runs in the background: each call's line is waited for before the next.
    std::string want;
    auto check = [&](const Result<void>& r, std::string_view error, std::string line) {
      EXPECT_EQ(r ? "" : r.error().text(), error);
      if (!line.empty()) {
        want += line + "\n";
        EXPECT_TRUE(testkit::eventually([&] { return testkit::read_file(log) == want; })) << testkit::read_file(log);
      }
    };
    std::string lines = c.log;
    auto next_line = [&] {
      auto nl = lines.find('\n');
      std::string line = nl == std::string::npos ? "" : lines.substr(0, nl);
      lines.erase(0, nl == std::string::npos ? lines.size() : nl + 1);
      if (line.ends_with(" L")) line.replace(line.size() - 1, 1, url);
      if (line.ends_with(" F")) line.replace(line.size() - 1, 1, folder);
      return line;
    };
    check(open_url(url), c.url, *c.url ? "" : next_line());
    check(reveal(folder), c.folder, *c.folder ? "" : next_line());
    check(reveal(folder + "/a.log"), c.file, *c.file ? "" : next_line());
    EXPECT_EQ(testkit::read_file(log), want);
  }
}
