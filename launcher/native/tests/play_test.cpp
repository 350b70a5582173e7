// Play from the window with the stand-in port's game, for real: the watcher's events and
// the quit-after-game, debug sessions (events.tsv, system.txt, ticks, the crash report),
// stop with its delayed KILL, the game's environment and descriptors, and the faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "app/command_table.h"
#include "core/app.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "core/text.h"
#include "core/threads.h"
#include "disc_fixture.h"
#include "install/lock.h"
#include "launch/play.h"
#include "launch/session.h"
#include "platform/volumes.h"
#include "saves_fixtures.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A built stand-in port, a disc folder and a play folder; nothing of this machine found.
struct Scene {
  testkit::TempDir tmp;
  testkit::ScopedEnv data_env{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  testkit::ScopedEnv home{"HOME", (tmp / "home").string()};
  testkit::ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  fs::path port = testkit::make_standin_port(tmp / "port", {.v17 = true});
  fs::path disc = disc_fixture::make_disc(tmp / "disc");
  fs::path play = tmp / "play";
  fs::path crash = tmp / "crash-reports";
  Settings settings;
  SessionOptions options;

  Scene() {
    fs::create_directories(tmp / "volumes");
    fs::create_directories(crash);
    platform::set_volumes_dirs(std::vector<fs::path>{tmp / "volumes"});
    settings.portDir = port.string();
    settings.discPath = disc.string();
    settings.playDir = play.string();
    settings.keepAwake = false;
    options.tick = 50ms;
    options.kill_delay = 300ms;
    options.crash_tries = 3;
    options.crash_pause = 20ms;
    options.crash = platform::CrashReports{.folder = crash};
  }
  ~Scene() { platform::set_volumes_dirs(std::nullopt); }
  void knobs(const std::string& lines) { settings.extraEnv = lines; }
};

std::vector<std::string> names(testkit::FakeApp& fake) {
  std::vector<std::string> out;
  for (auto& e : fake.events()) out.push_back(e.name);
  return out;
}

// The event and detail columns of events.tsv.
std::vector<std::pair<std::string, std::string>> session_events(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text = testkit::read_file(folder / "events.tsv");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    EXPECT_EQ(fields.size(), 5u) << line;
    if (fields.size() == 5) out.emplace_back(fields[3], fields[4]);
  }
  return out;
}

// The events without the ticks.
std::vector<std::pair<std::string, std::string>> without_ticks(std::vector<std::pair<std::string, std::string>> ev) {
  std::erase_if(ev, [](auto& e) { return e.first == "tick"; });
  return ev;
}

template <class T>
std::string error_of(const Result<T>& r) { return r ? std::string() : r.error().text(); }

std::uint32_t game_pid(testkit::FakeApp& fake) { return fake.app.state->activity.pid(Slot::Game).value_or(0); }

// A crash report of the system, modified after any start of this test.
void plant_crash_report(const fs::path& file) {
  testkit::write_file(file, "the system's report");
  fs::last_write_time(file, fs::file_time_type::clock::now() + 1h);
}

bool alive(int pid) {
  std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(") ");
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// A Play from a disc image whose mount is held (the preparation waits there until the
// test releases it), with a game that runs long enough to be stopped.
bool play_from_a_held_mount(Scene& sc, disc_fixture::FakeUdisks& udisks, const std::string& verb = "mount") {
  sc.settings.discPath = "";
  sc.settings.discImage = udisks.image().string();
  sc.settings.autoMount = true;
  sc.knobs("STANDIN_GAME_SECONDS=30");
  if (!write_settings(sc.settings)) return false;
  udisks.hold(verb);
  return true;
}

}  // namespace

