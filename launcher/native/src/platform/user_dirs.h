// The user's folders that other programs keep: the desktop and RPCS3's folder.
//
// The desktop folder, where the Play shortcut goes. macOS: ~/Desktop. Linux: the XDG user
// folder, found as `xdg-user-dir DESKTOP` finds it: $XDG_DESKTOP_DIR when set, else the
// XDG_DESKTOP_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by default), where a
// desktop in another language names its folder ("$HOME/Área de trabalho"), else ~/Desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

std::filesystem::path desktop_folder();

// The folders RPCS3 may keep its settings and dev_hdd0 in, in the order they are tried.
// macOS: ~/Library/Application Support/rpcs3. Linux: $XDG_CONFIG_HOME/rpcs3 (~/.config
// when it is unset or not a full path), then the Flatpak's
// ~/.var/app/net.rpcs3.RPCS3/config/rpcs3.
std::vector<std::filesystem::path> rpcs3_folders();

// The desktop folder that the text of a user-dirs.dirs file names: the last
// XDG_DESKTOP_DIR="..." line whose value is "$HOME", "$HOME/..." or "/..." (the forms
// the file holds), with the shell's backslash escapes of a double-quoted value undone.
// Lines in other forms are passed over.
std::optional<std::filesystem::path> desktop_in_user_dirs(std::string_view text, const std::filesystem::path& home);

}  // namespace platform
