// The Steam library pictures drawn from the disc: portrait and wide capsules (the title
// picture on a card over a blurred, darkened background with a warm glow), the hero banner
// and the icon. Called by "steam_add" on the blocking pool; pure drawing, no state, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_icon.h"

namespace tol {
struct Settings;

// The four pictures as PNG file contents.
struct SteamArt {
  std::string portrait, wide, hero, icon;
};

// Nothing when the disc has no readable ICON0.PNG.
std::optional<SteamArt> steam_art(const Settings& settings);
}  // namespace tol

namespace steam_art {

struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Floating-point colours while a picture is drawn (values may leave 0..255).
struct Canvas {
  std::vector<Rgb> pixels;
  std::uint32_t width = 0, height = 0;
  app_icon::Image to_rgba() const;
};

struct Images {
  app_icon::Image portrait, wide, hero, icon;
};

Images draw(const app_icon::Image& icon, const std::optional<app_icon::Image>& background);

app_icon::Image capsule(const app_icon::Image& icon, const app_icon::Image& background, std::uint32_t w,
                        std::uint32_t h, float card_width, float card_cy);

// The picture scaled to cover W × H, centred across and placed by `focus` down, over the backdrop.
Canvas fill(const app_icon::Image& picture, std::uint32_t w, std::uint32_t h, float focus);

// One 5-tap box blur pass along rows (horizontal) or columns.
void box_pass(const std::vector<Rgb>& src, std::vector<Rgb>& dst, std::uint32_t w, std::uint32_t h, bool horizontal);

}  // namespace steam_art
