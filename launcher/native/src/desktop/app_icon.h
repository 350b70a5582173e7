// The launcher's icon composed from the disc's ICON0.PNG (a dark rounded tile with a soft
// shadow), the picture type and PNG codec the Steam artwork shares, and where the icon goes:
// the window (Dock) icon, synced by a thread of sync_app_icon from the start-up hook, every
// settings save and every status request, and a bundle's custom file-manager icon.
// The icon files are written under a lock of this module, never held while a picture is
// composed nor together with a lock of AppState. Window calls run on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/expected.h"

namespace tol {
struct App;
struct Settings;
}  // namespace tol

namespace app_icon {

// The installed form the launcher runs from (platform/bundle.h: the .app on macOS, the
// installed folder on Linux); none in a development build.
std::optional<std::filesystem::path> app_bundle();

// An 8-bit RGBA picture: rows from the top, 4 straight-alpha bytes per pixel, no padding.
struct Image {
  std::string pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

// Pictures (icons, disc art, Steam art) are read only up to this size.
inline constexpr std::uint64_t kPictureLimit = 64u << 20;

// Any PNG, expanded to 8-bit RGBA (palette, low-depth grey, tRNS and 16-bit samples).
tol::Result<Image> decode_png(std::string_view bytes);
// RGBA, 8 bits, not interlaced.
tol::Result<std::string> encode_png(const Image& image);

// A premultiplied colour: (R·a, G·a, B·a, a), channels on the 0..255 scale, a in 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};
// Bilinear sample at (x, y) in source pixels (pixel centres at integer coordinates),
// clamped to the picture. The picture must not be empty.
Rgba sample(const Image& image, float x, float y);

// Signed distance from (px, py) to a box centred at (bx, by) with half sizes (hx, hy) and
// corner radius r: negative inside.
float box_distance(float px, float py, float bx, float by, float hx, float hy, float r);
// The one-pixel anti-aliased coverage of a distance.
float coverage(float distance);
// Nearest integer, halves away from zero, clamped to 0..255.
std::uint8_t to_byte(float v);

// The icon: the picture on the tile, n × n pixels (n at least 1).
Image compose(const Image& picture, std::uint32_t n);

// The stamp of a source picture: its path, size and modification second.
std::string stamp(const std::filesystem::path& source, std::uint64_t size, std::int64_t mtime_secs);

// Composes the source into the target at 1024 unless the target's stamp says it is up to
// date. The target when it exists as a file afterwards; failures go to standard error.
// Refreshes may run at once: each composes on its own, and the files are written under
// one lock, only for the source as it still is.
std::optional<std::filesystem::path> refresh(const std::filesystem::path& target,
                                             const std::optional<std::filesystem::path>& source);

// "{path}@{modification time in nanoseconds}"; "" for no icon.
std::string key(const std::optional<std::filesystem::path>& icon);

// Hands the icon (or the default icon) to the window; returns without waiting.
void apply_dock_icon(tol::App& app, const std::optional<std::filesystem::path>& icon);

// Whether the bundle carries a custom file-manager icon (its "Icon\r" file exists).
bool has_finder_icon(const std::filesystem::path& bundle);
// Sets (or with no icon removes) the bundle's custom icon. Main thread.
tol::Result<void> set_finder_icon(const std::filesystem::path& bundle, const std::optional<std::filesystem::path>& icon);

// The body of "finder_icon" for a given bundle (none: a development build).
tol::Result<bool> finder_icon(tol::App& app, const tol::Settings& settings,
                              const std::optional<std::filesystem::path>& bundle, bool set);

}  // namespace app_icon

namespace tol {

// app-icon.png in the data root, refreshed from the disc's icon, when gameIcon is on.
std::optional<std::filesystem::path> composed_icon(const Settings& s);

// Starts the refresh on a thread of its own and returns at once.
void sync_app_icon(App& app);

// The refresh itself, on the calling thread (what the thread of sync_app_icon runs).
void refresh_app_icon(App& app);

void register_app_icon_commands(CommandTable& table);

}  // namespace tol
