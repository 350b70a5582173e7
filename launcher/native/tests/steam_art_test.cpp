/*
 * Tests the Steam artwork code, from single pixel passes up to the four finished pictures built
 * from a disc. box_pass and Canvas::to_rgba are checked on small hand-made lines, fill on a
 * striped image and a half-transparent one, and draw on solid-colour title pictures. The last test
 * writes ICON0.PNG and PIC1.PNG into a disc fixture and reads back the encoded PNGs. The helpers
 * build RGBA images with four bytes per pixel, print one pixel as text, and check that every alpha
 * byte is 255.
 */
#include "desktop/steam_art.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/settings.h"
#include "disc_fixture.h"
#include "platform/volumes.h"
#include "testkit.h"

using namespace tol;
using steam_art::Rgb;
namespace fs = std::filesystem;

namespace {

app_icon::Image solid(std::uint32_t w, std::uint32_t h, unsigned char r, unsigned char g, unsigned char b) {
  app_icon::Image img{"", w, h};
  // Each pixel is four bytes, r g b and alpha 255, so pixels ends up w * h * 4 bytes long.
  for (std::uint32_t i = 0; i < w * h; ++i) img.pixels += std::string{char(r), char(g), char(b), '\xff'};
  return img;
}
std::string pixel(const app_icon::Image& img, std::uint32_t x, std::uint32_t y) {
  // The byte offset is (y * width + x) * 4; for (300, 414) in a 600-wide image that is (414 * 600
  // + 300) * 4 = 994800.
  const auto* p = reinterpret_cast<const unsigned char*>(img.pixels.data()) + (std::size_t{y} * img.width + x) * 4;
  return fmt::format("({}, {}, {}, {})", p[0], p[1], p[2], p[3]);
}
bool opaque(const app_icon::Image& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4)
    if (img.pixels[i] != '\xff') return false;
  return true;
}

// Each line is run once as a one-row image and once as a one-column image, so both directions must
// give the same blur. The g channel (twice the value) and b channel (the negated value) show that
// every channel is blurred the same linear way.
TEST(SteamArtPixels, BlurPassAndTo8Bit) {
  struct Case {
    std::vector<float> line, want;
  } cases[] = {
      {{0, 0, 5}, {1, 2, 3}},
      {{7, 7, 7, 7}, {7, 7, 7, 7}},
      {{5, 10}, {7, 8}},  // (3a + 2b) / 5, (2a + 3b) / 5
      {{4}, {4}},
  };
  for (const auto& c : cases) {
    const auto len = static_cast<std::uint32_t>(c.line.size());
    std::vector<Rgb> row, col, out(len);
    for (float v : c.line) row.push_back({v, v * 2, -v});
    for (bool horizontal : {true, false}) {
      box_pass(row, out, horizontal ? len : 1, horizontal ? 1 : len, horizontal);
      for (std::size_t i = 0; i < len; ++i) {
        EXPECT_NEAR(out[i].r, c.want[i], 1e-4);
        EXPECT_NEAR(out[i].g, 2 * c.want[i], 1e-4);
        EXPECT_NEAR(out[i].b, -c.want[i], 1e-4);
      }
    }
  }
  // Values are rounded half up and clamped to 0..255: 127.5 gives 0x80, -0.4 and 0.49 give 0, and
  // 255.5, 300 and 254.5 all give 0xff. Alpha is always 0xff.
  steam_art::Canvas canvas{{{127.5f, -0.4f, 255.5f}, {0.49f, 300, 254.5f}}, 2, 1};
  EXPECT_EQ(canvas.to_rgba(), (app_icon::Image{std::string("\x80\x00\xff\xff\x00\xff\xff\xff", 8), 2, 1}));
}

TEST(SteamArtPixels, CoverFill) {
  // 1920 x 1080 onto 1920 x 620 at focus 0.33: one sample a pixel, crop 151.8 rows down.
  app_icon::Image stripes{"", 1920, 1080};
  for (std::uint32_t y = 0; y < 1080; ++y)
    for (std::uint32_t x = 0; x < 1920; ++x) stripes.pixels += std::string{char(y % 256), 0, 0, '\xff'};
  auto c = steam_art::fill(stripes, 1920, 620, 0.33f);
  ASSERT_EQ(c.pixels.size(), 1920u * 620u);
  // Red holds the source row number, and the crop starts (1080 - 620) * 0.33 = 151.8 rows down.
  EXPECT_NEAR(c.pixels[0].r, 151.8f, 1e-2);  // between rows 151 and 152
  // Ten rows further down gives 161.8; the column does not matter because every pixel in a row is
  // the same.
  EXPECT_NEAR(c.pixels[10 * 1920 + 7].r, 161.8f, 1e-2);
  // Transparency shows the backdrop; a downscale averages.
  app_icon::Image half{std::string("\xff\x00\x00\x00\x00\x00\xff\xff", 8), 2, 1};
  auto one = steam_art::fill(half, 1, 1, 0.5f);
  EXPECT_NEAR(one.pixels[0].r, 5.0f, 1e-3);
  EXPECT_NEAR(one.pixels[0].g, 5.5f, 1e-3);
  EXPECT_NEAR(one.pixels[0].b, 134.0f, 1e-3);
}

