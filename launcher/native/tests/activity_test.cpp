// Commands over the shared activity: the rules of one command in their order, the queue
// of the takes that wait their turn (answered in order once known, holding no thread),
// and two commands at once, whatever order their threads reach the state in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/paths.h"
#include "core/paths_testing.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "disc_fixture.h"
#include "install/install_job.h"
#include "install/jobs.h"
#include "install/rebuild.h"
#include "launch/online.h"
#include "launch/play.h"
#include "launch/session.h"
#include "launch/shader_cache.h"
#include "platform/disc_images.h"
#include "saves/save_commands.h"
#include "standin_port.h"
#include "testkit.h"
#include "update/install.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 4;

// A built stand-in port, a disc folder and a play folder, recorded in launcher.json too
// (the job starters read it from there).
struct Scene : testkit::DataRoot {
  testkit::ScopedEnv home{"HOME", (tmp / "home").string()};
  testkit::ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  testkit::ScopedEnv deps{"TOL_DEPS", std::nullopt};
  testkit::ScopedEnv updates{"TOL_NO_UPDATE_CHECK", std::nullopt};
  Settings settings;
  SessionOptions options;

  Scene() {
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "volumes");
    platform::set_volumes_dirs(std::vector<fs::path>{tmp / "volumes"});
    settings.portDir = testkit::make_standin_port(tmp / "port", {.built = true}).string();
    settings.discPath = disc_fixture::make_disc(tmp / "disc").string();
    settings.playDir = (tmp / "play").string();
    settings.onlineId = "Player_1";
    settings.keepAwake = false;
    if (!write_settings(settings)) throw std::runtime_error("settings not written");
  }
  ~Scene() { platform::set_volumes_dirs(std::nullopt); }
};

// A command of the race, sent through the command table, and what to wait for after it
// started something.
struct Starter {
  const char* name;
  Json args;
  const char* end_event;            // sent when what it started has ended
  std::function<void(Scene&)> end;  // stops what it started
};

void stop_the_game(Scene& s) { stop_game(s.fake.app, s.options); }

const Starter kPlay{"play", Json::object(), "game-exit", stop_the_game};
const Starter kOnline{"play_online", Json::object(), "game-exit", stop_the_game};
const Starter kRebuild{"start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}, "rebuild-exit",
                       [](Scene& s) { cancel_rebuild(*s.fake.app.state); }};

// A thread that records its kernel id, so the test can see it wait.
struct Contender {
  std::atomic<pid_t> tid = 0;
  std::atomic<bool> done = false;
  std::thread thread;

  template <class F>
  void start(F body) {
    thread = std::thread([this, body] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      body();
      done = true;
    });
  }
  // Finished, or asleep in the kernel (on a lock or a condition).
  bool parked() const {
    if (done) return true;
    pid_t id = tid;
    if (id == 0) return false;
    std::string stat = testkit::read_file("/proc/self/task/" + std::to_string(id) + "/stat");
    auto close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] == 'S';
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~Contender() { join(); }
};

// install_update with a service that holds the install open until `release` is set.
struct HeldUpdate {
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  std::atomic<bool> installing = false;

  Result<std::string> run(App& app) {
    auto make = [this](const std::string&, std::chrono::seconds) -> Result<update::Updater> {
      installing = true;
      release.wait();
      return err("the test's service ends here");
    };
    return update::install_update(app, make, std::chrono::steady_clock::now, [] { return std::nullopt; });
  }
};

// A saves operation that keeps the game slot until `open` is set.
struct HeldSaves {
  std::promise<void> open_promise;
  std::promise<void> inside;
  Contender thread;

  explicit HeldSaves(AppState& state) {
    auto entered = inside.get_future();
    auto open = open_promise.get_future().share();
    thread.start([this, &state, open] {
      (void)run_now(state.activity, saves::with_saves([&](const saves::Locations&, std::uint64_t) -> Answer {
                      inside.set_value();
                      open.wait();
                      return Json(nullptr);
                    }));
    });
    entered.wait();
  }
  void end() {
    open_promise.set_value();
    thread.join();
  }
};

