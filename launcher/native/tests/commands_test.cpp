#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "app/command_table.h"
#include "core/bridge.h"
#include "core/commands.h"
#include "testkit.h"

using namespace tol;

namespace {

struct Harness {
  testkit::FakeApp fake;
  CommandTable table;
  std::mutex mutex;
  std::vector<std::thread::id> seen;

  Answer call(const std::string& name, const Json& args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch(fake.app, table, name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
};

}  // namespace

TEST(Commands, ArgumentErrorsHaveTheExactTexts) {
  Harness h;
  add_command(h.table, "check_updates", RunOn::Pool, [](App&, const Json& args) -> Answer {
    return Json(TRY(arg<bool>(args, "check_updates", "online")));
  });
  add_command(h.table, "read_game_log", RunOn::Main, [](App&, const Json& args) -> Answer {
    auto n = TRY(opt_arg<std::uint64_t>(args, "read_game_log", "maxBytes"));
    return or_null(n);
  });
  add_command(h.table, "saves_copy", RunOn::Main, [](App&, const Json& args) -> Answer {
    auto from = TRY(arg<std::string>(args, "saves_copy", "from"));
    auto user = TRY(arg<std::string>(args, "saves_copy", "user"));
    return Json(from + user);
  });

  struct Case { std::string name; Json args; Result<Json> want; };
  const std::vector<Case> cases = {
      {"Play", Json::object(), err("Command Play not found")},
      {"check_updates", Json::object(),
       err("invalid args `online` for command `check_updates`: command check_updates missing required key online")},
      {"check_updates", Json{{"online", 1}},
       err("invalid args `online` for command `check_updates`: invalid type: integer `1`, expected a boolean")},
      {"check_updates", Json{{"online", true}}, Json(true)},
      {"read_game_log", Json::object(), Json(nullptr)},
      {"read_game_log", Json{{"maxBytes", nullptr}}, Json(nullptr)},
      {"read_game_log", Json{{"maxBytes", 7}}, Json(7)},
      {"read_game_log", Json{{"maxBytes", -7}},
       err("invalid args `maxBytes` for command `read_game_log`: invalid value: integer `-7`, expected u64")},
      {"read_game_log", Json{{"maxBytes", "7"}},
       err("invalid args `maxBytes` for command `read_game_log`: invalid type: string \"7\", expected u64")},
      // The first failing parameter decides.
      {"saves_copy", Json{{"from", 5}},
       err("invalid args `from` for command `saves_copy`: invalid type: integer `5`, expected a string")},
      {"saves_copy", Json{{"from", "port"}},
       err("invalid args `user` for command `saves_copy`: command saves_copy missing required key user")},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), c.want) << c.name << " " << c.args.dump();
}

TEST(Commands, EachKindRunsWhereItSays) {
  Harness h;
  auto main_id = std::this_thread::get_id();
  for (auto [name, on] : {std::pair{"main", RunOn::Main}, {"pool", RunOn::Pool}, {"worker", RunOn::Worker}}) {
    add_command(h.table, name, on, [&, on = on](App&, const Json&) -> Answer {
      bool on_main = std::this_thread::get_id() == main_id;
      return Json(on == RunOn::Main ? on_main : !on_main);
    });
  }
  for (auto name : {"main", "pool", "worker"}) EXPECT_EQ(h.call(name, Json::object()), Json(true)) << name;
}

TEST(Commands, FaultsBecomeTheErrorTextOrTheEmptyRecord) {
  Harness h;
  add_command(h.table, "boom", RunOn::Pool, [](App&, const Json&) -> Answer { throw std::runtime_error("disk on fire"); });
  add_command(h.table, "find_port_dirs", RunOn::Pool,
              [](App&, const Json&) -> Answer { throw std::runtime_error("x"); }, Json::array());
  auto boom = h.call("boom", Json::object());
  ASSERT_FALSE(boom);
  EXPECT_NE(boom.error().text().find("disk on fire"), std::string::npos);
  EXPECT_EQ(h.call("find_port_dirs", Json::object()), Json::array());
}

TEST(Commands, ConcurrentPoolCallsAllAnswerOnce) {
  Harness h;
  add_command(h.table, "get_status", RunOn::Pool, [](App&, const Json& args) -> Answer { return args["n"]; });
  std::mutex m;
  std::vector<int> answers;
  std::atomic<int> calls{0};
  for (int i = 0; i < 50; ++i)
    dispatch(h.fake.app, h.table, "get_status", Json{{"n", i}}, [&](Answer a) {
      std::lock_guard l(m);
      answers.push_back(a->get<int>());
      ++calls;
    });
  ASSERT_TRUE(testkit::eventually([&] { return calls == 50; }));
  std::sort(answers.begin(), answers.end());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(answers[i], i);
}

// A failed answer carries its kind's name (and its subject) beside the text, which stays
// what every other reader reads; a kindless error is its text alone. A text or subject
// quoting megabytes is cut, at a character's start. Read back, the answer is the error.
TEST(Commands, AFailedAnswerCarriesItsKindAndAShortText) {
  const std::string long_text = "open " + std::string(kErrorTextMost, 'x') + "\xC3\xA7";
  const std::string cut = "open " + std::string(kErrorTextMost - 8, 'x') + "\xE2\x80\xA6";
  const std::string accent = std::string(kErrorTextMost - 4, 'a') + "\xC3\xA7\xC3\xA7\xC3\xA7";
  struct Case {
    Error error;
    std::string want;
  } cases[] = {
      {Error("the game is already running"), R"({"err":"the game is already running"})"},
      {Error(ErrorKind::NoDisc, "no-disc"), R"({"err":"no-disc","kind":"no-disc"})"},
      {Error(ErrorKind::UpdateBusy, "the update is already being installed"),
       R"({"err":"the update is already being installed","kind":"update-busy"})"},
      {Error(ErrorKind::NoFolder, "/x/\"y\": no such folder").with_subject("/x/\"y\""),
       R"({"err":"/x/\"y\": no such folder","kind":"no-folder","subject":"/x/\"y\""})"},
      {Error(long_text), dump(Json{{"err", cut}})},
      {Error(accent), dump(Json{{"err", std::string(kErrorTextMost - 4, 'a') + "\xE2\x80\xA6"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text().substr(0, 40));
    const std::string text = answer_text(std::unexpected(c.error));
    EXPECT_EQ(text, c.want);
    EXPECT_LE(text.size(), kErrorTextMost + 64);
    Answer back = read_answer_text(text);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind(), c.error.kind());
    EXPECT_EQ(back.error().subject(), c.error.subject());
  }
  // A kind that rewording keeps reaches the page as well.
  EXPECT_EQ(answer_text(err_at("mount", Error(ErrorKind::NoUdisks, "needs udisks2"))),
            R"({"err":"mount: needs udisks2","kind":"no-udisks"})");
}

// A staged command: its work off the main thread, its last step on the main thread (the
// test's thread, when drained), whose value or fault is the answer; work that fails
// answers at once, with no step.
TEST(Commands, StagedWorkOnAPoolThenItsStepOnTheMainThread) {
  Harness h;
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> work_on_main = false, step_on_main = false;
  add_staged_command(h.table, "staged", [&](App&, const Json& args) -> Result<MainStep> {
    work_on_main = std::this_thread::get_id() == main_id;
    if (args.contains("refuse")) return err("no-disc");
    auto held = std::make_unique<std::string>(args.value("value", ""));  // a step owns what it is handed
    return MainStep([&, held = std::move(held), fault = args.contains("throw")]() -> Answer {
      step_on_main = std::this_thread::get_id() == main_id;
      if (fault) throw std::runtime_error("disk on fire");
      return Json(*held);
    });
  });
  struct Case { Json args; bool step; Answer want; };
  const std::vector<Case> cases = {
      {Json{{"value", "started"}}, true, Json("started")},
      {Json{{"refuse", true}}, false, err("no-disc")},
      {Json{{"throw", true}}, true, err("command staged failed: disk on fire")},
  };
  for (const auto& c : cases) {
    step_on_main = false;
    std::promise<Answer> p;
    auto got = p.get_future();
    dispatch(h.fake.app, h.table, "staged", c.args, [&p](Answer a) { p.set_value(std::move(a)); });
    ASSERT_TRUE(testkit::eventually([&] {
      h.fake.drain();
      return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << c.args;
    EXPECT_EQ(got.get(), c.want) << c.args;
    EXPECT_FALSE(work_on_main) << c.args;
    EXPECT_EQ(step_on_main, c.step) << c.args;
  }
}

// What a staged step sends (a job's first line, a game's end) reaches the page after the
// command's answer, as when the whole command ran on the main thread.
TEST(Commands, AStagedStepsEventsFollowItsAnswer) {
  testkit::FakeApp fake;
  CommandTable table;
  add_staged_command(table, "start_job", [](App& app, const Json&) -> Result<MainStep> {
    return MainStep([app]() -> Answer {
      app.emit("rebuild-line", Json("$ first line"));
      return Json(nullptr);
    });
  });
  std::vector<std::string> seen;
  BridgeHooks hooks;
  hooks.post_main = fake.app.run_main;
  hooks.deliver = [&](std::string_view batch, std::function<void()> done) {
    seen.push_back("batch " + std::string(batch));
    done();
  };
  auto bridge = Bridge::make(std::move(table), std::move(hooks));
  fake.app.emit = [bridge](const std::string& name, const Json& payload) { bridge->emit(name, payload); };
  bridge->receive(fake.app, R"({"ready":true})", true, [](std::string) {});
  bridge->receive(fake.app, R"({"call":"start_job","args":{}})", true,
                  [&](std::string answer) { seen.push_back("answer " + answer); });
  ASSERT_TRUE(testkit::eventually([&] {
    fake.drain();
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(answer {"ok":null})", R"(batch [["rebuild-line","$ first line"]])"}));
}

// The main thread's list and the table agree: a command put on the main thread without a
// place on the list, and a listed one moved off it, are both named.
TEST(Commands, TheMainThreadsListKeepsTheTable) {
  CommandTable table = command_table();  // throws when they disagree
  EXPECT_EQ(main_thread_strays(table, kMainThreadCommands), std::vector<std::string>{});
  add_command(table, "walk_the_disk", RunOn::Main, [](App&, const Json&) -> Answer { return Json(nullptr); });
  table.at("stop_game").on = RunOn::Pool;
  EXPECT_EQ(main_thread_strays(table, kMainThreadCommands), (std::vector<std::string>{"walk_the_disk", "stop_game"}));
}

// Commands whose work blocks (the disc found among the volumes and its files read, a file
// written and synced) are staged: the work on the blocking pool, the answer (and a
// child's start) on the main thread.
TEST(Commands, BlockingWorkIsStagedOffTheMainThread) {
  const CommandTable table = command_table();
  for (std::string_view name : {"start_rebuild", "save_settings"}) {
    const Command& command = table.at(std::string(name));
    EXPECT_TRUE(command.staged || command.staged_turn) << name;
    EXPECT_EQ(std::ranges::find(kMainThreadCommands, name), std::end(kMainThreadCommands)) << name;
  }
  // The launch preview lists the mounted volumes' folders: a pool's work, not the window's.
  EXPECT_NE(table.at("launch_preview").on, RunOn::Main);
}
