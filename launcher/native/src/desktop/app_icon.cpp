/*
 * Composes an icon PNG from a source picture into a target file, beside a ".png.src" stamp of the
 * source's path, size and modification time, and redraws only when that stamp changes. Decoding
 * and composing run outside files_lock; the stamp checks and the writes run under it. key names
 * the icon file with its modification time in nanoseconds, so refresh_app_icon, run on a detached
 * thread by sync_app_icon, reapplies the window's icon only when it changed. finder_icon draws the
 * icon when asked and sets it on the bundle on the main thread through run_main_wait.
 */
#include "desktop/app_icon.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/app.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/threads.h"
#include "desktop/disc_art.h"
#include "platform/bundle.h"
#include "platform/file_icon.h"
#include "system/file_times.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace app_icon {

std::optional<std::filesystem::path> app_bundle() { return platform::own_bundle(); }

namespace {

constexpr std::uint32_t kIconSize = 1024;

// replace_extension swaps the last extension: app-icon.png becomes app-icon.png.src, the stamp
// file beside the icon.
fs::path with_extension(fs::path p, const char* ext) { return p.replace_extension(ext); }

void report(const fs::path& source, const tol::Error& why) {
  tol::log_line(fmt::format("app icon from {}: {}", tol::s(source), why));
}

// The icon files are written only under this lock, each time after a look that the
// stamp they are written for is still the source's; the picture is composed outside it.
std::mutex files_lock;

// The stamp of the source as it is now; nothing when it cannot be read.
std::optional<std::string> source_stamp(const fs::path& source) {
  struct stat st {};
  // A source whose modification time is before 1970 gets no stamp, so nothing is drawn for it.
  if (::stat(source.c_str(), &st) != 0 || tol::sys::mtime_of(st).tv_sec < 0) return std::nullopt;
  return stamp(source, static_cast<std::uint64_t>(st.st_size), tol::sys::mtime_of(st).tv_sec);
}

// Whether the target holds the icon of this stamp.
bool current(const fs::path& target, const std::string& new_stamp) {
  auto old_stamp = tol::read_bytes(with_extension(target, "png.src"));
  return tol::is_file(target) && old_stamp && *old_stamp == new_stamp;
}

// Draws the icon of `source` as it was at `new_stamp` (the first failing step's text) and
// writes it unless the source changed meanwhile or another refresh wrote it.
tol::Result<void> draw(const fs::path& target, const fs::path& source, const std::string& new_stamp) {
  auto bytes = TRY(tol::read_limited(source, kPictureLimit));
  auto picture = TRY(decode_png(bytes));
  auto png = TRY(encode_png(compose(picture, kIconSize)));
  std::lock_guard hold(files_lock);
  // Rechecked under the lock: a source changed since new_stamp was taken is left to the refresh
  // that sees the new stamp, and an icon another thread already wrote is kept; both count as
  // success.
  if (source_stamp(source) != new_stamp || current(target, new_stamp)) return {};
  TRY(tol::make_dirs(target.parent_path()));
  TRY(tol::replace_file(target, png));
  // The stamp goes last, so a failure after the picture leaves the old stamp, which no longer
  // matches, and the next refresh draws again.
  TRY(tol::write_bytes(with_extension(target, "png.src"), new_stamp));
  return {};
}

std::string u128_text(unsigned __int128 v) {
  std::string out;
  // A do-while, so 0 still gives "0"; digits come least significant first and go to the front.
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

}  // namespace

std::string stamp(const fs::path& source, std::uint64_t size, std::int64_t mtime_secs) {
  // A change of path, size or modification time changes the stamp: stamp("/a/ICON0.PNG", 5000, 12)
  // is "/a/ICON0.PNG\n5000\n12\n1\n".
  return fmt::format("{}\n{}\n{}\n1\n", tol::s(source), size, mtime_secs);
}

std::optional<fs::path> refresh(const fs::path& target, const std::optional<fs::path>& source) {
  if (source)
    if (auto new_stamp = source_stamp(*source)) {
      bool drawn;
      {
        std::lock_guard hold(files_lock);
        // Checked under files_lock so a target that draw is writing is never read half done.
        drawn = current(target, *new_stamp);
      }
      if (!drawn)
        if (auto done = draw(target, *source, *new_stamp); !done) report(*source, done.error());
    }
  // With no source, no stamp or a failed draw, whatever icon is already on disk is still returned.
  if (tol::is_file(target)) return target;
  return std::nullopt;
}

std::string key(const std::optional<fs::path>& icon) {
  if (!icon) return "";
  unsigned __int128 ns = 0;
  struct stat st {};
  if (::stat(icon->c_str(), &st) == 0 && tol::sys::mtime_of(st).tv_sec >= 0) {
    const auto& t = tol::sys::mtime_of(st);
    // For a modification time of 12 s and 5 ns the key ends "@12000000005"; it ends "@0" when the
    // icon cannot be stat'ed.
    ns = static_cast<unsigned __int128>(t.tv_sec) * 1000000000u + static_cast<unsigned>(t.tv_nsec);
  }
  return fmt::format("{}@{}", tol::s(*icon), u128_text(ns));
}

void apply_dock_icon(tol::App& app, const std::optional<fs::path>& icon) {
  // An icon that cannot be read counts as none: the window gets its own icon back.
  std::optional<std::string> png;
  // The bytes only test that the file reads; the window gets the path.
  if (icon && tol::read_bytes(*icon)) png = icon->string();
  if (!app.run_main || !app.set_icon) return;
  try {
    // The hook and the path are copied into the task, so it needs nothing of app when it runs.
    app.run_main([set_icon = app.set_icon, png] { set_icon(png); });
  } catch (...) {
    // The window is gone; nothing to show the icon on.
  }
}

bool has_finder_icon(const fs::path& bundle) {
  struct stat st {};
  return ::stat((bundle / "Icon\r").c_str(), &st) == 0;
}

tol::Result<void> set_finder_icon(const fs::path& bundle, const std::optional<fs::path>& icon) {
  std::optional<std::string> png;
  if (icon) {
    auto bytes = tol::read_limited(*icon, kPictureLimit);
    if (!bytes) return tol::err_at(tol::s(*icon), bytes.error());
    png = std::move(*bytes);
  }
  if (!platform::set_file_icon(tol::s(bundle), png))
    return tol::err("{}: {}", tol::s(bundle), platform::kWords.icon_refused);
  return {};
}

tol::Result<bool> finder_icon(tol::App& app, const tol::Settings& settings, const std::optional<fs::path>& bundle,
                              bool set) {
  if (!bundle) return tol::err(std::string(platform::kWords.not_installed));
  std::optional<fs::path> icon;
  if (set) {
    icon = refresh(tol::data_root() / "app-icon.png", tol::disc_art(settings).icon);
    if (!icon) return tol::err("no ICON0.PNG from your disc yet");
  }
  if (!app.run_main_wait) return tol::err("the window is not running");
  std::optional<tol::Result<void>> answer;
  app.run_main_wait([&] { answer = set_finder_icon(*bundle, icon); });
  // An unset answer means the task never ran on the main thread.
  if (!answer) return tol::err("receiving on a closed channel");
  TRY(std::move(*answer));
  // Success then reports whether the bundle's "Icon\r" file exists.
  return has_finder_icon(*bundle);
}

}  // namespace app_icon

namespace tol {

std::optional<fs::path> composed_icon(const Settings& s) {
  if (!s.gameIcon) return std::nullopt;
  return app_icon::refresh(data_root() / "app-icon.png", disc_art(s).icon);
}

void refresh_app_icon(App& app) {
  auto icon = composed_icon(load_settings_file());
  auto k = app_icon::key(icon);
  {
    // Comparing and storing under one lock makes concurrent refreshes of the same icon apply it
    // once; applying happens after the lock is let go.
    auto held = lock(app.state->icon_key);
    if (*held == k) return;
    *held = k;
  }
  app_icon::apply_dock_icon(app, icon);
}

void sync_app_icon(App& app) {
  try {
    start_thread("icon refresh", [app]() mutable { refresh_app_icon(app); });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

void register_app_icon_commands(CommandTable& t) {
  add_command(t, "finder_icon", RunOn::Worker, [](App& app, const Json& args) -> Answer {
    bool set = TRY(arg<bool>(args, "finder_icon", "set"));
    return Json(TRY(app_icon::finder_icon(app, load_settings_file(), app_icon::app_bundle(), set)));
  });
}

}  // namespace tol
