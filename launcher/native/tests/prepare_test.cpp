// The launch preparation: each failure in its order, with what it leaves behind (the
// save backup, the emptied log, the report folder, the attached image), and the command
// a successful preparation makes.
#include <gtest/gtest.h>

#include <functional>

#include "core/paths.h"
#include "core/settings.h"
#include "disc_fixture.h"
#include "launch/prepare.h"
#include "saves_fixtures.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using Kind = ErrorKind;

namespace {

// Builds the directory iterator with the error_code overload, so a path that is missing or is a
// file gives no entries and reads as false instead of throwing.
bool has_entries(const fs::path& dir) {
  std::error_code ec;
  return fs::directory_iterator(dir, ec) != fs::directory_iterator();
}

}  // namespace

// Each row starts from the same healthy scene, breaks one thing, then checks the error and four
// side effects. Rows from "the play folder is a file" onward expect the image still attached, so
// the disc is attached before the folder and log checks run. Backup and log emptying appear only
// in the two prepared rows.
TEST(PrepareLaunch, FailuresInOrderAndWhatTheyLeave) {
  testkit::TempDir ports;
  // HOME points into the temporary folder and TOL_ROOT is unset while the test runs.
  testkit::ScopedEnv home{"HOME", (ports / "home").string()};
  testkit::ScopedEnv tol_root{"TOL_ROOT", std::nullopt};
  const fs::path built = testkit::make_standin_port(ports / "built", {.built = true});
  const fs::path unbuilt = testkit::make_standin_port(ports / "unbuilt");

  // A fresh Scene per row gives each row its own temporary folder, data root and fake udisks.
  // Members initialise in declaration order, so `tmp` exists before `data`, `play` and `image` are
  // built from it.
  struct Scene {
    testkit::TempDir tmp;
    testkit::ScopedEnv data{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
    disc_fixture::FakeUdisks udisks;
    fs::path play = tmp / "play";
    fs::path image = udisks.image();
    Settings settings;
  };
  struct Row {
    std::string name;
    std::function<void(Scene&)> setup;
    bool debug;
    std::optional<Error> want;  // none: prepared
    // The side effects expected after the call: a save backup exists, last.log is empty, the
    // reports folder has entries, and the image is still attached.
    bool backup, log_emptied, report, attached;
  };
  // This is the exact comma-joined list the NotInstalled error must name for the unbuilt port, in
  // this order.
  const std::string missing =
      "build/ZQPL36052/Tolvarinde, build/ZQPL36052/TolvarindeRecomp, build/ZQPL36052_game/TolvarindeRecomp, "
      "game/ZQPL36052/EBOOT.elf, game/ZQPL36052/modules/game.elf";
  // Makes an Error from text alone. For the log row only its kind is compared; the text is checked
  // separately.
  auto other = [](std::string m) { return Error(std::move(m)); };
  const std::vector<Row> rows = {
      {"no port folder", [](Scene& s) { s.settings.portDir = ""; }, false,
       Error(Kind::NotInstalled, "no port folder: pick it in Advanced > Install / rebuild"), false, false, false, false},
      {"builds incomplete", [&](Scene& s) { s.settings.portDir = unbuilt.string(); }, true,
       Error(Kind::NotInstalled, "missing in " + unbuilt.string() + ": " + missing), false, false, false, false},
      {"update files, before any disc is attached",
       [](Scene& s) { testkit::write_file(s.play / "dev_hdd0/game/ZQPL36052/USRDIR/data/patch_00.bin", "1"); }, false,
       Error(Kind::UpdateFiles, "update-files"), false, false, false, false},
      {"automatic mounting off", [](Scene& s) { s.settings.autoMount = false; }, false, Error(Kind::NoDisc, "no-disc"),
       false, false, false, false},
      {"no disc and no remembered image", [](Scene& s) { s.settings.discImage = " "; }, false,
       Error(Kind::NoDisc, "no-disc"), false, false, false, false},
      {"the image cannot be attached", [](Scene& s) { s.udisks.fail("loop-setup", "no free loop device"); }, false,
       Error(ErrorKind::MountFailed, "udisksctl loop-setup: no free loop device"), false, false, false, false},
      // Read as the game's disc, mounted as another game's: let go again.
      {"the image holds another game",
       [](Scene& s) { disc_fixture::make_disc(s.udisks.content, {.title_id = "BLUS30001"}); }, false,
       Error(Kind::WrongDisc, ""), false, false, false, false},
      {"the play folder is a file", [](Scene& s) {
         // playDir is redirected to a regular file, so preparing the play folder fails with
         // NotAFolder after the disc has already been attached.
         testkit::write_file(s.tmp / "play-file", "a file");
         s.settings.playDir = (s.tmp / "play-file").string();
       }, false,
       Error(Kind::NotAFolder, ""), false, false, false, true},
      {"the reports folder is a file", [](Scene& s) { testkit::write_file(s.tmp / "data/reports", "a file"); }, true,
       Error(Kind::NotAFolder, ""), false, false, false, true},
      {"the log is a folder", [](Scene& s) { fs::remove(s.play / "last.log"), fs::create_directories(s.play / "last.log"); },
       false, other((fs::path() / "last.log").string()), false, false, false, true},
      // discPath naming no disc falls back to the remembered image.
      {"prepared from the image", [](Scene& s) { s.settings.discPath = (s.tmp / "not-a-disc").string(); }, false,
       std::nullopt, true, true, false, true},
      {"prepared for a debug session", [](Scene&) {}, true, std::nullopt, true, false, true, true},
  };

  for (const Row& row : rows) {
    // Names the row in any failure message from this iteration.
    SCOPED_TRACE(row.name);
    Scene sc;
    // These are the baseline settings. row.setup runs after them, so a row can override any of
    // them, for example clearing portDir.
    sc.settings.portDir = built.string();
    sc.settings.playDir = sc.play.string();
    sc.settings.discImage = sc.image.string();
    sc.settings.keepAwake = false;
    // Planted saves give the prepared rows something to back up; save-backups gains entries only
    // when preparation succeeds.
    savetest::plant(sc.play / "gamedata/dev_hdd0/home/00000001/savedata", {{"ZQPL36052_PROFILE/PARAM.SFO", savetest::kPortSfo}});
    // The previous log has content, so emptying shows as a size of zero.
    testkit::write_file(sc.play / "last.log", "the previous session\n");
    row.setup(sc);

    auto r = prepare_launch(sc.settings, row.debug, true);
    if (row.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), row.want->kind()) << r.error().text();
      // For a wrong disc, the text names the image and both title IDs. The subject joins the image
      // and the found ID with a NUL byte. The fake's call log must end by unmounting and deleting
      // /dev/loop7, which matches `attached` being false.
      if (row.want->kind() == Kind::WrongDisc) {
        EXPECT_EQ(r.error().text(), sc.image.string() + ": that is BLUS30001, not ZQPL36052: detached again");
        EXPECT_EQ(r.error().subject(), sc.image.string() + std::string(1, '\0') + "BLUS30001");
        EXPECT_TRUE(sc.udisks.calls().ends_with("unmount -b /dev/loop7\nloop-delete -b /dev/loop7\n")) << sc.udisks.calls();
      }
      else if (row.name == "the play folder is a file") {
        EXPECT_EQ(r.error().text(), sc.settings.playDir + ": Not a directory");
        EXPECT_EQ(r.error().subject(), sc.settings.playDir) << "the page names the folder the player chose";
      }
      else if (row.name == "the reports folder is a file")
        EXPECT_TRUE(r.error().text().starts_with((sc.tmp / "data/reports").string() + ": ")) << r.error().text();
      else if (row.name == "the log is a folder")
        EXPECT_EQ(r.error().text(), (sc.play / "last.log").string() + ": Is a directory");
      else
        EXPECT_EQ(r.error().text(), row.want->text());
    } else {
      // On success, the disc root and mount point are the fake's target, a backup was made without
      // error, and this counts as a first boot.
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->disc_root, sc.udisks.target);
      EXPECT_EQ(r->mounted, sc.udisks.target.string());
      EXPECT_TRUE(r->backup && !r->backup_error);
      EXPECT_EQ(r->first_boot, true);
    }
    // The side effects are checked for every row, failing or not.
    EXPECT_EQ(has_entries(sc.tmp / "data/save-backups"), row.backup);
    // The && keeps file_size from being called when last.log is a folder, as in the log row.
    EXPECT_EQ(fs::is_regular_file(sc.play / "last.log") && fs::file_size(sc.play / "last.log") == 0, row.log_emptied);
    EXPECT_EQ(fs::is_directory(sc.tmp / "data/reports") && has_entries(sc.tmp / "data/reports"), row.report);
    EXPECT_EQ(sc.udisks.attached(), row.attached);
    // The update-files row made no udisks call at all, so that check runs before any attach
    // attempt.
    if (row.name.starts_with("update files")) EXPECT_EQ(sc.udisks.calls(), "");
  }
}

