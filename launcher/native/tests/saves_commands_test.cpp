#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <set>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "saves/archive.h"
#include "saves/save_commands.h"
#include "update/install.h"
#include "disc_fixture.h"
#include "saves_fixtures.h"
#include "standin_port.h"

using namespace tol;
using saves::Side;
using savetest::plant;
using savetest::Tree;
using savetest::tree_of;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kSlot = "ZQPL36052_PROFILE";
const std::string kRefused = "the game is running: close it before changing saves";
const Answer kRefusal = err_kind(ErrorKind::GameRunning, "{}", kRefused);

// A data root, save folders inside one test folder, and the real command table.
struct Harness {
  testkit::DataRoot root;
  testkit::ScopedEnv home{"HOME", (root.tmp / "home").string()};
  CommandTable table = command_table();
  saves::Locations loc;

  Harness() {
    Settings s;
    s.extraEnv = "PS3_GAMEDATA_ROOT=" + (root.tmp / "gamedata").string() + "\nPS3_HDD0_ROOT=" + (root.tmp / "hdd0").string();
    EXPECT_TRUE(write_settings(s));
    loc = save_locations(load_settings_file());
  }
  Answer call(const std::string& name, const Json& args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch(root.fake.app, table, name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  void slot(Side side, const std::string& user, const std::string& name, const std::string& data) {
    plant(*loc.savedata(side, user) / name, {{"DATA.BIN", data}});
  }
};

const std::vector<std::pair<std::string, Json>> kChanging = {
    {"saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}}},
    {"saves_restore", {{"id", "x"}, {"slot", nullptr}}},
    {"saves_delete_backup", {{"id", "x"}}},
    {"saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", "00000001"}, {"slot", "ZQPL36052_PROFILE"}}},
    {"saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", "ZQPL36052_PROFILE"}}},
    {"saves_export_zip", {{"slots", nullptr}, {"dest", "out"}}},
    {"saves_import_zip", {{"path", "in.zip"}}},
};

}  // namespace

TEST(SaveCommands, Registered) {
  auto table = command_table();
  EXPECT_EQ(table.at("saves_overview").on, RunOn::Pool);
  EXPECT_EQ(table.at("saves_slots").on, RunOn::Pool);
  for (const auto& [name, args] : kChanging) EXPECT_EQ(table.at(name).on, RunOn::Worker) << name;
}

TEST(SaveCommands, ArgumentErrors) {
  Harness h;
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"saves_backup", {{"side", "PORT"}, {"user", ""}},
       "invalid args `side` for command `saves_backup`: unknown variant `PORT`, expected `port` or `rpcs3`"},
      {"saves_backup", {{"side", 1}, {"user", ""}},
       "invalid args `side` for command `saves_backup`: invalid type: integer `1`, expected a string"},
      {"saves_copy", {{"from", "port"}, {"to", "rpcs3 "}, {"user", ""}, {"slot", ""}},
       "invalid args `to` for command `saves_copy`: unknown variant `rpcs3 `, expected `port` or `rpcs3`"},
      {"saves_delete_slot", {{"side", "rpcs3"}, {"user", ""}},
       "invalid args `slot` for command `saves_delete_slot`: command saves_delete_slot missing required key slot"},
      {"saves_export_zip", {{"slots", "all"}, {"dest", "x"}},
       "invalid args `slots` for command `saves_export_zip`: invalid type: string \"all\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), err(c.error)) << c.args.dump();
}

TEST(SaveCommands, GuardRefusesWhileTheGameRuns) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  Held running = testkit::occupy(h.root.fake.app.state->activity, Work::Game);
  (void)hold_game(GameUse::Files);  // its file stays once a launcher has used it
  const Tree before = tree_of(h.root.tmp.path);
  for (const auto& [name, args] : kChanging) EXPECT_EQ(h.call(name, args), kRefusal) << name;
  // A blank destination is refused before the guard is asked.
  EXPECT_EQ(h.call("saves_export_zip", {{"dest", " \t"}}), err("no file chosen"));
  EXPECT_EQ(tree_of(h.root.tmp.path), before);
  EXPECT_EQ(h.call("saves_overview", {{"user", nullptr}})->at("gameRunning"), true);
  running.release();

  testkit::NamedProcess game("VoZizuViradi");
  EXPECT_EQ(h.call("saves_backup", {{"side", "port"}, {"user", ""}}), kRefusal);
  EXPECT_EQ(tree_of(h.root.tmp.path), before);
}

