// Online play: the online ID rule, the names that never reach an online game, the online
// environment in full, and play_online with the stand-in game (the refusals, the first-run
// cache copy, the waiter's events).
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "disc_fixture.h"
#include "launch/online.h"
#include "platform/volumes.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

// The cases mark the ID rule's edges: 3 and 16 characters pass while 2 and 17 fail, surrounding
// spaces are allowed, and a leading digit, an inner space, a dot, an empty string and a non-ASCII
// letter each fail.
TEST(Online, IdRuleAndForbiddenNames) {
  for (const char* id : {"abc", " Player_1 ", "a-b", "ABCDEFGHIJKLMNOP"}) EXPECT_TRUE(valid_online_id(id)) << id;
  for (const char* id : {"ab", "1abc", "ab c", "ABCDEFGHIJKLMNOPQ", "ab.c", "", "ábc"}) EXPECT_FALSE(valid_online_id(id)) << id;
  // Forbidden names are exact names plus the PS3_NET_ and PS3_NP_ prefixes, matched with case;
  // PS3_NP, PS3_NETX, PS3_MICS and lowercase forms pass.
  for (const char* name : {"PS3_MIC", "TOL_UNLOCK_FPS", "PS3_NET_", "PS3_NET_DNS", "PS3_NP_SIGNIN", "TOL_GAME_VERSION"})
    EXPECT_TRUE(online_forbidden(name)) << name;
  for (const char* name : {"PS3_NETX", "PS3_NP", "ps3_net_dns", "PS3_MICS", "PS3_VERBOSE"}) EXPECT_FALSE(online_forbidden(name)) << name;
  // The result is a fixed list followed by the forbidden inherited names in input order, each
  // once: the second PS3_NET_FOO is dropped, TOL_UNLOCK_FPS is not repeated after its fixed entry,
  // and HOME is kept.
  EXPECT_EQ(online_inherited_removals({{"HOME", "/h"}, {"PS3_NET_FOO", "1"}, {"TOL_UNLOCK_FPS", "1"}, {"PS3_NP_X", "2"},
                                       {"PS3_NET_FOO", "again"}}),
            (std::vector<std::string>{"PS3RECOMP_METAL_HEADLESS", "PS3RECOMP_HOST_SURFACES", "PS3RECOMP_WINDOW_STATE",
                                      "TOL_GAME_VERSION", "TOL_UNLOCK_FPS", "TOL_MENU_60FPS", "PS3_VBLANK_HZ",
                                      "PS3_FLIP_MAX_HZ", "PSNR_SERVER", "PS3_MIC", "PS3_MIC_TONE", "PS3_NET_FOO", "PS3_NP_X"}));
}