// The prepared command: the host's words, the play folder, the log for both outputs, our
// environment without the host-window variables, PATH the children's, the game's list
// applied last; a debug start appends the session's nine variables and logs into its folder.
TEST(PrepareLaunch, TheCommand) {
  testkit::TempDir tmp;
  testkit::ScopedEnv data{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  // HEADLESS is set so the test can show it is dropped from the child's environment; TOL_TEST_KEPT
  // shows other variables pass through.
  testkit::ScopedEnv headless{"PS3RECOMP_METAL_HEADLESS", "1"};
  testkit::ScopedEnv kept{"TOL_TEST_KEPT", "yes"};
  const fs::path port = testkit::make_standin_port(tmp / "port", {.built = true});
  Settings settings;
  settings.portDir = port.string();
  // discPath names a real disc folder, so no image is attached here.
  settings.discPath = disc_fixture::make_disc(tmp / "disc").string();
  settings.playDir = (tmp / "play").string();
  settings.windowSize = "1280x720";
  // extraEnv asks for PS3_VERBOSE=2; the debug session's own value of 1 must override it.
  settings.extraEnv = "PS3_VERBOSE=2";

  auto r = prepare_launch(settings, true, false);
  ASSERT_TRUE(r) << r.error().text();
  const Launch& l = *r;
  const std::string host = port.string() + "/build/ZQPL36052/Tolvarinde";
  // The expected argv is the host, then `--size` with windowSize, then `--`, then the recomp
  // binary and the EBOOT path.
  EXPECT_EQ(l.argv, (std::vector<std::string>{host, "--size", "1280x720", "--", port.string() + "/build/ZQPL36052/TolvarindeRecomp",
                                              port.string() + "/game/ZQPL36052/EBOOT.elf"}));
  EXPECT_EQ(l.command.program, host);
  // command.args is argv without its first element.
  EXPECT_EQ(l.command.args, std::vector<std::string>(l.argv.begin() + 1, l.argv.end()));
  EXPECT_EQ(l.command.cwd, (tmp / "play").string());
  // stdout and stderr go to two distinct descriptors held by the log.
  EXPECT_EQ(l.command.out_fd, l.log.out.get());
  EXPECT_EQ(l.command.err_fd, l.log.err.get());
  EXPECT_NE(l.log.out.get(), l.log.err.get());
  // A debug start writes game.log inside its report folder.
  EXPECT_EQ(l.log.path, *l.report / "game.log");
  // Both dev_hdd folders are created in the play folder.
  EXPECT_TRUE(fs::is_directory(tmp / "play/dev_hdd0") && fs::is_directory(tmp / "play/dev_hdd1"));
  // The session's nine variables sit at the end of l.env: the first is FRAME_DUMP and the last is
  // PS3_VERBOSE=1.
  ASSERT_GE(l.env.size(), 9u);
  EXPECT_EQ(l.env[l.env.size() - 9].first, "PS3RECOMP_METAL_FRAME_DUMP");
  EXPECT_EQ(l.env.back(), std::make_pair(std::string("PS3_VERBOSE"), std::string("1")));

  // command.env holds NAME=VALUE strings.
  const auto& env = *l.command.env;
  // Keeps the last match, so a later entry wins. Matching on "name=" keeps PS3_VERBOSE from
  // matching a longer name.
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    std::optional<std::string> v;
    for (auto& e : env)
      if (e.starts_with(name + "=")) v = e.substr(name.size() + 1);
    return v;
  };
  EXPECT_EQ(value("PATH"), tool_path());
  EXPECT_EQ(value("PS3RECOMP_METAL_HEADLESS"), std::nullopt);
  EXPECT_EQ(value("TOL_TEST_KEPT"), "yes");
  EXPECT_EQ(value("PS3_VERBOSE"), "1") << "the session's value wins over extraEnv's";
  EXPECT_EQ(value("PS3_VFS_ROOT"), settings.discPath);
}
