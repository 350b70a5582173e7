#include "desktop/disc_art.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/bytes.h"
#include "core/settings.h"
#include "disc_fixture.h"
#include "platform/volumes.h"
#include "testkit.h"

using namespace tol;
using disc_fixture::make_disc;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_of(const DataUrl& url) {
  if (!url) return std::nullopt;
  return *url;
}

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
  fs::create_directories(copy / "PS3_GAME/ICON0.PNG");
  EXPECT_EQ(disc_art(with_disc_path(copy.string())), DiscArt{});

  fs::remove_all(mounted);
  EXPECT_EQ(disc_art(Settings{}), DiscArt{});
}

TEST(DataUrl, EncodesTheWholeFile) {
  testkit::TempDir tmp;
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string content, want;
  } cases[] = {
      {"", "data:image/png;base64,"},
      {"f", "data:image/png;base64,Zg=="},
      {"fo", "data:image/png;base64,Zm8="},
      {"foo", "data:image/png;base64,Zm9v"},
      {std::string("\xff\xfe\x00\x3e\x3f", 5), "data:image/png;base64,//4APj8="},
      // Read and encoded in pieces: a piece that split a 3-byte group would pad mid-text.
      {times("foo", 40000) + "fo", "data:image/png;base64," + times("Zm9v", 40000) + "Zm8="},
  };
  for (const auto& c : cases) {
    testkit::write_file(tmp / "f", c.content);
    EXPECT_EQ(text_of(data_url(tmp / "f", "image/png")), c.want) << c.content.size();
  }
  testkit::write_file(tmp / "f", "foobar");
  EXPECT_EQ(text_of(data_url(tmp / "f", "text/x y")), "data:text/x y;base64,Zm9vYmFy");  // media type unchanged
  EXPECT_EQ(text_of(data_url(tmp.path, "image/png")), std::nullopt);                     // a folder
  EXPECT_EQ(text_of(data_url(tmp / "missing", "image/png")), std::nullopt);
}

}  // namespace

