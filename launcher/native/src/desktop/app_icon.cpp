#include "desktop/app_icon.h"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/paths.h"
#include "core/settings.h"

namespace tol {

WantedIcon wanted_icon(const Settings& s) {
  if (!s.gameIcon) return {std::nullopt, "default"};
  auto png = data_root() / "app-icon.png";
  struct stat st {};
  if (::stat(png.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {std::nullopt, "default"};
  // The composed icon is rewritten when the disc changes: its size and time say which one it is.
  return {png, fmt::format("{}:{}:{}.{}", png.string(), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

void refresh_app_icon(App& app) {
  auto want = wanted_icon(load_settings_file());
  auto key = lock(app.state->icon_key);
  if (*key == want.key) return;
  *key = want.key;
  std::optional<std::string> png;
  if (want.png) png = want.png->string();
  if (app.set_icon && app.run_main_wait) app.run_main_wait([&app, png] { app.set_icon(png); });
}

void sync_app_icon(App& app) {
  std::thread([app]() mutable { refresh_app_icon(app); }).detach();
}

}  // namespace tol