// Every way a game ends, with and without the quit-after-game flag, normal and debug: the
// exact events, whether the launcher was asked to quit (only through the main thread),
// how the session recorded the end and whether a crash report was picked up.
TEST(Play, TheWatcherAfterEveryEnd) {
  Scene sc;
  struct End {
    std::string knobs;
    int code;
    std::string detail;
  };
  const End ends[] = {{"STANDIN_GAME_EXIT=0", 0, "code=0"},
                      {"STANDIN_GAME_EXIT=1", 1, "code=1"},
                      {"STANDIN_GAME_SIGNAL=KILL", -1, "signal=9"}};
  for (const End& end : ends) {
    for (bool quit_flag : {false, true}) {
      for (bool debug : {false, true}) {
        SCOPED_TRACE(end.knobs + (quit_flag ? " quit-after-game" : "") + (debug ? " debug" : ""));
        plant_crash_report(sc.crash / "TolvarindeRecomp-2030.ips");
        testkit::FakeApp fake;
        *lock(fake.app.state->exit_with_game) = quit_flag;
        sc.knobs(end.knobs);
        auto started = play(fake.app, sc.settings, debug, sc.options);
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(fake.wait_event(debug ? "report-changed" : "game-exit"));
        std::vector<std::string> want = {"game-exit"};
        if (debug) want.push_back("report-changed");
        EXPECT_EQ(names(fake), want);
        EXPECT_EQ(fake.events().front().payload, Json(end.code));
        EXPECT_EQ(game_pid(fake), 0u);

        EXPECT_FALSE(fake.exit_code());  // asked for on the main thread only
        bool quits = quit_flag && !debug && end.code == 0;
        // The watcher asks for the quit just after it sends "game-exit".
        if (quits) EXPECT_TRUE(testkit::eventually([&] { fake.drain(); return fake.exit_code().has_value(); }));
        fake.drain();
        EXPECT_EQ(fake.exit_code(), quits ? std::optional<int>(0) : std::nullopt);

        if (!debug) {
          EXPECT_FALSE(started->report);
          continue;
        }
        fs::path folder = *started->report;
        EXPECT_EQ(started->log, (folder / "game.log").string());
        auto slot = *lock(fake.app.state->report);
        EXPECT_TRUE(slot && slot->folder == folder.string() && !slot->live);
        auto got = without_ticks(session_events(folder));
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].first, "start");
        EXPECT_TRUE(got[0].second.starts_with("pid="));
        EXPECT_EQ(got[1], std::make_pair(std::string("exit"), end.detail));
        bool crash = end.code != 0;
        EXPECT_EQ(got.size(), crash ? 3u : 2u);
        EXPECT_EQ(fs::exists(folder / "crash.ips"), crash);
        if (crash) EXPECT_EQ(got[2], std::make_pair(std::string("crash-report"), std::string("file=TolvarindeRecomp-2030.ips")));
      }
    }
  }
}

