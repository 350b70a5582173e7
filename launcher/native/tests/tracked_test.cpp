// Tracked jobs of the command-line runs: counters, the tracker's steps and fractions at
// given times, the failure's code and message, a real job through run_tracked, and the
// command-line build of the online menus with the stand-in port.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "cli/tracked.h"
#include "core/activity.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "install/lock.h"
#include "install/rebuild.h"
#include "job_bench.h"
#include "launch/update_files.h"
#include "platform/tool_run.h"
#include "standin_port.h"
#include "testkit.h"

using namespace ostrevane;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Every record has the exact form "progress D.DDD text" and none goes down.
void expect_records_rise(const std::string& stdout_text) {
  double last = 0;
  for (const auto& l : lines_of(stdout_text)) {
    if (!l.starts_with("progress ")) continue;
    ASSERT_GE(l.size(), 15u) << l;
    EXPECT_TRUE(std::isdigit(l[9]) && l[10] == '.' && std::isdigit(l[11]) && std::isdigit(l[12]) &&
                std::isdigit(l[13]) && l[14] == ' ')
        << l;
    double f = std::stod(l.substr(9, 5));
    EXPECT_GE(f, last) << l;
    EXPECT_LE(f, 1.0) << l;
    last = f;
  }
}

std::string sha256_of(const fs::path& file) {
  auto run = platform::run_tool("sha256sum", "sha256sum", {file.string()});
  EXPECT_TRUE(run && run->code == 0);
  return run ? run->out.substr(0, 64) : "";
}

}  // namespace