// The whole list: the offline table with unlocking, the campaign and the forbidden
// extraEnv lines gone, then the network variables.
TEST(Online, Environment) {
  testkit::TempDir tmp;
  // Pointing the data folder at tmp/data is what makes the expected PS3_SHADER_CACHE
  // tmp/data/shader-cache.
  testkit::ScopedEnv data{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  Settings st;
  // The spaces are trimmed: the game gets PS3_NP_ONLINE_ID=Player_1.
  st.onlineId = "  Player_1 ";
  st.unlockFps = true;
  st.campaign = "100";
  st.voiceChat = true;
  st.video = false;
  // Only PS3_LANG survives from these lines, and it comes before the network variables; the DNS
  // the game gets is the network table's value, not this line's.
  st.extraEnv = "PS3_NET_DNS=6.6.6.6\nPS3_NP_ONLINE_ID=someone\nPS3_LANG=fr";
  const std::string online = (tmp / "play/online").string(), cache = (tmp / "data/shader-cache").string();
  EnvList want = {{"PS3_VFS_ROOT", "/disc"},
                  {"PS3_HDD0_ROOT", online + "/dev_hdd0"},
                  {"PS3_HDD1_ROOT", online + "/dev_hdd1"},
                  {"PS3_OVERLAY_INI", online + "/overlay.ini"},
                  {"PS3RECOMP_FFMPEG", "0"},
                  {"PS3RECOMP_METAL_FPS", "1"},
                  {"PS3_SHADER_CACHE", cache},
                  {"PS3_VERBOSE", "0"},
                  {"PS3_LANG", "fr"},
                  {"PS3_NET_ONLINE", "1"},
                  {"PS3_NP_SIGNIN", "1"},
                  {"PS3_NP_ONLINE_ID", "Player_1"},
                  {"PS3_NET_DNS", "51.79.41.185"},
                  {"PS3_NET_ALLOW", "51.79.41.185,51.79.41.186,51.79.41.187"},
                  {"PS3_NET_LOCAL_IP", "192.168.1.100"},
                  {"PS3_NET_NO_UPNP", "1"},
                  {"PS3_NET_HOSTS", "localhost=127.0.0.1"},
                  {"PS3_MIC", "1"}};
  EXPECT_EQ(online_env(st, "/disc", online, InputEnv{}), want);
}

namespace {

// Members are built in declaration order, so tmp exists before the ScopedEnvs and paths that use
// it and outlives them; TOL_ROOT is unset for the whole test.
struct Scene {
  testkit::TempDir tmp;
  testkit::ScopedEnv data{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  testkit::ScopedEnv home{"HOME", (tmp / "home").string()};
  testkit::ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  fs::path play = tmp / "play";
  fs::path online = play / "online";
  // A file here is what the tests use to stand for the update the game downloaded online.
  fs::path update = online / "dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN";
  Settings settings;
  Scene(bool v17) {
    fs::create_directories(tmp / "volumes");
    platform::set_volumes_dirs(std::vector<fs::path>{tmp / "volumes"});
    settings.portDir = testkit::make_standin_port(tmp / "port", {.built = true, .v17 = v17}).string();
    settings.discPath = disc_fixture::make_disc(tmp / "disc").string();
    settings.playDir = play.string();
    settings.onlineId = "Player_1";
    settings.keepAwake = false;
  }
  // Restores the default volume folders so later tests do not see tmp/volumes.
  ~Scene() { platform::set_volumes_dirs(std::nullopt); }
};

// Empty text on success lets one EXPECT_EQ check both a start and a refusal.
template <class T>
std::string error_of(const Result<T>& r) { return r ? std::string() : r.error().text(); }

}  // namespace

// The refusals, each before anything starts.
TEST(Online, Refusals) {
  Scene sc(false);
  testkit::FakeApp fake;
  const Settings good = sc.settings;
  sc.settings.onlineId = "1up";
  sc.settings.portDir = "";
  EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "online-id") << "before any other check";
  sc.settings = good;

  Activity& activity = fake.app.state->activity;
  {
    // Each Held keeps its slot until the end of this block; with all three held, the update
    // message wins, so the order of checks is update, game, rebuild.
    Held job = testkit::occupy(activity, Work::Pull);
    EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "a rebuild is running");
    Held game = testkit::occupy(activity, Work::Game);
    EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "the game is already running") << "the game slot first";
    Held updating = testkit::occupy(activity, Work::Update, std::nullopt);
    EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "the launcher is installing its update: wait for it to finish");
  }
  // Leaving the block frees every slot, and no refusal took the game slot for itself.
  EXPECT_EQ(activity.holder(Slot::Game), std::nullopt);

  // The update is present but this scene has no v1.7 build, so the start is refused before any log
  // is written or any event sent.
  testkit::write_file(sc.update, "v1.7");
  EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "online-build");
  EXPECT_FALSE(fs::exists(sc.online / "last.log"));
  EXPECT_TRUE(fake.events().empty());
}

