/*
 * Draws the game's Steam library pictures (a 600×900 portrait, a 920×430 wide capsule, a 1920×620
 * hero and a 256-pixel icon) from the disc's art and encodes them as PNG for steam::add. steam_art
 * decodes the required icon and the optional background, then draw builds each picture. A capsule
 * fills a small canvas with the background, blurs it with box_pass, and stretches it to full size.
 * It then darkens and lights the result and puts the icon on a card with a shadow and an accent
 * bar. fill scales a picture to cover the canvas, averaging subsamples composited over the
 * backdrop.
 */
#include "desktop/steam_art.h"

#include <algorithm>
#include <cmath>

#include "core/fileio.h"
#include "desktop/disc_art.h"

namespace steam_art {

namespace {

// kBackdrop's channels reappear as literals in over_backdrop and in the darkening step. kAccent
// tints the bar, its glow and the card's rim.
constexpr Rgb kBackdrop{10, 11, 13};
constexpr Rgb kAccent{232, 85, 58};

// Smoothstep, 3t² − 2t³: for example, t = 0.25 gives 0.15625 and t = 0.5 gives 0.5.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float clampf(float v, float lo, float hi) { return std::clamp(v, lo, hi); }
Rgb mix(Rgb c, Rgb target, float v) {
  return {c.r + (target.r - c.r) * v, c.g + (target.g - c.g) * v, c.b + (target.b - c.b) * v};
}
// Adds the backdrop weighted by the transparency. Alpha 0 gives (10, 11, 13), and alpha 1 leaves
// the sample's colour as it is.
Rgb over_backdrop(const app_icon::Rgba& s) {
  return {s.r + 10.0f * (1.0f - s.a), s.g + 11.0f * (1.0f - s.a), s.b + 13.0f * (1.0f - s.a)};
}

}  // namespace

// Alpha is always 255, since the buffer starts filled with 0xff and only the colour bytes are
// written.
app_icon::Image Canvas::to_rgba() const {
  app_icon::Image out{std::string(pixels.size() * 4, '\xff'), width, height};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    out.pixels[i * 4] = static_cast<char>(app_icon::to_byte(pixels[i].r));
    out.pixels[i * 4 + 1] = static_cast<char>(app_icon::to_byte(pixels[i].g));
    out.pixels[i * 4 + 2] = static_cast<char>(app_icon::to_byte(pixels[i].b));
  }
  return out;
}

// The larger scale makes the picture cover the canvas, cropping the other axis. The crop is always
// centred across, while focus places it vertically (0 top, 0.5 centre). For example, 1920×1080
// into 75×112 gives scale ≈ 0.104 and step ≈ 9.64. That makes n = 10, or 100 samples per pixel,
// with ox ≈ 598 and oy = 0.
Canvas fill(const app_icon::Image& picture, std::uint32_t w, std::uint32_t h, float focus) {
  const float iw = static_cast<float>(picture.width), ih = static_cast<float>(picture.height);
  const float wf = static_cast<float>(w), hf = static_cast<float>(h);
  const float scale = std::max(wf / iw, hf / ih);
  const float step = 1.0f / scale;
  const auto n = static_cast<std::uint32_t>(clampf(std::ceil(step), 1.0f, 16.0f));
  const float nf = static_cast<float>(n);
  // n is held to 1..16 per axis so that strong reductions stay bounded.
  const float ox = (iw - wf / scale) * 0.5f, oy = focus * (ih - hf / scale);
  Canvas out{std::vector<Rgb>(std::size_t{w} * h), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      app_icon::Rgba sum;
      for (std::uint32_t l = 0; l < n; ++l)
        for (std::uint32_t k = 0; k < n; ++k) {
          const float sx = ox + step * ((static_cast<float>(k) + 0.5f) / nf + static_cast<float>(x)) - 0.5f;
          const float sy = oy + step * ((static_cast<float>(l) + 0.5f) / nf + static_cast<float>(y)) - 0.5f;
          auto s = app_icon::sample(picture, sx, sy);
          sum.r += s.r, sum.g += s.g, sum.b += s.b, sum.a += s.a;
        }
      const float nn = nf * nf;
      out.pixels[std::size_t{y} * w + x] = over_backdrop({sum.r / nn, sum.g / nn, sum.b / nn, sum.a / nn});
    }
  return out;
}

