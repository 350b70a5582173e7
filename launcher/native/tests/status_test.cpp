#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>

#include "app/command_table.h"
#include "app/status.h"
#include "core/app.h"
#include "core/activity.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/pictures.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "core/text.h"
#include "desktop/app_icon.h"
#include "disc_fixture.h"
#include "install/features.h"
#include "platform/platform.h"
#include "platform/system_deps.h"
#include "platform/volumes.h"
#include "saves/catalogue.h"
#include "saves/locations.h"
#include "saves_fixtures.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

// The version the scenes' launcher runs as: not the one this build carries, so a record
// showing any other version than the running launcher's is caught.
constexpr const char* kRunning = "7.8.9";

// A data root, an empty home and no volumes: nothing of this machine is found.
struct Scene {
  testkit::DataRoot root;
  testkit::ScopedEnv home{"HOME", (root.tmp / "home").string()};
  testkit::ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  Scene() {
    fs::create_directories(root.tmp / "home");
    fs::create_directories(root.tmp / "volumes");
    platform::set_volumes_dirs(std::vector<fs::path>{root.tmp / "volumes"});
    root.fake.app.version = kRunning;
  }
  ~Scene() { platform::set_volumes_dirs(std::nullopt); }
  App& app() { return root.fake.app; }
  fs::path tmp(const std::string& rel) const { return root.tmp / rel; }
};

// The bytes the window serves at a picture's address; none for no address or a refusal.
std::optional<std::string> served(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  auto bytes = picture_shelf().read(*address);
  if (!bytes) return std::nullopt;
  return *bytes;
}

// What every scene shares: the fixed facts of this platform and a development build.
Json record(Json fields) {
  Json j = {{"builds", nullptr},     {"disc", nullptr},         {"icon", nullptr},
            {"background", nullptr}, {"lastSave", nullptr},     {"gameRunning", false},
            {"otherGameRunning", false}, {"otherGameStarting", false}, {"rebuildRunning", false}, {"playDir", ""},
            {"dataRoot", ""},        {"firstBoot", true},       {"updateFiles", Json::array()},
            {"onlineDir", ""},       {"onlineUpdate", false},   {"onlineMenus", false},
            {"hostSupported", true}, {"experimental", false},   {"os", platform::kWords.os},
            {"libraryDir", s(platform::library_picker_folder())},
            {"appBundle", nullptr},  {"finderIcon", false},     {"version", kRunning},
            {"features", Json::array()}, {"gameStarting", false}};
  for (auto& [k, v] : fields.items()) {
    EXPECT_TRUE(j.contains(k)) << k;
    j[k] = v;
  }
  return j;
}

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