// A job start whose preparation waits for `open`, then fails: the job slot is taken
// meanwhile and free again after.
struct HeldJobStart {
  std::promise<void> open_promise;
  std::promise<void> inside;
  Contender thread;

  explicit HeldJobStart(const App& app) {
    auto entered = inside.get_future();
    auto open = open_promise.get_future().share();
    thread.start([this, &app, open] {
      auto held = app.state->activity.take(Work::Rebuild, {{Slot::Job, "a rebuild is already running"}});
      if (!held) {
        ADD_FAILURE() << held.error();
        inside.set_value();
        return;
      }
      (void)start_job(app, "rebuild", std::move(*held), [&]() -> Result<JobLaunch> {
        inside.set_value();
        open.wait();
        return err("this start fails");
      });
    });
    entered.wait();
  }
  void end() {
    open_promise.set_value();
    thread.join();
  }
};

bool wait_parked(const Contender& c) {
  return testkit::eventually([&] { return c.parked(); });
}

// Waits for the `count`th event of that name.
bool wait_events(testkit::FakeApp& fake, const std::string& name, std::size_t count) {
  return testkit::eventually([&] { return fake.events_named(name).size() >= count; }, std::chrono::seconds(60));
}

}  // namespace

// The rules of one command, checked in their order against what runs; the first that
// applies answers, and a refused command takes nothing.
TEST(Activity, RulesInTheirOrder) {
  const std::vector<Refusal> rules = {while_updating(), found(std::nullopt), {Slot::Game, "game"}, {Slot::Job, "job"},
                                      {Slot::Setup, "setup"}};
  struct Case {
    std::vector<Work> running;
    std::string answer;  // "" : taken
  };
  const Case cases[] = {
      {{}, ""},
      {{Work::Setup}, "setup"},
      {{Work::Pull, Work::Setup}, "job"},
      {{Work::OnlineMenus}, "job"},
      {{Work::Game, Work::Install, Work::Setup}, "game"},
      {{Work::GameFiles, Work::Setup}, "setup"},  // a change to the game's files is no game
      {{Work::Update, Work::Game}, std::string(kUpdatingRefusal)},
  };
  for (const Case& c : cases) {
    Activity activity;
    std::vector<Held> held;
    for (Work w : c.running) held.push_back(testkit::occupy(activity, w, std::nullopt));
    const std::string want = c.answer;
    SCOPED_TRACE(want);
    EXPECT_EQ(testkit::error_of(activity.check(rules)), want);
    const auto before = activity.holder(Slot::Job);
    auto taken = activity.take(Work::Pull, rules);
    EXPECT_EQ(testkit::error_of(taken), want);
    EXPECT_EQ(activity.holder(Slot::Job), taken ? Work::Pull : before);
  }
  Activity activity;
  EXPECT_EQ(testkit::error_of(activity.take(Work::Game, {while_updating(), found("Lift: not a step"), {Slot::Game, "g"}})),
            "Lift: not a step");
  EXPECT_FALSE(activity.busy(Slot::Game));
}

// A holding frees its slot exactly once, wherever it was moved; its id is what readers
// and signals see, and a signal meant for another id is not sent.
TEST(Activity, AHoldingFreesItsSlotOnce) {
  Activity activity;
  {
    Held game = testkit::occupy(activity, Work::Game, std::nullopt);
    EXPECT_TRUE(activity.busy(Slot::Game)) << "a game still starting counts as running";
    EXPECT_EQ(activity.pid(Slot::Game), std::nullopt);
    EXPECT_FALSE(activity.signal(Slot::Game, false)) << "nothing to signal before the id is stored";
    Held moved = std::move(game);
    game.release();
    EXPECT_TRUE(activity.busy(Slot::Game));
    moved.running(0);  // an id signals never reach (kill_tree refuses 0)
    EXPECT_EQ(activity.pid(Slot::Game), 0u);
    EXPECT_FALSE(activity.signal(Slot::Game, false, 7u));
    EXPECT_TRUE(activity.signal(Slot::Game, false, 0u));
    auto again = std::make_shared<Held>(std::move(moved));
  }
  EXPECT_FALSE(activity.busy(Slot::Game));
  EXPECT_EQ(activity.pid(Slot::Game), std::nullopt);
  Held later = testkit::occupy(activity, Work::Setup, 3);
  EXPECT_EQ(activity.holder(Slot::Setup), Work::Setup);
  Held files = testkit::occupy(activity, Work::GameFiles, std::nullopt);
  EXPECT_TRUE(activity.busy(Slot::Game)) << "a change to the game's files takes the game slot";
}