// Another launcher process holds the game (a command-line Play taking its save backup, its
// online-menus build, another change): every change is refused, worded as what the other
// holds it for, and nothing changes; once it lets go the change is made.
TEST(SaveCommands, GuardRefusesWhileAnotherProcessHoldsTheGame) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  const std::pair<GameUse, ErrorKind> holds[] = {
      {GameUse::Start, ErrorKind::GameStarting}, {GameUse::Menus, ErrorKind::MenusBuilding}, {GameUse::Files, ErrorKind::FilesChanging}};
  for (const auto& [use, kind] : holds) {
    // A descriptor of its own: another process's.
    auto other = try_lock_span(h.root.data / "game.lock", static_cast<unsigned>(use));
    ASSERT_TRUE(other && *other);
    const Tree before = tree_of(h.root.tmp.path);
    for (const auto& [name, args] : kChanging) {
      auto answer = h.call(name, args);
      ASSERT_FALSE(answer) << name;
      EXPECT_EQ(answer.error().kind(), kind) << name << ": " << answer.error();
    }
    EXPECT_EQ(tree_of(h.root.tmp.path), before);
  }
  EXPECT_TRUE(h.call("saves_backup", {{"side", "port"}, {"user", ""}}));
}

// A game started outside any launcher, under each of the game's names (the port's host
// before it becomes the game among them), refuses every change with the one kind; other
// names do not. The guard holds the game slot and the game for the whole operation.
TEST(SaveCommands, GuardAsksForTheGameByName) {
  testkit::DataRoot root;
  AppState state;
  struct Case {
    std::string running;
    bool refused;
  };
  const Case cases[] = {{"", false},          {"TolvarindeRecomp", true}, {"Tolvarinde", true},
                        {"VoZizuViradi", true}, {"rpcs3", false},         {"TolvarindeRecom", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    std::optional<testkit::NamedProcess> process;
    if (!c.running.empty()) process.emplace(c.running);
    bool ran = false;
    auto r = run_now(state.activity, saves::with_saves([&](const saves::Locations&, std::uint64_t now) -> Answer {
      ran = true;
      EXPECT_GT(now, 0u);
      EXPECT_EQ(state.activity.holder(tol::Slot::Game), Work::GameFiles);
      EXPECT_EQ(held_span(root.data / "game.lock"), static_cast<unsigned>(GameUse::Files));
      return Json("done");
    }));
    EXPECT_EQ(state.activity.holder(tol::Slot::Game), std::nullopt);
    EXPECT_EQ(held_span(root.data / "game.lock"), 0u) << "let go after the change";
    EXPECT_EQ(ran, !c.refused);
    EXPECT_EQ(r, c.refused ? kRefusal : Answer(Json("done")));
  }
}

// Two processes: a command-line Play that has become the port's host program (which
// waits before it becomes the game; the run let game.lock go as it became the host), and
// the window's saves manager meanwhile: a backup, a restore, an import and both deletes
// are each refused with the one kind of a running game, and the slot stays whole.
TEST(SaveCommands, ACommandLineStartStillItsHostRefusesEveryChange) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  auto backup = h.call("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}});
  ASSERT_TRUE(backup) << backup.error();
  const fs::path zip = h.root.tmp / "saves.zip";
  ASSERT_TRUE(h.call("saves_export_zip", {{"slots", nullptr}, {"dest", zip.string()}}));
  Settings settings = load_settings_file();
  settings.portDir = testkit::make_standin_port(h.root.tmp / "port", {.built = true}).string();
  settings.discPath = disc_fixture::make_disc(h.root.tmp / "disc").string();
  settings.keepAwake = false;
  settings.extraEnv += "\nSTANDIN_HOST_SECONDS=60";
  ASSERT_TRUE(write_settings(settings));

  std::vector<std::string> env = {"OSTREVANE=1"};
  for (const char* name : {"HOME", "TOL_LAUNCHER_DATA", "PATH"}) env.push_back(std::string(name) + "=" + std::getenv(name));
  auto run = spawn({.program = LAUNCHER_PROBE, .args = {"--play"}, .env = env, .out = Stream::Null, .own_group = true});
  ASSERT_TRUE(run) << run.error();
  const fs::path log = play_dir(settings) / "last.log";
  const bool hosting = testkit::eventually([&] { return testkit::read_file(log).find("host: waiting\n") != std::string::npos; },
                                           std::chrono::seconds(30));
  EXPECT_TRUE(hosting) << "the command-line run never became the host; its log: " << testkit::read_file(log);
  if (hosting) {
    EXPECT_EQ(held_span(h.root.data / "game.lock"), 0u) << "the run let the lock go as it became the host";
    const fs::path slot = *h.loc.savedata(Side::Port, "") / kSlot;
    const Tree before = tree_of(slot), backups = tree_of(h.loc.backups_dir);
    const std::pair<std::string, Json> changes[] = {
        {"saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}}},
        {"saves_restore", {{"id", backup->at("id")}, {"slot", nullptr}}},
        {"saves_import_zip", {{"path", zip.string()}}},
        {"saves_delete_slot", {{"side", "port"}, {"user", ""}, {"slot", kSlot}}},
        {"saves_delete_backup", {{"id", backup->at("id")}}},
    };
    for (const auto& [name, args] : changes) EXPECT_EQ(h.call(name, args), kRefusal) << name;
    EXPECT_EQ(tree_of(slot), before);
    EXPECT_EQ(tree_of(h.loc.backups_dir), backups);
  }
  kill_tree(static_cast<std::uint32_t>(run->pid), true);
  run->wait_exit();
}

TEST(SaveCommands, ExportDestination) {
  struct Case {
    std::string dest;
    Result<fs::path> want;
  };
  const Case cases[] = {
      {"  /tmp/a  ", fs::path("/tmp/a.zip")},
      {"/tmp/a.ZIP", fs::path("/tmp/a.ZIP")},
      {"/tmp/a.zip.bak", fs::path("/tmp/a.zip.bak.zip")},
      {"/tmp/my.folder/a", fs::path("/tmp/my.folder/a.zip")},
      {"", err("no file chosen")},
      {"\n ", err("no file chosen")},
  };
  // A name is kept in every locale (in Turkish the locale's lower case of 'I' is not 'i').
  for (const char* locale : testkit::kPlayerLocales) {
    testkit::ScopedLocale in(locale);
    for (const auto& c : cases) EXPECT_EQ(saves::export_destination(c.dest), c.want) << c.dest << " in " << locale;
    EXPECT_EQ(saves::export_destination("/tmp/Saves.ZIP"), fs::path("/tmp/Saves.ZIP")) << locale;
  }
}

TEST(SaveCommands, OverviewChoosesTheUser) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  auto overview = h.call("saves_overview", Json::object());
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->at("rpcs3User"), "00000001");
  EXPECT_EQ(overview->at("rpcs3"), Json::array());
  EXPECT_EQ(overview->at("rpcs3Users"), Json::array());
  EXPECT_EQ(overview->at("rpcs3Dir"), h.loc.rpcs3_savedata("00000001").string());
  EXPECT_EQ(overview->at("rpcs3Home"), h.loc.rpcs3_hdd0.parent_path().string());
  EXPECT_EQ(overview->at("port").size(), 1u);
  EXPECT_EQ(overview->at("gameRunning"), false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : overview->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"port", "rpcs3", "portCount", "rpcs3Count", "listing", "rpcs3Users", "rpcs3User",
                                            "backups", "portDir", "portUsrdir", "rpcs3Dir", "rpcs3Home", "backupsDir",
                                            "gameRunning", "rpcs3Running", "gameStarting"}));

  h.slot(Side::Rpcs3, "00000002", kSlot, "b");
  fs::create_directories(h.loc.rpcs3_hdd0 / "home/00000009");
  struct Case {
    Json user;
    std::string want;
  };
  const Case cases[] = {{nullptr, "00000002"}, {"", "00000002"}, {"12345678", "00000002"}, {"00000009", "00000009"}};
  for (const auto& c : cases) {
    auto o = h.call("saves_overview", {{"user", c.user}});
    EXPECT_EQ(o->at("rpcs3User"), c.want) << c.user;
    EXPECT_EQ(o->at("rpcs3").size(), c.want == "00000002" ? 1u : 0u) << c.user;
  }
}