// What the game is started with, what the answer says, the one automatic backup while the
// saves stay unchanged, and the refusal of a second start while the first game runs.
TEST(Play, StartsTheGameAsPrepared) {
  Scene sc;
  testkit::ScopedEnv inherited("TOL_GAME_VERSION", "100");
  savetest::plant(sc.play / "gamedata/dev_hdd0/home/00000001/savedata", {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
  testkit::write_file(sc.play / "last.log", "the previous session's log\n");
  sc.knobs("STANDIN_GAME_SECONDS=30");
  testkit::FakeApp fake;

  auto first = play(fake.app, sc.settings, false, sc.options);
  ASSERT_TRUE(first) << first.error();
  Json answer = *first;
  EXPECT_EQ(answer["log"], (sc.play / "last.log").string());
  EXPECT_TRUE(answer["backup"].is_string() && answer["backup"].get<std::string>().ends_with("-port-auto")) << answer;
  EXPECT_EQ(answer["backupError"], nullptr);
  EXPECT_EQ(answer["report"], nullptr);
  EXPECT_EQ(answer["mounted"], nullptr);
  EXPECT_EQ(answer["firstBoot"], true);
  EXPECT_EQ(answer["campaign"], "v1.7");
  EXPECT_EQ(*lock(fake.app.state->game_log), (sc.play / "last.log").string());

  auto second = play(fake.app, sc.settings, false, sc.options);
  EXPECT_EQ(error_of(second), "the game is already running");
  ASSERT_TRUE(testkit::eventually([&] { return testkit::read_file(sc.play / "last.log").find("env: ") != std::string::npos; }));
  std::string log = testkit::read_file(sc.play / "last.log");
  EXPECT_TRUE(log.starts_with("tolvarinde: start\n")) << log;
  EXPECT_NE(log.find("cwd: " + sc.play.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("path: " + tool_path() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env: PS3_VFS_ROOT=" + sc.disc.string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TOL_GAME_VERSION"), std::string::npos) << "not inherited from the launcher";
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));

  // Saves unchanged: no second backup. The settings' campaign keeps the disc version;
  // an extraEnv PATH line is the game's search path.
  sc.settings.campaign = "100";
  sc.knobs("PATH=/opt/game-tools:/usr/bin:/bin");
  testkit::FakeApp again;
  auto third = play(again.app, sc.settings, false, sc.options);
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(third->backup);
  EXPECT_FALSE(third->backupError);
  EXPECT_EQ(third->campaign, "01.00");
  ASSERT_TRUE(again.wait_event("game-exit"));
  log = testkit::read_file(sc.play / "last.log");
  EXPECT_NE(log.find("path: /opt/game-tools:/usr/bin:/bin\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env: TOL_GAME_VERSION=100\n"), std::string::npos) << log;
}

// The command prepares on the blocking pool (here held inside the disc image's mount) and
// starts the game on the main thread. While the preparation is held the main thread
// answers, and a second Play waits for the first to start; the first answers only from
// the main thread, after its preparation, and the second then finds the game running.
TEST(Play, TheCommandPreparesOffTheMainThread) {
  Scene sc;
  disc_fixture::FakeUdisks udisks;
  ASSERT_TRUE(play_from_a_held_mount(sc, udisks));
  testkit::FakeApp fake;
  const CommandTable table = command_table();
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  auto send = [&](const std::string& tag, const std::string& name) {
    dispatch(fake.app, table, name, Json::object(), [&, tag](Answer a) {
      std::lock_guard l(mutex);
      answers.emplace(tag, std::move(a));
    });
  };
  auto answer = [&](const std::string& tag) -> std::optional<Answer> {
    std::lock_guard l(mutex);
    auto it = answers.find(tag);
    return it == answers.end() ? std::nullopt : std::optional<Answer>(it->second);
  };

  send("first", "play");
  ASSERT_TRUE(testkit::eventually([&] { return udisks.holding("mount"); }));
  send("second", "play");
  send("cheap", "get_settings");
  EXPECT_TRUE(answer("cheap").has_value());
  EXPECT_FALSE(answer("second").has_value()) << "a second Play answered before the first's preparation ended";
  EXPECT_FALSE(answer("first").has_value()) << "answered while its preparation was held";

  udisks.release("mount");
  ASSERT_TRUE(testkit::eventually([&] { return fake.drain() > 0; }));
  auto first = answer("first");
  ASSERT_TRUE(first && *first) << (first ? testkit::error_of(*first) : std::string("no answer"));
  EXPECT_EQ((**first)["mounted"], udisks.target.string());
  EXPECT_NE(game_pid(fake), 0u);
  // The second waited for the first's start, and then found the game running.
  ASSERT_TRUE(testkit::eventually([&] { return answer("second").has_value(); }));
  EXPECT_EQ(answer("second"), Answer(err_kind(ErrorKind::GameRunning, "the game is already running")));
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));
}

// Stop while a Play is being prepared (its image's mount held): the status says it is
// starting, not running; the stop answers a second Play waiting its turn, and the Play
// itself, at once: the held mount is not waited for. Nothing starts, and the next Play
// starts as usual.
TEST(Play, StopDuringThePreparationStartsNothing) {
  Scene sc;
  disc_fixture::FakeUdisks udisks;
  ASSERT_TRUE(play_from_a_held_mount(sc, udisks));
  testkit::FakeApp fake;
  Activity& activity = fake.app.state->activity;

  testkit::Sent first = testkit::send(fake, "play");
  ASSERT_TRUE(testkit::eventually([&] { return udisks.holding("mount"); }));
  testkit::Sent second = testkit::send(fake, "play");
  ASSERT_TRUE(testkit::eventually([&] { return activity.waiting() == 1; }));
  auto status = testkit::call_main(fake, "get_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->at("gameStarting"), true);
  EXPECT_EQ(status->at("gameRunning"), false);
  EXPECT_EQ(status->at("otherGameRunning"), false);

  stop_game(fake.app, sc.options);
  Answer waited = second.wait(fake);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind(), ErrorKind::StartStopped);
  Answer stopped = first.wait(fake);
  ASSERT_FALSE(stopped) << "the stopped start answered " << stopped->dump();
  EXPECT_EQ(stopped.error().kind(), ErrorKind::StartStopped);
  EXPECT_FALSE(udisks.waited_out("mount")) << "the Play answered only once the held mount went on";
  EXPECT_TRUE(testkit::eventually([&] { return !activity.busy(Slot::Game); }));
  EXPECT_EQ(testkit::read_file(sc.play / "last.log"), "") << "the game ran";
  EXPECT_TRUE(fake.events_named("game-exit").empty());

  udisks.release("mount");
  auto again = testkit::call_main(fake, "play");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(game_pid(fake), 0u);
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));
}

