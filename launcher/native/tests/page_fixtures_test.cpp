// Writes the core's real records as JSON files for the page's tests, whose stand-in core
// answers with them: the page then reads the same field names the core writes. The folder
// is $TOL_PAGE_FIXTURES (the page's suite runs this program so), else a temporary one
// removed at the end: run by ctest, the records are made and checked, and kept nowhere.
// Each file is one record, made by the same code the commands answer with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "app/command_table.h"
#include "app/shell.h"
#include "app/status.h"
#include "core/bytes.h"
#include "core/dialog_plan.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/text.h"
#include "core/times.h"
#include "desktop/steam.h"
#include "disc_fixture.h"
#include "formats/png.h"
#include "formats/psf.h"
#include "install/discs.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "launch/online.h"
#include "launch/play.h"
#include "launch/prepare.h"
#include "launch/shader_cache.h"
#include "platform/bundle.h"
#include "platform/developer_tools.h"
#include "platform/volumes.h"
#include "platform/trash_testing.h"
#include "reports/folders.h"
#include "reports/info.h"
#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/catalogue.h"
#include "core/pictures.h"
#include "saves/locations.h"
#include "saves/save_commands.h"
#include "saves_fixtures.h"
#include "standin_port.h"
#include "testkit.h"
#include "update/install.h"
#include "update/sources.h"
#include "update_kit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

fs::path fixture_dir() {
  const char* dir = std::getenv("TOL_PAGE_FIXTURES");
  if (dir && *dir) return dir;
  static const testkit::TempDir records;
  return records.path;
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

// The answer of any command, run by its body on this thread (pool and worker commands too).
Result<Json> run_body(testkit::DataRoot& root, const std::string& command, const Json& args = Json::object()) {
  static const CommandTable table = command_table();
  return table.at(command).body(root.fake.app, args);
}

}  // namespace

TEST(PageFixtures, SettingsAsStored) {
  Settings defaults;
  Json json = settings_to_json(defaults);
  ASSERT_EQ(json.size(), 68u);
  write_fixture("settings", json);
  // A save whose typed play folder is relative: the answer names it, the rest is stored.
  Settings relative;
  relative.playDir = "fx/play";
  relative.vsync = false;
  auto merged = merge_settings(defaults, relative, std::vector<std::string>{"playDir", "vsync"}, "/home/player");
  ASSERT_EQ(merged.refused.at(0).key, "playDir");
  ASSERT_FALSE(merged.settings.vsync);
  write_fixture("save-refused-path", Json{{"refused", merged.refused}});

  // A launcher.json with a value its key cannot take, then one that is no record: what the
  // page is told at its start, and the first save's answer, which names the copy kept aside.
  testkit::DataRoot root;
  fs::create_directories(root.data);
  testkit::write_file(root.data / "launcher.json", R"({"uiLang": "en", "jobs": "4"})");
  write_fixture("settings-refused", answer(root, "settings_refused"));
  testkit::write_file(root.data / "launcher.json", "{\"uiLang\": ");
  write_fixture("settings-refused-file", answer(root, "settings_refused"));
  write_fixture("save-kept-aside", answer(root, "save_settings", Json{{"settings", json}, {"changed", {"vsync"}}}));
}

