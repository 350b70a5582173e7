// Where things live on this system: the data root below the home folder and the folders
// around the inherited search path; whether the system is macOS. Constants only; core/paths.h builds on them, so this
// header includes nothing of the launcher's own.
#pragma once

#include <array>
#include <string_view>

namespace tol::sys {

#if defined(__APPLE__)
inline constexpr bool kMacOS = true;
inline constexpr std::string_view kDataRootInHome = "Library/Application Support/tolvarinde-recomp";
// The per-user locks' folder under the home folder, where no runtime folder serves.
inline constexpr std::string_view kLockDirInHome = "Library/Caches/tolvarinde-launcher";
inline constexpr std::array<std::string_view, 3> kToolPathFront = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"};
#else
inline constexpr bool kMacOS = false;
// The XDG data folder's usual place.
inline constexpr std::string_view kDataRootInHome = ".local/share/tolvarinde-recomp";
// The per-user locks' folder under the home folder, where no runtime folder serves: a
// cache folder, never a place a data folder is looked for (the old data place made there
// would read as the player's data).
inline constexpr std::string_view kLockDirInHome = ".cache/tolvarinde-launcher";
inline constexpr std::array<std::string_view, 1> kToolPathFront = {"/usr/local/bin"};
#endif
// The parent of the runtime folders the system keeps for each user id (systemd's
// /run/user/<uid>); none on macOS, where the per-user locks stay under the home folder.
#if defined(__APPLE__)
inline constexpr std::string_view kUserRuntimeBase = "";
#else
inline constexpr std::string_view kUserRuntimeBase = "/run/user";
#endif
inline constexpr std::array<std::string_view, 4> kToolPathBack = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

}  // namespace tol::sys