// Stop wherever the image's attach is held: the held udisksctl is killed at once (the
// answer comes before its wait ends, and the process is gone), the Play answers that it
// was stopped, and the image is left as it was: a loop device the stopped attach made is
// deleted again. The preparation's later steps never ran: no folders, no log, no game.
TEST(Play, AStoppedAttachLeavesTheImageAsItWas) {
  struct Case {
    std::string verb;
    bool early_loop;  // the held loop-setup has made its device already
  };
  for (const Case& c : {Case{"mount", false}, Case{"loop-setup", false}, Case{"loop-setup", true}}) {
    SCOPED_TRACE(c.verb + (c.early_loop ? " with its device made" : ""));
    Scene sc;
    disc_fixture::FakeUdisks udisks;
    ASSERT_TRUE(play_from_a_held_mount(sc, udisks, c.verb));
    if (c.early_loop) udisks.early_loop();
    testkit::FakeApp fake;

    testkit::Sent play = testkit::send(fake, "play");
    ASSERT_TRUE(testkit::eventually([&] { return udisks.holding(c.verb); }, 60s));
    const int tool = udisks.holder(c.verb);
    stop_game(fake.app, sc.options);
    Answer stopped = play.wait(fake);
    ASSERT_FALSE(stopped) << "the stopped start answered " << stopped->dump();
    EXPECT_EQ(stopped.error().kind(), ErrorKind::StartStopped);
    EXPECT_FALSE(udisks.waited_out(c.verb)) << "the Play answered only once the held tool went on";
    EXPECT_FALSE(alive(tool)) << "the held udisksctl runs on";
    EXPECT_FALSE(udisks.attached()) << "the image stays attached: " << udisks.calls();
    EXPECT_FALSE(fs::exists(sc.play / "dev_hdd0")) << "the steps after the disc ran";
    EXPECT_FALSE(fs::exists(sc.play / "last.log"));
    EXPECT_EQ(game_pid(fake), 0u);
    // The slot is freed once the answer is given.
    EXPECT_TRUE(testkit::eventually([&] { return !fake.app.state->activity.busy(Slot::Game); }));
    EXPECT_TRUE(fake.events_named("game-exit").empty());
    udisks.release(c.verb);
  }
}

// A start whose image had been mounted when the stop came starts nothing, and its answer
// says the image stays mounted, and where; the image is left mounted.
TEST(Play, AStopAfterTheMountSaysTheImageStaysMounted) {
  Scene sc;
  disc_fixture::FakeUdisks udisks;
  sc.settings.discPath = "";
  sc.settings.discImage = udisks.image().string();
  sc.settings.autoMount = true;
  ASSERT_TRUE(write_settings(sc.settings));
  testkit::FakeApp fake;
  auto ready = run_now(fake.app.state->activity, ready_play(sc.settings, false));
  ASSERT_TRUE(ready) << ready.error();
  ASSERT_EQ(ready->launch.mounted, udisks.target.string());
  stop_game(fake.app, sc.options);
  auto started = start_play(fake.app, std::move(*ready), sc.options);
  ASSERT_FALSE(started) << "the stopped start ran its game";
  EXPECT_EQ(started.error().kind(), ErrorKind::StoppedMounted);
  EXPECT_EQ(started.error().subject(), udisks.target.string());
  EXPECT_TRUE(udisks.attached());
  EXPECT_TRUE(fs::exists(udisks.state / "mounted"));
  EXPECT_EQ(game_pid(fake), 0u);
}