// The links the page opens, by name: each one the core's opener takes, and the page's
// tests check every name the page asks for against this record.
TEST(PageFixtures, LinksByName) {
  Json links = Json::object();
  for (const auto& link : page_links()) {
    EXPECT_TRUE(allowed_link(link.address)) << link.name << ": " << link.address;
    EXPECT_EQ(link_address(link.name).value_or(""), link.address);
    links[std::string(link.name)] = std::string(link.address);
  }
  EXPECT_EQ(link_address("https://rewired.tolvarinde.net/").error().text(),
            "https://rewired.tolvarinde.net/: not a link this app opens");
  write_fixture("links", links);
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
  {
    // Mounting on a system without udisks2.
    disc_fixture::make_image(root.tmp / "home/discs/k.iso");
    fs::create_directories(root.tmp / "no-tools");
    testkit::ScopedEnv path("PATH", (root.tmp / "no-tools").string());
    auto mounted = mount_image((root.tmp / "home/discs/k.iso").string());
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().kind(), ErrorKind::NoUdisks);
    write_fixture("udisks-missing", error_json(mounted.error()));
  }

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
  testkit::write_file(root.data / "mods/<b>Neon & signs/info.txt", "\n<img src=x onerror=\"window.__pwned=1\"> & <i>glow</i>\n");
  testkit::write_file(root.data / "mods/<b>Neon & signs/fedcba9876543210.png", "png");
  testkit::write_file(root.data / "mods/Plain pack/00000000000000aa_x.PNG", "png");
  write_fixture("input-map", answer(root, "get_input_map"));
  write_fixture("mods", answer(root, "list_mods"));
  // A file written by hand: some controls only, names in another case, a custom one.
  testkit::write_file(root.data / "input.toml",
                      "[Keys]\ncross = 'space'\nsquare = \"F13\"\n[mouse_buttons]\nl1 = \"right\"\n"
                      "[controller]\nl1 = \"LEFTSHOULDER\"\nzoom = \"paddle1\"\n");
  write_fixture("input-map-file", answer(root, "get_input_map"));
  write_fixture("log-paths", answer(root, "log_paths"));
  Settings preview;
  preview.portDir = testkit::make_standin_port(root.tmp / "home/tolvarinde-recomp", {.built = true}).string();
  write_fixture("launch-preview", answer(root, "launch_preview", Json{{"settings", settings_to_json(preview)}}));

  // A game log with plain, warning and error lines, one of them markup.
  testkit::write_file(root.data / "last.log",
                      "tolvarinde: start\n[RSX] stub: cellGcmSetFlip\nERROR: <b>sys_fs</b> failed: 0x80010006\n"
                      "warnings: 0\nplain line\n");
  write_fixture("game-log", answer(root, "read_game_log", Json{{"maxBytes", nullptr}}));
}

// The machine's screens and audio outputs through stand-in xrandr and pactl, and the
// Finder icon command's answer on a launcher that does not run from an .app.
TEST(PageFixtures, OutputsAndFinderIcon) {
  testkit::DataRoot root;
  testkit::TempDir bin;
  testkit::PathFirst path{bin.path};
  testkit::write_script(bin.path, "xrandr",
                        "#!/bin/sh\nprintf 'Monitors: 2\\n 0: +*DP-1 1/1x1/1+0+0  DP-1\\n 1: +HDMI-1 1/1x1/1+0+0  HDMI-1\\n'\n");
  testkit::write_script(bin.path, "pactl",
                        "#!/bin/sh\nif [ \"$1\" = get-default-sink ]; then echo b; exit 0; fi\n"
                        "echo '[{\"name\":\"a\",\"description\":\"Speakers\"},{\"name\":\"b\",\"description\":\"USB Headset\"}]'\n");
  auto screens = run_body(root, "list_screens");
  ASSERT_TRUE(screens && screens->size() == 2) << screens.value_or(Json());
  write_fixture("screens", *screens);
  auto outputs = run_body(root, "list_audio_outputs");
  ASSERT_TRUE(outputs && outputs->size() == 2) << outputs.value_or(Json());
  write_fixture("audio-outputs", *outputs);
  auto icon = run_body(root, "finder_icon", Json{{"set", true}});
  ASSERT_FALSE(icon);
  write_fixture("finder-icon-refused", error_json(icon.error()));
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

  // The answers of the starts, from the stand-in game: Play, Play in debug mode, Play online.
  settings.keepAwake = false;
  settings.onlineId = "Player_1";
  auto played = play(root.fake.app, settings, false);
  ASSERT_TRUE(played) << played.error();
  write_fixture("play-started", Json(*played));
  ASSERT_TRUE(testkit::eventually([&] { return root.fake.events_named("game-exit").size() == 1; }));
  auto debug = play(root.fake.app, settings, true);
  ASSERT_TRUE(debug && debug->report) << (debug ? "no report" : debug.error());
  write_fixture("play-started-debug", Json(*debug));
  ASSERT_TRUE(root.fake.wait_event("report-changed"));
  auto online = play_online(root.fake.app, settings);
  ASSERT_TRUE(online) << online.error();
  write_fixture("online-started", Json(*online));
  ASSERT_TRUE(testkit::eventually([&] { return root.fake.events_named("game-exit").size() == 3; }));
  // Play in debug mode where the session's folder takes nothing (a full disk; here its
  // event log cannot be opened).
  auto ready = run_now(root.fake.app.state->activity, ready_play(settings, true));
  ASSERT_TRUE(ready) << ready.error();
  std::filesystem::create_directory(ready->launch.report.value() / "events.tsv");
  auto unwritable = start_play(root.fake.app, std::move(*ready));
  ASSERT_TRUE(unwritable && unwritable->sessionError) << (unwritable ? "written" : unwritable.error());
  write_fixture("play-started-unwritable", Json(*unwritable));
  ASSERT_TRUE(testkit::eventually([&] { return root.fake.events_named("game-exit").size() == 4; }));
  platform::set_volumes_dirs(std::nullopt);
}

