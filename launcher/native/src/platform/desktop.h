// The desktop's side of the Steam and Play-shortcut modules: where Steam keeps its folder,
// its process name and how it is asked to quit, and how a shortcut starts the launcher.
// macOS: ~/Library/Application Support/Steam, steam_osx, an AppleScript quit, and
// shortcuts that open the launcher's .app by its identifier. Linux: ~/.steam/steam,
// ~/.local/share/Steam and the Flatpak's folders under ~/.var/app/com.valvesoftware.Steam,
// steam, `steam -shutdown`, and shortcuts that run the launcher's program file. No state;
// any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a Play shortcut starts the launcher: by its bundle identifier (the launcher has to
// run from an .app), or by running its program file.
enum class StartBy { BundleId, Program };
#if defined(__APPLE__)
inline constexpr StartBy kStartBy = StartBy::BundleId;
inline constexpr std::string_view kSteamProcess = "steam_osx";
#else
inline constexpr StartBy kStartBy = StartBy::Program;
inline constexpr std::string_view kSteamProcess = "steam";
#endif

// A place a Steam client keeps its folder. `sandboxed`: the client there runs in a sandbox
// that sees neither the launcher nor the player's home (Steam installed as a Flatpak), so
// no entry of its can start the launcher.
struct SteamPlace {
  std::filesystem::path path;
  bool sandboxed = false;
};

// The places of Steam's folder under `home`, in the order they are looked at.
std::vector<SteamPlace> steam_places(const std::filesystem::path& home);

// The program and arguments that ask Steam to quit.
std::vector<std::string> steam_quit_command();

}  // namespace platform