// One game per user: the last look is the start's, once it is prepared. Another
// launcher's start or build (of any data folder) holding the user's start.lock then
// refuses the window's Play in its words, and the image the preparation mounted is
// unmounted and detached again; with the hold free the same start runs its game.
TEST(Play, ARefusalAtTheStartUndoesTheMount) {
  Scene sc;
  sc.knobs("STANDIN_GAME_SECONDS=30");
  disc_fixture::FakeUdisks udisks;
  sc.settings.discPath = "";
  sc.settings.discImage = udisks.image().string();
  sc.settings.autoMount = true;
  ASSERT_TRUE(write_settings(sc.settings));
  fs::create_directories(user_lock_dir());
  const fs::path lock_file = user_lock_dir() / "start.lock";
  struct Case {
    const char* name;
    LockKind other;
    ErrorKind kind;
  };
  for (const Case& c : {Case{"another launcher's start", LockKind::Exclusive, ErrorKind::GameStarting},
                        Case{"another launcher's build", LockKind::Shared, ErrorKind::Building}}) {
    SCOPED_TRACE(c.name);
    auto other = try_lock_file(lock_file, c.other);
    ASSERT_TRUE(other && *other);
    testkit::FakeApp fake;
    auto refused = play(fake.app, sc.settings, false, sc.options);
    ASSERT_FALSE(refused) << "started beside " << c.name;
    EXPECT_EQ(refused.error().kind(), c.kind) << refused.error();
    EXPECT_FALSE(udisks.attached()) << "the image stays attached";
    EXPECT_FALSE(fs::exists(udisks.state / "mounted")) << "the image stays mounted";
    EXPECT_FALSE(fake.app.state->activity.busy(Slot::Game));
  }
  testkit::FakeApp fake;
  auto started = play(fake.app, sc.settings, false, sc.options);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->mounted, udisks.target.string());
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));
}

// A debug session whose folder takes nothing (as on a full disk: here its event log cannot
// be opened) still starts the game, and its answer says that nothing is being recorded.
TEST(Play, ADebugSessionThatCannotWriteItsFolderSaysSo) {
  Scene sc;
  sc.knobs("STANDIN_GAME_SECONDS=30");
  testkit::FakeApp fake;
  auto ready = run_now(fake.app.state->activity, ready_play(sc.settings, true));
  ASSERT_TRUE(ready) << ready.error();
  const fs::path folder = ready->launch.report.value();
  fs::create_directory(folder / "events.tsv");
  auto started = start_play(fake.app, std::move(*ready), sc.options);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->sessionError);
  EXPECT_EQ(started->sessionError->kind(), ErrorKind::SessionUnwritable);
  EXPECT_EQ(started->sessionError->subject(), folder.string());
  EXPECT_EQ(started->sessionError->text(), (folder / "events.tsv").string() + ": Is a directory");
  EXPECT_EQ(Json(*started)["sessionError"]["kind"], "session-unwritable");
  EXPECT_NE(game_pid(fake), 0u);
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("report-changed", std::chrono::seconds(60)));
}

// A debug session: system.txt describes the start, ticks come while it is live and stop
// with it, and the game runs with the diagnostic variables.
TEST(Play, DebugSession) {
  Scene sc;
  sc.knobs("STANDIN_GAME_SECONDS=30");
  testkit::FakeApp fake;
  auto started = play(fake.app, sc.settings, true, sc.options);
  ASSERT_TRUE(started) << started.error();
  fs::path folder = *started->report;
  EXPECT_EQ(folder.parent_path(), sc.tmp / "data/reports");
  EXPECT_TRUE(lock(fake.app.state->report)->value().live);
  auto ticks = [&] {
    auto ev = session_events(folder);
    return std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.first == "tick" && e.second.empty(); });
  };
  // The game runs with the diagnostic variables, and ticks come while it runs, however
  // slowly the machine lets the ticker turn.
  EXPECT_TRUE(testkit::eventually(
      [&] { return testkit::read_file(folder / "game.log").find("env: PS3_VERBOSE=1\n") != std::string::npos; },
      std::chrono::seconds(60)))
      << testkit::read_file(folder / "game.log");
  EXPECT_TRUE(testkit::eventually([&] { return ticks() >= 2; }, std::chrono::seconds(60)));
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("report-changed", std::chrono::seconds(60)));

  long seen = ticks();
  std::this_thread::sleep_for(4 * sc.options.tick);
  EXPECT_LE(ticks(), seen + 1) << "no tick after the session ended (one may be on its way)";
  // system.txt is written by a thread of its own: read once the session's threads are done.
  testkit::end_launcher_threads();
  std::string system = testkit::read_file(folder / "system.txt");
  EXPECT_NE(system.find("\ncommand:\n  " + shell_quote(sc.port.string() + "/build/ZQPL36052/Tolvarinde") + " -- "),
            std::string::npos) << system;
  EXPECT_NE(system.find("\n  RSX_ENGINE_PASS_DUMP_DRAWS=1\n"), std::string::npos) << system;
}

