#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "disc_fixture.h"
#include "install/discs.h"
#include "platform/tool_run.h"
#include "testkit.h"

using namespace tol;
using disc_fixture::Disc;
using disc_fixture::make_disc;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace tol {
inline void PrintTo(const DiscInfo& d, std::ostream* os) { *os << Json(d).dump(); }
}  // namespace tol

namespace {

// Stand-in udisks and volumes, a data root of its own, the command table and a fake app.
struct Harness {
  disc_fixture::FakeUdisks u;
  TempDir data;
  testkit::ScopedEnv data_env{"TOL_LAUNCHER_DATA", data.path.string()};
  testkit::FakeApp fake;
  CommandTable table = command_table();

  Answer call(const std::string& name, const Json& args = Json::object()) {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch(fake.app, table, name, args, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  void use(const fs::path& disc_path, const std::string& disc_image = "") {
    Settings s;
    s.discPath = disc_path.string();
    s.discImage = disc_image;
    ASSERT_TRUE(write_settings(s));
  }
};

std::string text(const fs::path& p) { return p.string(); }

// A disc tree whose names are as Linux shows a plain ISO 9660 image's: all in lower case.
fs::path make_lower_case_disc(const fs::path& root, const Disc& d = {}) {
  make_disc(root, d);
  for (const char* name : {"PS3_GAME/PARAM.SFO", "PS3_GAME/ICON0.PNG", "PS3_GAME/PIC1.PNG", "PS3_GAME/USRDIR/game.self",
                           "PS3_GAME/USRDIR", "PS3_GAME"}) {
    fs::path from = root / name;
    if (!fs::exists(from)) continue;
    std::string lower = from.filename().string();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::rename(from, from.parent_path() / lower);
  }
  return root;
}

// An ISO 9660 image of `tree` made by genisoimage: with no more arguments, ISO 9660's own
// names alone; "-R" or "-J" adds Rock Ridge's or Joliet's.
fs::path make_iso(const fs::path& iso, const fs::path& tree, std::vector<std::string> names) {
  std::vector<std::string> args{"-quiet", "-l"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"-o", iso.string(), tree.string()});
  auto run = platform::run_tool("genisoimage", "genisoimage", args);
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error());
  return iso;
}

}  // namespace