// A 5-tap box blur along rows or columns, with the edge pixels repeated. dst must be a different
// vector from src.
void box_pass(const std::vector<Rgb>& src, std::vector<Rgb>& dst, std::uint32_t w, std::uint32_t h, bool horizontal) {
  const std::uint32_t lines = horizontal ? h : w, len = horizontal ? w : h;
  // len 0 returns at once, since last would otherwise wrap around.
  if (len == 0) return;
  for (std::uint32_t line = 0; line < lines; ++line) {
    auto at = [&](std::uint32_t p) -> std::size_t {
      return horizontal ? std::size_t{line} * w + p : std::size_t{p} * w + line;
    };
    const std::uint32_t last = len - 1;
    // The starting window is p−2..p+2 at p = 0, so the clamped index 0 counts three times.
    Rgb sum{3 * src[at(0)].r + src[at(std::min(1u, last))].r + src[at(std::min(2u, last))].r,
            3 * src[at(0)].g + src[at(std::min(1u, last))].g + src[at(std::min(2u, last))].g,
            3 * src[at(0)].b + src[at(std::min(1u, last))].b + src[at(std::min(2u, last))].b};
    for (std::uint32_t p = 0; p < len; ++p) {
      dst[at(p)] = {sum.r / 5.0f, sum.g / 5.0f, sum.b / 5.0f};
      // Slides the window forward by adding p+3 and dropping p−2, each clamped to the line.
      const Rgb& in = src[at(std::min(p + 3, last))];
      const Rgb& outv = src[at(p >= 2 ? p - 2 : 0)];
      sum.r += in.r - outv.r;
      sum.g += in.g - outv.g;
      sum.b += in.b - outv.b;
    }
  }
}

app_icon::Image capsule(const app_icon::Image& icon, const app_icon::Image& background, std::uint32_t w,
                        std::uint32_t h, float card_width, float card_cy) {
  const float wf = static_cast<float>(w), hf = static_cast<float>(h);
  const float cx = wf * 0.5f;
  // 1-2: the background blurred small, stretched to full size.
  const std::uint32_t sw = w / 8, sh = h / 8;
  Canvas small = fill(background, sw, sh, 0.5f);
  std::vector<Rgb> copy(small.pixels.size());
  for (int i = 0; i < 3; ++i) {
    box_pass(small.pixels, copy, sw, sh, true);
    box_pass(copy, small.pixels, sw, sh, false);
  }
  const app_icon::Image blurred = small.to_rgba();
  Canvas c{std::vector<Rgb>(std::size_t{w} * h), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto s = app_icon::sample(blurred, (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / wf - 0.5f,
                                (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / hf - 0.5f);
      c.pixels[std::size_t{y} * w + x] = {s.r, s.g, s.b};
    }
  // 3: darkening and glow.
  const float rg = std::max(wf, hf) * 0.55f;
  for (std::uint32_t y = 0; y < h; ++y) {
    const float fy = (static_cast<float>(y) + 0.5f) / hf;
    const float t1 = clampf((fy - 0.5f) * 2.0f, 0.0f, 1.0f);
    const float t2 = std::min(fy * 4.0f, 1.0f);
    // The darkening toward the backdrop is 0.52 at the top, 0.42 from a quarter of the way down to
    // the middle, and 0.80 at the bottom.
    const float dark = 0.1f * (1.0f - smooth(t2)) + 0.38f * smooth(t1) + 0.42f;
    const float dy = (static_cast<float>(y) + 0.5f - card_cy) / rg;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f - cx) / rg;
      // The glow fades from the card's centre to nothing at 0.55 of the longer side. At the centre
      // a = 0.36, where k + q for each channel gives kAccent's (232, 85, 58), so the colour is
      // screened with the accent at strength 0.36.
      const float e = clampf(1.0f - std::sqrt(dy * dy + dx * dx), 0.0f, 1.0f);
      const float a = 0.36f * (e * e);
      auto channel = [&](float v, float t, float k, float q) {
        const float d = v + (t - v) * dark;
        return 255.0f - (1.0f - a * (k * a / 0.36f + q) / 255.0f) * (255.0f - d);
      };
      Rgb& p = c.pixels[std::size_t{y} * w + x];
      p = {channel(p.r, 10, 82, 150), channel(p.g, 11, 41, 44), channel(p.b, 13, 32, 26)};
    }
  }
  // 4: shadow, accent bar and card.
  const float iw = static_cast<float>(icon.width), ih = static_cast<float>(icon.height);
  // u scales every size to a 500-wide card, and the card's height follows the icon's aspect.
  const float u = card_width / 500.0f;
  const float card_h = card_width * ih / iw;
  const float hx = card_width / 2.0f, hy = card_h / 2.0f, r = 12.0f * u;
  const float bar_y = card_cy + card_h / 2.0f + 34.0f * u;
  for (std::uint32_t y = 0; y < h; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      Rgb col = c.pixels[std::size_t{y} * w + x];
      // The shadow's box lies 12u below the card, at full strength 0.6 inside it. Where the
      // distance is positive, the strength falls off quadratically to 0 at 34u.
      const float sd = app_icon::box_distance(px, py, cx, card_cy + 12.0f * u, hx, hy, r);
      float s = 0.6f;
      if (sd > 0) {
        const float f = 1.0f - std::min(sd / (34.0f * u), 1.0f);
        s = 0.6f * (f * f);
      }
      col = {col.r * (1.0f - s), col.g * (1.0f - s), col.b * (1.0f - s)};
      // The bar measures 120u by 3.2u and sits 34u below the card. Its glow reaches 8u beyond it.
      const float bd = app_icon::box_distance(px, py, cx, bar_y, 60.0f * u, 1.6f * u, 1.6f * u);
      const float bar_cover = app_icon::coverage(bd);
      const float gf = 1.0f - std::min(std::max(bd, 0.0f) / (8.0f * u), 1.0f);
      const float glow = 0.35f * (gf * gf);
      col = mix(col, kAccent, std::min(bar_cover + glow, 1.0f));
      const float cd = app_icon::box_distance(px, py, cx, card_cy, hx, hy, r);
      const float cover = app_icon::coverage(cd);
      if (cover > 0) {
        auto sp = app_icon::sample(icon, (px + hx - cx) / card_width * iw - 0.5f, (py + hy - card_cy) / card_h * ih - 0.5f);
        const Rgb base = over_backdrop(sp);
        // The rim is the share of the card's coverage lying outside an edge 2u further in, tinted
        // toward the accent by up to 0.7.
        const float inner = app_icon::coverage(cd + 2.0f * u);
        const float rim = clampf((cover - inner) / std::max(cover, 0.000001f), 0.0f, 1.0f) * 0.7f;
        col = mix(col, mix(base, kAccent, rim), cover);
      }
      c.pixels[std::size_t{y} * w + x] = col;
    }
  }
  return c.to_rgba();
}