// The game inherits no descriptor of the launcher: not install.lock, not a job's pipe,
// not even a descriptor the launcher was given without close-on-exec.
TEST(Play, TheGameHoldsOnlyItsStandardDescriptors) {
  Scene sc;
  auto held = install_lock();
  ASSERT_TRUE(held && *held) << "install.lock";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // deliberately without close-on-exec
  sc.knobs("STANDIN_GAME_SECONDS=30");
  testkit::FakeApp fake;
  ASSERT_TRUE(play(fake.app, sc.settings, false, sc.options));
  // Once the host script has become the game program (the script's own descriptor gone);
  // the kernel keeps 15 bytes of its name.
  const fs::path proc = "/proc/" + std::to_string(game_pid(fake));
  ASSERT_TRUE(testkit::eventually([&] { return testkit::read_file(proc / "comm") == "TolvarindeRecom\n"; }));
  // Right after the exec the dynamic loader briefly holds the libraries it maps open; an
  // inherited descriptor would stay, so the set settles on the three or the test fails.
  fs::path fds = proc / "fd";
  std::set<std::string> open;
  testkit::eventually([&] {
    open.clear();
    for (auto& e : fs::directory_iterator(fds)) open.insert(e.path().filename().string());
    return open == std::set<std::string>{"0", "1", "2"};
  });
  EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink(fds / "1"), sc.play / "last.log");
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// One start at a time between the launcher's processes: while another process holds the
// game (its start being made), Play is refused as a game being started and prepares
// nothing; a start holds the game while it prepares and lets go once its game's id is
// stored (another process then finds the game by its name, as the game holds no
// descriptor of ours).
TEST(Play, TheGameLockBetweenProcesses) {
  Scene sc;
  sc.knobs("STANDIN_GAME_SECONDS=30");
  const fs::path lock_file = fs::path(std::getenv("TOL_LAUNCHER_DATA")) / "game.lock";
  testkit::FakeApp fake;
  {
    auto other = try_lock_span(lock_file, static_cast<unsigned>(GameUse::Start));
    ASSERT_TRUE(other && *other);
    auto refused = play(fake.app, sc.settings, false, sc.options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::GameStarting) << refused.error();
    EXPECT_FALSE(fake.app.state->activity.busy(Slot::Game));
    EXPECT_FALSE(fs::exists(sc.play / "last.log")) << "nothing was prepared";
  }
  SessionOptions seeing = sc.options;
  unsigned held_while_preparing = 0;
  seeing.start_thread = [&](std::string name, std::function<void()> body) {
    if (name == "game watcher") held_while_preparing = held_span(lock_file);
    start_thread(std::move(name), std::move(body));
  };
  ASSERT_TRUE(play(fake.app, sc.settings, false, seeing));
  EXPECT_EQ(held_while_preparing, static_cast<unsigned>(GameUse::Start));
  EXPECT_TRUE(game_pid(fake));
  auto after = try_lock_span(lock_file, 1);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after) << "free once the game's id is stored";
  stop_game(fake.app, sc.options);
  ASSERT_TRUE(fake.wait_event("game-exit"));
}

