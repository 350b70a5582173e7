// Writes the core's real records as JSON files for the page's tests, whose stand-in core
// answers with them: the page then reads the same field names the core writes. The folder
// is $TOL_PAGE_FIXTURES, else build/page-fixtures in the source tree. Each file is one
// record, made by the same code the commands answer with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/command_table.h"
#include "core/json.h"
#include "core/settings.h"
#include "disc_fixture.h"
#include "install/discs.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "launch/online.h"
#include "launch/play.h"
#include "launch/status.h"
#include "platform/bundle.h"
#include "platform/disc_images.h"
#include "reports/folders.h"
#include "reports/info.h"
#include "update/sources.h"
#include "saves/locations.h"
#include "saves_fixtures.h"
#include "standin_port.h"
#include "testkit.h"
#include "update_kit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

fs::path fixture_dir() {
  const char* dir = std::getenv("TOL_PAGE_FIXTURES");
  return dir && *dir ? fs::path(dir) : fs::path(TOL_SOURCE_DIR) / "build/page-fixtures";
}

void write_fixture(const std::string& name, const Json& record) {
  fs::path dir = fixture_dir();
  fs::create_directories(dir);
  fs::path tmp = dir / (name + ".json.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << dump(record, 1) << "\n";
    ASSERT_TRUE(out.good()) << tmp;
  }
  fs::rename(tmp, dir / (name + ".json"));
}

// The answer of a main-thread command, which must succeed.
Json answer(testkit::DataRoot& root, const std::string& command, const Json& args = Json::object()) {
  auto r = root.call(command, args);
  EXPECT_TRUE(r) << command << ": " << r.error();
  return r.value_or(Json(nullptr));
}

}  // namespace

TEST(PageFixtures, SettingsAsStored) {
  Settings defaults;
  Json json = settings_to_json(defaults);
  ASSERT_EQ(json.size(), 68u);
  write_fixture("settings", json);
}

TEST(PageFixtures, PortFoldersDiscAndLastSave) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  fs::path built = testkit::make_standin_port(root.tmp / "home/tolvarinde-recomp", {.built = true, .v17 = true});
  Builds ok = resolve_builds(built);
  ASSERT_TRUE(ok.ok);
  write_fixture("builds-ok", Json(ok));
  Builds missing = resolve_builds(root.tmp / "home/empty-checkout");
  ASSERT_FALSE(missing.ok);
  write_fixture("builds-missing", Json(missing));

  Settings settings;
  settings.discPath = disc_fixture::make_disc(root.tmp / "home/discs/ZQPL36052").string();
  settings.playDir = (root.tmp / "home/play").string();
  DiscInfo ours = disc_info(settings);
  ASSERT_TRUE(ours.ours);
  write_fixture("disc-ours", Json(ours));
  settings.discPath = disc_fixture::make_disc(root.tmp / "home/discs/other", {.title_id = "BLES00001", .title = "Another Game"}).string();
  write_fixture("disc-other", Json(disc_info(settings)));

  savetest::plant(fs::path(settings.playDir) / "gamedata/dev_hdd0/home/00000001/savedata",
                  {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
  auto save = last_save(settings);
  ASSERT_TRUE(save);
  write_fixture("save-info", Json(*save));
}

TEST(PageFixtures, CommandAnswers) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  fs::create_directories(root.data);
  testkit::write_file(root.data / "mods/Sharper signs/info.txt", "Signs and posters redrawn\nsecond line");
  testkit::write_file(root.data / "mods/Sharper signs/0123456789abcdef_sign.png", "png");
  write_fixture("prereqs", Json(check_prereqs(tol::load_settings_file())));
  write_fixture("shader-cache", answer(root, "shader_cache_info"));
  write_fixture("game-log", answer(root, "read_game_log", Json{{"maxBytes", nullptr}}));
  write_fixture("input-map", answer(root, "get_input_map"));
  write_fixture("mods", answer(root, "list_mods"));
  write_fixture("log-paths", answer(root, "log_paths"));
}