TEST(DiscRootOf, TheFolderOrTheParentOfItsPS3Game) {
  TempDir tmp;
  fs::path disc = make_disc(tmp / "disc");
  fs::create_directories(tmp / "empty/PS3_GAME");
  fs::create_directories(tmp / "odd/PS3_GAME/PARAM.SFO");
  // Copied with other names' case (a Mac's file system does not tell them apart).
  fs::path lower = make_lower_case_disc(tmp / "lower");
  fs::path mixed = make_disc(tmp / "mixed");
  fs::rename(mixed / "PS3_GAME/PARAM.SFO", mixed / "PS3_GAME/Param.Sfo");
  fs::rename(mixed / "PS3_GAME", mixed / "Ps3_Game");
  struct Case {
    fs::path path;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {disc, disc},
      {disc / "PS3_GAME", disc},
      {text(disc / "PS3_GAME") + "/", disc},
      {disc / "PS3_GAME/USRDIR", std::nullopt},
      {tmp / "empty", std::nullopt},
      {tmp / "empty/PS3_GAME", std::nullopt},
      {tmp / "odd", std::nullopt},  // PARAM.SFO is a folder
      {tmp / "missing", std::nullopt},
      {lower, lower},
      {lower / "ps3_game", lower},
      {mixed, mixed},
      {text(mixed / "Ps3_Game") + "/", mixed},
      {lower / "ps3_game/usrdir", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(disc_root_of(c.path), c.root) << c.path;
  // A name as written wins over one in another case beside it.
  fs::path both = make_disc(tmp / "both");
  fs::create_directories(both / "ps3_game");
  EXPECT_EQ(on_disc(both, "PS3_GAME/PARAM.SFO"), both / "PS3_GAME/PARAM.SFO");
  EXPECT_EQ(on_disc(lower, "PS3_GAME/USRDIR/game.self"), lower / "ps3_game/usrdir/game.self");
  EXPECT_EQ(on_disc(lower, "PS3_GAME/NOTHING"), lower / "ps3_game/NOTHING");
}

TEST(DiscTitleId, ReadFromTheParamSfo) {
  TempDir tmp;
  testkit::write_file(tmp / "damaged/PS3_GAME/PARAM.SFO", "not a PSF file");
  disc_fixture::write_bytes(tmp / "untitled/PS3_GAME/PARAM.SFO", disc_fixture::sfo_bytes({{"TITLE", "x"}}));
  EXPECT_EQ(disc_title_id(make_disc(tmp / "ours")), "ZQPL36052");
  EXPECT_EQ(disc_title_id(make_disc(tmp / "other", {.title_id = "BLES00001"})), "BLES00001");
  EXPECT_EQ(disc_title_id(tmp / "damaged"), std::nullopt);
  EXPECT_EQ(disc_title_id(tmp / "untitled"), std::nullopt);
  EXPECT_EQ(disc_title_id(tmp / "missing"), std::nullopt);
  EXPECT_EQ(disc_title_id(make_lower_case_disc(tmp / "lower")), "ZQPL36052");
}

TEST(DiscInfo, ChoosesAndDescribesTheDisc) {
  Harness h;
  fs::path v = h.u.volumes;
  // Volumes: two supported discs (listed in path order), another game, the supported disc
  // without game.self, a folder and a file that are no discs.
  make_disc(v / "B");
  make_disc(v / "A");
  make_disc(v / "C", {.title_id = "BLES00001"});
  make_disc(v / "D", {.game_self = false});
  fs::create_directories(v / "E");
  make_lower_case_disc(v / "F");  // an image whose names the system shows in lower case
  testkit::write_file(v / "notes.txt", "");
  TempDir tmp;
  fs::path copy = make_disc(tmp / "copy", {.app_ver = "01.02"});
  fs::path other = make_disc(tmp / "other", {.title_id = "BLES00001", .title = "Another Game", .app_ver = "", .version = "02.00"});
  fs::path bare = make_disc(tmp / "bare", {.app_ver = ""});
  const std::vector<std::string> mounted = {text(v / "A"), text(v / "B"), text(v / "F")};
  const std::string title = "Tolvarinde: Kestrune";

  struct Case {
    const char* what;
    std::string disc_path;
    DiscInfo info;
  };
  const Case cases[] = {
      {"no choice: the first mounted disc", "", {text(v / "A"), title, "ZQPL36052", "01.00", std::nullopt, true, mounted}},
      {"the PS3_GAME folder of a copy, with blanks", "  " + text(copy / "PS3_GAME") + "\t",
       {text(copy), title, "ZQPL36052", "01.02", std::nullopt, true, mounted}},
      {"another game's disc, version from VERSION", text(other),
       {text(other), "Another Game", "BLES00001", "02.00", std::nullopt, false, mounted}},
      {"neither APP_VER nor VERSION", text(bare), {text(bare), title, "ZQPL36052", "", std::nullopt, true, mounted}},
      {"a volume without game.self, chosen", text(v / "D"), {text(v / "D"), title, "ZQPL36052", "01.00", std::nullopt, true, mounted}},
      {"a folder without PS3_GAME falls back", text(v / "E"), {text(v / "A"), title, "ZQPL36052", "01.00", std::nullopt, true, mounted}},
      {"a volume with lower-case names", text(v / "F"), {text(v / "F"), title, "ZQPL36052", "01.00", std::nullopt, true, mounted}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.discPath = c.disc_path;
    EXPECT_EQ(disc_info(s), c.info) << c.what;
    EXPECT_EQ(find_disc(s), c.info.root) << c.what;
  }

  // A volume mounted from an image names the image.
  testkit::write_file(h.u.state / "loop", "/home/ana/disc.iso\n");
  testkit::write_file(h.u.state / "mounted", text(v / "A") + "\n");
  EXPECT_EQ(image_of(v / "A"), "/home/ana/disc.iso");
  EXPECT_EQ(image_of(v / "B"), std::nullopt);
  EXPECT_EQ(disc_info(Settings{}).image, "/home/ana/disc.iso");
  // Outside the volumes folders the image is not looked up, even where one is mounted.
  testkit::write_file(h.u.state / "also-mounted", text(copy));
  EXPECT_EQ(image_of(copy), "/home/ana/disc.iso");
  Settings s;
  s.discPath = text(copy);
  EXPECT_EQ(disc_info(s).image, std::nullopt);
}

TEST(DiscInfo, EmptyWithoutADiscAndItsJson) {
  TempDir tmp;
  platform::set_volumes_dirs(std::vector<fs::path>{tmp / "none"});
  EXPECT_EQ(dump(Json(disc_info(Settings{}))),
            R"({"root":null,"title":"","titleId":"","appVer":"","image":null,"ours":false,"mounted":[],"imageGone":false,"imageRefused":null})");
  EXPECT_EQ(find_disc(Settings{}), std::nullopt);
  // The remembered image is looked at, never read: gone, a folder, there.
  TempDir images;
  testkit::write_file(images / "there.iso", "x");
  for (const auto& [image, gone] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {text(images / "gone.iso"), true}, {images.path.string(), true}, {" " + text(images / "there.iso") + " ", false}}) {
    Settings s;
    s.discImage = image;
    EXPECT_EQ(disc_info(s).image_gone, gone) << image;
  }
  platform::set_volumes_dirs(std::nullopt);
  EXPECT_EQ(dump(Json(DiscInfo{"/r", "T", "ZQPL36052", "01.00", "/i.iso", true, {"/r"}, true})),
            R"({"root":"/r","title":"T","titleId":"ZQPL36052","appVer":"01.00","image":"/i.iso","ours":true,"mounted":["/r"],"imageGone":true,"imageRefused":null})");
}

TEST(AttachImage, AttachesReusesAndRefuses) {
  Harness h;
  fs::path iso = h.u.image();
  auto setups = [&] {
    std::string calls = h.u.calls();
    std::size_t n = 0;
    for (std::size_t at = calls.find("loop-setup"); at != std::string::npos; at = calls.find("loop-setup", at + 1)) ++n;
    return n;
  };
  // Nothing attached or mounted, as before the test's first attach.
  auto nothing_attached = [&] {
    for (const char* f : {"loop", "mounted", "also-mounted"}) fs::remove(h.u.state / f);
    fs::remove_all(h.u.target);
  };
  auto refused = [](const Result<fs::path>& r, ErrorKind kind, const fs::path& image) {
    ASSERT_FALSE(r) << image;
    EXPECT_EQ(r.error().kind(), kind) << r.error();
    EXPECT_EQ(r.error().subject(), text(image));
  };

  // Gone (a folder is no image either): a kind the page words, nothing run.
  for (const fs::path& gone : {h.data / "nothing.iso", h.data.path}) {
    EXPECT_EQ(attach_image(gone).error(), text(gone) + ": no such file");
    refused(attach_image(gone), ErrorKind::ImageGone, gone);
  }
  EXPECT_EQ(setups(), 0u);

  EXPECT_EQ(attach_image(iso), h.u.target);
  EXPECT_EQ(setups(), 1u);
  // Attached already: the mount point is used again, also through another name of the file.
  EXPECT_EQ(attach_image(iso), h.u.target);
  fs::create_symlink(iso, h.data / "link.iso");
  EXPECT_EQ(attach_image(h.data / "link.iso"), h.u.target);
  EXPECT_EQ(setups(), 1u);
  // The first mount point that is a disc root counts.
  fs::create_directories(h.data / "elsewhere");
  testkit::write_file(h.u.state / "also-mounted", text(h.data / "elsewhere"));
  EXPECT_EQ(attach_image(iso), h.u.target);
  EXPECT_EQ(setups(), 1u);

  // Attached, but mounted nowhere that is a disc: taken down and refused, never attached a
  // second time.
  fs::remove(h.u.state / "also-mounted");
  testkit::write_file(h.u.state / "mounted", text(h.data / "elsewhere"));
  refused(attach_image(iso), ErrorKind::NotPs3Image, iso);
  EXPECT_EQ(setups(), 1u);
  EXPECT_FALSE(h.u.attached());

  // Attached and mounted nowhere (what a stopped attach leaves): detached, then attached once.
  nothing_attached();
  testkit::write_file(h.u.state / "loop", text(fs::canonical(iso)) + "\n");
  EXPECT_EQ(attach_image(iso), h.u.target);
  EXPECT_EQ(setups(), 2u);
  EXPECT_TRUE(h.u.calls().ends_with("loop-delete -b /dev/loop7\nloop-setup --read-only -f " + text(iso) + "\nmount -b /dev/loop7\n"))
      << h.u.calls();

  // Mounted by another with its names in lower case, looked up only so: mounted again.
  nothing_attached();
  make_lower_case_disc(h.u.target);
  testkit::write_file(h.u.state / "loop", text(fs::canonical(iso)) + "\n");
  testkit::write_file(h.u.state / "mounted", text(h.u.target) + "\n");
  make_disc(h.u.content);
  EXPECT_EQ(attach_image(iso), h.u.target);
  EXPECT_TRUE(fs::exists(h.u.target / "PS3_GAME/PARAM.SFO"));
  EXPECT_EQ(setups(), 3u);
  EXPECT_TRUE(h.u.calls().ends_with("unmount -b /dev/loop7\nloop-delete -b /dev/loop7\nloop-setup --read-only -f " + text(iso) +
                                    "\nmount -b /dev/loop7\n"))
      << h.u.calls();

  // An image without PS3_GAME is unmounted and detached again, at every try.
  nothing_attached();
  fs::remove_all(h.u.content / "PS3_GAME");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = attach_image(iso);
    refused(r, ErrorKind::NotPs3Image, iso);
    EXPECT_EQ(r.error(), text(iso) + ": it holds no PS3_GAME folder (not a PS3 disc image?): detached again");
    EXPECT_FALSE(h.u.attached());
    EXPECT_FALSE(fs::exists(h.u.target));
  }
  EXPECT_EQ(setups(), 5u);

  // An image whose names are ISO 9660's alone is mounted for lookups in any case; one with
  // Rock Ridge or Joliet names as it is.
  make_disc(h.u.content);
  TempDir isos;
  fs::path tree = make_disc(isos / "tree");
  const fs::path plain = make_iso(isos / "plain.iso", tree, {});
  for (const auto& [image, mount] : std::vector<std::pair<fs::path, std::string>>{
           {plain, "mount -b /dev/loop7 --options check=relaxed\n"},
           {make_iso(isos / "rock.iso", tree, {"-R"}), "mount -b /dev/loop7\n"},
           {make_iso(isos / "joliet.iso", tree, {"-J"}), "mount -b /dev/loop7\n"}}) {
    nothing_attached();
    EXPECT_EQ(attach_image(image), h.u.target) << image;
    EXPECT_TRUE(h.u.calls().ends_with(mount)) << image << "\n" << h.u.calls();
  }
  // Where udisks does not allow that option, the player is told why and nothing stays.
  nothing_attached();
  h.u.fail("mount", "Error mounting /dev/loop7: GDBus.Error:org.freedesktop.UDisks2.Error.OptionNotPermitted: Mount "
                    "option `check=relaxed' is not allowed\n");
  refused(attach_image(plain), ErrorKind::PlainNames, plain);
  EXPECT_FALSE(h.u.attached());
  fs::remove(h.u.state / "fail-mount");

  h.u.fail("loop-setup", "Error setting up loop device: Permission denied\n");
  nothing_attached();
  EXPECT_EQ(attach_image(iso).error(), "udisksctl loop-setup: Error setting up loop device: Permission denied");
}

// An image that cannot be the disc is refused before udisks sees it when a direct read
// tells (another game's, cut short, no disc at all), and let go once attached when only
// the mount tells (another game's disc or no disc on the volume, names this system's
// udisks will not mount for the game): unmounted and detached, at every try, by Play's
// road (attach_image) and the Game view's (mount_image) alike, which stores nothing. The
// remembered image is then said to be refused (disc_status), so it is not offered as the
// disc; an attach of it that succeeds takes that back.
TEST(AttachImage, EveryRefusalLetsTheImageGo) {
  TempDir isos;
  const fs::path good = disc_fixture::make_image(isos / "good.iso");
  const std::string whole = testkit::read_file(good);
  testkit::write_file(isos / "cut.iso", std::string_view(whole).substr(0, whole.size() - 2048));
  testkit::write_file(isos / "notes.iso", std::string(64 << 10, 'x'));
  const fs::path plain = disc_fixture::make_image(isos / "plain.iso", {}, {});
  const std::string setup = "loop-setup --read-only -f ", mount = "\nmount -b /dev/loop7";
  const std::string let_go = "\nunmount -b /dev/loop7\nloop-delete -b /dev/loop7\n";
  struct Case {
    const char* what;
    fs::path image;
    std::function<void(disc_fixture::FakeUdisks&)> setup;  // what the volume holds, what udisks says
    ErrorKind kind;
    std::string subject_after;  // after the path and a NUL, for another game's
    std::string calls;          // udisksctl's calls after the image's path; "" for none
  };
  auto holds = [](disc_fixture::Disc d) { return [d](disc_fixture::FakeUdisks& u) { make_disc(u.content, d); }; };
  const Case cases[] = {
      {"another game's image", disc_fixture::make_image(isos / "other.iso", {.title_id = "BLES00001"}), holds({}),
       ErrorKind::WrongDisc, "BLES00001", ""},
      {"a copy cut short", isos / "cut.iso", holds({}), ErrorKind::ImageCut, "", ""},
      {"no disc image at all", isos / "notes.iso", holds({}), ErrorKind::NotPs3Image, "", ""},
      {"mounted, another game's disc", good, holds({.title_id = "BLUS30001"}), ErrorKind::WrongDisc, "BLUS30001",
       mount + let_go},
      {"mounted, no PS3_GAME there", good, [](disc_fixture::FakeUdisks& u) { fs::create_directories(u.content / "OTHER"); },
       ErrorKind::NotPs3Image, "", mount + let_go},
      {"plain names udisks will not mount for the game", plain,
       [](disc_fixture::FakeUdisks& u) {
         make_disc(u.content);
         u.fail("mount", "Error mounting /dev/loop7: GDBus.Error:org.freedesktop.UDisks2.Error.OptionNotPermitted: "
                         "Mount option `check=relaxed' is not allowed\n");
       },
       ErrorKind::PlainNames, "", mount + " --options check=relaxed\nloop-delete -b /dev/loop7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    c.setup(h.u);
    const std::string image = text(c.image);
    const std::string calls = c.calls.empty() ? "" : setup + image + c.calls;
    std::string subject = image;
    if (c.kind == ErrorKind::WrongDisc) subject += std::string(1, '\0') + c.subject_after;
    h.use("", "/before.iso");
    for (int road = 0; road < 2; ++road) {
      fs::remove(h.u.state / "calls");
      Error refused;
      if (road == 0) {
        auto r = attach_image(c.image);
        ASSERT_FALSE(r);
        refused = r.error();
      } else {
        auto r = h.call("mount_image", {{"path", image}});
        ASSERT_FALSE(r);
        refused = r.error();
        EXPECT_EQ(load_settings_file().discImage, "/before.iso") << "a refused image was stored";
      }
      EXPECT_EQ(refused.kind(), c.kind) << refused;
      EXPECT_EQ(refused.subject(), subject);
      EXPECT_EQ(h.u.calls(), calls);
      EXPECT_FALSE(h.u.attached());
      EXPECT_FALSE(fs::exists(h.u.target));
    }
    // Remembered, it is said to be refused, with the same words.
    h.use("", image);
    auto status = h.call("disc_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["root"], nullptr);
    EXPECT_EQ((*status)["imageRefused"]["kind"], kind_name(c.kind)) << status->dump();
    EXPECT_EQ((*status)["imageRefused"]["subject"], subject);
  }
  // Once an attach of it succeeds, an image refused after its mount is offered again.
  Harness h;
  const fs::path image = h.u.image();
  make_disc(h.u.content, {.title_id = "BLUS30001"});
  ASSERT_FALSE(attach_image(image));
  h.use("", text(image));
  EXPECT_TRUE(disc_info(load_settings_file()).image_refused);
  make_disc(h.u.content);
  ASSERT_TRUE(attach_image(image));
  ASSERT_TRUE(h.call("eject_disc"));
  EXPECT_EQ(disc_info(load_settings_file()).image_refused, std::nullopt);
}

TEST(DiscCommands, Registered) {
  auto table = command_table();
  struct Case {
    const char* name;
    RunOn on;
    std::optional<Json> fault;
  };
  const Case cases[] = {
      {"disc_status", RunOn::Pool, Json(DiscInfo{})},
      {"mount_image", RunOn::Pool, std::nullopt},
      {"eject_disc", RunOn::Pool, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(table.contains(c.name)) << c.name;
    EXPECT_EQ(table[c.name].on, c.on) << c.name;
    EXPECT_EQ(table[c.name].fault_answer, c.fault) << c.name;
  }
}

TEST(DiscCommands, DiscStatusOfAFolderAnotherGameAndAnAttachedImage) {
  Harness h;
  TempDir tmp;
  fs::path copy = make_disc(tmp / "copy");
  fs::path other = make_disc(tmp / "other", {.title_id = "BLES00001", .title = "Another Game"});

  h.use(copy);
  EXPECT_EQ(h.call("disc_status"), Json(DiscInfo{text(copy), "Tolvarinde: Kestrune", "ZQPL36052", "01.00", std::nullopt, true, {}}));
  h.use(other);
  EXPECT_EQ(h.call("disc_status"), Json(DiscInfo{text(other), "Another Game", "BLES00001", "01.00", std::nullopt, false, {}}));

  fs::path iso = h.u.image();
  DiscInfo attached{text(h.u.target), "Tolvarinde: Kestrune", "ZQPL36052", "01.00", text(iso), true, {text(h.u.target)}};
  EXPECT_EQ(h.call("mount_image", {{"path", "  " + text(iso) + " \n"}}), Json(attached));
  Settings s = load_settings_file();
  EXPECT_EQ(s.discImage, text(iso));
  EXPECT_EQ(s.discPath, text(h.u.target));
  EXPECT_EQ(h.u.calls(), "loop-setup --read-only -f " + text(iso) + "\nmount -b /dev/loop7\n");
  EXPECT_EQ(h.call("disc_status"), Json(attached));
  // Mounting it again reuses the attached image.
  EXPECT_EQ(h.call("mount_image", {{"path", text(iso)}}), Json(attached));
  EXPECT_EQ(h.u.calls(), "loop-setup --read-only -f " + text(iso) + "\nmount -b /dev/loop7\n");
}

TEST(DiscCommands, MountImageFailuresStoreNothing) {
  Harness h;
  h.use("/somewhere", "/before.iso");
  auto answer = h.call("mount_image", {{"path", " /no/such.iso "}});
  EXPECT_EQ(answer, Answer(std::unexpected(Error(ErrorKind::ImageGone, "/no/such.iso: no such file"))));
  EXPECT_EQ(load_settings_file().discImage, "/before.iso");
  EXPECT_EQ(h.call("mount_image", Json::object()),
            Answer(std::unexpected(std::string("invalid args `path` for command `mount_image`: command mount_image missing required key path"))));

  // The attach succeeds but the settings cannot be stored: that is the answer.
  fs::path iso = h.u.image();
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", text(iso / "data"));
  auto stored = h.call("mount_image", {{"path", text(iso)}});
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
}

// A mount that takes its time: what the page saves meanwhile stays, and the mount stores
// only the disc's two keys, merged into the file as it is once the image is mounted.
TEST(DiscCommands, APageSaveDuringASlowMountSurvives) {
  Harness h;
  h.use("/earlier", "/earlier.iso");
  fs::path iso = h.u.image();
  h.u.hold("mount");
  auto mounted = std::async(std::launch::async, [&] { return h.call("mount_image", {{"path", text(iso)}}); });
  ASSERT_TRUE(testkit::eventually([&] { return h.u.holding("mount"); }));
  Settings page = load_settings_file();
  page.audioVolume = 40;
  ASSERT_TRUE(testkit::call_main(h.fake, "save_settings", Json{{"settings", settings_to_json(page)}, {"changed", {"audioVolume"}}}));
  h.u.release("mount");
  ASSERT_TRUE(mounted.get());
  Settings want = page;
  want.discImage = text(iso);
  want.discPath = text(h.u.target);
  EXPECT_EQ(load_settings_file(), want);
}

TEST(DiscCommands, EjectDisc) {
  Harness h;
  fs::path iso = h.u.image();
  auto refused = [](const std::string& text) { return Answer(std::unexpected(text)); };

  // The game guard: the slot, or a game running under any of its names (the one rule).
  const Answer running = err_kind(ErrorKind::GameRunning, "the game is running: close it first");
  {
    Held game = testkit::occupy(h.fake.app.state->activity, Work::Game);
    EXPECT_EQ(h.call("eject_disc"), running);
  }
  for (std::string_view name : kGameNames) {
    testkit::NamedProcess game{std::string(name)};
    EXPECT_EQ(h.call("eject_disc"), running) << name;
  }
  EXPECT_EQ(h.call("eject_disc"), refused("no disc mounted"));

  TempDir tmp;
  fs::path copy = make_disc(tmp / "copy");
  h.use(copy);
  EXPECT_EQ(h.call("eject_disc"), refused(text(copy) + ": not a mounted disc image"));
  // An image mounted outside the volumes folders is not the system's to eject.
  testkit::write_file(h.u.state / "loop", text(iso));
  testkit::write_file(h.u.state / "mounted", text(copy));
  EXPECT_EQ(h.call("eject_disc"), refused(text(copy) + ": not a mounted disc image"));
  fs::remove(h.u.state / "loop");
  fs::remove(h.u.state / "mounted");
  fs::path volume = make_disc(h.u.volumes / "Disc");  // a disc on a volume, but no image
  h.use(volume);
  EXPECT_EQ(h.call("eject_disc"), refused(text(volume) + ": not a mounted disc image"));

  ASSERT_TRUE(h.call("mount_image", {{"path", text(iso)}}));
  h.u.fail("unmount", "Error unmounting /dev/loop7: target is busy\n");
  EXPECT_EQ(h.call("eject_disc"), refused("udisksctl unmount: Error unmounting /dev/loop7: target is busy"));
  fs::remove(h.u.state / "fail-unmount");

  // Ejected: the answer falls back to the other mounted disc; the settings stay.
  Settings before = load_settings_file();
  EXPECT_EQ(h.call("eject_disc"),
            Json(DiscInfo{text(volume), "Tolvarinde: Kestrune", "ZQPL36052", "01.00", std::nullopt, true, {text(volume)}}));
  EXPECT_FALSE(h.u.attached());
  EXPECT_EQ(load_settings_file(), before);
  EXPECT_EQ(h.call("eject_disc"), refused(text(volume) + ": not a mounted disc image"));
}

// What a stopped attach leaves (a device of the remembered image, attached late and not
// mounted) is detached when no attach runs; while one runs (the attaches' lock held
// shared, here or in another launcher) it is the attach's own. A mounted device, another image's and a
// missing image are left alone.
TEST(DetachStrays, DetachesTheImagesUnmountedDeviceUnlessAnAttachRuns) {
  Harness h;
  const fs::path iso = h.u.image();
  h.use("", " " + text(iso) + " ");
  auto late_attach = [&] { testkit::write_file(h.u.state / "loop", fs::canonical(iso).string()); };

  late_attach();
  {
    auto attaching = try_lock_file(attaches_lock(), LockKind::Shared);
    ASSERT_TRUE(attaching && *attaching);
    detach_strays(load_settings_file());
    EXPECT_TRUE(h.u.attached()) << "the device of an attach under way was detached";
  }
  detach_strays(load_settings_file());
  EXPECT_FALSE(h.u.attached()) << h.u.calls();
  EXPECT_NE(h.u.calls().find("loop-delete -b /dev/loop7"), std::string::npos) << h.u.calls();

  late_attach();
  testkit::write_file(h.u.state / "mounted", text(h.u.target));
  detach_strays(load_settings_file());
  EXPECT_TRUE(h.u.attached()) << "a mounted image was detached";
  fs::remove(h.u.state / "mounted");

  for (const std::string& other : {std::string(""), text(h.data.path / "other.iso")}) {
    h.use("", other);
    detach_strays(load_settings_file());
    EXPECT_TRUE(h.u.attached()) << "another image's setting detached this one: " << other;
  }
}

// The tidy never takes what an attach is making: between its loop-setup and its mount the
// image's device is attached and not mounted, and stays so, also to a launcher on another
// data folder (the devices are the machine's); the attach then mounts it.
TEST(DetachStrays, LeavesTheDeviceOfAnAttachUnderWay) {
  Harness h;
  const fs::path iso = h.u.image();
  h.use("", text(iso));
  h.u.hold("mount");
  auto attached = std::async(std::launch::async, [&] { return attach_image(iso); });
  ASSERT_TRUE(testkit::eventually([&] { return h.u.holding("mount"); }));
  detach_strays(load_settings_file());
  EXPECT_TRUE(h.u.attached()) << h.u.calls();
  {
    TempDir other;
    testkit::ScopedEnv other_data("TOL_LAUNCHER_DATA", other.path.string());
    h.use("", text(iso));
    detach_strays(load_settings_file());
    EXPECT_TRUE(h.u.attached()) << "another data folder's tidy detached it: " << h.u.calls();
  }
  h.u.release("mount");
  auto root = attached.get();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, h.u.target);
}
