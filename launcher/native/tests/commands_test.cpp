#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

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
