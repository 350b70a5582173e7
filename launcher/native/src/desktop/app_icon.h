// The launcher's Dock (here: window) icon follows the disc's icon when the gameIcon
// setting asks for it. sync_app_icon starts one thread that loads the settings, works out
// which icon is wanted and applies it on the main thread only when its key changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tol {
struct App;
struct Settings;

// Starts the refresh and returns at once.
void sync_app_icon(App& app);

// The icon the settings call for (none: the default icon) and its key.
struct WantedIcon {
  std::optional<std::filesystem::path> png;
  std::string key;
};
WantedIcon wanted_icon(const Settings& s);

// The refresh itself, on the calling thread (what the thread of sync_app_icon runs).
void refresh_app_icon(App& app);
}  // namespace tol
