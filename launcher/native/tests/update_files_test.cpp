/*
 * Tests finding, locating and moving aside the game's patch files. Place sets up a data root whose
 * settings name a play folder, and fill puts patch-like files, near-misses, a folder and symbolic
 * links into its USRDIR/data. update_files is expected to list only regular files (links followed)
 * named patch_<something>.bin, sorted by bytes. The move_update_files call moves them into a
 * time-stamped folder under update-files-aside, and is refused while the game runs or when that
 * folder cannot be made.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "launch/update_files.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using testkit::write_file;

namespace {

struct Place : testkit::DataRoot {
  fs::path play = tmp / "play";
  fs::path data_dir = play / "dev_hdd0/game/ZQPL36052/USRDIR/data";

  Place() {
    Settings s;
    s.playDir = play.string();
    EXPECT_TRUE(write_settings(s));
  }

  // Update files and things that only look like them.
  void fill() {
    // Five of these count: the exact-case patch_*.bin names, including the one with nothing in the
    // middle and the one with the 0xff byte; with patch_link.bin below that makes six. The
    // upper-case name, the .bak suffix and data.bin do not count.
    for (auto name : {"patch_00.bin", "patch_10.bin", "patch_2.bin", "patch_.bin", "PATCH_01.BIN", "patch_02.bin.bak",
                      "patch_\xff.bin", "data.bin"})
      write_file(data_dir / name, name);
    fs::create_directories(data_dir / "patch_03.bin");
    write_file(tmp / "outside.bin", "x");
    fs::create_symlink(tmp / "outside.bin", data_dir / "patch_link.bin");
    // Neither the dangling link nor the link to the patch_03.bin folder resolves to a regular
    // file, so both are left out.
    fs::create_symlink(tmp / "missing.bin", data_dir / "patch_dangling.bin");
    fs::create_symlink(data_dir / "patch_03.bin", data_dir / "patch_dirlink.bin");
  }
};

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (auto& p : paths) out.push_back(p.filename().string());
  return out;
}

}  // namespace

TEST(UpdateFiles, OnlyRegularPatchFilesInByteOrder) {
  Place place;
  EXPECT_TRUE(update_files(place.play).empty());  // no dev_hdd0 at all
  place.fill();
  auto found = update_files(place.play);
  // Byte order, not number order: '.' (0x2E) sorts before '0', so patch_.bin comes first, patch_10
  // precedes patch_2, and the 0xff byte sorts after every ASCII letter.
  EXPECT_EQ(names(found), (std::vector<std::string>{"patch_.bin", "patch_00.bin", "patch_10.bin", "patch_2.bin",
                                                    "patch_link.bin", "patch_\xff.bin"}));
  for (auto& p : found) EXPECT_EQ(p.parent_path(), place.data_dir);
}

TEST(OnlineUpdateEboot, ThePathWhetherOrNotItExists) {
  Place place;
  Settings s;
  s.playDir = place.play.string();
  fs::path want = place.play / "online/dev_hdd0/game/ZQPL36052/USRDIR/EBOOT.BIN";
  EXPECT_EQ(online_update_eboot(s), want);
  write_file(want, "eboot");
  EXPECT_EQ(online_update_eboot(s), want);
}

TEST(MoveUpdateFiles, NothingToMoveAnswersTheEmptyText) {
  Place place;
  EXPECT_EQ(place.call("move_update_files"), Json(""));
  EXPECT_FALSE(fs::exists(place.play / "update-files-aside"));
}

TEST(MoveUpdateFiles, MovesEveryUpdateFileAsideUnderItsOwnName) {
  Place place;
  place.fill();
  auto before = update_files(place.play);
  auto moved = place.call("move_update_files");
  ASSERT_TRUE(moved) << moved.error();
  std::string aside = moved->get<std::string>();
  std::string prefix = (place.play / "update-files-aside/").string();
  ASSERT_TRUE(aside.starts_with(prefix)) << aside;
  std::string stamp = aside.substr(prefix.size());  // YYYYMMDD-HHMMSS
  ASSERT_EQ(stamp.size(), 15u) << aside;
  EXPECT_EQ(stamp[8], '-') << aside;
  stamp.erase(8, 1);
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) << aside;

  EXPECT_TRUE(update_files(place.play).empty());
  for (auto& f : before) EXPECT_TRUE(fs::exists(fs::path(aside) / f.filename())) << f;
  // The symbolic link itself moved; what it points to stays.
  EXPECT_TRUE(fs::is_symlink(fs::path(aside) / "patch_link.bin"));
  EXPECT_TRUE(fs::exists(place.tmp / "outside.bin"));
  // symlink_status is used so the dangling link still counts as present; none of these non-matches
  // were moved.
  for (auto name : {"PATCH_01.BIN", "patch_02.bin.bak", "patch_03.bin", "data.bin", "patch_dangling.bin"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(place.data_dir / name))) << name;
}

TEST(MoveUpdateFiles, RefusedWhileTheLaunchersGameRuns) {
  Place place;
  place.fill();
  Held game = testkit::occupy(place.fake.app.state->activity, Work::Game, 99);
  EXPECT_EQ(place.call("move_update_files"), Result<Json>(err_kind(ErrorKind::GameRunning, "the game is running")));
  // All six matches stay where fill put them.
  EXPECT_EQ(update_files(place.play).size(), 6u);
}

TEST(MoveUpdateFiles, AFolderThatCannotBeMadeIsAFileError) {
  Place place;
  place.fill();
  write_file(place.play / "update-files-aside", "a file where the folder goes");
  auto r = place.call("move_update_files");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with((place.play / "update-files-aside/").string())) << r.error();
  // The error text is the folder path followed by the system's message for a file standing in its
  // place.
  EXPECT_TRUE(r.error().text().ends_with(": Not a directory")) << r.error();
  EXPECT_EQ(update_files(place.play).size(), 6u);
}