// Takes that wait their turn, behind a Play being prepared and a change to the game's
// files: none is answered while its answer is unknown, then they are answered in their
// order, each deciding on what the ones before it took. A game that runs refuses them all.
TEST(Activity, QueuedTakesAreAnsweredInTheirOrderOnceKnown) {
  struct Outcome {
    const char* name;
    std::function<void(Held&)> end;  // how the preparation ends
    std::vector<std::string> first;  // the answers then, in queue order ("" taken, "-" still waiting)
  };
  const Outcome outcomes[] = {
      {"the start fails", [](Held& h) { h.release(); }, {"", "", "-"}},
      {"the game runs", [](Held& h) { h.running(4242); }, {"saves: game runs", "install: game runs", "play: game runs"}},
  };
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.name);
    Activity activity;
    Held preparing = testkit::occupy(activity, Work::Game, std::nullopt);
    std::vector<std::optional<Result<Held>>> answers(3);
    auto queue = [&](std::size_t i, Work work, const char* rule) {
      activity.take_queued(work, {{Slot::Game, rule}}, [&answers, i](Result<Held> r) { answers[i] = std::move(r); });
    };
    queue(0, Work::GameFiles, "saves: game runs");
    queue(1, Work::Install, "install: game runs");
    queue(2, Work::Game, "play: game runs");
    EXPECT_EQ(activity.waiting(), 3u);
    // A take that does not wait is refused at once meanwhile, and changes nothing.
    EXPECT_EQ(testkit::error_of(activity.take(Work::Update, {{Slot::Game, "blocked:game"}})), "blocked:game");
    for (const auto& a : answers) EXPECT_FALSE(a);
    o.end(preparing);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i);
      if (o.first[i] == "-") {
        EXPECT_FALSE(answers[i]);
        continue;
      }
      ASSERT_TRUE(answers[i]) << "not answered";
      EXPECT_EQ(testkit::error_of(*answers[i]), o.first[i]);
    }
    if (o.first[2] != "-") continue;
    // The second Play waits for the change to the game's files that went before it.
    EXPECT_EQ(activity.holder(Slot::Game), Work::GameFiles);
    answers[0]->value().release();
    ASSERT_TRUE(answers[2] && *answers[2]);
    EXPECT_EQ(activity.holder(Slot::Game), Work::Game);
    EXPECT_EQ(activity.waiting(), 0u);
  }
}