// The launcher's release state as a real check reads it from a manifest whose notes hold
// markup: notes come from the network, and the page must show them as text.
TEST(PageFixtures, AppUpdateWithANewerRelease) {
  testkit::ScopedEnv updates{"TOL_NO_UPDATE_CHECK", std::nullopt};  // a caller's "off" would answer before the check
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
  write_fixture("update-progress", Json(update::Progress{.downloaded = 1536, .total = 10240, .phase = "download"}));
  // What this development build answers when asked to install an update.
  auto refused = run_body(root, "install_update");
  ASSERT_FALSE(refused);
  write_fixture("install-update-refused", error_json(refused.error()));
  // ... and while another install of the update runs.
  {
    auto installing = root.fake.app.state->activity.take(Work::Update, {});
    ASSERT_TRUE(installing);
    auto busy = root.call("restart_app");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), ErrorKind::UpdateBusy);
    write_fixture("update-busy", error_json(busy.error()));
  }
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

// Debug sessions as report_list answers them: one closed, triaged and packed; one stopped
// with Stop; one ended by a signal with a crash report; a folder without a session index;
// and one whose name is no time stamp; a folder whose name the page could not hand back
// is left out and counted. Also the answer of report_zip alone.
TEST(PageFixtures, DebugSessions) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  const fs::path reports = root.data / "reports";
  auto session = [&](std::string_view stamp, std::uint64_t start_ms,
                     std::vector<std::pair<std::string, std::string>> events, std::string log) {
    auto folder = report::create(reports, stamp);
    EXPECT_TRUE(folder) << folder.error();
    std::uint64_t ms = start_ms;
    for (const auto& [kind, detail] : events) {
      EXPECT_TRUE(report::event(*folder, ms, utc_text(ms / 1000), kind, detail));
      ms += 1500;
    }
    testkit::write_file(*folder / "game.log", log);
    return *folder;
  };
  std::string log = "tolvarinde: start\n[RSX FPS] display=58.5\n[RSX FPS] display=31.25\n";
  for (int i = 0; i < 10; ++i)
    for (int n = 0; n <= i; ++n) log += fmt::format("ERROR: <b>module_{}</b> failed to load\n", static_cast<char>('a' + i));
  log += "[sys] stub: sys_net_bnet_socket\n";
  const fs::path closed = session("20240501-101500", 1714558500000,
                                  {{"start", "pid=4242"}, {"tick", ""}, {"exit", "code=0"}}, log);
  session("20240502-090000", 1714640400000, {{"start", "pid=4243"}, {"stop", ""}, {"exit", "signal=15"}}, "running\n");
  const fs::path crashed =
      session("20240503-120000", 1714737600000, {{"start", "pid=4244"}, {"exit", "signal=11"}}, "fatal: segfault\n");
  testkit::write_file(crashed / "crash.ips", "crash report\n");
  session("20240504-080000", 1714809600000, {}, "an old report\n");
  fs::remove(reports / "20240504-080000/events.tsv");
  session("7-manual", 1714809700000, {{"start", "pid=4245"}}, "");
  fs::create_directories(reports / "9 spaced");

  ASSERT_TRUE(run_body(root, "report_triage", Json{{"id", "20240501-101500"}}));
  auto zipped = run_body(root, "report_zip", Json{{"id", "20240501-101500"}, {"notes", "the menus flicker"}});
  ASSERT_TRUE(zipped) << zipped.error();
  ASSERT_TRUE(fs::is_regular_file(report::zip_path(closed)));
  write_fixture("report-zipped", *zipped);
  auto list = run_body(root, "report_list");
  ASSERT_TRUE(list && (*list)["sessions"].size() == 5u && (*list)["unlisted"] == 1) << list.value_or(Json());
  write_fixture("report-list", *list);
}