// A long list comes in slices: the overview holds the first of each side with the counts,
// and saves_slots the rest of the listing that overview kept, each slot with its twin's
// digest; a later overview's listing takes its place, whichever ends first.
TEST(SaveCommands, LongListsComeInSlices) {
  Harness h;
  const std::size_t n = saves::kSlice * 2 + 3;
  for (std::size_t i = 0; i < n; ++i) h.slot(Side::Port, "", fmt::format("ZQPL36052_S{:04}", i), "a");
  h.slot(Side::Rpcs3, "00000001", "ZQPL36052_S0001", "a");
  h.slot(Side::Rpcs3, "00000001", "ZQPL36052_S1002", "b");
  auto o = h.call("saves_overview", Json::object());
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->at("portCount"), n);
  EXPECT_EQ(o->at("rpcs3Count"), 2u);
  ASSERT_EQ(o->at("port").size(), saves::kSlice);
  const Json listing = o->at("listing");

  std::vector<Json> port(o->at("port").begin(), o->at("port").end());
  for (std::size_t from = port.size(); from < n;) {
    auto slice = h.call("saves_slots", {{"listing", listing}, {"side", "port"}, {"from", from}});
    ASSERT_TRUE(slice && slice->is_array() && !slice->empty()) << from;
    from += slice->size();
    port.insert(port.end(), slice->begin(), slice->end());
  }
  ASSERT_EQ(port.size(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(port[i].at("name"), fmt::format("ZQPL36052_S{:04}", i));
  const auto& rpcs3 = o->at("rpcs3");
  EXPECT_EQ(port[1].at("twin"), rpcs3.at(0).at("hash"));
  EXPECT_EQ(rpcs3.at(0).at("twin"), port[1].at("hash"));
  EXPECT_EQ(port[1002].at("twin"), rpcs3.at(1).at("hash"));
  EXPECT_NE(port[1002].at("hash"), rpcs3.at(1).at("hash"));
  EXPECT_EQ(port[0].at("twin"), nullptr);
  EXPECT_EQ(h.call("saves_slots", {{"listing", listing}, {"side", "port"}, {"from", n}}), Answer(Json::array()));
  EXPECT_EQ(h.call("saves_slots", {{"listing", listing}, {"side", "rpcs3"}, {"from", 1}})->size(), 1u);

  // The page's listing still what is on disk: named again. A slot changed: a new one.
  EXPECT_EQ(h.call("saves_overview", {{"listing", listing}})->at("listing"), listing);
  EXPECT_GT(h.call("saves_overview", Json::object())->at("listing"), listing);
  h.slot(Side::Rpcs3, "00000001", "ZQPL36052_S1002", "c");
  auto later = h.call("saves_overview", {{"listing", listing}});
  ASSERT_TRUE(later);
  EXPECT_GT(later->at("listing"), listing);
  EXPECT_EQ(h.call("saves_overview", {{"listing", later->at("listing")}})->at("listing"), later->at("listing"));
  EXPECT_EQ(h.call("saves_slots", {{"listing", listing}, {"side", "port"}, {"from", 0}}), Answer(Json(nullptr)));
  EXPECT_EQ(h.call("saves_slots", {{"listing", later->at("listing")}, {"side", "port"}, {"from", 0}})->size(), saves::kSlice);
  EXPECT_EQ(h.call("saves_slots", {{"listing", listing}, {"side", "both"}, {"from", 0}}),
            err("invalid args `side` for command `saves_slots`: unknown variant `both`, expected `port` or `rpcs3`"));

  // Two overviews at once: the one that began last keeps its listing, whichever ends first.
  std::vector<testkit::Sent> sent;
  for (int i = 0; i < 6; ++i) sent.push_back(testkit::send(h.root.fake, "saves_overview", Json::object()));
  std::uint64_t last = 0;
  for (auto& c : sent) {
    auto a = c.wait(h.root.fake);
    ASSERT_TRUE(a) << a.error();
    last = std::max(last, a->at("listing").get<std::uint64_t>());
  }
  EXPECT_NE(h.call("saves_slots", {{"listing", last}, {"side", "port"}, {"from", 0}}), Answer(Json(nullptr)));
}

// Every picture address a long listing gives is served while the listing is the one kept,
// however few pictures the shelf keeps otherwise; once a later listing takes its place,
// its pictures are let go down to that count.
TEST(SaveCommands, EveryPictureOfALongListingIsServed) {
  struct SmallShelf {
    SmallShelf() { picture_shelf().keep(3); }
    ~SmallShelf() { picture_shelf().keep(PictureShelf::kKept); }
  } small;
  Harness h;
  const std::size_t n = saves::kSlice + 7;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = fmt::format("ZQPL36052_S{:04}", i);
    plant(h.loc.port_savedata / name, {{"DATA.BIN", "a"}, {"ICON0.PNG", name}});
  }
  plant(*h.loc.savedata(Side::Rpcs3, "00000001") / "ZQPL36052_R", {{"ICON0.PNG", "R"}});
  auto o = h.call("saves_overview", Json::object());
  ASSERT_TRUE(o) << o.error();
  std::vector<Json> slots(o->at("port").begin(), o->at("port").end());
  auto more = h.call("saves_slots", {{"listing", o->at("listing")}, {"side", "port"}, {"from", slots.size()}});
  ASSERT_TRUE(more && more->is_array()) << more.error();
  slots.insert(slots.end(), more->begin(), more->end());
  slots.push_back(o->at("rpcs3").at(0));
  ASSERT_EQ(slots.size(), n + 1);

  std::vector<std::string> addresses, refused;
  for (const auto& slot : slots) {
    addresses.push_back(slot.at("icon").get<std::string>());
    const std::string want = slot.at("name") == "ZQPL36052_R" ? "R" : slot.at("name").get<std::string>();
    if (picture_shelf().read(addresses.back()).value_or("refused") != want) refused.push_back(slot.at("name"));
  }
  EXPECT_EQ(refused, std::vector<std::string>{}) << refused.size() << " of " << slots.size() << " pictures refused";

  // A later listing of no slots (the folders moved away a moment, the files unchanged).
  const fs::path folders[] = {h.loc.port_savedata, *h.loc.savedata(Side::Rpcs3, "00000001")};
  for (const auto& f : folders) fs::rename(f, fs::path(f) += ".away");
  ASSERT_TRUE(h.call("saves_overview", Json::object()));
  for (const auto& f : folders) fs::rename(fs::path(f) += ".away", f);
  std::size_t served = 0;
  for (const auto& a : addresses) served += picture_shelf().read(a).has_value();
  EXPECT_EQ(served, 3u) << "the pictures of a listing no longer kept";
}