// A command without a rule for its own slot is turned away when that slot is busy, never
// kept waiting: a main-thread command that forgot its rule would freeze the window.
TEST(Activity, ATakeWithoutItsOwnSlotsRuleIsRefusedNotKeptWaiting) {
  struct Case {
    Work running;
    Work taking;
  };
  const Case cases[] = {
      {Work::GameFiles, Work::GameFiles}, {Work::Game, Work::GameFiles}, {Work::Rebuild, Work::Install},
      {Work::Setup, Work::Setup},         {Work::Update, Work::Update},
  };
  for (const Case& c : cases) {
    Activity activity;
    Held holding = testkit::occupy(activity, c.running, std::nullopt);
    Contender command;
    std::optional<Result<Held>> answer;
    command.start([&] { answer = activity.take(c.taking, {}); });
    ASSERT_TRUE(wait_parked(command));
    EXPECT_TRUE(command.done) << "a take kept waiting for its own slot";
    holding.release();
    command.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(testkit::error_of(*answer), kBusyRefusal);
    EXPECT_FALSE(activity.busy(slot_of(c.running)));
  }
  // Waiting for its turn does not wait for a game that runs, nor for a job: those refuse
  // at once.
  Activity activity;
  Held game = testkit::occupy(activity, Work::Game, 4242u);
  Held job = testkit::occupy(activity, Work::Pull, 77u);
  for (Work w : {Work::GameFiles, Work::Install}) {
    std::optional<Result<Held>> answer;
    activity.take_queued(w, {}, [&](Result<Held> r) { answer = std::move(r); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(testkit::error_of(*answer), kBusyRefusal);
  }
}

// While a Play is being prepared (the game slot taken, no game yet), a change to the
// game's files, a rebuild and a second Play sent through the command table wait for the
// preparation in the activity's queue: when the start fails they run, when the game
// starts they refuse because it runs.
TEST(Activity, CommandsWaitForAPlayBeingPrepared) {
  struct Command {
    const char* name;
    Json args;
    std::string refusal;    // its answer once the game runs
    const char* end_event;  // sent when what it started has ended (none: it starts nothing)
  };
  const Command commands[] = {
      {"saves_backup", {{"side", "port"}, {"user", ""}}, "the game is running: close it before changing saves", nullptr},
      {"shader_cache_clear", Json::object(), "the game is running: close it before clearing the shader cache", nullptr},
      {"start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}, "the game is running: close it before rebuilding",
       "rebuild-exit"},
      {"play", Json::object(), "the game is already running", "game-exit"},
  };
  for (const Command& c : commands) {
    for (const bool starts : {false, true}) {
      SCOPED_TRACE(fmt::format("{} while a Play is prepared that {}", c.name, starts ? "starts" : "fails"));
      Scene sc;
      Activity& activity = sc.fake.app.state->activity;
      Held preparing = testkit::occupy(activity, Work::Game, std::nullopt);
      testkit::Sent sent = testkit::send(sc.fake, c.name, c.args);
      ASSERT_TRUE(testkit::eventually([&] { return activity.waiting() == 1 || sent.answered(); }));
      ASSERT_FALSE(sent.answered()) << "answered before the preparation ended: " << testkit::error_of(sent.answer.get());
      if (starts) preparing.running(4242);
      else preparing.release();
      Answer answer = sent.wait(sc.fake);
      if (starts) {
        EXPECT_EQ(testkit::error_of(answer), c.refusal);
        continue;
      }
      EXPECT_EQ(testkit::error_of(answer), "");
      if (c.end_event) {
        EXPECT_TRUE(wait_events(sc.fake, c.end_event, 1));
      }
      sc.fake.drain();
    }
  }
}

// A start waiting its turn behind a saves operation and the launcher's self-update asked
// for meanwhile: either the start wins (the update answers "blocked:...") or the update
// does (the start is refused when its turn comes), never both.
TEST(Activity, StartsAndTheSelfUpdateNeverOverlap) {
  // What starts keeps running until the update has been looked at: a game or job that
  // ended at once would leave the update free to install after it, without overlap.
  testkit::ScopedEnv game_runs{"STANDIN_GAME_SECONDS", "600"};
  testkit::ScopedEnv job_runs{"STANDIN_HOLD_AT", "toolkit"};
  for (const Starter& start : {kPlay, kOnline, kRebuild}) {
    SCOPED_TRACE(start.name);
    Scene sc;
    std::size_t ends = 0;
    for (int round = 0; round < kRounds; ++round) {
      HeldSaves saves(*sc.fake.app.state);
      HeldUpdate update;
      Result<std::string> updated = std::string();
      Contender updater;
      testkit::Sent starter = testkit::send(sc.fake, start.name, start.args);
      // Waiting its turn, or started (a staged command's last step runs on the main thread).
      ASSERT_TRUE(testkit::eventually([&] {
        sc.fake.drain();
        return sc.fake.app.state->activity.waiting() == 1 || starter.answered();
      }));
      updater.start([&] { updated = update.run(sc.fake.app); });
      ASSERT_TRUE(testkit::eventually([&] { return update.installing || updater.parked(); }));
      saves.end();
      const bool started = starter.wait(sc.fake).has_value();
      const bool installing = update.installing;
      update.release_promise.set_value();
      updater.join();
      EXPECT_FALSE(started && installing) << "round " << round << ": the " << start.name
                                          << " went ahead while the update installed";
      if (started) {
        start.end(sc);
        ASSERT_TRUE(wait_events(sc.fake, start.end_event, ++ends));
      }
      sc.fake.drain();
    }
  }
}

// A rebuild and an online game, both sent while a job start is being prepared that then
// fails: online play refuses while a rebuild runs and a rebuild refuses while the game
// runs, so at most one of them starts.
TEST(Activity, ARebuildAndAnOnlineGameNeverOverlap) {
  Scene sc;
  std::size_t rebuilds = 0, games = 0;
  for (int round = 0; round < kRounds; ++round) {
    HeldJobStart job(sc.fake.app);
    testkit::Sent rebuild = testkit::send(sc.fake, kRebuild.name, kRebuild.args);
    testkit::Sent game = testkit::send(sc.fake, kOnline.name, kOnline.args);
    job.end();
    const bool rebuilt = rebuild.wait(sc.fake).has_value();
    const bool online = game.wait(sc.fake).has_value();
    EXPECT_FALSE(rebuilt && online) << "round " << round << ": a rebuild and an online game both started";
    if (rebuilt) {
      ASSERT_TRUE(wait_events(sc.fake, "rebuild-exit", ++rebuilds));
    }
    if (online) {
      ASSERT_TRUE(wait_events(sc.fake, "game-exit", ++games));
    }
    sc.fake.drain();
  }
}

// The core refuses Play beside its own rebuild, whatever asked: a play sent through the
// command table while the window's rebuild runs (the page's job flag never set) is refused
// by the rebuild's kind, and starts no game.
TEST(Activity, PlayThroughTheBridgeBesideTheWindowsRebuildIsRefused) {
  Scene sc;
  testkit::ScopedEnv hold("STANDIN_HOLD_AT", "toolkit");
  testkit::Sent rebuild = testkit::send(sc.fake, kRebuild.name, kRebuild.args);
  ASSERT_TRUE(rebuild.wait(sc.fake).has_value());
  ASSERT_TRUE(testkit::eventually([&] {
    sc.fake.drain();
    for (const auto& event : sc.fake.events())
      if (event.name == "rebuild-line" && event.payload.dump().find("holding in toolkit") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(60))) << "the rebuild never reached its held step";
  testkit::Sent play = testkit::send(sc.fake, kPlay.name, kPlay.args);
  auto answer = play.wait(sc.fake);
  ASSERT_FALSE(answer) << "a game started beside the rebuild";
  EXPECT_EQ(answer.error().kind(), ErrorKind::Building) << answer.error();
  EXPECT_EQ(answer.error().subject(), "rebuildHere") << answer.error();
  EXPECT_TRUE(testkit::eventually([&] { return !sc.fake.app.state->activity.busy(Slot::Game); }))
      << "the refused Play keeps the game slot";
  // Online play, whose menus may need the job slot, is refused by the activity first.
  EXPECT_FALSE(testkit::send(sc.fake, kOnline.name, kOnline.args).wait(sc.fake)) << "an online game beside the rebuild";
  kRebuild.end(sc);
  ASSERT_TRUE(wait_events(sc.fake, "rebuild-exit", 1));
}

// The user's start.lock, whatever the data folder: a start holds it alone, a build shared.
// A start refuses beside another launcher's start or build, in their words; a build beside
// a start; builds of two port folders go side by side.
TEST(UserGameHold, StartsAndBuildsOfEveryLauncher) {
  testkit::TempDir tmp;
  fs::create_directories(user_lock_dir());
  const fs::path file = user_lock_dir() / "start.lock";
  enum class Use { Start, Build };
  auto hold_for = [&](Use use) {
    return use == Use::Start ? hold_user_game() : hold_build(tmp.path, BuildKind::Install);
  };
  struct Case {
    const char* name;
    std::optional<LockKind> other;  // another launcher's hold
    Use use;
    std::optional<ErrorKind> refused;
  };
  const Case cases[] = {
      {"a start, nothing held", std::nullopt, Use::Start, std::nullopt},
      {"a build, nothing held", std::nullopt, Use::Build, std::nullopt},
      {"a start beside another start", LockKind::Exclusive, Use::Start, ErrorKind::GameStarting},
      {"a build beside a start", LockKind::Exclusive, Use::Build, ErrorKind::GameStarting},
      {"a start beside a build", LockKind::Shared, Use::Start, ErrorKind::Building},
      {"a build beside another port's build", LockKind::Shared, Use::Build, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<UniqueFd> other;
    if (c.other) {
      auto taken = try_lock_file(file, *c.other);
      ASSERT_TRUE(taken && *taken);
      other = std::move(**taken);
    }
    auto hold = hold_for(c.use);
    EXPECT_EQ(hold ? std::nullopt : std::optional(hold.error().kind()), c.refused) << (hold ? "" : hold.error().text());
    if (hold && !c.other) {
      // Held as it says: another start is kept out, another build only beside a start.
      auto start = try_lock_file(file);
      auto build = try_lock_file(file, LockKind::Shared);
      EXPECT_FALSE(start && *start) << "another start beside it";
      EXPECT_EQ(build && *build, c.use == Use::Build);
    }
  }
}

// One build per port folder, whatever names the folder (a link to it is the same folder);
// a start beside a build, this launcher's own too (a Play asked through the bridge during
// the window's rebuild), is refused by the build's kind and whose it is.
TEST(UserGameHold, OneBuildPerPortFolderAndNoStartBesideOne) {
  testkit::TempDir tmp;
  fs::create_directories(tmp.path / "port");
  fs::create_directories(tmp.path / "other-port");
  fs::create_directory_symlink(tmp.path / "port", tmp.path / "port-link");
  auto rebuild = hold_build(tmp.path / "port", BuildKind::Rebuild);
  ASSERT_TRUE(rebuild) << rebuild.error();
  struct Case {
    const char* name;
    fs::path port;
    bool refused;
  };
  const Case cases[] = {
      {"the same port folder", tmp.path / "port", true},
      {"the same folder through a link", tmp.path / "port-link", true},
      {"another port folder", tmp.path / "other-port", false},
      {"a port folder not made yet", tmp.path / "other-port/sub/src", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto second = hold_build(c.port, BuildKind::Setup);
    EXPECT_EQ(!second, c.refused);
    if (!second) {
      EXPECT_EQ(second.error().kind(), ErrorKind::Building);
      EXPECT_EQ(second.error().subject(), "rebuildHere") << second.error().text();
    }
  }
  auto start = hold_user_game();
  ASSERT_FALSE(start) << "a start beside this launcher's own rebuild";
  EXPECT_EQ(start.error().kind(), ErrorKind::Building);
  EXPECT_EQ(start.error().subject(), "rebuildHere");
  EXPECT_EQ(start.error().text(), "the game is being built (a rebuild, in this launcher): wait for it to finish");
  rebuild->release();
  EXPECT_TRUE(hold_user_game()) << "a start once the build ended";
}

// A build counts while its job runs: a launcher killed during it lets its locks go and
// leaves its record. While a process of the recorded group carrying the job's mark lives,
// a start refuses, and so does a build of the same port folder from another data folder,
// both naming a build left running; once it ends, both go on.
TEST(UserGameHold, ABuildCountsWhileItsJobRuns) {
  testkit::TempDir tmp;
  const std::string mark = fmt::format("TOL_LAUNCHER_JOB=test{}", ::getpid());
  SpawnOptions sleep{.program = "/bin/sleep", .args = {"60"}, .env = std::vector<std::string>{mark}, .own_group = true};
  auto job = spawn(sleep);
  ASSERT_TRUE(job) << job.error();
  auto gone = spawn({.program = "/bin/true"});
  ASSERT_TRUE(gone) << gone.error();
  const pid_t dead = gone->pid;
  gone->wait_exit();
  {
    auto build = hold_build(tmp.path, BuildKind::Setup);
    ASSERT_TRUE(build) << build.error();
    build->record_job(static_cast<std::uint32_t>(job->pid), mark);
    // What a killed launcher leaves: its locks let go, its record kept (its id gone).
    fs::path file;
    std::string record;
    for (const auto& entry : fs::directory_iterator(user_lock_dir()))
      if (entry.path().filename().string().starts_with("build-") &&
          testkit::read_file(entry.path()).find(mark) != std::string::npos) {
        file = entry.path();
        record = testkit::read_file(file);
      }
    ASSERT_FALSE(record.empty()) << "no build lock records the job";
    build->release();
    const auto first = record.find(' '), second = record.find(' ', first + 1);
    record.replace(first + 1, second - first - 1, std::to_string(dead));
    testkit::write_file(file, record);
  }
  auto start = hold_user_game();
  ASSERT_FALSE(start) << "a start beside a build left running";
  EXPECT_EQ(start.error().kind(), ErrorKind::Building);
  EXPECT_EQ(start.error().subject(), "setupLeft") << start.error().text();
  auto again = hold_build(tmp.path, BuildKind::Install);
  ASSERT_FALSE(again) << "a build of the same port beside it";
  EXPECT_EQ(again.error().subject(), "setupLeft") << again.error().text();
  ::kill(job->pid, SIGKILL);
  job->wait_exit();
  EXPECT_TRUE(hold_user_game()) << "a start once the job's last process ended";
  EXPECT_TRUE(hold_build(tmp.path, BuildKind::Install)) << "a build once the job's last process ended";
}

// A lock folder that cannot be used refuses the start and the build, naming the folder
// and why; nothing goes on unguarded.
TEST(UserGameHold, ALockFolderThatCannotBeUsedRefuses) {
  testkit::TempDir tmp;
  const fs::path dir = tmp.path / "locks", before = user_lock_dir();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a file", [&] { testkit::write_file(dir, ""); }, "notAFolder"},
      {"a link to a folder", [&] { fs::create_directory(tmp.path / "elsewhere"); fs::create_directory_symlink(tmp.path / "elsewhere", dir); }, "aLink"},
      {"start.lock a link", [&] { fs::create_directory(dir); fs::create_symlink(tmp.path / "target", dir / "start.lock"); }, "aLink"},
      {"read-only", [&] { fs::create_directory(dir); fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace); }, "cannotWrite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reason == "cannotWrite" && ::geteuid() == 0) continue;  // root writes a read-only folder
    c.make();
    set_user_lock_dir(dir);
    for (bool build : {false, true}) {
      auto hold = build ? hold_build(tmp.path, BuildKind::Setup) : hold_user_game();
      ASSERT_FALSE(hold) << (build ? "the build" : "the start") << " went on";
      EXPECT_EQ(hold.error().kind(), ErrorKind::LockFolder) << hold.error().text();
      EXPECT_EQ(hold.error().subject(), s(dir) + '\0' + std::string(c.reason)) << hold.error().text();
      EXPECT_TRUE(hold.error().text().starts_with("the launcher's lock folder " + s(dir))) << hold.error().text();
    }
    set_user_lock_dir(before);
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::remove_all(dir);
  }
}

// Lock files are the user's alone (0600) in a folder only the user may write (0700).
TEST(UserGameHold, LockFilesAreTheUsersAlone) {
  testkit::TempDir tmp;
  const fs::path before = user_lock_dir();
  set_user_lock_dir(tmp.path / "locks");
  auto start = hold_user_game();
  ASSERT_TRUE(start) << start.error();
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path / "locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp.path / "locks/start.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  start->release();
  set_user_lock_dir(before);
}
