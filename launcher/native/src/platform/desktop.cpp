#include "platform/desktop.h"

namespace platform {

std::vector<SteamPlace> steam_places(const std::filesystem::path& home) {
#if defined(__APPLE__)
  return {{home / "Library/Application Support/Steam"}};
#else
  // The native client's two (~/.steam/steam is mostly a link to the other), then the
  // Flatpak's: its own home's, and its XDG data folder's.
  const std::filesystem::path flatpak = home / ".var/app/com.valvesoftware.Steam";
  return {{home / ".steam/steam"},
          {home / ".local/share/Steam"},
          {flatpak / ".local/share/Steam", true},
          {flatpak / "data/Steam", true}};
#endif
}

std::vector<std::string> steam_quit_command() {
#if defined(__APPLE__)
  return {"/usr/bin/osascript", "-e", "tell application \"Steam\" to quit"};
#else
  return {"steam", "-shutdown"};
#endif
}

}  // namespace platform