TEST(SaveCommands, EachCommandDoesItsWork) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  const std::string user = "00000001";

  auto backup = h.call("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}});
  ASSERT_TRUE(backup) << backup.error();
  const std::string id = backup->at("id");
  EXPECT_EQ(backup->at("reason"), "manual");
  EXPECT_EQ(h.call("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", "ZQPL36052_NONE"}}), Answer(Json(nullptr)));
  EXPECT_EQ(h.call("saves_backup", {{"side", "port"}, {"user", ""}, {"slot", "a/b"}}), err("\"a/b\": not a Tolvarinde save"));
  EXPECT_EQ(h.call("saves_overview", {})->at("backups").at(0), *backup);
  write_file(h.loc.usrdir(Side::Rpcs3) / "quick.sav", "shared");
  EXPECT_EQ(h.call("saves_backup", {{"side", "rpcs3"}, {"user", "../x"}}), err("\"../x\": not an RPCS3 user folder"));

  write_file(*h.loc.savedata(Side::Port, "") / kSlot / "DATA.BIN", "changed");
  auto restored = h.call("saves_restore", {{"id", id}, {"slot", nullptr}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->at("slots"), Json::array({kSlot}));
  EXPECT_TRUE(restored->at("backup").is_string());
  EXPECT_EQ(testkit::read_file(*h.loc.savedata(Side::Port, "") / kSlot / "DATA.BIN"), "a");
  EXPECT_EQ(h.call("saves_restore", {{"id", "gone"}}), err("no backup \"gone\""));

  EXPECT_EQ(h.call("saves_delete_backup", {{"id", id}}), Answer(Json(nullptr)));
  EXPECT_EQ(h.call("saves_delete_backup", {{"id", id}}), err("no backup \"" + id + "\""));

  EXPECT_EQ(h.call("saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", user}, {"slot", kSlot}}),
            Answer(Json{{"slots", {kSlot}}, {"backup", nullptr}}));
  EXPECT_EQ(h.call("saves_copy", {{"from", "port"}, {"to", "rpcs3"}, {"user", "1"}, {"slot", kSlot}}),
            err("\"1\": not an RPCS3 user folder"));
  auto deleted = h.call("saves_delete_slot", {{"side", "rpcs3"}, {"user", user}, {"slot", kSlot}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->at("reason"), "before-delete");
  EXPECT_EQ(h.call("saves_delete_slot", {{"side", "rpcs3"}, {"user", user}, {"slot", kSlot}}),
            err(kSlot + ": nothing to delete"));

  const fs::path dest = h.root.tmp / "out";
  EXPECT_EQ(h.call("saves_export_check", Json::object()), Answer(Json(1)));
  EXPECT_EQ(h.call("saves_export_zip", {{"slots", {kSlot}}, {"dest", " " + dest.string() + " "}}),
            Answer(Json(dest.string() + ".zip")));
  // The looks before a file is chosen and before the import's question: each failure by
  // its kind, a file that is no archive named by its path.
  const fs::path text = h.root.tmp / "notes.txt";
  write_file(text, "not an archive");
  EXPECT_EQ(h.call("saves_import_check", {{"path", dest.string() + ".zip\n"}}), Answer(Json(1)));
  auto not_zip = h.call("saves_import_check", {{"path", text.string()}});
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(error_json(not_zip.error()),
            (Json{{"err", text.string() + ": not a zip file (or a damaged one)"}, {"kind", "not-a-zip"}, {"subject", text.string()}}));
  fs::remove_all(*h.loc.savedata(Side::Port, ""));
  EXPECT_EQ(h.call("saves_export_check", Json::object()), err_kind(ErrorKind::NoSaves, "no saves to export"));
  auto imported = h.call("saves_import_zip", {{"path", dest.string() + ".zip\n"}});
  EXPECT_EQ(imported, Answer(Json{{"slots", {kSlot}}, {"backup", nullptr}}));
  EXPECT_EQ(testkit::read_file(*h.loc.savedata(Side::Port, "") / kSlot / "DATA.BIN"), "a");
  EXPECT_EQ(h.call("saves_export_zip", {{"slots", {"ZQPL36052_NONE"}}, {"dest", dest.string()}}),
            err_kind(ErrorKind::NoSaves, "no saves to export"));
}

