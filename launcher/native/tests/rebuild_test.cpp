/*
 * Checks the launcher's rebuild, build-tools setup and source-pull commands. rebuild_script and
 * RebuildRequest decoding are checked as plain functions. The commands are dispatched through
 * Bench against a port folder whose tools/rebuild.sh and bootstrap scripts are real shell scripts,
 * and the "-line" and "-exit" events they send are read back. Activity slots are taken with
 * testkit::occupy to provoke refusals; the Job slot is shared by rebuild, install and pull, and
 * Setup runs beside it. Variables such as STANDIN_HOLD_AT make a script pause, so cancels and
 * locks can be watched while it runs.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <set>

#include "core/activity.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/prereqs.h"
#include "install/lock.h"
#include "install/rebuild.h"
#include "job_bench.h"
#include "platform/platform.h"
#include "standin_port.h"
#include "system_tree.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

// port() hands the chosen folder to the bench's settings. exit_of() waits for the job's "-exit"
// event and returns the payload of the last one. If none came it returns a null Json, so the
// caller's comparison fails instead of throwing.
struct Bench : testkit::JobBench {
  void port(const std::string& port) { settings(port); }
  Json exit_of(const std::string& job) {
    // Sixty seconds, because the scripts run as real child processes and may be slow on a loaded
    // machine.
    EXPECT_TRUE(fake.wait_event(job + "-exit", std::chrono::seconds(60)));
    auto exits = fake.events_named(job + "-exit");
    // The last exit is the right one: one bench can run the same job several times, as the setup
    // test does, and each run adds its own exit event.
    return exits.empty() ? Json() : exits.back().payload;
  }
};

// Runs the script through system() with "set -e" prepended, so the first failing command makes the
// whole call return nonzero; callers compare the result with 0.
int sh(const std::string& script) { return std::system(("set -e; " + script).c_str()); }
// Temporary paths can hold spaces, so each one is quoted as a single shell word before being
// joined into an sh script.
std::string q(const fs::path& p) { return shell_quote(p.string()); }

// The block rebuild_script puts between the toolkit step and the rest; the expected scripts below
// splice it in unchanged.
const std::string kVenv(tol::kVenvBlock);

// Every step name in running order. It is what an empty step list expands to, and the list the
// "not a step" refusal quotes.
const std::string kAll = "toolkit decrypt analyse lift spu build";

}  // namespace

// Shows the script's layout: bootstrap adds the deps lines first, toolkit always runs alone before
// the venv block, and the other steps run in kAll order whatever order they were asked in
// ("build", "lift" gives "lift build"). Toolkit alone ends with the done echo instead of a second
// call.
TEST(RebuildScript, Texts) {
  struct Case {
    std::vector<std::string> steps;
    bool bootstrap;
    std::string script;
  };
  // The last case shows that unknown entries, shell syntax and a capitalised step name alike,
  // never reach the script text.
  const Case cases[] = {
      {{}, true,
       "set -e\necho '==> deps'\ntools/bootstrap_deps.sh\ntools/rebuild.sh toolkit\n" + kVenv +
           "PY=$PWD/.venv/bin/python exec tools/rebuild.sh decrypt analyse lift spu build\n"},
      {{"build", "lift"}, false,
       "set -e\ntools/rebuild.sh toolkit\n" + kVenv + "PY=$PWD/.venv/bin/python exec tools/rebuild.sh lift build\n"},
      {{"toolkit"}, false, "set -e\ntools/rebuild.sh toolkit\n" + kVenv + "echo '==> done'\n"},
      {{"spu", "; rm -rf /", "Lift"}, false,
       "set -e\ntools/rebuild.sh toolkit\n" + kVenv + "PY=$PWD/.venv/bin/python exec tools/rebuild.sh spu\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuild_script(c.steps, c.bootstrap), c.script);
}

// A request is an object with "steps" and an optional "jobs", or an array [steps, jobs]. Extra
// keys are ignored, and a null or missing jobs gives no value. A one-element array, missing steps,
// steps given as a string, and negative jobs are refused.
TEST(RebuildRequest, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    std::optional<std::vector<std::string>> steps;  // none: refused
    std::optional<std::uint32_t> jobs;
  };
  const Case cases[] = {
      {R"({"steps":["spu"],"jobs":4,"other":1})", std::vector<std::string>{"spu"}, 4},
      {R"([["spu"],4])", std::vector<std::string>{"spu"}, 4},
      {R"({"steps":[],"jobs":null})", std::vector<std::string>{}, std::nullopt},
      {R"({"steps":[]})", std::vector<std::string>{}, std::nullopt},
      {R"([["spu"]])", std::nullopt, std::nullopt},
      {R"({"jobs":4})", std::nullopt, std::nullopt},
      {R"({"steps":"spu"})", std::nullopt, std::nullopt},
      {R"({"steps":[],"jobs":-1})", std::nullopt, std::nullopt},
  };
  // SCOPED_TRACE labels any failure with the JSON text, because the cases differ only in their
  // input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto req = decode_json<RebuildRequest>(Json::parse(c.json));
    ASSERT_EQ(req.has_value(), c.steps.has_value());
    if (!req) continue;
    EXPECT_EQ(req->steps, *c.steps);
    EXPECT_EQ(req->jobs, c.jobs);
  }
}

// Each case takes a slot first, then calls start_rebuild. The test checks the error's text and
// kind, that no event was sent, and that the Job slot still holds exactly what the case put there:
// a refusal neither takes nor frees it.
TEST(StartRebuild, Refusals) {
  testkit::TempDir ports;
  auto port = testkit::make_standin_port(ports / "port");
  fs::path plain = ports / "plain";
  fs::create_directories(plain);
  struct Case {
    const char* name;
    std::string port;
    std::vector<std::string> steps;
    std::optional<Work> running;  // what holds its slot meanwhile
    std::string answer;
  };
  // The step check names the first bad step and lists every valid one in kAll order.
  const std::string not_a_step = "Lift: not a step (" + kAll + ")";
  // The cases fix the order of the checks. A running update is reported before a bad step name,
  // and a bad name before a running game or job. An install in the Job slot gets the same text as
  // a rebuild.
  const Case cases[] = {
      {"updating", port.string(), {}, Work::Update, "the launcher is installing its update: wait for it to finish"},
      {"a step with a capital", port.string(), {"lift", "Lift"}, std::nullopt, not_a_step},
      {"... also while a rebuild runs", port.string(), {"Lift"}, Work::Rebuild, not_a_step},
      {"... but not while updating", port.string(), {"Lift"}, Work::Update,
       "the launcher is installing its update: wait for it to finish"},
      {"the game runs", port.string(), {}, Work::Game, "the game is running: close it before rebuilding"},
      {"a rebuild runs", port.string(), {}, Work::Rebuild, "a rebuild is already running"},
      {"an install runs", port.string(), {}, Work::Install, "a rebuild is already running"},
      {"no port folder", "", {}, std::nullopt, "no port folder (pick the tolvarinde-recomp checkout)"},
      {"no tools/rebuild.sh", plain.string(), {}, std::nullopt,
       plain.string() + ": no tools/rebuild.sh (pick the tolvarinde-recomp checkout)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.port(c.port);
    Held occupied;
    // Held keeps the slot taken, with 5 as its recorded pid, until it is destroyed at the end of
    // this iteration.
    if (c.running) occupied = testkit::occupy(b.fake.app.state->activity, *c.running, 5);
    // Only a running game maps to ErrorKind::GameRunning; every other refusal here has kind Other.
    const ErrorKind kind = c.running == Work::Game ? ErrorKind::GameRunning : ErrorKind::Other;
    EXPECT_EQ(b.call("start_rebuild", {{"req", {{"steps", c.steps}}}}), Answer(std::unexpected(Error(kind, c.answer))));
    EXPECT_TRUE(b.fake.events().empty());
    // Update and Game live in other slots, so a holder is expected in Slot::Job only when the
    // case's work belongs to that slot.
    EXPECT_EQ(b.fake.app.state->activity.holder(Slot::Job), c.running && slot_of(*c.running) == Slot::Job
                                                               ? c.running : std::nullopt);
  }
}

// The port's rebuild.sh echoes its arguments and JOBS, or "-" when JOBS is unset, so each output
// line shows one call. Toolkit runs alone first, then the rest in kAll order. "jobs" becomes JOBS
// for both calls, and jobs 0 leaves it unset, as the third case shows.
TEST(StartRebuild, RunsTheStepsInThePortWithItsEnvironment) {
  // A port whose rebuild.sh reports what it was given.
  struct Case {
    Json req;
    // The echoed command shows the steps as the request gave them ("build lift"), before the
    // script reorders them.
    std::string first;            // after "$ cd <port> && tools/rebuild.sh "
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{{"steps", Json::array()}}, kAll, {"toolkit JOBS=-", "decrypt analyse lift spu build JOBS=-"}},
      {{{"steps", {"build", "lift"}}, {"jobs", 12}}, "build lift", {"toolkit JOBS=12", "lift build JOBS=12"}},
      {Json::array({{"toolkit"}, 0}), "toolkit", {"toolkit JOBS=-", "==> done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    Bench b;
    // A folder name with a space and "$(x)" proves the path reaches the shell quoted; if it were
    // split or expanded, the cd in the first line would not match.
    fs::path port = b.tmp / "port $(x)";
    testkit::write_script(port / "tools", "rebuild.sh", "#!/bin/sh\necho \"$* JOBS=${JOBS:--}\"\n");
    // The script sets PY to .venv/bin/python, so an executable file is placed at that path.
    testkit::write_script(port / ".venv/bin", "python", "#!/bin/sh\n");
    b.port(port.string());
    ASSERT_EQ(b.call("start_rebuild", {{"req", c.req}}), Answer(Json(nullptr)));
    EXPECT_EQ(b.exit_of("rebuild"), Json(0));
    auto lines = b.lines("rebuild-line");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "$ cd " + port.string() + " && tools/rebuild.sh " + c.first);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.out);
    // Once the exit has arrived, the Job slot is free again.
    EXPECT_FALSE(b.fake.app.state->activity.busy(Slot::Job));
  }
}

// With the system root pointing at an empty folder, the first rebuild has to run the deps setup,
// after which deps_ready holds. The second rebuild must then skip it.
TEST(StartRebuild, ReadyBuildToolsSkipTheSetup) {
  Bench b;
  testkit::ScopedSystemRoot system(b.tmp / "system");  // without the system's build tools
  auto port = testkit::make_standin_port(b.tmp / "port", {.built = true});
  b.port(port.string());
  testkit::ScopedEnv count("STANDIN_COUNT", "1");
  ASSERT_EQ(b.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), Answer(Json(nullptr)));
  EXPECT_EQ(b.exit_of("rebuild"), Json(0));
  auto lines = b.lines("rebuild-line");
  bool setup_ran = std::find(lines.begin(), lines.end(), "==> deps") != lines.end();
  EXPECT_TRUE(setup_ran);
  ASSERT_TRUE(deps_ready(deps_dir()));

  ASSERT_EQ(b.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), Answer(Json(nullptr)));
  // Polls until a second exit arrives, because exit_of would return at once on the first one
  // already recorded.
  ASSERT_TRUE(testkit::eventually([&] { return b.fake.events_named("rebuild-exit").size() == 2; },
                                  std::chrono::seconds(60)));
  auto again = b.lines("rebuild-line");
  // The lines accumulate over both runs, so one "==> deps" in total means the second run skipped
  // the setup. Expecting 0 when the first run showed none keeps this check independent of the one
  // above.
  EXPECT_EQ(std::count(again.begin(), again.end(), "==> deps"), setup_ran ? 1 : 0);
}

// lay_system_deps puts build tools under the system root, so even the first rebuild skips the
// setup and nothing is installed into deps_dir.
TEST(StartRebuild, TheSystemsBuildToolsSkipTheSetup) {
  Bench b;
  testkit::ScopedSystemRoot system(b.tmp / "system");
  testkit::lay_system_deps(b.tmp / "system");
  auto port = testkit::make_standin_port(b.tmp / "port", {.built = true});
  b.port(port.string());
  ASSERT_EQ(b.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), Answer(Json(nullptr)));
  EXPECT_EQ(b.exit_of("rebuild"), Json(0));
  auto lines = b.lines("rebuild-line");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "==> deps"), lines.end());
  EXPECT_FALSE(deps_ready(deps_dir()));
}

// A cancel with nothing running answers null. The setup then runs on its own slot while a rebuild
// holds the Job slot.
TEST(InstallDeps, RunsTheSetupOnItsOwnSlotAndCancelEndsIt) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.port(port.string());
  EXPECT_EQ(b.call("cancel_setup"), Answer(Json(nullptr)));  // nothing runs: nothing happens

  // The setup may run beside a job in the rebuild slot.
  Held job = testkit::occupy(b.fake.app.state->activity, Work::Rebuild, 5);
  ASSERT_EQ(b.call("install_deps"), Answer(Json(nullptr)));
  EXPECT_EQ(b.exit_of("setup"), Json(0));
  auto lines = b.lines("setup-line");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "$ tools/bootstrap_deps.sh   # into " + deps_dir().string());
  EXPECT_TRUE(deps_ready(deps_dir()));
  // The Job slot still reports pid 5: the setup neither took nor cleared it.
  EXPECT_EQ(b.fake.app.state->activity.pid(Slot::Job), 5u);
  EXPECT_FALSE(b.fake.app.state->activity.busy(Slot::Setup));

  // Held: a second setup is refused; cancel ends it and the sleep it started.
  {
    // Makes the next setup pause at its deps stage and print the pid of a sleep it starts. The
    // variable only needs to exist while install_deps starts the process.
    testkit::ScopedEnv hold("STANDIN_HOLD_AT", "deps");
    ASSERT_EQ(b.call("install_deps"), Answer(Json(nullptr)));
  }
  pid_t held = 0;
  ASSERT_TRUE(testkit::eventually([&] {
    for (auto& line : b.lines("setup-line"))
      if (line.starts_with("  holding in deps (pid ")) held = std::stoi(line.substr(23));
    return held > 0;
  }, std::chrono::seconds(60)));
  // While the paused setup holds the Setup slot, a second one is refused.
  EXPECT_EQ(b.call("install_deps"), Answer(err("an install is already running")));
  EXPECT_EQ(b.call("cancel_setup"), Answer(Json(nullptr)));
  ASSERT_TRUE(testkit::eventually([&] { return b.fake.events_named("setup-exit").size() == 2; },
                                  std::chrono::seconds(60)));
  // A cancelled setup reports exit -1, unlike the 0 of the first, completed run.
  EXPECT_EQ(b.fake.events_named("setup-exit").back().payload, Json(-1));
  // kill with signal 0 fails once the process is gone, so this proves the cancel reached the sleep
  // the script started, not only the script itself.
  EXPECT_TRUE(testkit::eventually([&] { return ::kill(held, 0) != 0; }));
}

// The rebuild and the setup take no part in install.lock: they start while another
// launcher holds it, and a rebuild running leaves it free for a command-line play.
TEST(InstallDeps, TheRebuildAndTheSetupLeaveInstallLockAlone) {
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.port(port.string());
  {
    // The lock taken here plays the other launcher: it stays held until the block ends.
    auto other = install_lock();
    ASSERT_TRUE(other && *other);
    ASSERT_EQ(b.call("install_deps"), Answer(Json(nullptr)));
    EXPECT_EQ(b.exit_of("setup"), Json(0));
    testkit::ScopedEnv hold("STANDIN_HOLD_AT", "toolkit");
    ASSERT_EQ(b.call("start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}), Answer(Json(nullptr)));
  }
  ASSERT_TRUE(testkit::eventually([&] {
    for (auto& line : b.lines("rebuild-line"))
      if (line.starts_with("  holding in toolkit")) return true;
    return false;
  }, std::chrono::seconds(60)));
  // The rebuild is paused inside toolkit, yet install_lock can still be taken: the inner optional
  // has a value.
  EXPECT_TRUE(install_lock().value().has_value());
  EXPECT_EQ(b.call("cancel_rebuild"), Answer(Json(nullptr)));
  // A cancelled rebuild reports exit -1.
  EXPECT_EQ(b.exit_of("rebuild"), Json(-1));
}

// The window's builds ask the one running rule of every launcher: while another launcher
// prepares a Play or builds the online menus before one (its hold on game.lock says
// which), the install, the rebuild and the build-tools setup are refused with that kind,
// and nothing starts; once it lets go they start.
TEST(WindowBuilds, RefusedWhileAnotherLauncherPreparesAGame) {
  // Each way of holding game.lock maps to the error kind its refusals must carry.
  const std::pair<GameUse, ErrorKind> holds[] = {{GameUse::Start, ErrorKind::GameStarting},
                                                 {GameUse::Menus, ErrorKind::MenusBuilding}};
  const std::pair<const char*, Json> builds[] = {
      {"start_install", Json::object()}, {"start_rebuild", {{"req", {{"steps", {"toolkit"}}}}}}, {"install_deps", Json::object()}};
  Bench b;
  auto port = testkit::make_standin_port(b.tmp / "port");
  b.port(port.string());
  for (const auto& [use, kind] : holds) {
    // A descriptor of its own: another process's.
    auto other = try_lock_span(b.data / "game.lock", static_cast<unsigned>(use));
    // other stays held through this use's calls and is released at the end of the loop body,
    // before the next use and before the final install_deps.
    ASSERT_TRUE(other && *other);
    for (const auto& [name, args] : builds) {
      SCOPED_TRACE(name);
      auto answer = b.call(name, args);
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error().kind(), kind) << answer.error();
    }
  }
  // No refused call may send an event; the message names the first one that was sent.
  EXPECT_TRUE(b.fake.events().empty()) << "a refused build sent " << b.fake.events().front().name;
  EXPECT_FALSE(b.fake.app.state->activity.busy(Slot::Job));
  EXPECT_FALSE(b.fake.app.state->activity.busy(Slot::Setup));
  // With both holds released, the setup starts and completes.
  ASSERT_EQ(b.call("install_deps"), Answer(Json(nullptr)));
  EXPECT_EQ(b.exit_of("setup"), Json(0));
}

// The cases fix the order of the checks: with no tools on PATH the platform's tools_first words
// come first, even for a folder that also lacks the bootstrap script. Next an empty port, then a
// port without tools/bootstrap_deps.sh.
TEST(InstallDeps, Refusals) {
  testkit::TempDir tmp;
  fs::path plain = tmp / "plain";
  fs::create_directories(plain);
  testkit::TempDir empty_bin;
  struct Case {
    std::string port;
    bool tools;
    std::string answer;
  };
  const Case cases[] = {
      {plain.string(), false, std::string(platform::kWords.tools_first)},
      {"", true, "no port folder (Install the game on Home downloads it)"},
      {plain.string(), true, plain.string() + ": no tools/bootstrap_deps.sh (get the new sources in Updates)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Bench b;
    b.port(c.port);
    std::optional<testkit::ScopedEnv> path;
    // Only the case without tools empties PATH; the optional restores it when the iteration ends.
    if (!c.tools) path.emplace("PATH", empty_bin.path.string());
    EXPECT_EQ(b.call("install_deps"), Answer(err(c.answer)));
  }
}

// For a clean clone and for one with a commit of its own: another clone pushes a NEWS commit
// through a bare repository, then pull_sources runs git pull --ff-only as the "rebuild" job. A
// diverged clone cannot fast-forward, so it exits nonzero and gets no NEWS.
TEST(PullSources, FastForwardsOrFailsAsAJob) {
  testkit::ScopedEnv limit("TOL_GIT_LIMIT_SECONDS", std::nullopt);  // a pull's own hour
  for (bool diverged : {false, true}) {
    SCOPED_TRACE(diverged);
    Bench b;
    auto origin = testkit::make_standin_port(b.tmp / "origin");
    fs::path bare = b.tmp / "bare.git", port = b.tmp / "port", other = b.tmp / "other";
    // Gives each commit a user name and email on the command line, so commits work without any
    // global git configuration.
    const std::string id = "-c user.name=t -c user.email=t@localhost";
    ASSERT_EQ(sh("git clone -q --bare " + q(origin) + " " + q(bare) + "; git clone -q " + q(bare) + " " + q(port) +
                 "; git clone -q " + q(bare) + " " + q(other) + "; cd " + q(other) + "; echo new > NEWS; git add NEWS; git " +
                 id + " commit -qm new; git push -q"),
              0);
    if (diverged) {
      ASSERT_EQ(sh("cd " + q(port) + "; echo mine > MINE; git add MINE; git " + id + " commit -qm mine"), 0);
    }
    b.port(port.string());

    Held setup = testkit::occupy(b.fake.app.state->activity, Work::Setup, 5);  // a running setup does not stop a pull
    ASSERT_EQ(b.call("pull_sources"), Answer(Json(nullptr)));
    // A pull runs as the "rebuild" job: its lines and exit come under that name.
    auto code = b.exit_of("rebuild");
    auto lines = b.lines("rebuild-line");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "$ git -C " + port.string() + " pull --ff-only");
    // git's progress reaches the pane by the last state of each of its phases, no redraw.
    std::set<std::string> phases;
    // Every progress line must be free of carriage returns. Lines with a percentage are grouped by
    // their text before the last colon ahead of the %, and each group may appear only once: only a
    // phase's final state is forwarded.
    for (const auto& line : lines) {
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      if (auto share = line.find('%'); share != std::string::npos)
        EXPECT_TRUE(phases.insert(line.substr(0, line.rfind(':', share))).second) << "a phase shown twice: " << line;
    }
    EXPECT_FALSE(phases.empty()) << "no progress came";
    // A nonzero exit comes exactly in the diverged case.
    EXPECT_EQ(code != Json(0), diverged);
    EXPECT_EQ(fs::exists(port / "NEWS"), !diverged);
  }
}

// core.sshCommand is set in the repository's own config, and the refusal names the key in lower
// case. Asking twice shows that a refused pull leaves the slot free.
TEST(PullSources, Refusals) {
  Bench b;
  // A repository whose own configuration sets a key no clone writes: no git runs, the
  // answer has the kind the page words and names the key, and the slot is free again.
  auto port = testkit::make_standin_port(b.tmp / "port");
  ASSERT_EQ(sh("git -C " + q(port) + " config core.sshCommand " + q(b.tmp / "mark")), 0);
  b.port(port.string());
  for (int again = 0; again < 2; ++again) {
    auto refused = b.call("pull_sources");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::GitRefused);
    EXPECT_EQ(refused.error().subject(), "core.sshcommand");
  }
  // No "rebuild-line" events means git never ran.
  EXPECT_TRUE(b.lines("rebuild-line").empty());
  b.port("");
  EXPECT_EQ(b.call("pull_sources"), Answer(err("no port folder")));
  // With a rebuild in the Job slot a pull is refused, in wording different from start_rebuild's.
  Held job = testkit::occupy(b.fake.app.state->activity, Work::Rebuild, 5);
  EXPECT_EQ(b.call("pull_sources"), Answer(err("a rebuild is running")));
  // An update takes precedence: its text is given even though the rebuild still holds the Job
  // slot.
  Held updating = testkit::occupy(b.fake.app.state->activity, Work::Update, std::nullopt);
  EXPECT_EQ(b.call("pull_sources"), Answer(err("the launcher is installing its update: wait for it to finish")));
  // cancel_rebuild answers null here as well.
  EXPECT_EQ(b.call("cancel_rebuild"), Answer(Json(nullptr)));
}
