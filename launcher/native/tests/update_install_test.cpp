/*
 * Tests install_update and the restart_app command against a fake updater factory. Fake hands out
 * an Updater whose check returns a settable release and whose download_and_install can wait on a
 * shared future, then replays scripted chunks on a fake steady clock. Each test builds a DataRoot
 * with a FakeApp, sets up refusals through the environment, the installed_update value and held
 * activity slots, and calls install_update with the fake's factory, its clock and a blocker
 * function. Progress is read back from the FakeApp's "update-progress" events. The tests check the
 * order of the guards, that one install runs at a time across threads, the spacing of progress
 * events and when a restart is refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/command_table.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/times.h"
#include "update/install.h"
#include "update/release.h"
#include "testkit.h"

using namespace tol;
using namespace tol::update;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A fake service, update checks on whatever the caller's environment says: "2.0.0" is
// newer unless told otherwise; the download sends the chunks it is given, each at its time
// on a fake clock, and may wait for a release first.
struct Fake {
  // Unsets the switch for the Fake's lifetime, so a test reaches the update path unless it sets
  // the variable itself.
  testkit::ScopedEnv updates{"TOL_NO_UPDATE_CHECK", std::nullopt};
  // Atomic because install_update runs on std::async threads in the overlapping-calls test while
  // the test thread reads these counters.
  std::atomic<int> makes = 0, installs = 0;
  std::optional<std::string> make_error, install_error;
  std::optional<Release> release = Release{"2.0.0"};
  std::vector<std::pair<std::uint64_t, int>> chunks;  // length, milliseconds on the clock
  std::optional<std::uint64_t> total;
  std::shared_future<void> gate;  // waited for before the download, when valid
  Clock::time_point now{};

  // The factory checks that it is given a 300-second limit and counts each call. It fails with
  // make_error, when that is set, before any Updater exists, so such a failure never counts an
  // install.
  MakeUpdater make() {
    return [this](const std::string&, std::chrono::seconds limit) -> Result<Updater> {
      EXPECT_EQ(limit, std::chrono::seconds(300));
      ++makes;
      if (make_error) return err(*make_error);
      Updater u;
      u.check = [this]() -> Result<std::optional<Release>> { return release; };
      u.download_and_install = [this](const Release&, const OnChunk& on_chunk,
                                      const std::function<void()>& on_downloaded) -> Result<void> {
        ++installs;
        // A default shared_future is not valid, so tests without a gate go straight to the chunks.
        if (gate.valid()) gate.wait();
        for (auto [length, ms] : chunks) {
          // The clock is moved to each chunk's time before on_chunk runs, so the throttling in
          // install_update reads that chunk's time; the same total goes with every chunk.
          now = Clock::time_point(milliseconds(ms));
          on_chunk(length, total);
        }
        // on_downloaded runs before install_error is returned, so even a failing install has
        // passed the download phase.
        on_downloaded();
        if (install_error) return err(*install_error);
        return {};
      };
      return u;
    };
  }
  // Reads now at each call through this, so it sees the times the download sets later.
  ProgressEvents::Clock clock() {
    return [this] { return now; };
  }
};

// A blocker function that always returns the same reason.
std::function<std::optional<std::string>()> blocked(std::optional<std::string> why) {
  return [why] { return why; };
}

// Rebuilds Progress values from the event payloads; a JSON null total stays nullopt.
std::vector<Progress> progress(testkit::FakeApp& fake) {
  std::vector<Progress> out;
  for (const auto& e : fake.events_named("update-progress")) {
    Progress p{e.payload["downloaded"], std::nullopt, e.payload["phase"]};
    if (!e.payload["total"].is_null()) p.total = e.payload["total"].get<std::uint64_t>();
    out.push_back(p);
  }
  return out;
}

}  // namespace

TEST(InstallUpdate, GuardsInTheirOrderAndChangeNothing) {
  testkit::DataRoot d;
  AppState& st = *d.fake.app.state;
  Fake fake;
  // Every condition holds at first; each row lifts the one before it.
  testkit::ScopedEnv off("TOL_NO_UPDATE_CHECK", "1");
  // The blocker reason the loop's lambda returns until a row resets it.
  std::optional<std::string> why = "dmg";
  *lock(st.installed_update) = "1.9.0";
  // The Update slot is held with no id, and the game, rebuild and setup slots with ids 11 to 13.
  // The setup slot is reported with the same "blocked:rebuild" text as the rebuild job.
  Held updating = testkit::occupy(st.activity, Work::Update, std::nullopt);
  Held game = testkit::occupy(st.activity, Work::Game, 11);
  Held job = testkit::occupy(st.activity, Work::Rebuild, 12);
  Held setup = testkit::occupy(st.activity, Work::Setup, 13);
  // The factory fails only after every earlier guard has been lifted, which shows that the updater
  // is made after the slot checks.
  fake.make_error = "the updater's public key is not a minisign public key";

  struct Row {
    std::string text;
    std::function<void()> lift;  // what the next row no longer has
  };
  // The row before last sets a release and an install error together, so the last call gets
  // through check and download and fails at the end.
  const Row rows[] = {
      {"updates are turned off (TOL_NO_UPDATE_CHECK)", [&] { setenv("TOL_NO_UPDATE_CHECK", "0", 1); }},
      {"blocked:dmg", [&] { why.reset(); }},
      {"version 1.9.0 is already installed: restart the app to finish", [&] { lock(st.installed_update)->reset(); }},
      {"the update is already being installed", [&] { updating.release(); }},
      {"blocked:game", [&] { game.release(); }},
      {"blocked:rebuild", [&] { job.release(); }},
      {"blocked:rebuild", [&] { setup.release(); }},
      {"the updater's public key is not a minisign public key", [&] { fake.make_error.reset(); }},
      {"there is no newer version", [&] { fake.release = Release{"2.0.0"}, fake.install_error = "verify failed"; }},
      {"verify failed", [] {}},
  };
  // With make_error lifted, check then returns no release, which gives "there is no newer
  // version".
  fake.release.reset();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // A refusal made while the Update slot is held leaves it held. A call that takes the slot and
    // then fails gives it back, so the state before each call is what is expected after it.
    bool was_updating = st.activity.busy(Slot::Update);
    auto r = install_update(d.fake.app, fake.make(), fake.clock(), [&] { return why; });
    EXPECT_EQ(testkit::error_of(r), row.text);
    EXPECT_EQ(st.activity.busy(Slot::Update), was_updating);  // a refusal leaves it; a failure clears it again
    row.lift();
  }
  // The factory is reached by the last three rows only (make error, no newer version, verify
  // failed), and a download happens only for the last.
  EXPECT_EQ(fake.makes, 3);
  EXPECT_EQ(fake.installs, 1);
  // A failed install records no pending version and writes no marker.
  EXPECT_EQ(*lock(st.installed_update), std::nullopt);
  EXPECT_FALSE(fs::exists(marker_path()));

  // A success returns the version, writes a marker from the running version to the new one,
  // stamped within 5 seconds of now, records the pending version and frees the Update slot.
  fake.install_error.reset();
  auto r = install_update(d.fake.app, fake.make(), fake.clock(), blocked(std::nullopt));
  EXPECT_EQ(r, Result<std::string>("2.0.0"));
  auto marker = read_marker(marker_path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->from, d.fake.app.version);
  EXPECT_EQ(marker->to, "2.0.0");
  EXPECT_NEAR(static_cast<double>(marker->at), static_cast<double>(now_secs()), 5);
  EXPECT_EQ(*lock(st.installed_update), "2.0.0");
  EXPECT_FALSE(st.activity.busy(Slot::Update));
  // The pending version now refuses any further install.
  EXPECT_EQ(testkit::error_of(install_update(d.fake.app, fake.make(), fake.clock(), blocked(std::nullopt))),
            "version 2.0.0 is already installed: restart the app to finish");
}

TEST(InstallUpdate, OfTwoOverlappingCallsExactlyOneProceeds) {
  testkit::DataRoot d;
  Fake fake;
  std::promise<void> open;
  // Whichever call reaches its download waits here until the promise is set.
  fake.gate = open.get_future().share();
  auto start = [&] {
    return std::async(std::launch::async,
                      [&] { return install_update(d.fake.app, fake.make(), fake.clock(), blocked(std::nullopt)); });
  };
  auto first = start(), second = start();
  // One waits in its download; the other has been refused meanwhile.
  auto answered = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Waits until one call is inside its download and the other has already returned.
  ASSERT_TRUE(testkit::eventually([&] { return fake.installs == 1 && (answered(first) || answered(second)); }));
  // Every further call is refused too and starts nothing.
  auto third = install_update(d.fake.app, fake.make(), fake.clock(), blocked(std::nullopt));
  EXPECT_EQ(testkit::error_of(third), "the update is already being installed");
  // Other work checked against the updating slot gets its own message.
  EXPECT_EQ(testkit::error_of(d.fake.app.state->activity.check({while_updating()})),
            "the launcher is installing its update: wait for it to finish");
  EXPECT_EQ(testkit::error_of(testkit::call_main(d.fake, "restart_app")), "the update is already being installed");
  // Releasing the gate lets the waiting call finish its install.
  open.set_value();
  auto a = first.get(), b = second.get();
  EXPECT_EQ(fake.installs, 1);
  // Exactly one call succeeded, and the other failed with the in-progress refusal.
  EXPECT_EQ(a.has_value() + b.has_value(), 1);
  EXPECT_EQ(a ? b.error() : a.error(), "the update is already being installed");
  EXPECT_EQ(d.fake.restarts(), 0);
}

// Events go out for the first chunk and for a chunk at least 100 ms after the last event.
// Announced case: 10 bytes at 0 ms, 40 at 100 ms, 60 at 200 ms, then 80 at 250 ms, which is only
// 50 ms after 200 ms but reaches the total of 80. Without a total: 5 at 1000 ms and 15 at 1100 ms,
// and the 20 bytes at 1150 ms give no event.
TEST(InstallUpdate, ProgressEventsEvery100MillisecondsAndAtTheEnd) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::uint64_t, int>> chunks;
    std::optional<std::uint64_t> total;
    std::vector<Progress> events;
  };
  const Case cases[] = {
      {"announced",
       {{10, 0}, {10, 50}, {10, 99}, {10, 100}, {10, 150}, {10, 200}, {10, 201}, {10, 250}},
       80,
       {{10, 80, "download"}, {40, 80, "download"}, {60, 80, "download"}, {80, 80, "download"}}},
      {"not announced",
       {{5, 1000}, {5, 1099}, {5, 1100}, {5, 1150}},
       std::nullopt,
       {{5, std::nullopt, "download"}, {15, std::nullopt, "download"}}},
      {"empty", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::DataRoot d;
    Fake fake;
    fake.chunks = c.chunks;
    fake.total = c.total;
    ASSERT_TRUE(install_update(d.fake.app, fake.make(), fake.clock(), blocked(std::nullopt)));
    auto want = c.events;
    // Every run ends with one install-phase event, whatever the chunks were.
    want.push_back({0, std::nullopt, "install"});
    EXPECT_EQ(progress(d.fake), want);
    auto events = d.fake.events_named("update-progress");
    // Checks the exact wire form: key order and a null total.
    EXPECT_EQ(events.back().payload.dump(), R"({"downloaded":0,"total":null,"phase":"install"})");
  }
}

// The refusals come in slot order. The Update slot is checked first, then the launcher's game,
// then the rebuild job; the setup slot gives the same rebuild text.
TEST(RestartApp, RefusedWhileAnUpdateInstallsOrASlotIsSet) {
  testkit::DataRoot d;
  AppState& st = *d.fake.app.state;
  Held updating = testkit::occupy(st.activity, Work::Update, std::nullopt);
  Held ours = testkit::occupy(st.activity, Work::Game, 1);
  Held job = testkit::occupy(st.activity, Work::Rebuild, 2);
  Held setup = testkit::occupy(st.activity, Work::Setup, 3);
  const std::pair<std::string, std::function<void()>> rows[] = {
      {"the update is already being installed", [&] { updating.release(); }},
      {"blocked:game", [&] { ours.release(); }},
      {"blocked:rebuild", [&] { job.release(); }},
      {"blocked:rebuild", [&] { setup.release(); }},
  };
  for (const auto& [text, lift] : rows) {
    EXPECT_EQ(testkit::error_of(d.call("restart_app")), text);
    lift();
  }
  EXPECT_EQ(d.fake.restarts(), 0);
  // A game the launcher did not start does not block it. A restart that works never
  // answers: the page's call stays pending until the process is replaced.
  testkit::NamedProcess game("TolvarindeRecomp");
  std::vector<Answer> answers;
  // Dispatched through the command table, so the answer arrives only through the callback.
  dispatch(d.fake.app, command_table(), "restart_app", Json::object(), [&](Answer a) { answers.push_back(a); });
  // Runs the queued work, including the restart itself.
  d.fake.drain();
  EXPECT_EQ(d.fake.restarts(), 1);
  EXPECT_TRUE(answers.empty()) << "answered before restarting";
  // One that fails answers why.
  d.fake.fail_restart("/opt/launcher/tolvarinde-launcher: No such file or directory");
  // A failed restart is what finally answers the pending call, with the failure's text.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(testkit::error_of(answers[0]), "/opt/launcher/tolvarinde-launcher: No such file or directory");
}