TEST(SaveCommands, ChangesSentTogetherRunOneAfterTheOther) {
  Harness h;
  h.slot(Side::Port, "", kSlot, "a");
  const Json args = {{"side", "port"}, {"user", ""}, {"slot", nullptr}};
  std::vector<std::future<Answer>> answers;
  std::vector<std::promise<Answer>> promises(4);
  for (auto& p : promises) {
    answers.push_back(p.get_future());
    dispatch(h.root.fake.app, h.table, "saves_backup", args, [&p](Answer a) { p.set_value(std::move(a)); });
  }
  std::set<std::string> ids;
  for (auto& a : answers) {
    auto answer = a.get();
    ASSERT_TRUE(answer) << answer.error();
    ids.insert(answer->at("id").get<std::string>());
  }
  // Each found the names the others had taken: four backups, four ids.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(saves::list_backups(h.loc).size(), 4u);
}

// Twenty changes asked for while a Play is being prepared wait in the activity's queue,
// not on the pool's threads: another command of the same pool and the self-update's guard
// answer meanwhile, and the overview tells the start apart from a running game. When the
// start fails, the changes run one after the other.
TEST(SaveCommands, ChangesDuringAPlaysPreparationHoldNoThread) {
  Harness h;
  testkit::ScopedEnv updates("TOL_NO_UPDATE_CHECK", std::nullopt);  // updates off would be said before the game
  h.slot(Side::Port, "", kSlot, "a");
  Activity& activity = h.root.fake.app.state->activity;
  Held preparing = testkit::occupy(activity, Work::Game, std::nullopt);
  std::vector<testkit::Sent> clicks;
  for (int i = 0; i < 20; ++i)
    clicks.push_back(testkit::send(h.root.fake, "saves_backup", {{"side", "port"}, {"user", ""}, {"slot", nullptr}}));
  ASSERT_TRUE(testkit::eventually([&] { return activity.waiting() == clicks.size(); }));

  EXPECT_NE(testkit::error_of(h.root.call("install_update")), "install_update gave no answer");
  auto refused = update::install_update(
      h.root.fake.app, [](const std::string&, std::chrono::seconds) -> Result<update::Updater> { return err("reached"); },
      std::chrono::steady_clock::now, [] { return std::nullopt; });
  EXPECT_EQ(testkit::error_of(refused), "blocked:game");
  auto overview = h.call("saves_overview", Json::object());
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ(overview->at("gameStarting"), true);
  EXPECT_EQ(overview->at("gameRunning"), false);
  for (const auto& c : clicks) EXPECT_FALSE(c.answered());

  preparing.release();
  std::set<std::string> ids;
  for (const auto& c : clicks) {
    auto answer = c.wait(h.root.fake);
    ASSERT_TRUE(answer) << answer.error();
    ids.insert(answer->at("id").get<std::string>());
  }
  EXPECT_EQ(ids.size(), clicks.size());
  EXPECT_NE(activity.holder(Slot::Game), Work::Game) << "the Play being prepared still holds the game slot";
}