// A game started by the command line (OSTREVANE=1 --play: the run becomes the game), and
// the same run while it is still the port's host program: the window's Play and Play
// online, as the buttons and a shortcut's start-up Play send them, are refused as a
// running game, and the command line's game stays the one game.
TEST(Play, AGameStartedByTheCommandLineRefusesTheWindowsStarts) {
  Scene sc;
  struct Case {
    std::string knob;
    std::string seen;  // in the game's log once the run is where the case wants it
  };
  for (const Case& c : {Case{"STANDIN_GAME_SECONDS=60", "env: "}, Case{"STANDIN_HOST_SECONDS=60", "host: waiting\n"}}) {
    SCOPED_TRACE(c.knob);
    sc.knobs(c.knob);
    ASSERT_TRUE(write_settings(sc.settings));
    std::vector<std::string> env = {"OSTREVANE=1"};
    for (const char* name : {"HOME", "TOL_LAUNCHER_DATA", "PATH"}) env.push_back(std::string(name) + "=" + std::getenv(name));
    auto run = spawn({.program = LAUNCHER_PROBE, .args = {"--play"}, .env = env, .out = Stream::Null, .own_group = true});
    ASSERT_TRUE(run) << run.error();
    const fs::path log = sc.play / "last.log";
    const bool there = testkit::eventually([&] { return testkit::read_file(log).find(c.seen) != std::string::npos; },
                                           std::chrono::seconds(30));
    EXPECT_TRUE(there) << "the command-line run's game log: " << testkit::read_file(log);
    if (there) {
      const std::string before = testkit::read_file(log);
      testkit::FakeApp fake;
      for (const char* command : {"play", "play_online"}) {
        Answer refused = testkit::call_main(fake, command);
        ASSERT_FALSE(refused) << command << " started: " << refused->dump();
        EXPECT_EQ(refused.error().kind(), ErrorKind::GameRunning) << command << ": " << refused.error();
      }
      EXPECT_EQ(game_pid(fake), 0u);
      // The slot of a refused take is let go once its answer is sent.
      EXPECT_TRUE(testkit::eventually([&] { return !fake.app.state->activity.busy(Slot::Game); })) << "the game slot stays held";
      EXPECT_TRUE(testkit::read_file(log).starts_with(before)) << "the log was made anew: a second game";
    }
    kill_tree(static_cast<std::uint32_t>(run->pid), true);
    run->wait_exit();
  }
}

// Stop: nothing without a game; TERM ends a game that honours it; a game that ignores TERM
// gets KILL after the delay, with everything it started.
TEST(Play, Stop) {
  Scene sc;
  {
    testkit::FakeApp fake;
    stop_game(fake.app, sc.options);
    EXPECT_TRUE(fake.events().empty());
    EXPECT_EQ(game_pid(fake), 0u);
  }
  struct Case {
    std::string knobs;
    std::string detail;
  };
  for (const Case& c : {Case{"STANDIN_GAME_SECONDS=30", "signal=15"},
                        Case{"STANDIN_GAME_SECONDS=30\nSTANDIN_GAME_IGNORE_TERM=1\nSTANDIN_GAME_GRANDCHILD=1", "signal=9"}}) {
    SCOPED_TRACE(c.knobs);
    plant_crash_report(sc.crash / "TolvarindeRecomp-2030.ips");
    sc.knobs(c.knobs);
    testkit::FakeApp fake;
    auto started = play(fake.app, sc.settings, true, sc.options);
    ASSERT_TRUE(started) << started.error();
    fs::path log = fs::path(*started->report) / "game.log";
    ASSERT_TRUE(testkit::eventually([&] { return testkit::read_file(log).find("env: ") != std::string::npos; }));
    stop_game(fake.app, sc.options);
    ASSERT_TRUE(fake.wait_event("report-changed"));
    EXPECT_EQ(fake.events().front().payload, Json(-1));
    auto got = without_ticks(session_events(*started->report));
    ASSERT_EQ(got.size(), 3u) << "no crash search after a stop";
    EXPECT_EQ(got[1], std::make_pair(std::string("stop"), std::string()));
    EXPECT_EQ(got[2], std::make_pair(std::string("exit"), c.detail));
    std::string text = testkit::read_file(log);
    if (auto at = text.find("grandchild: "); at != std::string::npos) {
      int grandchild = std::stoi(text.substr(at + 12));
      EXPECT_TRUE(testkit::eventually([&] { return !alive(grandchild); })) << "the group was killed";
    }
  }
}

