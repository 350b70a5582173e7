// The game's environment: the ordered variables every start hands to the game, made from
// the settings, the disc, the play folder and input.toml, then the extraEnv lines; and the
// preview of a start as one shell line. Pure apart from reading the FFmpeg library
// folders, input.toml and the port folder; runs on the caller's thread and takes no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "launch/input_file.h"
#include "platform/system_deps.h"

namespace tol {

struct Settings;
struct Builds;

// (name, value) pairs applied in order: a later pair with the same name wins.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The disc root shown when no disc is found.
inline constexpr std::string_view kDiscPlaceholder = "<your mounted disc>";

// Never fails: a setting that does not pass its test is left out.
EnvList launch_env(const Settings& s, const std::filesystem::path& disc_root, const std::filesystem::path& play,
                   const InputEnv& input);

// How one folder is searched for a library of a base name (platform/system_deps.h).
using LibraryIn = std::optional<std::filesystem::path> (*)(const std::filesystem::path& folder, std::string_view base);

// A library path: the trimmed setting when set (unchecked), else the library `in` finds
// in the first folder that holds one (by default with this system's names: <base>.dylib
// or <base>.*.dylib on macOS, <base>.so or <base>.so.N on Linux).
std::optional<std::filesystem::path> ffmpeg_libs(const std::vector<std::filesystem::path>& folders,
                                                 std::string_view setting, std::string_view base,
                                                 LibraryIn in = platform::library_in);

// The mods setting as pack names: trimmed, hidden, empty and path-like names dropped, each once.
std::vector<std::string> pack_list(const std::vector<std::string>& mods);

// The game command's words, or the text naming the first missing build item.
Result<std::vector<std::string>> launch_argv(const Settings& s, const Builds& builds);

// One shell line for the start these settings would make; fails only without a port folder.
Result<std::string> launch_preview(const Settings& s);

void register_game_env_commands(CommandTable& t);

}  // namespace tol
