// Where things live: the data root and the fixed places in it, the play folder, the
// search path handed to jobs and the game, and the lookup of the game executable. Pure
// computations or probes: they create nothing and cache nothing, so a changed variable
// or setting counts at the next call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tol {

struct Settings;

inline constexpr std::string_view kTitleId = "ZQPL36052";
inline constexpr std::string_view kGameExe = "TolvarindeRecomp";
// The port's game host, which becomes kGameExe in the same process once it has set up.
inline constexpr std::string_view kGameHost = "Tolvarinde";
inline constexpr std::string_view kGenericExe = "VoZizuViradi";
// The game's program names, as the processes of the game run (and crash): the one list
// every look for the game goes by.
inline constexpr std::string_view kGameNames[] = {kGameExe, kGameHost, kGenericExe};

// The user's XDG data folder: $XDG_DATA_HOME when it is set to a full path, else
// ~/.local/share (a relative value is passed over, as the XDG rules say). Empty when
// neither is known (HOME unset or empty): never the current folder.
std::filesystem::path xdg_data_home();

// TOL_LAUNCHER_DATA when it names one, else default_data_root(). Empty when no data
// folder can be found (start-up refuses with no_data_root_message).
std::filesystem::path data_root();
// The data root when TOL_LAUNCHER_DATA names none: tolvarinde-recomp in the XDG data
// folder (xdg_data_home) on Linux, but the old place under HOME
// (~/.local/share/tolvarinde-recomp) while it exists and the XDG place does not, so data
// made before XDG_DATA_HOME named another folder is still found. macOS: under HOME. Empty
// when HOME is unset or empty and XDG_DATA_HOME names no full path.
std::filesystem::path default_data_root();
// A data folder of this player's that is not the one in use: the old place under HOME
// when XDG_DATA_HOME led to another folder and both exist. The two are compared as
// folders (device and inode), so one folder reached by two spellings or through a link is
// never named. None when TOL_LAUNCHER_DATA names the data root.
std::optional<std::filesystem::path> other_data_root();
// Start-up's line naming the folder in use and the other one, with what the other holds.
std::string other_data_root_notice(const std::filesystem::path& in_use, const std::filesystem::path& other);
// Why the launcher does not start when data_root() is empty, in `lang` ("pt-BR", else
// English).
std::string no_data_root_message(std::string_view lang);
// Once at process start: a data root that is relative (TOL_LAUNCHER_DATA, or HOME) becomes
// absolute against the current folder, through TOL_LAUNCHER_DATA, which the children get
// too. Jobs work in folders of their own, where a relative root would name another place.
void make_data_root_absolute();
// Where the locks over what is the user's rather than a data folder's live (loop devices,
// Steam's accounts, the start of the game), the same for every data folder and every
// launcher of this user whatever its environment: found from the user's id, never from a
// variable. The runtime folder the system keeps for this id (/run/user/<uid>) when it is
// a folder of this user that no one else may write, its "tolvarinde-launcher" folder;
// else .cache/tolvarinde-launcher under the home folder the password database names (never
// a place a data folder is looked for). Not made here: core/user_locks.h makes and checks it.
std::filesystem::path user_lock_dir();
// The data folder or the home folder, the first whose path is not UTF-8. Every path the
// page is told starts in one of them and crosses as text, where such a byte would become
// U+FFFD and a path the page hands back would name another file: the launcher does not
// start with one (cli/start.cpp). The play folder is a setting, always text.
std::optional<std::filesystem::path> folder_not_text();
// Why the launcher does not start, in `lang` ("pt-BR", else English).
std::string folder_not_text_message(const std::filesystem::path& folder, std::string_view lang);
std::filesystem::path deps_dir();
std::filesystem::path src_dir();
std::filesystem::path play_dir(const Settings& s);
std::filesystem::path online_dir(const Settings& s);
std::filesystem::path game_data_dir(const std::filesystem::path& folder);
bool first_boot(const std::filesystem::path& folder);

// The PATH for jobs and the game.
std::string tool_path();
// The same computation from its inputs (the folder lists are the platform's).
std::string tool_path_from(const std::optional<std::string>& deps_bin, const std::optional<std::string>& inherited,
                           const std::vector<std::string>& front, const std::vector<std::string>& back);

// The one lookup of a program along a search path (":"-separated): the first entry where
// entry / name is a regular file, links followed; an empty entry tests the name itself,
// in the current folder. A name holding "/" is no lookup: it is returned as it is.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);
// find_on_path along tool_path().
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The game executable of a build folder and whether it has the template's generic name.
std::optional<std::pair<std::filesystem::path, bool>> exe_in(const std::filesystem::path& build);

}  // namespace tol
