/*
 * Tests the launcher's app icon code: PNG decoding of every colour type to 8-bit RGBA, encoding
 * that round-trips, the sampling, distance and rounding helpers, and composing a picture onto a
 * 1024-pixel tile with a shadow. Further tests cover refresh, which redraws only when a stamp of
 * the source's path, size and modification second changes, the source key, the dock icon that
 * follows the gameIcon setting, and the Finder icon checks. Test PNGs are assembled by hand with
 * zlib, so the decoder sees exactly the chunks and bit depths each case names.
 */
#include "desktop/app_icon.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app.h"
#include "core/bytes.h"
#include "core/fileio.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "disc_fixture.h"
#include "platform/platform.h"
#include "platform/volumes.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using app_icon::Image;

namespace {

// A PNG written by hand: IHDR, optional extra chunks (before IDAT), the scanlines
// (each with its filter byte) deflated, IEND.
std::string be(std::uint32_t v) {
  // Writes v as four big-endian bytes, the byte order of PNG lengths and sizes, e.g. 13 becomes 00
  // 00 00 0D.
  tol::Bytes out;
  tol::ByteWriter(out).u32be(v);
  return std::string(tol::as_chars(out));
}
std::string chunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  // A PNG chunk: the length counts only the data, while the CRC covers the type and the data
  // together.
  return be(static_cast<std::uint32_t>(data.size())) + body +
         be(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}
std::string hand_png(std::uint32_t w, std::uint32_t h, int depth, int colour, std::string_view rows,
                     std::string_view extra = "") {
  // The 13-byte IHDR: width, height, bit depth, colour type, then compression, filter and
  // interlace methods all zero.
  std::string ihdr = be(w) + be(h) + char(depth) + char(colour) + std::string("\0\0\0", 3);
  // compressBound gives the worst-case output size; compress writes the real length back into len,
  // and the resize trims to it.
  uLongf len = compressBound(rows.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  z.resize(len);
  // Extra chunks go between IHDR and IDAT, where PNG requires PLTE and tRNS to stand.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + std::string(extra) + chunk("IDAT", z) +
         chunk("IEND", "");
}
// Each int is kept as one byte, so callers pass values from 0 to 255.
std::string px(std::initializer_list<int> v) {
  std::string out;
  for (int b : v) out += static_cast<char>(b);
  return out;
}
Image solid(std::uint32_t w, std::uint32_t h, std::initializer_list<int> rgba) {
  // Image's fields are pixels, width and height in that order; pixels are packed RGBA, row by row.
  Image img{"", w, h};
  for (std::uint32_t i = 0; i < w * h; ++i) img.pixels += px(rgba);
  return img;
}
std::string pixel(const Image& img, std::uint32_t x, std::uint32_t y) {
  // Byte offset (y * width + x) * 4, widened to size_t first; e.g. (512, 512) on a 1024-wide icon
  // starts at byte 2099200.
  const auto* p = reinterpret_cast<const unsigned char*>(img.pixels.data()) + (std::size_t{y} * img.width + x) * 4;
  return fmt::format("({}, {}, {}, {})", p[0], p[1], p[2], p[3]);
}

// Every scanline starts with filter byte 0. In the 1-bit case 0x80 sets only the first pixel, so
// it is white and the second is black. In the 16-bit case only each sample's high byte survives
// (1, 3, 5). The palette indices 1, 0 pick entries 1 and 0, and tRNS gives alpha 77 to entry 0
// only.
TEST(IconPng, DecodesEveryKindToRgba) {
  struct Case {
    const char* name;
    std::string png;
    std::string want;  // the pixels of a 2 x 1 picture
  } cases[] = {
      {"grey", hand_png(2, 1, 8, 0, px({0, 7, 200})), px({7, 7, 7, 255, 200, 200, 200, 255})},
      {"grey 1-bit", hand_png(2, 1, 1, 0, px({0, 0x80})), px({255, 255, 255, 255, 0, 0, 0, 255})},
      {"grey alpha", hand_png(2, 1, 8, 4, px({0, 9, 10, 11, 12})), px({9, 9, 9, 10, 11, 11, 11, 12})},
      {"rgb 16-bit", hand_png(2, 1, 16, 2, px({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
       px({1, 3, 5, 255, 7, 9, 11, 255})},
      {"palette with tRNS", hand_png(2, 1, 8, 3, px({0, 1, 0}), chunk("PLTE", px({1, 2, 3, 4, 5, 6})) + chunk("tRNS", px({77}))),
       px({4, 5, 6, 255, 1, 2, 3, 77})},
      {"rgba", hand_png(2, 1, 8, 6, px({0, 1, 2, 3, 4, 5, 6, 7, 8})), px({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& c : cases) {
    auto img = app_icon::decode_png(c.png);
    ASSERT_TRUE(img) << c.name << ": " << img.error();
    EXPECT_EQ(*img, (Image{c.want, 2, 1})) << c.name;
  }
}

TEST(IconPng, RoundTripsAndRefusesBadInput) {
  // A 3 x 2 picture whose alphas include 0, 254 and 40: the round trip must return every byte
  // unchanged.
  Image img{px({0, 0, 0, 0, 255, 128, 1, 255, 10, 20, 30, 40, 1, 2, 3, 254, 9, 9, 9, 9, 200, 100, 50, 0}), 3, 2};
  auto png = app_icon::encode_png(img);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(app_icon::decode_png(*png), img);

  EXPECT_EQ(app_icon::decode_png(hand_png(0, 0, 8, 6, "")).error(), "0x0: not an icon size");
  // Each 9000-pixel row holds 36000 RGBA bytes plus its filter byte, so the data is complete and
  // only the size is refused.
  std::string wide(9000 * 4 + 1, '\0');
  std::string rows;
  for (int i = 0; i < 10; ++i) rows += wide;
  EXPECT_EQ(app_icon::decode_png(hand_png(9000, 10, 8, 6, rows)).error(), "9000x10: not an icon size");

  // Empty, non-PNG, and truncated after 40 bytes or halfway: each must fail with a non-empty
  // message.
  for (std::string bad : {std::string(""), std::string("not a png at all, not at all"), png->substr(0, 40),
                          png->substr(0, png->size() / 2)}) {
    auto r = app_icon::decode_png(bad);
    ASSERT_FALSE(r) << bad.size();
    EXPECT_FALSE(r.error().empty());
  }
  // Three bytes cannot fill one RGBA pixel.
  EXPECT_FALSE(app_icon::encode_png(Image{"abc", 1, 1}));
}

TEST(IconPixels, SampleDistanceAndRounding) {
  // (0,0) red, (1,0) transparent blue, (0,1) green, (1,1) white at alpha 51.
  Image img{px({255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 51}), 2, 2};
  struct Case {
    float x, y, r, g, b, a;
  } cases[] = {
      {0.5f, 0.5f, 76.5f, 76.5f, 12.75f, 0.55f},
      {0, 0, 255, 0, 0, 1},
      {-5, 9, 0, 255, 0, 1},  // clamped to (0, 1)
      {1, 0, 0, 0, 0, 0},     // a transparent texel adds nothing
      {0.25f, 0, 191.25f, 0, 0, 0.75f},
  };
  for (const auto& c : cases) {
    auto s = app_icon::sample(img, c.x, c.y);
    EXPECT_NEAR(s.r, c.r, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.g, c.g, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.b, c.b, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(s.a, c.a, 1e-5) << c.x << "," << c.y;
  }

  // Read from these cases: a signed distance to a box centred on the third and fourth arguments,
  // with half-sizes as the fifth and sixth and corners rounded by the seventh; it is negative
  // inside. At the corner (10, 10) the rounding circle's centre is (8, 8), giving sqrt(8) - 2.
  EXPECT_FLOAT_EQ(app_icon::box_distance(0, 0, 0, 0, 10, 10, 2), -10);
  EXPECT_FLOAT_EQ(app_icon::box_distance(13, 0, 0, 0, 10, 10, 2), 3);
  EXPECT_NEAR(app_icon::box_distance(10, 10, 0, 0, 10, 10, 2), std::sqrt(8.0f) - 2, 1e-6);
  EXPECT_FLOAT_EQ(app_icon::box_distance(-5, 1, -5, 1, 3, 1, 1), -1);
  // The cases fit clamp(0.5 - d, 0, 1): -3 gives 1, 0.25 gives 0.25, and 0.5 gives 0.
  EXPECT_EQ(app_icon::coverage(-3), 1);
  EXPECT_EQ(app_icon::coverage(0.25f), 0.25f);
  EXPECT_EQ(app_icon::coverage(0.5f), 0);

  // Halves round up, not to even (2.5 becomes 3), and results clamp to 0 through 255.
  for (auto [v, want] : {std::pair{0.5f, 1}, {1.5f, 2}, {2.5f, 3}, {2.49f, 2}, {-3.0f, 0}, {300.0f, 255}, {254.5f, 255}})
    EXPECT_EQ(app_icon::to_byte(v), want) << v;
}

TEST(IconCompose, TilePictureAndShadow) {
  // 720 / 320 = 2.25, so 176 scales to 396. The picture is centred: (1024 - 720) / 2 = 152 and
  // (1024 - 396) / 2 = 314, which puts the last column at 871 and the last row at 709.
  auto icon = app_icon::compose(solid(320, 176, {255, 0, 0, 255}), 1024);
  ASSERT_EQ(icon.width, 1024u);
  ASSERT_EQ(icon.height, 1024u);
  const std::string red = "(255, 0, 0, 255)";
  // The picture: 720 x 396 from (152, 314), its corners rounded.
  EXPECT_EQ(pixel(icon, 152, 500), red);
  EXPECT_EQ(pixel(icon, 871, 500), red);
  EXPECT_EQ(pixel(icon, 512, 709), red);
  EXPECT_EQ(pixel(icon, 512, 314), red);
  EXPECT_NE(pixel(icon, 151, 500), red);
  EXPECT_NE(pixel(icon, 872, 500), red);
  EXPECT_NE(pixel(icon, 512, 313), red);
  EXPECT_NE(pixel(icon, 512, 710), red);
  EXPECT_NE(pixel(icon, 152, 314), red);  // rounded away
  // Eight pixels in from the corner the rounding no longer cuts.
  EXPECT_EQ(pixel(icon, 160, 322), red);
  // The tile's gradient, its shadow and the clear far field.
  EXPECT_EQ(pixel(icon, 512, 150), "(25, 28, 33, 255)");
  // Below the tile the shadow holds alpha 97 for ten rows, thins from row 934, and is gone by row
  // 963.
  for (std::uint32_t y = 924; y <= 933; ++y) EXPECT_EQ(pixel(icon, 512, y), "(0, 0, 0, 97)") << y;
  EXPECT_EQ(pixel(icon, 512, 934), "(0, 0, 0, 93)");
  EXPECT_EQ(pixel(icon, 512, 963), "(0, 0, 0, 0)");
  EXPECT_EQ(pixel(icon, 0, 0), "(0, 0, 0, 0)");

  // Even a 1-pixel icon gets one RGBA pixel.
  auto small = app_icon::compose(solid(1, 1, {1, 2, 3, 4}), 1);
  EXPECT_EQ(small.pixels.size(), 4u);
}

void set_mtime(const fs::path& p, std::int64_t secs, long nsec = 0) {
  // Sets both the access and modification times; flags 0 follow symlinks.
  struct timespec t[2] = {{secs, nsec}, {secs, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST(IconRefresh, ComposesOnlyWhenTheSourceChanged) {
  testkit::TempDir tmp;
  fs::path source = tmp / "ICON0.PNG", target = tmp / "data/sub/app-icon.png", stamp = tmp / "data/sub/app-icon.png.src";
  auto red = *app_icon::encode_png(solid(4, 2, {255, 0, 0, 255}));
  auto blue = *app_icon::encode_png(solid(4, 2, {0, 0, 255, 255}));
  // Of one size (bytes after IEND are not read), so that only the content tells them apart.
  (red.size() < blue.size() ? red : blue).resize(std::max(red.size(), blue.size()), '\0');
  testkit::write_file(source, red);
  set_mtime(source, 1700000000);

  // Neither a source nor an earlier icon: nothing to use.
  EXPECT_EQ(app_icon::refresh(target, std::nullopt), std::nullopt);
  EXPECT_EQ(app_icon::refresh(target, source), target);
  // The stamp lines: source path, byte size, modification second, then 1.
  EXPECT_EQ(testkit::read_file(stamp), fmt::format("{}\n{}\n1700000000\n1\n", source.string(), red.size()));
  auto icon = app_icon::decode_png(testkit::read_file(target));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 1024u);
  EXPECT_EQ(pixel(*icon, 512, 512), "(255, 0, 0, 255)");
  // Only the icon and its stamp remain in the directory, so no working files are left behind.
  EXPECT_EQ(testkit::names_in(tmp / "data/sub"), (std::vector<std::string>{"app-icon.png", "app-icon.png.src"}));

  // Same size, same second: the stamp matches and nothing is drawn.
  testkit::write_file(source, blue);
  set_mtime(source, 1700000000);
  // Overwriting the icon shows whether refresh redraws it.
  testkit::write_file(target, "kept");
  EXPECT_EQ(app_icon::refresh(target, source), target);
  EXPECT_EQ(testkit::read_file(target), "kept");
  // Touched: drawn again.
  set_mtime(source, 1700000001);
  EXPECT_EQ(app_icon::refresh(target, source), target);
  EXPECT_EQ(pixel(*app_icon::decode_png(testkit::read_file(target)), 512, 512), "(0, 0, 255, 255)");

  // A source that fails keeps the earlier icon and its stamp, and is reported every time.
  auto before = testkit::read_file(stamp);
  // The 0x0 PNG fails to decode; the stamp stays unchanged, so each later refresh tries again and
  // reports again.
  testkit::write_file(source, hand_png(0, 0, 8, 6, ""));
  testing::internal::CaptureStderr();
  EXPECT_EQ(app_icon::refresh(target, source), target);
  EXPECT_EQ(app_icon::refresh(target, source), target);
  auto line = fmt::format("[launcher] app icon from {}: 0x0: not an icon size\n", source.string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  EXPECT_EQ(testkit::read_file(stamp), before);
  // A missing source (or none) keeps the icon in use.
  fs::remove(source);
  EXPECT_EQ(app_icon::refresh(target, source), target);
  EXPECT_EQ(app_icon::refresh(target, std::nullopt), target);
  fs::remove(target);
  // Once the composed icon is gone and there is no source, there is no icon.
  EXPECT_EQ(app_icon::refresh(target, std::nullopt), std::nullopt);
}

TEST(IconKey, PathAndNanoseconds) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "a.png", "x");
  set_mtime(tmp / "a.png", 1700000000, 123456789);
  // The key is the path, '@', then the modification time in nanoseconds: 1700000000 seconds and
  // 123456789 nanoseconds give 1700000000123456789.
  EXPECT_EQ(app_icon::key(tmp / "a.png"), (tmp / "a.png").string() + "@1700000000123456789");
  EXPECT_EQ(app_icon::key(tmp / "missing.png"), (tmp / "missing.png").string() + "@0");
  EXPECT_EQ(app_icon::key(std::nullopt), "");
}

TEST(DockIcon, FollowsTheSettingAndTheDisc) {
  testkit::DataRoot root;
  testkit::TempDir vol;
  platform::set_volumes_dirs(std::vector<fs::path>{vol.path});
  fs::path disc = disc_fixture::make_disc(vol / "disc");
  testkit::write_file(disc / "PS3_GAME/ICON0.PNG", *app_icon::encode_png(solid(2, 2, {9, 9, 9, 255})));
  auto& fake = root.fake;
  // Each settle refreshes, runs the work posted to the main thread, and returns every icon the
  // fake window has been given so far.
  auto settle = [&] {
    refresh_app_icon(fake.app);
    fake.drain();
    return fake.icons();
  };
  std::optional<std::string> icon = (root.data / "app-icon.png").string();

  EXPECT_TRUE(settle().empty());  // off at start: the empty key, nothing to do
  Settings s;
  s.gameIcon = true;
  ASSERT_TRUE(write_settings(s));
  EXPECT_EQ(settle(), (std::vector<std::optional<std::string>>{icon}));
  EXPECT_EQ(settle().size(), 1u);  // same key: the window is left alone
  // The disc goes away: the composed icon stays in use.
  fs::remove_all(disc);
  EXPECT_EQ(settle().size(), 1u);
  s.gameIcon = false;
  ASSERT_TRUE(write_settings(s));
  // Turning the setting off appends nullopt, which clears the window's icon.
  EXPECT_EQ(settle(), (std::vector<std::optional<std::string>>{icon, std::nullopt}));
  platform::set_volumes_dirs(std::nullopt);
}

TEST(FinderIcon, BundleIconFileAndRefusals) {
  testkit::DataRoot root;
  testkit::TempDir tmp;
  fs::path bundle = tmp / "Tolvarinde.app";
  fs::create_directories(bundle);
  EXPECT_FALSE(app_icon::has_finder_icon(bundle));
  // A file named "Icon\r" inside the bundle is what marks a Finder icon.
  testkit::write_file(bundle / "Icon\r", "");
  EXPECT_TRUE(app_icon::has_finder_icon(bundle));

  // Not from a bundle: refused before anything is composed.
  auto table = command_table();
  // Like create_play_shortcut, a worker command (it hands one call to the main thread).
  EXPECT_EQ(table.at("finder_icon").on, RunOn::Worker);
  // The fake app does not run from a bundle, so the command answers not_installed before any icon
  // is composed.
  auto r = table.at("finder_icon").body(root.fake.app, Json{{"set", true}});
  EXPECT_EQ(r, Answer(std::unexpected(std::string(platform::kWords.not_installed))));
  EXPECT_FALSE(fs::exists(root.data / "app-icon.png"));
  // Without a "set" argument the command fails.
  EXPECT_FALSE(table.at("finder_icon").body(root.fake.app, Json::object()));
  // No disc and no earlier icon.
  EXPECT_EQ(app_icon::finder_icon(root.fake.app, tol::load_settings_file(), bundle, true).error(), "no ICON0.PNG from your disc yet");
  // An icon file that cannot be read.
  EXPECT_EQ(app_icon::set_finder_icon(bundle, tmp / "none.png").error(),
            (tmp / "none.png").string() + ": No such file or directory");
}

}  // namespace