// A restart asked for while a change to the game's files waits its turn or runs comes
// after it: a multi-slot import ends whole and answers before the launcher restarts.
TEST(SaveCommands, ARestartWaitsForASavesChangeAndItsAnswer) {
  Harness h;
  testkit::FakeApp& fake = h.root.fake;
  Activity& activity = fake.app.state->activity;
  {
    Held change = testkit::occupy(activity, Work::GameFiles, std::nullopt);
    testkit::Sent restart = testkit::send(fake, "restart_app");
    fake.drain();
    EXPECT_EQ(fake.restarts(), 0) << "restarted under a change to the game's files";
    change.release();
    ASSERT_TRUE(testkit::eventually([&] { return fake.drain() > 0 && fake.restarts() == 1; }));
    fake.fail_restart("the test's restart ends here");  // frees the slot the restart held
    EXPECT_EQ(testkit::error_of(restart.wait(fake)), "the test's restart ends here");
  }

  std::vector<std::string> slots;
  for (int i = 0; i < 6; ++i) {
    slots.push_back(fmt::format("ZQPL36052_SLOT{}", i));
    h.slot(Side::Port, "", slots.back(), fmt::format("slot {}", i));
  }
  const fs::path zip = h.root.tmp / "saves.zip";
  auto exported = h.call("saves_export_zip", {{"slots", nullptr}, {"dest", zip.string()}});
  ASSERT_TRUE(exported) << exported.error();
  fs::remove_all(*h.loc.savedata(Side::Port, ""));

  // The import and the restart queue behind a Play being prepared, so the restart is
  // asked for before the import has begun.
  Held preparing = testkit::occupy(activity, Work::Game, std::nullopt);
  std::promise<std::pair<Answer, int>> imported;
  dispatch(fake.app, h.table, "saves_import_zip", {{"path", zip.string()}},
           [&](Answer a) { imported.set_value({std::move(a), fake.restarts()}); });
  // The import reaches the queue through its pool: first in line before the restart asks.
  ASSERT_TRUE(testkit::eventually([&] { return activity.waiting() == 1; }));
  testkit::Sent restart = testkit::send(fake, "restart_app");
  ASSERT_TRUE(testkit::eventually([&] { return activity.waiting() == 2; }));
  preparing.release();
  // The import's answer may come through the main thread, which this test drains.
  auto done = imported.get_future();
  ASSERT_TRUE(testkit::eventually([&] {
    fake.drain();
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  auto [answer, restarts_then] = done.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("slots").size(), slots.size());
  EXPECT_EQ(restarts_then, 1) << "restarted before the import answered";
  ASSERT_TRUE(testkit::eventually([&] {
    fake.drain();
    return fake.restarts() == 2;
  }));
  for (std::size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(testkit::read_file(*h.loc.savedata(Side::Port, "") / slots[i] / "DATA.BIN"), fmt::format("slot {}", i));
  EXPECT_FALSE(restart.answered());
}