// The update check of a port folder one commit behind its remote, fetched online.
TEST(PageFixtures, UpdateCheckBehindItsRemote) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  const fs::path origin = testkit::make_standin_port(root.tmp / "origin");
  const fs::path bare = root.tmp / "bare.git", port = root.tmp / "port", other = root.tmp / "other";
  auto q = [](const fs::path& p) { return shell_quote(p.string()); };
  ASSERT_EQ(std::system(("set -e; git clone -q --bare " + q(origin) + " " + q(bare) + "; git clone -q " + q(bare) + " " +
                         q(port) + "; git clone -q " + q(bare) + " " + q(other) + "; cd " + q(other) +
                         "; echo x >> tools/NEWS; git add tools/NEWS; git -c user.name=t -c user.email=t@localhost "
                         "commit -qm 'newer tools'; git push -q origin HEAD")
                            .c_str()),
            0);
  Settings settings;
  settings.portDir = port.string();
  // The sources fetched online; the launcher's half as a local check gives it (no release
  // host is asked here: AppUpdateWithANewerRelease has the release record).
  UpdateInfo info = check_updates(root.fake.app, settings, true, update::ReleaseHost{});
  ASSERT_TRUE(info.sources.fetched && info.sources.behind == 1u) << Json(info).dump();
  info.app = update::check_app(root.fake.app, false, info.builtAt);
  write_fixture("update-info-behind", Json(info));
}