Answer call(testkit::FakeApp& fake, const std::string& name) {
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch(fake.app, command_table(), name, Json::object(), [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace

TEST(Status, NoPortNoDiscNoSave) {
  Scene sc;
  Settings settings;
  Json got = Json(read_status(sc.app(), settings, false, false));
  std::string data = sc.root.data.string();
  Json want = record({{"disc", Json(disc_info(settings))},
                      {"playDir", data},
                      {"dataRoot", data},
                      {"onlineDir", data + "/online"}});
  EXPECT_EQ(got, want);
  EXPECT_EQ(keys(got), keys(want));  // the order the page reads
  EXPECT_EQ(got["disc"]["root"], nullptr);
  EXPECT_FALSE(got["disc"]["ours"].get<bool>());
}

TEST(Status, PortDiscSaveAndUpdateFiles) {
  Scene sc;
  std::optional<Builds> plain, v17;
  {
    testkit::ScopedEnv features("STANDIN_FEATURES", "PS3_UPSCALE TOL_FOV");
    plain = resolve_builds(testkit::make_standin_port(sc.tmp("ports/plain"), {.built = true}));
    v17 = resolve_builds(testkit::make_standin_port(sc.tmp("ports/v17"), {.v17 = true}));
  }
  ASSERT_TRUE(plain->ok && !plain->ebootV17);
  ASSERT_TRUE(v17->ok && v17->ebootV17);
  // The builds' programs scanned already (the status itself never reads them).
  (void)testkit::scanned_features(sc.app(), *plain);
  (void)testkit::scanned_features(sc.app(), *v17);

  fs::path disc = disc_fixture::make_disc(sc.tmp("disc"));
  testkit::write_file(disc / "PS3_GAME/ICON0.PNG", "icon");
  testkit::write_file(disc / "PS3_GAME/PIC1.PNG", "pic1");
  fs::path play = sc.tmp("play");
  fs::path data = play / "dev_hdd0/game/ZQPL36052/USRDIR/data";
  testkit::write_file(data / "patch_1.bin", "1");
  testkit::write_file(data / "patch_0.bin", "0");
  testkit::write_file(data / "patch_x.txt", "not one");
  fs::create_directories(play / "dev_hdd0/game/ZQPL36052/USRDIR/cache");
  savetest::plant(play / "gamedata/dev_hdd0/home/00000001/savedata", {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
  testkit::write_file(play / "online/dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN", "v1.7");

  const Json features = {"PS3_UPSCALE", "TOL_FOV"};
  struct Case {
    std::string name;
    std::string port_dir, play_dir;
    bool save;  // the play folder holds the port's save
    Json want;  // the fields besides the common ones
  };
  std::string p = play.string(), r = sc.root.data.string();
  std::vector<Case> cases = {
      // The v1.7 update downloaded but not built: no online menus.
      {"port without v1.7, play folder set", plain->root.string(), "  " + p + "\n", true,
       {{"builds", Json(*plain)},
        {"playDir", p},
        {"firstBoot", false},
        {"updateFiles", {p + "/dev_hdd0/game/ZQPL36052/USRDIR/data/patch_0.bin",
                         p + "/dev_hdd0/game/ZQPL36052/USRDIR/data/patch_1.bin"}},
        {"onlineDir", p + "/online"},
        {"onlineUpdate", true},
        {"features", features}, {"gameStarting", false}}},
      {"port with v1.7, blank play folder", v17->root.string(), " \t ", false,
       {{"builds", Json(*v17)},
        {"playDir", r},
        {"onlineDir", r + "/online"},
        {"onlineMenus", true},
        {"features", features}, {"gameStarting", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.portDir = c.port_dir;
    settings.playDir = c.play_dir;
    settings.discPath = disc.string();
    Json want = record(c.want);
    want["disc"] = Json(disc_info(settings));
    want["dataRoot"] = r;
    auto save = last_save(settings);
    ASSERT_EQ(save.has_value(), c.save);
    if (save) want["lastSave"] = Json(*save);
    const Status st = read_status(sc.app(), settings, false, false);
    EXPECT_EQ(served(st.icon), "icon");
    EXPECT_EQ(served(st.background), "pic1");
    want["icon"] = or_null(st.icon);
    want["background"] = or_null(st.background);
    EXPECT_EQ(Json(st), want);
  }
  // A picture that is no file is null; the other stays.
  fs::remove(disc / "PS3_GAME/PIC1.PNG");
  fs::create_directories(disc / "PS3_GAME/PIC1.PNG");
  Settings settings;
  settings.discPath = disc.string();
  const Status st = read_status(sc.app(), settings, false, false);
  EXPECT_EQ(served(st.icon), "icon");
  EXPECT_EQ(st.background, std::nullopt);
}

// The disc's picture is served at its address while it is the file that was named; once
// it changes or a link takes its place the address serves nothing, and the next status
// names what is there now: the new picture at a new address, no address for a link.
TEST(Status, ADiscPicturesAddressServesItUntilItChanges) {
  Scene sc;
  fs::path disc = disc_fixture::make_disc(sc.tmp("disc"));
  const fs::path pic = disc / "PS3_GAME/PIC1.PNG";
  testkit::write_file(sc.tmp("outside.png"), "the picture");
  struct Case {
    std::string what;
    std::function<void()> change;
    std::optional<std::string> then;  // what the next status's address serves
  };
  const std::vector<Case> cases = {
      {"rewritten in place", [&] { testkit::write_file(pic, "a new picture, longer"); }, "a new picture, longer"},
      {"replaced by another file of the same length",
       [&] {
         testkit::write_file(sc.tmp("swap.png"), "THE PICTURE");
         fs::rename(sc.tmp("swap.png"), pic);
       },
       "THE PICTURE"},
      {"a link to a file of the same bytes",
       [&] {
         fs::remove(pic);
         fs::create_symlink(sc.tmp("outside.png"), pic);
       },
       std::nullopt},
      {"gone", [&] { fs::remove(pic); }, std::nullopt},
  };
  Settings settings;
  settings.discPath = disc.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pic);
    testkit::write_file(pic, "the picture");
    const Status before = read_status(sc.app(), settings, false, false);
    ASSERT_TRUE(before.background);
    EXPECT_EQ(served(before.background), "the picture");
    c.change();
    EXPECT_FALSE(picture_shelf().read(*before.background));
    const Status after = read_status(sc.app(), settings, false, false);
    EXPECT_EQ(served(after.background), c.then);
    EXPECT_NE(after.background, before.background);
  }
}

// The command's text is the record's answer, and as long whatever the size of the disc's
// pictures (a few bytes, a megabyte, near the largest shown), each of which its address
// serves. (A picture written a moment ago gets a new address at each call, so the two
// records are compared with their addresses set aside.)
TEST(Status, TheCommandAnswersTheRecordsTextOfOneSizeWhateverThePictures) {
  Scene sc;
  fs::path disc = disc_fixture::make_disc(sc.tmp("disc"));
  testkit::write_file(disc / "PS3_GAME/ICON0.PNG", "icon");
  Settings settings;
  settings.discPath = disc.string();
  ASSERT_TRUE(write_settings(settings));
  auto command_text = [&] {
    std::promise<std::string> p;
    dispatch(sc.app(), command_table(), "get_status", Json::object(), [&](Answer a) { p.set_value(answer_text(a)); });
    return p.get_future().get();
  };
  // The record without its addresses, each checked to be one.
  auto without_addresses = [](Json record) {
    for (const char* key : {"icon", "background"}) {
      EXPECT_TRUE(record[key].get<std::string>().starts_with(kPicturePrefix)) << record[key];
      record[key] = "address";
    }
    return record;
  };
  std::vector<std::size_t> sizes;
  for (std::uint64_t size : {std::uint64_t{4}, std::uint64_t{1} << 20, app_icon::kPictureLimit - 1}) {
    SCOPED_TRACE(size);
    {
      // A hole of that length: its size is what counts, not its bytes on disk.
      fs::remove(disc / "PS3_GAME/PIC1.PNG");
      testkit::write_file(disc / "PS3_GAME/PIC1.PNG", "");
      fs::resize_file(disc / "PS3_GAME/PIC1.PNG", size);
    }
    const std::string got = command_text();
    const Json record = Json(read_status(sc.app(), load_settings_file(), false, false));
    EXPECT_EQ(got.size(), answer_text(record).size());
    const Json answered = Json::parse(got).at("ok");
    EXPECT_EQ(without_addresses(answered), without_addresses(record));
    EXPECT_EQ(picture_shelf().read(answered["background"].get<std::string>()).value_or("").size(), size);
    sizes.push_back(got.size());
  }
  EXPECT_EQ(sizes, std::vector<std::size_t>(3, sizes[0]));
  EXPECT_LT(sizes[0], std::size_t{4096});
}

TEST(Status, RunningGamesAndJobs) {
  Scene sc;
  Settings settings;
  struct Case {
    std::string name;
    std::optional<std::string> process;
    bool game, job;
    bool other;
  };
  std::vector<Case> cases = {
      {"nothing runs", std::nullopt, false, false, false},
      {"our game: nothing else looked for", "TolvarindeRecomp", true, false, false},
      {"a job", std::nullopt, false, true, false},
      {"the game started elsewhere", "TolvarindeRecomp", false, false, true},
      {"the generic build started elsewhere", "VoZizuViradi", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testkit::NamedProcess> proc;
    if (c.process) proc.emplace(*c.process);
    Json got = Json(read_status(sc.app(), settings, c.game, c.job));
    EXPECT_EQ(got["gameRunning"], c.game);
    EXPECT_EQ(got["otherGameRunning"], c.other);
    EXPECT_EQ(got["rebuildRunning"], c.job);
  }
}

// Another launcher's hold on the game, told as Home tells it: a Play it prepares (or the
// menus it builds before one) is a game starting, not one running; a change to the
// game's files is neither.
TEST(Status, AnotherLaunchersHoldIsToldForWhatItIs) {
  Scene sc;
  fs::create_directories(data_root());
  struct Case {
    GameUse use;
    bool running, starting;
  };
  const Case cases[] = {{GameUse::Start, false, true}, {GameUse::Menus, false, true}, {GameUse::Files, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.use));
    // A descriptor of its own: another process's.
    auto other = try_lock_span(data_root() / "game.lock", static_cast<unsigned>(c.use));
    ASSERT_TRUE(other && *other);
    Json got = Json(read_status(sc.app(), Settings{}, false, false));
    EXPECT_EQ(got["otherGameRunning"], c.running);
    EXPECT_EQ(got["otherGameStarting"], c.starting);
  }
}

TEST(Status, CommandReadsTheSlotsAndRefreshesTheIcon) {
  Scene sc;
  auto& fake = sc.root.fake;
  Held game = testkit::occupy(sc.app().state->activity, Work::Game, 4242);
  Held job = testkit::occupy(sc.app().state->activity, Work::Rebuild, 4343);
  *lock(sc.app().state->icon_key) = "stale";

  Answer got = call(fake, "get_status");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json(read_status(sc.app(), load_settings_file(), true, true)));
  EXPECT_TRUE((*got)["gameRunning"].get<bool>());
  EXPECT_TRUE((*got)["rebuildRunning"].get<bool>());

  // gameIcon is off: the refresh clears the stale key and gives the window its own icon.
  EXPECT_TRUE(testkit::eventually([&] { return lock(sc.app().state->icon_key)->empty(); }));
  EXPECT_TRUE(testkit::eventually([&] {
    fake.drain();
    return !fake.icons().empty();
  }));
  EXPECT_EQ(fake.icons().front(), std::nullopt);

  // Arguments are ignored; an empty slot reads as not running.
  game.release();
  got = call(fake, "get_status");
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE((*got)["gameRunning"].get<bool>());
}

// A found port whose game program is a terabyte-long hole (a few KB on disk): every status
// answers at once, several at a time too, with the features known so far; the program is
// refused unread in the background, and then the status names the other programs' features.
TEST(Status, AHugeProgramNeverHoldsTheStatus) {
  Scene sc;
  fs::path port;
  {
    testkit::ScopedEnv features("STANDIN_FEATURES", "PS3_UPSCALE TOL_FOV");
    port = testkit::make_standin_port(sc.tmp("home/Documents/tolvarinde"), {.built = true});
  }
  const Builds builds = resolve_builds(port);
  ASSERT_TRUE(builds.ok && builds.eboot && builds.game);
  {
    fs::remove(*builds.eboot);
    int fd = ::open(builds.eboot->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    const std::string tail = "PS3_PAD_GYRO";
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), (off_t{1} << 40) - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const std::vector<std::string> known = {"PS3_UPSCALE", "TOL_FOV"};
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 6; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return call(sc.root.fake, "get_status"); }));
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a status waited on the program";
    Answer got = c.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["builds"]["root"], fs::canonical(port).string());
    auto features = (*got)["features"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::includes(known.begin(), known.end(), features.begin(), features.end())) << (*got)["features"];
  }
  ASSERT_TRUE(sc.root.fake.wait_event("features-ready", std::chrono::seconds(60)));
  ASSERT_TRUE(testkit::eventually([&] { return !lock(sc.app().state->feature_cache)->scanning; }));
  Answer after = call(sc.root.fake, "get_status");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["features"], Json(known));  // the huge one's name was never read
}