TEST(Counter, Table) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  const std::vector<std::pair<std::string, std::optional<P>>> cases = {
      {"[3/9] Building", P{3, 9}},
      {"[ 3 / 9 ]", P{3, 9}},
      {"[+0/+1]", P{0, 1}},
      {"[9/9]", P{9, 9}},
      {"[18446744073709551615/18446744073709551615]", P{UINT64_MAX, UINT64_MAX}},
      {"[18446744073709551616/18446744073709551616]", std::nullopt},
      {"[10/9]", std::nullopt},
      {"[0/0]", std::nullopt},
      {"[-1/9]", std::nullopt},
      {"[+/9]", std::nullopt},
      {"[/9]", std::nullopt},
      {"[3/9", std::nullopt},
      {" [3/9]", std::nullopt},
      {"[3 of 9]", std::nullopt},
      {"[0x3/9]", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(counter(text), want) << text;
}

// The tracker fed lines at given times: (line, seconds, whether a step began, the step
// after it, the overall fraction after it).
TEST(Tracker, StepsAndFractionsAtGivenTimes) {
  struct Feed {
    std::string line;
    double t;
    bool began;
    std::string step;  // "" for none
    double fraction;
  };
  auto run = [](Tracker tracker, const std::vector<Feed>& feeds) {
    for (const auto& f : feeds) {
      EXPECT_EQ(tracker.feed(f.line, f.t), f.began) << f.line;
      EXPECT_EQ(tracker.step_name().value_or(""), f.step) << f.line;
      EXPECT_NEAR(tracker.fraction(f.t), f.fraction, 1e-9) << f.line << " at " << f.t;
    }
  };
  // Install weights: sources 1, deps 8, toolkit 2, venv 3, decrypt 2, analyse 6, lift 35,
  // spu 6, build 37.
  run(install_tracker(), {
                             {"cloning...", 5, false, "", 0},
                             {"==> [2/4] no step yet", 5, false, "", 0},
                             {"==> sources (the port, from GitHub)", 10, true, "sources", 0},
                             {"\x1b[1m==> deps\x1b[0m", 10, true, "deps", 0.01},
                             {"==> deps", 20, false, "deps", (1 + 8 * (10.0 / 130)) / 100},
                             {"==> sources", 20, false, "deps", (1 + 8 * (10.0 / 130)) / 100},
                             {"==> lift", 30, true, "lift", 0.22},
                             {"[5/10] lifting", 30, false, "lift", 0.22},  // counters count only in build
                             {"==> [6/11]", 30, false, "lift", (22 + 35 * 5.0 / 11) / 100},
                             // 600 s into the step: 600/720 of its weight.
                             {"still lifting", 630, false, "lift", (22 + 35 * (600.0 / 720)) / 100},
                             {"==> mystery", 631, false, "lift", (22 + 35 * (601.0 / 721)) / 100},
                             {"==> build", 700, true, "build", 0.63},
                             {"==> lift", 700, false, "build", 0.63},
                             {"==> build", 700, false, "build", 0.63},
                             {"==> [0/5]", 700, false, "build", 0.63},  // no wrap below zero
                         });

  // A long build: the counter's first pass climbs to half the step, the second to at most
  // 0.98 of it, never back; the job is not done before "==> done", however long it takes.
  Tracker t = install_tracker();
  t.feed("==> build", 0);
  double before = 0;
  for (int n = 1; n <= 400; ++n) {
    t.feed(fmt::format("[{}/400] Building CXX object", n), 1);
    EXPECT_GE(t.step_fraction, before);
    before = t.step_fraction;
  }
  EXPECT_DOUBLE_EQ(t.step_fraction, 0.5);
  for (int n = 1; n <= 50; ++n) {
    t.feed(fmt::format("[{}/50] Linking", n), 2);
    EXPECT_GE(t.step_fraction, before);
    before = t.step_fraction;
  }
  EXPECT_DOUBLE_EQ(t.step_fraction, 0.98);
  t.feed("[50/50] Linking again", 100000);
  EXPECT_DOUBLE_EQ(t.step_fraction, 0.98);
  EXPECT_GT(t.fraction(100000), 0.98);
  EXPECT_LT(t.fraction(100000), 1.0);
  t.feed("==> done", 100001);
  EXPECT_EQ(t.fraction(100001), 1.0);

  // The online menus' markers carry a prefix.
  run(online_menus_tracker(), {
                                  {"==>   v1.7 menus:  analyse", 3, true, "analyse", 0.13},
                                  {"==> v1.7 menus: [3/5]", 3, false, "analyse", (13 + 6 * 0.4) / 100},
                                  {"==> v1.7 menus: done", 3, false, "analyse", 0.19},
                              });
}

TEST(ClassifyFailure, Table) {
  struct Case {
    std::string tail;
    std::optional<std::string> step;
    Exit want;
  };
  const Case cases[] = {
      {"x\ncp: no space left on device\nERROR: could not download", "build", Exit::Disk},
      {"Not enough free disk space (need 40 GB)", std::nullopt, Exit::Disk},
      {"ERROR: another install is already running", "deps", Exit::Running},
      {"fatal: unable to access 'https://x/': Could not resolve host: x", "sources", Exit::Network},
      {"ERROR: could not\x1b[0m download the toolkit", "deps", Exit::Network},
      {"ERROR: the disc is not mounted (PS3_VBLANK)", "decrypt", Exit::GameCopy},
      {"boom", "lift", Exit::Build},
      {"boom", "sources", Exit::Network},
      {"boom", std::nullopt, Exit::Network},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_failure(c.tail, c.step), c.want) << c.tail;
}

TEST(FailureMessage, QuotesTheLastErrorLineOrPointsToTheLog) {
  struct Case {
    std::string tail;
    std::optional<std::string> step;
    std::string want;
  };
  const std::string log = "/data/install.log";
  const Case cases[] = {
      {"==> deps\nERROR: first\nsomething\nERROR:   could not download zlib  \r\nbye", "deps",
       "the install stopped in its deps step (exit 1): could not download zlib"},
      // A coloured error line counts as an error line.
      {"\x1b[31mERROR:\x1b[0m linker failed", "build", "the install stopped in its build step (exit 1): linker failed"},
      {"ERROR: ERROR:  twice", std::nullopt, "the install stopped (exit 1): twice"},
      {"  ERROR: indented is not an error line", "lift",
       "the install stopped in its lift step (exit 1); its log: /data/install.log"},
      {"", std::nullopt, "the install stopped (exit 1); its log: /data/install.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_message("the install", 1, c.step, c.tail, log), c.want) << c.tail;
}

// A real job: its lines echoed (colour codes removed), records that rise with the markers
// and the counters, the last 400 lines kept, the step it ended in, and its log.
TEST(RunTracked, EchoesTracksAndKeepsTheTail) {
  testkit::TempDir tmp;
  const std::string script =
      "echo '==> deps'; printf '\\033[32mgreen\\033[0m\\n'; echo 'progress 0.9 not a record';"
      "echo '==> build'; i=1; while [ $i -le 500 ]; do echo \"[$i/500] step\"; i=$((i+1)); done;"
      "echo 'ERROR: it broke'; exit 3";
  tol::UniqueFd log(::open((tmp / "job.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  Out out(0.2);
  testing::internal::CaptureStdout();
  tol::JobLaunch job{.command = {.program = "/bin/sh", .args = {"-c", script}, .out = tol::Stream::Pipe,
                                 .err = tol::Stream::Pipe},
                     .program_name = "sh",
                     .log = std::move(log)};
  auto r = run_tracked(0.2, 0.5, out, std::move(job), online_menus_tracker());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->step, "build");
  auto tail = lines_of(r->tail);
  ASSERT_EQ(tail.size(), kTailLines);
  EXPECT_EQ(tail.front(), "[102/500] step");
  EXPECT_EQ(tail.back(), "ERROR: it broke");

  auto shown = lines_of(printed);
  EXPECT_EQ(shown[0], "==> deps");
  EXPECT_EQ(shown[1], "progress 0.200 Installing the build tools and libraries");
  EXPECT_EQ(shown[2], "green");
  EXPECT_EQ(shown[3], "  progress 0.9 not a record");
  EXPECT_EQ(shown[4], "==> build");
  EXPECT_EQ(shown[5], "progress 0.525 Compiling the online menus");
  expect_records_rise(printed);
  // 0.2 + 0.5 * (65 + 35 * 0.98) / 100 at most, and the caller's out ends there too.
  EXPECT_NEAR(out.at(), 0.2 + 0.5 * (65 + 35 * 500.0 / 500 * 0.98) / 100, 0.006);
  EXPECT_LT(out.at(), 0.7);
  auto logged = lines_of(testkit::read_file(tmp / "job.log"));
  ASSERT_EQ(logged.size(), 505u);
  EXPECT_EQ(logged[1], "\x1b[32mgreen\x1b[0m");  // the log keeps what the job wrote

  tol::JobLaunch nothing{.command = {.program = (tmp / "nothing").string()}, .program_name = "zsh"};
  auto missing = run_tracked(0, 1, out, std::move(nothing), install_tracker());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "zsh: No such file or directory");
}

TEST(RunTracked, ALatin1LineDoesNotHideTheErrorAfterIt) {
  Out out(0);
  testing::internal::CaptureStdout();
  tol::JobLaunch job{.command = {.program = "/bin/sh",
                                 .args = {"-c", "echo '==> build'; printf 'caf\\351 ol\\351\\n';"
                                                "echo 'ERROR: No space left on device'; exit 1"},
                                 .out = tol::Stream::Pipe,
                                 .err = tol::Stream::Pipe},
                     .program_name = "sh"};
  auto r = run_tracked(0, 1, out, std::move(job), install_tracker());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(printed.find("caf\xEF\xBF\xBD ol\xEF\xBF\xBD\n"), std::string::npos);
  EXPECT_EQ(classify_failure(r->tail, r->step), Exit::Disk);
  EXPECT_EQ(failure_message("the install", r->code, r->step, r->tail, "/d/install.log"),
            "the install stopped in its build step (exit 1): No space left on device");
}

namespace {

// A data folder, a built stand-in port without the v1.7 build, and a downloaded update.
struct MenusScene {
  testkit::TempDir tmp;
  testkit::ScopedEnv data{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  testkit::ScopedEnv home{"HOME", (tmp / "home").string()};
  testkit::ScopedEnv deps{"TOL_DEPS", std::nullopt};
  testkit::ScopedEnv root{"TOL_ROOT", std::nullopt};
  fs::path port = testkit::make_standin_port(tmp / "port", {.built = true});
  tol::Settings settings;
  fs::path update;

  MenusScene() {
    settings.portDir = port.string();
    settings.playDir = (tmp / "play").string();
    EXPECT_TRUE(tol::write_settings(settings));
    update = tol::online_update_eboot(settings);
    testkit::write_file(update, "the downloaded v1.7 program\n");
  }
};

}  // namespace

// The tested digest is no real file's, so the build runs here through the digest seam
// with the stand-in file's own digest. The build reads the checked copy: a file put in
// the online folder after the check never reaches it.
TEST(OnlineMenus, BuildsTheCheckedCopyNotTheFileReplacedSince) {
  MenusScene sc;
  const std::string digest = sha256_of(sc.update);
  EXPECT_TRUE(online_menus_pending(sc.settings, sc.port));

  auto job = tol::online_menus_job(sc.settings, digest);
  ASSERT_TRUE(job) << job.error();
  testkit::write_file(sc.update, "replaced by a game started elsewhere\n");
  auto child = tol::spawn(job->command);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_EQ(testkit::read_file(sc.port / "build/ZQPL36052_eboot_v17/EBOOT.BIN"), "the downloaded v1.7 program\n");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(tol::online_menus_dir())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"EBOOT.BIN"});
  EXPECT_EQ(fs::status(tol::online_menus_dir()).permissions(), fs::perms::owner_all);

  // The command-line build: the replaced file no longer has the digest, so it is refused
  // before anything runs.
  fs::remove_all(sc.port / "build/ZQPL36052_eboot_v17");
  Out out;
  testing::internal::CaptureStdout();
  auto refused = build_online_menus(0, 1, out, nullptr, {}, digest);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Exit::OnlineBuild);
  EXPECT_EQ(refused.error().message,
            sc.update.string() +
                ": not the tested v1.7 EBOOT.BIN, so it is not built (it comes from a server and would become native code)");

  testing::internal::CaptureStdout();
  auto built = build_online_menus(0.8, 0.19, out, nullptr, {}, sha256_of(sc.update));
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(built) << built.error().message;
  auto shown = lines_of(printed);
  EXPECT_EQ(shown.front(), "progress 0.800 Building the online menus from the game's v1.7 update (once, a few minutes)");
  EXPECT_EQ(shown[1], "$ cd " + sc.port.string() + " && tools/rebuild.sh eboot17   # the v1.7 menus, for online play");
  EXPECT_EQ(shown.back(), "the online menus: " + (sc.port / "build/ZQPL36052_eboot_v17/TolvarindeRecomp").string());
  expect_records_rise(printed);
  EXPECT_LE(out.at(), 0.99);
  EXPECT_FALSE(online_menus_pending(sc.settings, sc.port));
  EXPECT_NE(testkit::read_file(sc.tmp / "data/online-menus.log").find("==> v1.7 menus: lift"), std::string::npos);
  // That build set up the build tools; the next one does not again, though the port has
  // tools/bootstrap_deps.sh.
  auto again = tol::online_menus_job(sc.settings, sha256_of(sc.update));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->command.args.back(), tol::online_menus_script(false));
  EXPECT_NE(job->command.args.back(), tol::online_menus_script(false));
}

// Failures of the command-line build: the job's output picks 14 for another install, 20
// for the rest; the refusals of the job come in their order.
TEST(OnlineMenus, FailuresAndRefusals) {
  MenusScene sc;
  const std::string digest = sha256_of(sc.update);
  struct Case {
    std::string step, error;
    Exit want;
    std::string message;
  };
  const Case cases[] = {
      {"decrypt", "another install is already running", Exit::Running,
       "the online menus' build stopped in its decrypt step (exit 1): another install is already running"},
      {"lift", "", Exit::OnlineBuild, "the online menus' build stopped in its lift step (exit 1): the stand-in lift step failed"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv fail_at("STANDIN_FAIL_AT", c.step);
    testkit::ScopedEnv error("STANDIN_ERROR", c.error.empty() ? std::nullopt : std::optional(c.error));
    Out out;
    testing::internal::CaptureStdout();
    auto r = build_online_menus(0, 0.99, out, nullptr, {}, digest);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.want);
    EXPECT_EQ(r.error().message, c.message);
  }

  // One digit off: refused. The port checks come first, before any digest is taken.
  std::string off = digest;
  off[10] = off[10] == '0' ? '1' : '0';
  EXPECT_EQ(tol::online_menus_job(sc.settings, off).error(),
            sc.update.string() +
                ": not the tested v1.7 EBOOT.BIN, so it is not built (it comes from a server and would become native code)");
  fs::remove(sc.port / "tools/v17/regen_eboot_v17.sh");
  fs::remove_all(tol::online_menus_dir());
  EXPECT_EQ(tol::online_menus_job(sc.settings, digest).error(),
            sc.port.string() + ": no tools/v17/regen_eboot_v17.sh (Get the new sources first)");
  EXPECT_FALSE(fs::exists(tol::online_menus_dir()));
  testkit::write_file(sc.port / "tools/v17/regen_eboot_v17.sh", "#!/bin/sh\n");
  fs::remove(sc.update);
  EXPECT_EQ(tol::online_menus_job(sc.settings, digest).error(),
            "no update downloaded yet: Play online, then Multiplayer > Online Game, and let the game download its update");
  tol::Settings none = sc.settings;
  none.portDir = "";
  EXPECT_EQ(tol::online_menus_job(none, digest).error(), "no port folder (pick the tolvarinde-recomp checkout)");
}

TEST(OnlineMenus, ScriptAndDigestOutput) {
  EXPECT_EQ(tol::online_menus_script(true),
            "set -e\necho '==> deps'\ntools/bootstrap_deps.sh\ntools/rebuild.sh toolkit\n" + std::string(tol::kVenvBlock) +
                "PY=$PWD/.venv/bin/python exec tools/rebuild.sh eboot17\n");
  const std::string d(tol::kTestedEboot17);
  EXPECT_TRUE(tol::digest_matches(d + "  EBOOT.BIN\n", d));
  EXPECT_TRUE(tol::digest_matches("\n" + d, d));
  EXPECT_FALSE(tol::digest_matches(d.substr(0, 63) + "  EBOOT.BIN\n", d));
  EXPECT_FALSE(tol::digest_matches(d + "0  EBOOT.BIN\n", d));
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_FALSE(tol::digest_matches(upper, d));
  EXPECT_FALSE(tol::digest_matches("\\" + d + "  a\\\\b\n", d));
  EXPECT_FALSE(tol::digest_matches(d + "\xff", d));
}

// The window's build: a job of the job slot under install.lock, refused before anything
// starts while the game slot or the job slot is taken or another process holds the lock;
// cancelled like a rebuild; built from the checked copy.
TEST(OnlineMenusCommand, AJobOfTheJobSlotUnderTheLock) {
  MenusScene sc;
  const std::string digest = sha256_of(sc.update);
  testkit::FakeApp fake;
  tol::AppState& state = *fake.app.state;

  {
    tol::Held game = testkit::occupy(state.activity, tol::Work::Game);
    EXPECT_EQ(tol::build_online_menus(fake.app, digest).error(), "the game is running: close it first");
  }
  {
    tol::Held job = testkit::occupy(state.activity, tol::Work::Rebuild);
    EXPECT_EQ(tol::build_online_menus(fake.app, digest).error(), "a rebuild is already running");
  }
  {
    auto held = tol::install_lock();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(tol::build_online_menus(fake.app, digest).error(),
              "an install or a build of the online menus is already running");
  }
  // Another launcher preparing a Play, or building the menus before one, refuses it too.
  for (auto [use, kind] : {std::pair{tol::GameUse::Start, tol::ErrorKind::GameStarting},
                           std::pair{tol::GameUse::Menus, tol::ErrorKind::MenusBuilding}}) {
    auto other = tol::try_lock_span(tol::data_root() / "game.lock", static_cast<unsigned>(use));
    ASSERT_TRUE(other && *other);
    auto refused = tol::build_online_menus(fake.app, digest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), kind) << refused.error();
  }
  EXPECT_TRUE(fake.events().empty());

  {
    testkit::ScopedEnv hold("STANDIN_HOLD_AT", "lift");
    ASSERT_TRUE(tol::build_online_menus(fake.app, digest));
  }
  EXPECT_EQ(state.activity.holder(tol::Slot::Job), tol::Work::OnlineMenus);
  EXPECT_TRUE(state.activity.pid(tol::Slot::Job).has_value());
  auto probe = tol::install_lock();
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->has_value()) << "install.lock is held for the whole build";
  ASSERT_TRUE(testkit::eventually([&] {
    for (auto& e : fake.events_named("rebuild-line"))
      if (e.payload.get<std::string>().starts_with("  holding in lift")) return true;
    return false;
  }));
  tol::cancel_rebuild(state);
  ASSERT_TRUE(fake.wait_event("rebuild-exit"));
  EXPECT_EQ(fake.events_named("rebuild-exit").back().payload, -1);
  EXPECT_FALSE(state.activity.busy(tol::Slot::Job));

  testkit::FakeApp second;
  ASSERT_TRUE(tol::build_online_menus(second.app, digest));
  ASSERT_TRUE(second.wait_event("rebuild-exit", std::chrono::seconds(60)));
  auto lines = second.events_named("rebuild-line");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().payload,
            "$ cd " + sc.port.string() + " && tools/rebuild.sh eboot17   # the v1.7 menus, for online play");
  EXPECT_EQ(second.events_named("rebuild-exit").back().payload, 0);
  EXPECT_EQ(testkit::read_file(sc.port / "build/ZQPL36052_eboot_v17/EBOOT.BIN"), "the downloaded v1.7 program\n");
  auto free_again = tol::install_lock();
  ASSERT_TRUE(free_again);
  EXPECT_TRUE(free_again->has_value());
}