TEST(PageFixtures, HomeStatus) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  fs::create_directories(root.tmp / "volumes");
  platform::set_volumes_dirs(std::vector<fs::path>{root.tmp / "volumes"});
  Settings settings;
  settings.portDir = testkit::make_standin_port(root.tmp / "home/tolvarinde-recomp", {.v17 = true}).string();
  settings.discPath = disc_fixture::make_disc(root.tmp / "home/discs/ZQPL36052").string();
  settings.playDir = (root.tmp / "home/play").string();
  savetest::plant(fs::path(settings.playDir) / "gamedata/dev_hdd0/home/00000001/savedata",
                  {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
  Status status = read_status(root.fake.app, settings, false, false);
  ASSERT_TRUE(status.builds && status.lastSave && status.onlineMenus);
  write_fixture("status", Json(status));

  // The answers of the two starts, from the stand-in game.
  settings.keepAwake = false;
  settings.onlineId = "Player_1";
  auto played = play(root.fake.app, settings, true);
  ASSERT_TRUE(played) << played.error();
  write_fixture("play-started", Json(*played));
  ASSERT_TRUE(root.fake.wait_event("report-changed"));
  auto online = play_online(root.fake.app, settings);
  ASSERT_TRUE(online) << online.error();
  write_fixture("online-started", Json(*online));
  ASSERT_TRUE(testkit::eventually([&] { return root.fake.events_named("game-exit").size() == 2; }));
  platform::set_volumes_dirs(std::nullopt);
}

// The launcher's release state as a real check reads it from a manifest whose notes hold
// markup: notes come from the network, and the page must show them as text.
TEST(PageFixtures, AppUpdateWithANewerRelease) {
  testkit::HttpsServer server;
  testkit::DataRoot root;
  const std::string notes = "Faster start.\n<img src=x onerror=\"document.title='owned'\"><b>bold?</b>";
  Json manifest = {{"version", "v9.1.0"},
                   {"notes", notes},
                   {"pub_date", "2024-05-01T12:00:00Z"},
                   {"platforms", {{std::string(platform::kReleasePlatform),
                                   {{"url", "https://example.org/r.tar.gz"}, {"signature", "c2ln"}}}}}};
  testkit::write_file(server.root / "latest.json", manifest.dump());
  update::ReleaseHost host{{server.url("latest.json")}, "https://example.org/releases", server.ca};
  auto app = update::check_app_at(root.fake.app, true, 0, host, [] { return std::optional<std::string>(); });
  ASSERT_EQ(app.latest, "9.1.0");
  ASSERT_TRUE(app.newer);
  ASSERT_EQ(app.notes, notes);  // unchanged: the page, not the core, keeps it from being markup
  write_fixture("app-update-newer", Json(app));
}

TEST(PageFixtures, SteamAnswers) {
  testkit::DataRoot root;
  testkit::TempDir home;
  testkit::ScopedEnv home_env("HOME", home.path.string());
  testkit::TempDir bin;
  testkit::PathFirst path{bin.path};
  CommandTable table = command_table();
  auto call = [&](const std::string& name) {
    auto r = table.at(name).body(root.fake.app, Json::object());
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r.value_or(Json(nullptr));
  };
  fs::create_directories(home / ".local/share/Steam/userdata/45/config");
  fs::create_directories(home / ".local/share/Steam/userdata/123/config");
  Json before = call("steam_status");
  ASSERT_EQ(before.at("users"), 2);
  write_fixture("steam-status", before);
  write_fixture("steam-added", call("steam_add"));
  write_fixture("steam-status-added", call("steam_status"));
}

TEST(PageFixtures, SessionAndUpdateCheck) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  auto folder = report::create(root.data / "reports", "20240501-101500");
  ASSERT_TRUE(folder) << folder.error();
  write_fixture("report-info", Json(report::info(*folder, true)));

  Settings settings;
  settings.portDir = testkit::make_standin_port(root.tmp / "home/tolvarinde-recomp", {.built = true}).string();
  ASSERT_TRUE(write_settings(settings));
  write_fixture("update-info", Json(check_updates(root.fake.app, load_settings_file(), false)));
}

// A whole disc tree (PS3_GAME with its PARAM.SFO and pictures), from which the page's
// window suite makes a disc image.
TEST(PageFixtures, DiscTree) {
  fs::path tree = fixture_dir() / "disc";
  fs::remove_all(tree);
  disc_fixture::make_disc(tree);
  EXPECT_TRUE(fs::is_regular_file(tree / "PS3_GAME/PARAM.SFO"));
}
