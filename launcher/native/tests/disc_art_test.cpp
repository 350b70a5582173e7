/*
 * Tests how disc_art picks a disc's ICON0 and PIC1 pictures, from the settings' disc path or else
 * from a disc mounted under a temporary volumes folder. Volumes sets that folder up, and each case
 * is checked through with_disc_path.
 */
#include "desktop/disc_art.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/settings.h"
#include "disc_fixture.h"
#include "platform/volumes.h"
#include "testkit.h"

using namespace tol;
using disc_fixture::make_disc;
namespace fs = std::filesystem;

namespace {

// Points the platform's volume list at a temporary media folder while the object lives; the
// destructor resets it, so the test must create one before calling disc_art.
struct Volumes {
  testkit::TempDir tmp;
  fs::path media = tmp / "media";
  Volumes() {
    fs::create_directories(media);
    platform::set_volumes_dirs(std::vector<fs::path>{media});
  }
  ~Volumes() { platform::set_volumes_dirs(std::nullopt); }
};

Settings with_disc_path(std::string p) {
  Settings s;
  s.discPath = std::move(p);
  return s;
}

TEST(DiscArt, FindsThePicturesOfTheChosenOrMountedDisc) {
  Volumes v;
  fs::path mounted = make_disc(v.media / "M");
  fs::path copy = make_disc(v.tmp / "copy");
  // With PIC1.PNG removed, the copy's art is the icon alone.
  fs::remove(copy / "PS3_GAME/PIC1.PNG");
  fs::create_directories(v.tmp / "nodisc");
  DiscArt mounted_art{mounted / "PS3_GAME/ICON0.PNG", mounted / "PS3_GAME/PIC1.PNG"};

  struct Case {
    std::string disc_path;
    DiscArt want;
  } cases[] = {
      {"", mounted_art},
      {" \t ", mounted_art},                                          // blanks count as empty
      {(v.tmp / "nodisc").string(), mounted_art},                     // no disc there: the mounted one
      {(v.tmp / "missing").string(), mounted_art},
      {"  " + copy.string() + "\n", {copy / "PS3_GAME/ICON0.PNG", std::nullopt}},  // icon only
      {(copy / "PS3_GAME").string(), {copy / "PS3_GAME/ICON0.PNG", std::nullopt}},  // the PS3_GAME folder itself
  };
  for (const auto& c : cases) EXPECT_EQ(disc_art(with_disc_path(c.disc_path)), c.want) << c.disc_path;

  // A folder where a picture should be is no picture.
  fs::remove(copy / "PS3_GAME/ICON0.PNG");
  // A folder at the icon's path is no picture, so the copy yields an empty DiscArt.
  fs::create_directories(copy / "PS3_GAME/ICON0.PNG");
  EXPECT_EQ(disc_art(with_disc_path(copy.string())), DiscArt{});

  // With the mounted disc gone and no path set, nothing remains to find.
  fs::remove_all(mounted);
  EXPECT_EQ(disc_art(Settings{}), DiscArt{});
}

}  // namespace