namespace {

// A picture of `width` by `height`: a warm gradient.
std::string gradient_png(int width, int height) {
  std::string pnm = fmt::format("P6\n{} {}\n255\n", width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pnm += {char(120 + 128 * x / width), char(40 + 90 * y / height), char(30)};
  auto png = png::pnm_to_png(pnm);
  EXPECT_TRUE(png);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// A small picture for a slot's ICON0.PNG.
std::string icon_png() { return gradient_png(32, 18); }

}  // namespace

// A whole disc tree (PS3_GAME with its PARAM.SFO and pictures that decode), from which the
// page's window suite makes a disc image.
TEST(PageFixtures, DiscTree) {
  fs::path tree = fixture_dir() / "disc";
  fs::remove_all(tree);
  disc_fixture::make_disc(tree);
  testkit::write_file(tree / "PS3_GAME/ICON0.PNG", gradient_png(320, 176));
  testkit::write_file(tree / "PS3_GAME/PIC1.PNG", gradient_png(640, 360));
  EXPECT_TRUE(fs::is_regular_file(tree / "PS3_GAME/PARAM.SFO"));
}

namespace {

// A PARAM.SFO of a save with these texts.
std::string save_sfo(const std::string& title, const std::string& subtitle) {
  std::vector<saves::PsfEntry> entries;
  for (const auto& [key, value] : {std::pair{"TITLE", title}, {"SUB_TITLE", subtitle}, {"DETAIL", std::string("Lv 5")}}) {
    saves::PsfEntry e;
    e.key = key;
    e.max_len = 128;
    e.set_str(value);
    entries.push_back(e);
  }
  auto bytes = saves::psf_write(entries);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

// The saves manager's records: an overview of both sides with two RPCS3 users, a slot on
// both sides alike and one that differs, a title with markup, icons and checkpoints, and
// backups of every reason; the reports of a copy, a restore and an import; a backup record.
TEST(PageFixtures, SavesOverview) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  Settings settings;
  settings.playDir = (root.tmp / "home/play").string();
  saves::Locations loc = save_locations(settings);
  const std::uint64_t day = 1714558500;  // 2024-05-01 10:15 UTC

  savetest::plant(loc.port_savedata, {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo},
                                      {"ZQPL36052_PROFILE/ICON0.PNG", icon_png()},
                                      {"ZQPL36052_PROFILE/GAME.DAT", "options and unlocks"},
                                      {"ZQPL36052_SLOT1/PARAM.SFO",
                                       save_sfo("<b>Kestrune</b>", "<img src=x onerror=\"window.__pwned=1\">")},
                                      {"ZQPL36052_SLOT1/GAME.DAT", "slot one"}});
  savetest::plant(loc.port_usrdir, {{"quick.sav", "checkpoint, port"}});
  savetest::plant(loc.rpcs3_savedata("00000002"), {{"ZQPL36052_SLOT9/GAME.DAT", "the second user"}});
  savetest::plant(loc.rpcs3_savedata("00000001"), {{"ZQPL36052_RPCS3ONLY/GAME.DAT", "only in RPCS3"}});
  savetest::plant(loc.usrdir(saves::Side::Rpcs3), {{"quick.sav", "checkpoint, RPCS3"}});

  // The profile goes to RPCS3 as it is (so it is the same on both sides), twice: the
  // second copy replaces the first after a safety backup. Then backups of every kind.
  ASSERT_TRUE(saves::copy_slot(loc, saves::Side::Port, saves::Side::Rpcs3, "00000001", "ZQPL36052_PROFILE", day));
  auto copied = saves::copy_slot(loc, saves::Side::Port, saves::Side::Rpcs3, "00000001", "ZQPL36052_PROFILE", day + 30);
  ASSERT_TRUE(copied && copied->backup) << (copied ? "no backup" : copied.error());
  write_fixture("saves-report-copy", Json(*copied));
  auto manual = saves::create_backup(loc, saves::Side::Port, "", std::nullopt, "manual", day + 60);
  ASSERT_TRUE(manual && *manual);
  auto restored = saves::restore_backup(loc, (*manual)->id, std::nullopt, day + 120);
  ASSERT_TRUE(restored && restored->backup) << (restored ? "no backup" : restored.error());
  write_fixture("saves-report-restore", Json(*restored));
  ASSERT_TRUE(saves::create_backup(loc, saves::Side::Rpcs3, "00000001", std::nullopt, "auto", day + 180));
  ASSERT_TRUE(saves::create_backup(loc, saves::Side::Port, "", std::vector<std::string>{"quick.sav"}, "later", day + 240));
  fs::path archive = root.tmp / "saves.zip";
  ASSERT_TRUE(saves::export_zip(loc, std::nullopt, archive, day + 300));
  auto imported = saves::import_zip(loc, archive, day + 360);
  ASSERT_TRUE(imported && imported->backup) << (imported ? "no backup" : imported.error());
  write_fixture("saves-report-import", Json(*imported));
  savetest::plant(loc.port_savedata, {{"ZQPL36052_GONE/GAME.DAT", "deleted"}});
  auto deleted = saves::delete_slot(loc, saves::Side::Port, "", "ZQPL36052_GONE", day + 420);
  ASSERT_TRUE(deleted) << deleted.error();
  write_fixture("saves-backup", Json(*deleted));

  // Known times: the port's checkpoint has none.
  for (auto dir : {loc.port_savedata / "ZQPL36052_PROFILE", loc.port_savedata / "ZQPL36052_SLOT1"})
    for (const auto& f : fs::directory_iterator(dir)) savetest::set_mtime(f.path(), day - 3600);
  savetest::set_mtime(loc.port_usrdir / "quick.sav", 0);
  auto overview = saves::saves_overview(loc, std::nullopt, false, [](const std::string&) { return false; }, false, 1);
  ASSERT_EQ(overview.rpcs3Users, (std::vector<std::string>{"00000001", "00000002"}));
  ASSERT_EQ(overview.slots->port.size(), 3u);
  ASSERT_EQ(overview.backups.size(), 7u);
  write_fixture("saves-overview", Json(overview));
  // The pictures it names, as the window serves them: address -> their bytes in base64.
  Json pictures = Json::object();
  for (const auto* side : {&overview.slots->port, &overview.slots->rpcs3})
    for (const auto& slot : *side)
      if (slot.icon) pictures[*slot.icon] = base64(tol::picture_shelf().read(*slot.icon).value());
  ASSERT_EQ(pictures.size(), 2u);
  write_fixture("saves-icons", pictures);
}

// Every failure kind the core can send, by its wire name, and the failures a Linux player
// meets that the page words by their kind alone: the folder to show that does not exist,
// clearing the shader cache while the game runs or from a folder that holds the port,
// udisks refusing the image (with its
// words, and without any), and asking for the developer tools' installer where there is
// none.
TEST(PageFixtures, FailureKindsAndTheirFailures) {
  Json names = Json::array();
  for (ErrorKind kind : error_kinds()) names.push_back(kind_name(kind));
  write_fixture("failure-kinds", names);

  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  auto failure = [&](const std::string& name, const Result<Json>& r, ErrorKind kind) {
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), kind) << name << ": " << r.error();
    write_fixture(name, error_json(r.error()));
  };
  const fs::path rpcs3 = root.tmp / "home/.config/rpcs3/dev_hdd0/home/00000001/savedata";
  auto shown = run_body(root, "reveal", Json{{"path", (rpcs3 / "ZQPL36052_SLOT1").string()}});
  failure("reveal-no-folder", shown, ErrorKind::NoFolder);
  EXPECT_EQ(shown.error().subject(), rpcs3.string());