Images draw(const app_icon::Image& icon, const std::optional<app_icon::Image>& background) {
  // Without a background, the capsules blur the icon itself.
  const app_icon::Image& bg = background ? *background : icon;
  const float iw = static_cast<float>(icon.width), ih = static_cast<float>(icon.height);
  Images out;
  out.portrait = capsule(icon, bg, 600, 900, 0.84f * 600.0f, 414.0f);
  // The wide card is scaled to a height of 266.6 with its width capped at 552, so a square icon
  // gives a 266.6 × 266.6 card.
  out.wide = capsule(icon, bg, 920, 430, std::min(iw * 266.6f / ih, 552.0f), 202.1f);
  if (background) {
    Canvas hero = fill(*background, 1920, 620, 0.33f);
    for (std::uint32_t y = 0; y < 620; ++y) {
      // The hero fades toward the backdrop by 0.08 down to 45% of its height, then smoothly to
      // 0.40 at the bottom.
      float v = clampf(((static_cast<float>(y) + 0.5f) / 620.0f - 0.45f) / 0.55f, 0.0f, 1.0f);
      v = smooth(v) * 0.32f + 0.08f;
      for (std::uint32_t x = 0; x < 1920; ++x) {
        Rgb& p = hero.pixels[std::size_t{y} * 1920 + x];
        p = mix(p, kBackdrop, v);
      }
    }
    out.hero = hero.to_rgba();
  } else {
    // Without a background, the hero is a capsule whose card is 372 tall.
    out.hero = capsule(icon, icon, 1920, 620, iw * 372.0f / ih, 291.4f);
  }
  out.icon = app_icon::compose(icon, 256);
  return out;
}

}  // namespace steam_art

namespace tol {

std::optional<SteamArt> steam_art(const Settings& settings) {
  auto art = disc_art(settings);
  // Returns no art without a usable icon. A background that fails to decode only drops the
  // background, but any PNG that fails to encode drops all four pictures.
  if (!art.icon) return std::nullopt;
  auto decode = [](const std::filesystem::path& p) -> std::optional<app_icon::Image> {
    auto bytes = read_limited(p, app_icon::kPictureLimit);
    if (!bytes) return std::nullopt;
    auto img = app_icon::decode_png(*bytes);
    if (!img) return std::nullopt;
    return std::move(*img);
  };
  auto icon = decode(*art.icon);
  if (!icon) return std::nullopt;
  std::optional<app_icon::Image> background;
  if (art.background) background = decode(*art.background);
  auto images = steam_art::draw(*icon, background);
  SteamArt out;
  for (auto [img, png] : {std::pair{&images.portrait, &out.portrait}, {&images.wide, &out.wide},
                          {&images.hero, &out.hero}, {&images.icon, &out.icon}}) {
    auto bytes = app_icon::encode_png(*img);
    if (!bytes) return std::nullopt;
    *png = std::move(*bytes);
  }
  return out;
}

}  // namespace tol