// The faults: a program that cannot be executed leaves no game slot and keeps what the
// preparation made; a watcher that cannot be started kills the new game again.
TEST(Play, FaultsLeaveNoSlotBehind) {
  Scene sc;
  savetest::plant(sc.play / "gamedata/dev_hdd0/home/00000001/savedata", {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
  fs::path host = sc.port / "build/ZQPL36052/Tolvarinde";
  {
    fs::permissions(host, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);
    testkit::FakeApp fake;
    auto r = play(fake.app, sc.settings, true, sc.options);
    EXPECT_EQ(error_of(r), host.string() + ": Permission denied");
    EXPECT_EQ(game_pid(fake), 0u);
    EXPECT_FALSE(lock(fake.app.state->report)->has_value());
    EXPECT_EQ(fs::directory_iterator(sc.tmp / "data/reports") != fs::directory_iterator(), true) << "report folder stays";
    EXPECT_TRUE(fs::exists(sc.tmp / "data/save-backups")) << "the backup stays";
    fs::permissions(host, fs::perms::owner_exec, fs::perm_options::add);
  }
  sc.knobs("STANDIN_GAME_SECONDS=30");
  SessionOptions broken = sc.options;
  broken.start_thread = [](std::string name, std::function<void()> body) {
    if (name == "game watcher") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    start_thread(std::move(name), std::move(body));
  };
  testkit::FakeApp fake;
  *lock(fake.app.state->report) = ReportSlot{"/earlier/session", false};
  auto r = play(fake.app, sc.settings, true, broken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("the game's watcher could not start: ")) << r.error();
  EXPECT_EQ(game_pid(fake), 0u);
  EXPECT_EQ(lock(fake.app.state->report)->value().folder, "/earlier/session");
  // Gone by the rule the next start asks (every name of the game, reaped or not), which
  // a loaded machine may take a while to settle.
  EXPECT_TRUE(testkit::eventually([] { return game_free().has_value(); }, std::chrono::seconds(10)))
      << "the unwatched game was killed";
  auto ok = play(fake.app, sc.settings, false, sc.options);
  EXPECT_TRUE(ok) << "the slot is free for the next start: " << (ok ? std::string() : ok.error().text());
  stop_game(fake.app, sc.options);
  EXPECT_TRUE(fake.wait_event("game-exit"));
}

// Linux's crash reports come from systemd-coredump's journal by the game's names since its
// start: with keep-awake on, the process the session watches is systemd-inhibit (4242) and
// the game that crashed is its child (4243), so the journal answers for the names only. The
// search asks until coredumpctl has one, writes its text as crash.ips and names it; an exit
// with 0, or a system without a source, asks nothing.
TEST(Session, CrashReportFromTheJournal) {
  testkit::TempDir tmp;
  testkit::write_script(tmp / "bin", "coredumpctl", R"SH(#!/bin/sh
echo "$*" >> ")SH" + (tmp / "calls").string() + R"SH("
[ "$(wc -l < ")SH" + (tmp / "calls").string() + R"SH(")" -ge 2 ] || { echo "No coredumps found." >&2; exit 1; }
case " $* " in
  *" COREDUMP_COMM=TolvarindeRecom "*) ;;
  *) echo "No coredumps found." >&2; exit 1 ;;
esac
echo "           PID: 4243 (TolvarindeRecom)"
echo "        Signal: 11 (SEGV)"
)SH");
  testkit::PathFirst path(tmp / "bin");
  fs::path folder = tmp / "report";
  fs::create_directories(folder);
  SessionOptions options;
  options.crash_pause = 10ms;
  options.crash = platform::CrashReports{.journal = true};
  auto calls = [&] { return fs::exists(tmp / "calls") ? testkit::read_file(tmp / "calls") : std::string(); };

  session_exit(folder, 4242, 0, false, 1700000000, options);  // exit 0
  options.crash = platform::CrashReports{};
  session_exit(folder, 4242, SIGSEGV, false, 1700000000, options);  // no source
  EXPECT_EQ(calls(), "");
  options.crash = platform::CrashReports{.journal = true};
  session_exit(folder, 4242, SIGSEGV, false, 1700000000, options);
  const std::string call =
      "--no-pager --no-legend -1 --since=@1700000000 info COREDUMP_COMM=TolvarindeRecom COREDUMP_COMM=Tolvarinde "
      "COREDUMP_COMM=VoZizuViradi\n";
  EXPECT_EQ(calls(), call + call) << "asked again after the first answer found none";
  EXPECT_EQ(testkit::read_file(folder / "crash.ips"), "           PID: 4243 (TolvarindeRecom)\n        Signal: 11 (SEGV)\n");
  auto ev = session_events(folder);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], std::make_pair(std::string("exit"), std::string("code=0")));
  EXPECT_EQ(ev[1], std::make_pair(std::string("exit"), std::string("signal=11")));
  EXPECT_EQ(ev[3], std::make_pair(std::string("crash-report"), std::string("file=coredump-4243.txt")));
}