  {
    testkit::NamedProcess game{std::string(kGameExe)};
    auto cleared = run_now(root.fake.app.state->activity, shader_cache_clear(Settings{}));
    failure("shader-clear-running", cleared ? Result<Json>(Json(nullptr)) : std::unexpected(cleared.error()),
            ErrorKind::GameRunning);
  }
  {
    // A cache folder named by the player that holds the port folder: refused, saying so.
    Settings named;
    named.portDir = (root.tmp / "home/Games/tolvarinde-recomp").string();
    named.extraEnv = "PS3_SHADER_CACHE=" + (root.tmp / "home/Games").string();
    auto kept = run_now(root.fake.app.state->activity, shader_cache_clear(named));
    failure("shader-clear-port", kept ? Result<Json>(Json(nullptr)) : std::unexpected(kept.error()), ErrorKind::CacheNeeded);
    EXPECT_EQ(kept.error().subject(), "port");
  }
  {
    // A folder of the player's on a drive with no Trash the launcher can write to: kept.
    const std::filesystem::path drive = root.tmp / "drive", cache = drive / "Games";
    testkit::write_file(cache / "mine.txt", "mine");
    testkit::write_file(root.tmp / "no-home-trash", "");
    testkit::write_file(drive / (".Trash-" + std::to_string(::getuid())), "");
    auto kept = platform::testing::move_to_trash_in(cache, std::nullopt, root.tmp / "no-home-trash", drive);
    failure("shader-clear-no-trash", kept ? Result<Json>(Json(nullptr)) : std::unexpected(kept.error()), ErrorKind::NoTrash);
  }

  {
    testkit::TempDir bin;
    testkit::PathFirst path{bin.path};
    testkit::write_script(bin.path, "udisksctl",
                          "#!/bin/sh\necho \"Error setting up loop device for $5: GDBus.Error:"
                          "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized\" >&2\nexit 1\n");
    disc_fixture::make_image(root.tmp / "home/discs/k.iso");
    auto mounted = mount_image((root.tmp / "home/discs/k.iso").string());
    failure("mount-failed", mounted ? Result<Json>(Json(nullptr)) : std::unexpected(mounted.error()),
            ErrorKind::MountFailed);
    EXPECT_TRUE(mounted.error().text().starts_with("udisksctl loop-setup: Error setting up loop device")) << mounted.error();
    // A tool that said nothing: its name and exit code, which the page words.
    testkit::write_script(bin.path, "udisksctl", "#!/bin/sh\nexit 3\n");
    auto silent = mount_image((root.tmp / "home/discs/k.iso").string());
    failure("tool-failed", silent ? Result<Json>(Json(nullptr)) : std::unexpected(silent.error()), ErrorKind::ToolFailed);
    EXPECT_EQ(silent.error().subject(), std::string("udisksctl loop-setup\0" "3", 22));
    // The image chosen is not there (a name mistyped, a file moved away).
    auto gone = mount_image((root.tmp / "home/discs/gone.iso").string());
    failure("image-gone", gone ? Result<Json>(Json(nullptr)) : std::unexpected(gone.error()), ErrorKind::ImageGone);
    EXPECT_EQ(gone.error().subject(), (root.tmp / "home/discs/gone.iso").string());
    // Images that cannot be the disc, refused before udisks is asked: another game's, and
    // a copy cut short.
    const fs::path other = disc_fixture::make_image(root.tmp / "home/discs/other.iso", {.title_id = "BLES00001"});
    auto wrong = mount_image(other.string());
    failure("wrong-disc-image", wrong ? Result<Json>(Json(nullptr)) : std::unexpected(wrong.error()), ErrorKind::WrongDisc);
    EXPECT_EQ(wrong.error().subject(), other.string() + std::string(1, '\0') + "BLES00001");
    const std::string whole = testkit::read_file(root.tmp / "home/discs/k.iso");
    testkit::write_file(root.tmp / "home/discs/cut.iso", std::string_view(whole).substr(0, whole.size() - 2048));
    auto cut = mount_image((root.tmp / "home/discs/cut.iso").string());
    failure("image-cut", cut ? Result<Json>(Json(nullptr)) : std::unexpected(cut.error()), ErrorKind::ImageCut);
  }
  // A disc image chosen in the file chooser whose name is not UTF-8.
  failure("chosen-not-text", chosen_path("/home/player/discs/c\xf3pia.iso"), ErrorKind::NotText);
  {
    fs::create_directories(root.tmp / "no-tools");
    testkit::ScopedEnv path("PATH", (root.tmp / "no-tools").string());
    auto installer = run_body(root, "install_clt");
    failure("install-clt-missing", installer, ErrorKind::NoDeveloperTools);
    EXPECT_EQ(installer.error().subject(), "g++/clang++, git");
  }
}