// A first online session from the disc's program: the offline cache is copied once, the
// game sees none of the forbidden names of the launcher's own environment, and when it
// downloaded its update "online-update-ready" follows "game-exit".
TEST(Online, PlaysFromTheDiscProgramAndReportsTheUpdate) {
  Scene sc(false);
  // Two names forbidden online and one allowed, set in the launcher's own environment; the log
  // checks below show which reach the game.
  testkit::ScopedEnv unlock{"TOL_UNLOCK_FPS", "1"};
  testkit::ScopedEnv net{"PS3_NET_FOO", "x"};
  testkit::ScopedEnv kept{"PS3_NETX", "kept"};
  // This offline shader cache is what the first online start copies into the online folder.
  testkit::write_file(sc.play / "dev_hdd0/game/ZQPL36052/USRDIR/cache/shaders.bin", "offline cache");
  // The refused second start and the update written below both happen while this game still runs,
  // as the "already running" refusal shows.
  sc.settings.extraEnv = "STANDIN_GAME_SECONDS=0.3";
  testkit::FakeApp fake;
  auto started = play_online(fake.app, sc.settings);
  ASSERT_TRUE(started) << started.error();
  // mounted is null because the disc is a folder, not an attached image.
  EXPECT_EQ(Json(*started), (Json{{"log", (sc.online / "last.log").string()}, {"mounted", nullptr}, {"firstBoot", false},
                                  {"menus", "update"}}));
  EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "the game is already running");
  testkit::write_file(sc.update, "downloaded during the session");
  ASSERT_TRUE(fake.wait_event("online-update-ready"));
  std::vector<std::string> names;
  for (auto& e : fake.events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"game-exit", "online-update-ready"}));
  // Once the game has exited the slot is free again, and the game log still names the online log.
  EXPECT_FALSE(fake.app.state->activity.busy(Slot::Game));
  EXPECT_EQ(*lock(fake.app.state->game_log), (sc.online / "last.log").string());

  std::string log = testkit::read_file(sc.online / "last.log");
  EXPECT_NE(log.find("cwd: " + sc.online.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env: PS3_NETX=kept\n"), std::string::npos) << log;
  EXPECT_NE(log.find("env: PS3_NP_ONLINE_ID=Player_1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TOL_UNLOCK_FPS"), std::string::npos) << log;
  EXPECT_EQ(log.find("PS3_NET_FOO"), std::string::npos) << log;
  EXPECT_EQ(testkit::read_file(sc.online / "dev_hdd0/game/ZQPL36052/USRDIR/cache/shaders.bin"), "offline cache");
  EXPECT_FALSE(fs::exists(sc.play / "last.log")) << "nothing written in the play folder";

  // The second start copies nothing (the online cache exists) and, with the update there
  // and no v1.7 build, is refused.
  testkit::write_file(sc.play / "dev_hdd0/game/ZQPL36052/USRDIR/cache/new.bin", "later");
  EXPECT_EQ(error_of(play_online(fake.app, sc.settings)), "online-build");
  fs::remove(sc.update);
  // A fresh FakeApp starts with no events, so the game-exit waited for belongs to this run.
  testkit::FakeApp again;
  ASSERT_TRUE(play_online(again.app, sc.settings));
  ASSERT_TRUE(again.wait_event("game-exit"));
  EXPECT_FALSE(fs::exists(sc.online / "dev_hdd0/game/ZQPL36052/USRDIR/cache/new.bin"));
}

// With the v1.7 build the game starts from it and the update is never announced.
TEST(Online, PlaysTheV17Build) {
  // Here the update exists before the start; with the v1.7 build that means no refusal, and
  // firstBoot is true.
  Scene sc(true);
  testkit::write_file(sc.update, "downloaded before");
  testkit::FakeApp fake;
  auto started = play_online(fake.app, sc.settings);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->menus, "v1.7");
  EXPECT_TRUE(started->firstBoot);
  ASSERT_TRUE(fake.wait_event("game-exit"));
  std::string log = testkit::read_file(sc.online / "last.log");
  const std::string port = sc.settings.portDir;
  EXPECT_NE(log.find("eboot: " + port + "/build/ZQPL36052_eboot_v17/TolvarindeRecomp\n"), std::string::npos) << log;
  EXPECT_NE(log.find("elf: " + port + "/game/ZQPL36052/EBOOT_v17.elf\n"), std::string::npos) << log;
  // The only event is game-exit: no online-update-ready when the v1.7 build ran.
  EXPECT_EQ(fake.events().size(), 1u);
}
