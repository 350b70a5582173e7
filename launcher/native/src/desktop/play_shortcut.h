// The Play shortcuts: a small "Play Tolvarinde.app" bundle whose script starts the launcher
// with --play (the Steam kind, in the data root's steam folder, also with --exit-with-game
// and waiting for it), and the reading of --play and --view among the start arguments.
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
// Contents/MacOS/play. Started by the bundle identifier, the script opens the launcher
// through /usr/bin/open; started by its program, it runs `launcher` directly.
std::string play_script(std::string_view launcher_id, Kind kind, const std::string& launcher,
                        platform::StartBy how = platform::kStartBy);

// Writes folder/Play Tolvarinde.app, replacing one of ours of the same kind; the bundle path.
tol::Result<std::filesystem::path> write_kind(const std::filesystem::path& folder, std::string_view launcher_id,
                                              const std::optional<std::filesystem::path>& icns, Kind kind);
// The bundle's Info.plist names the kind's identifier.
bool is_ours(const std::filesystem::path& bundle, std::string_view launcher_id, Kind kind);
// The launcher bundle's icon file: Contents/Resources/icon.icns, else the first *.icns there.
std::optional<std::filesystem::path> bundle_icns(const std::filesystem::path& bundle);

// The Desktop kind where folders are no bundles (Linux): "Play Tolvarinde.desktop", a
// desktop entry that runs `program` with --play, showing `icon` when given.
inline constexpr std::string_view kDesktopEntryName = "Play Tolvarinde.desktop";
std::string desktop_entry(std::string_view launcher_id, const std::string& program,
                          const std::optional<std::filesystem::path>& icon);
// Writes folder/Play Tolvarinde.desktop, replacing one of ours; its path. Without the
// launcher's own program (a run from the build tree) there is nothing to point at.
tol::Result<std::filesystem::path> write_desktop_entry(const std::filesystem::path& folder, std::string_view launcher_id,
                                                       const std::optional<std::filesystem::path>& program,
                                                       const std::optional<std::filesystem::path>& icon);
bool desktop_entry_is_ours(const std::filesystem::path& file, std::string_view launcher_id);

// The folder the desktop shows (platform/user_dirs.h).
std::filesystem::path desktop_dir();

}  // namespace play_shortcut

namespace tol {
void register_play_shortcut_commands(CommandTable& table);
}  // namespace tol
