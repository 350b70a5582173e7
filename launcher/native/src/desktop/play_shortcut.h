// The Play shortcuts: a small "Play Tolvarinde.app" bundle whose script starts the launcher
// with --play (the Steam kind, in the data root's steam folder, also with --exit-with-game
// and waiting for it) on macOS; a desktop entry and a Steam script where folders are no
// bundles (Linux); and the reading of --play and --view among the start arguments.
// Called by the start-up hook, "steam_add"/"steam_remove" and "create_play_shortcut" on
// worker threads; no state, no locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "platform/desktop.h"

namespace play_shortcut {

enum class Kind { Desktop, Steam };

inline constexpr std::string_view kBundleName = "Play Tolvarinde.app";

// An argument after the program path equals "--play".
bool requested(const std::vector<std::string>& args);

// The value after "--view", or after "--view="; the first such argument decides.
std::optional<std::string> start_view(const std::vector<std::string>& args);

// & < > as XML entities; quotes unchanged.
std::string xml_escape(std::string_view text);

// The bundle's own identifier: the launcher's with ".play" or ".steam".
std::string bundle_id(std::string_view launcher_id, Kind kind);
// Contents/Info.plist of a bundle.
std::string info_plist(std::string_view launcher_id, Kind kind, bool with_icon);
// Contents/MacOS/play: opens the launcher's .app by its identifier through /usr/bin/open
// (the Steam kind waits for it to quit).
std::string play_script(std::string_view launcher_id, Kind kind);

// Writes folder/Play Tolvarinde.app, replacing one of ours of the same kind; the bundle path.
tol::Result<std::filesystem::path> write_kind(const std::filesystem::path& folder, std::string_view launcher_id,
                                              const std::optional<std::filesystem::path>& icns, Kind kind);
// The bundle's Info.plist names the kind's identifier.
bool is_ours(const std::filesystem::path& bundle, std::string_view launcher_id, Kind kind);
// The launcher bundle's icon file: Contents/Resources/icon.icns, else the first *.icns there.
std::optional<std::filesystem::path> bundle_icns(const std::filesystem::path& bundle);

// The Desktop kind where folders are no bundles (Linux): "Play Tolvarinde.desktop", a
// desktop entry that runs `program` with --play, showing `icon` when given. A program path
// holding '%' is started through /bin/sh, so GLib's desktops load the entry too.
inline constexpr std::string_view kDesktopEntryName = "Play Tolvarinde.desktop";
std::string desktop_entry(std::string_view launcher_id, const std::string& program,
                          const std::optional<std::filesystem::path>& icon);
// Writes folder/Play Tolvarinde.desktop, replacing one of ours; its path. Without the
// launcher's own program (a run from the build tree) there is nothing to point at.
tol::Result<std::filesystem::path> write_desktop_entry(const std::filesystem::path& folder, std::string_view launcher_id,
                                                       const std::optional<std::filesystem::path>& program,
                                                       const std::optional<std::filesystem::path>& icon);
bool desktop_entry_is_ours(const std::filesystem::path& file, std::string_view launcher_id);

// The Steam kind where folders are no bundles (Linux): "play-tolvarinde.sh" in the data
// root's steam folder, a script that Steam runs as the game: it runs `program` with --play
// --exit-with-game (the launcher starts the game and closes when it ends) in its own
// process, so Steam sees the game running as long as the launcher is. It names the kind's
// identifier in a comment, by which it is known again. Only the program path is in it,
// single-quoted; nothing the player typed.
inline constexpr std::string_view kSteamScriptName = "play-tolvarinde.sh";
std::string steam_script(std::string_view launcher_id, const std::string& program);
// Writes folder/play-tolvarinde.sh (mode 0755), replacing one of ours; its path. Without
// the launcher's own program (a run from the build tree) there is nothing to point at.
tol::Result<std::filesystem::path> write_steam_script(const std::filesystem::path& folder, std::string_view launcher_id,
                                                      const std::optional<std::filesystem::path>& program);
bool steam_script_is_ours(const std::filesystem::path& file, std::string_view launcher_id);

// The folder the desktop shows (platform/user_dirs.h).
std::filesystem::path desktop_dir();

// The installed folder's largest icon (256, 128, then 32 pixels), which a Play shortcut
// shows until the disc's art makes one; nothing without the folder or its icons.
std::optional<std::filesystem::path> folder_icon(const std::optional<std::filesystem::path>& folder);

}  // namespace play_shortcut

namespace tol {
void register_play_shortcut_commands(CommandTable& table);
}  // namespace tol