// Wrong input told at its field, and what stands at a path told by its kind: a file as the
// play folder (refused when typed, and what a Play finds when one stands there since), a
// folder as libavcodec, a path too long for the system, a line of the extra variables
// that is no variable; no saves to export; a text file chosen to import.
TEST(PageFixtures, WrongInputAndWhatStandsAtAPath) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  const fs::path file = root.tmp / "home/a file.txt", lib = root.tmp / "home/lib";
  testkit::write_file(file, "notes");
  fs::create_directories(lib);
  Settings page;
  page.playDir = file.string();
  page.ffmpegAvcodec = lib.string();
  page.portDir = "/home/player/" + std::string(5001 - 13, 'p');
  page.extraEnv = "DXVK_HUD=1\nNOT A VAR";
  auto saved = answer(root, "save_settings",
                      Json{{"settings", settings_to_json(page)}, {"changed", {"playDir", "ffmpegAvcodec", "portDir", "extraEnv"}}});
  EXPECT_EQ(saved.at("refused").size(), 4u) << saved.dump();
  write_fixture("settings-refused-places", saved);

  auto failure = [&](const std::string& name, const Error& error, ErrorKind kind) {
    EXPECT_EQ(error.kind(), kind) << name << ": " << error;
    write_fixture(name, error_json(error));
  };
  auto made = make_game_folders(file);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().subject(), file.string());
  failure("play-not-a-folder", made.error(), ErrorKind::NotAFolder);
  failure("no-such-file", file_err(root.tmp / "home/gone.so", ENOENT).error(), ErrorKind::NoSuchFile);

  auto none = saves::exportable(save_locations(load_settings_file()));
  ASSERT_FALSE(none);
  failure("saves-export-none", none.error(), ErrorKind::NoSaves);
  auto text = run_body(root, "saves_import_check", Json{{"path", file.string()}});
  ASSERT_FALSE(text);
  failure("saves-import-not-zip", text.error(), ErrorKind::NotAZip);
}

// The failures whose words take their own values: a report file with a second name, a
// launcher.json behind a link that is not JSON (line 3, column 16), and one Steam
// account's file that cannot be read.
TEST(PageFixtures, FailuresWithTheirValues) {
  testkit::DataRoot root;
  testkit::ScopedEnv home("HOME", (root.tmp / "home").string());
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  auto failure = [&](const std::string& name, const Error& error, ErrorKind kind) {
    EXPECT_EQ(error.kind(), kind) << name << ": " << error;
    write_fixture(name, error_json(error));
  };
  const fs::path report = root.data / "reports/20240301-120000";
  testkit::write_file(root.tmp / "outside.txt", "kept");
  fs::create_directories(report / "shots");
  fs::create_hard_link(root.tmp / "outside.txt", report / "captures.txt");
  auto captured = report::capture(report, "2024-03-01 12:00:00", 1000);
  ASSERT_FALSE(captured);
  failure("report-linked-file", captured.error(), ErrorKind::LinkedFile);

  testkit::write_file(root.data / "launcher-target.json", "{\n  \"uiLang\": \"en\",\n  \"portDir\" \"/x\"\n}");
  fs::create_symlink("launcher-target.json", root.data / "launcher.json");
  auto read = read_settings_file();
  ASSERT_EQ(read.refused.size(), 1u);
  EXPECT_EQ(read.refused[0].error.text(), (root.data / "launcher-target.json").string() + " is not valid JSON at line 3, column 16");
  failure("settings-not-json", read.refused[0].error, ErrorKind::NotJson);

  const steam::User account{"45", root.tmp / "home/.local/share/Steam/userdata/45/config"};
  testkit::write_file(account.config / "shortcuts.vdf", std::string("\0shortcuts\0\x09", 13));
  auto added = steam::add(account, steam::Target::of("/x/play"), nullptr);
  ASSERT_FALSE(added);
  failure("steam-unreadable", added.error(), ErrorKind::SteamUnreadable);
}