TEST(SteamArtPixels, DrawsTheFourPictures) {
  auto icon = solid(320, 176, 255, 0, 0);
  // With no background given, the backdrop comes from the fallback rather than from a picture.
  auto images = steam_art::draw(icon, std::nullopt);
  struct Case {
    const char* name;
    const app_icon::Image& img;
    std::uint32_t w, h;
  } cases[] = {{"portrait", images.portrait, 600, 900},
               {"wide", images.wide, 920, 430},
               {"hero", images.hero, 1920, 620}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.img.width, c.w) << c.name;
    EXPECT_EQ(c.img.height, c.h) << c.name;
    EXPECT_TRUE(opaque(c.img)) << c.name;
  }
  EXPECT_EQ(images.icon, app_icon::compose(icon, 256));
  // The cards: the title picture at their centres, their edges where the table puts them.
  const std::string red = "(255, 0, 0, 255)";
  EXPECT_EQ(pixel(images.portrait, 300, 414), red);
  EXPECT_EQ(pixel(images.portrait, 300, 414 - 136), red);  // card 277.2 high
  EXPECT_NE(pixel(images.portrait, 300, 414 - 141), red);
  EXPECT_EQ(pixel(images.wide, 460 - 239, 202), red);      // card about 484.7 wide
  EXPECT_NE(pixel(images.wide, 460 - 245, 202), red);
  EXPECT_EQ(pixel(images.hero, 960, 291 - 182), red);      // fallback card 372 high
  EXPECT_NE(pixel(images.hero, 960, 291 - 189), red);
  // A very wide picture: the wide card stops at 552.
  auto wide = steam_art::draw(solid(800, 100, 0, 255, 0), std::nullopt).wide;
  EXPECT_EQ(pixel(wide, 460 - 272, 202), "(0, 255, 0, 255)");
  EXPECT_NE(pixel(wide, 460 - 280, 202), "(0, 255, 0, 255)");
}

TEST(SteamArt, FromTheDisc) {
  testkit::TempDir vol;
  // Volume lookup is pointed at the temporary folder so that the fixture disc is found. The reset
  // at the end keeps other tests from seeing it.
  platform::set_volumes_dirs(std::vector<fs::path>{vol.path});
  fs::path disc = disc_fixture::make_disc(vol / "disc");
  EXPECT_EQ(tol::steam_art(Settings{}), std::nullopt);  // the fixture's ICON0.PNG is no picture
  testkit::write_file(disc / "PS3_GAME/ICON0.PNG", *app_icon::encode_png(solid(32, 16, 1, 2, 3)));
  auto art = tol::steam_art(Settings{});  // PIC1.PNG unreadable: drawn without it
  ASSERT_TRUE(art);
  auto hero = app_icon::decode_png(art->hero);
  ASSERT_TRUE(hero);
  // Without PIC1, the centre of the hero shows the icon's own colour.
  EXPECT_EQ(pixel(*hero, 960, 291), "(1, 2, 3, 255)");
  testkit::write_file(disc / "PS3_GAME/PIC1.PNG", *app_icon::encode_png(solid(64, 32, 200, 200, 200)));
  art = tol::steam_art(Settings{});
  ASSERT_TRUE(art);
  for (auto [png, w, h] : {std::tuple{&art->portrait, 600u, 900u}, {&art->wide, 920u, 430u}, {&art->hero, 1920u, 620u},
                           {&art->icon, 256u, 256u}}) {
    auto img = app_icon::decode_png(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
  }
  EXPECT_NE(pixel(*app_icon::decode_png(art->hero), 960, 291), "(1, 2, 3, 255)");  // the background now
  fs::remove(disc / "PS3_GAME/ICON0.PNG");
  // With ICON0 gone there is no art at all, even though PIC1 is still on the disc.
  EXPECT_EQ(tol::steam_art(Settings{}), std::nullopt);
  platform::set_volumes_dirs(std::nullopt);
}

}  // namespace
