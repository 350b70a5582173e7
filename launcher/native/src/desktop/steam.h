// The game in the Steam client's library as a non-Steam game, for every local Steam
// account: each account's config/shortcuts.vdf (binary VDF), its grid pictures, and what
// the entry starts, in the data root's steam folder: the Steam kind of the Play bundle on
// macOS, the Steam script where folders are no bundles (Linux; an entry or bundle an earlier
// version wrote there gives way to it). Serves the commands steam_status,
// steam_add, steam_remove and steam_quit on the blocking pool. The accounts' files are this
// user's whatever the data folder: an add or a remove holds steam.lock in user_lock_dir
// (core/paths.h) from its first read to its last write, so two launchers' changes never
// overwrite each other's. Steam rewrites the file itself when it closes, hence the refusal
// ("steam-running") while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "formats/vdf.h"

namespace tol {
struct SteamArt;
}

namespace steam {

inline constexpr std::string_view kTitle = "Tolvarinde: Kestrune";

struct User {
  std::string id;                  // the folder name under userdata (decimal digits)
  std::filesystem::path config;    // <steam>/userdata/<id>/config
  bool sandboxed = false;          // in a Steam whose entries cannot start the launcher (platform::SteamPlace)
  bool operator==(const User&) const = default;
};

struct Target {
  std::string exe;        // "\"<program path>\""
  std::string start_dir;  // the program's folder quoted the same way, or "\"/\""
  static Target of(const std::filesystem::path& program);
  std::uint32_t appid() const;  // CRC-32 of exe and the title, bit 31 set
};

std::vector<User> users(const std::filesystem::path& steam_folder);
// The accounts of every Steam folder under `home` (platform::steam_places), each folder
// once however many of its places lead to it: the player's game goes to whichever Steam
// they open. In the places' order, each folder's in users' order.
std::vector<User> accounts(const std::filesystem::path& home);
// Under HOME ("." when unset).
std::vector<User> accounts();
// shortcuts.vdf's bytes; empty when missing.
tol::Result<std::string> read(const std::filesystem::path& config);
vdf::List entry(const Target& target, const std::string& icon, std::optional<vdf::List> existing);
bool is_ours(const vdf::Value& value, const Target& target);
// Puts the game's entry in the account's shortcuts.vdf (updating one there), with its
// pictures when given, in one write of the file: the entries of `gives_way` (what an
// earlier version's entry ran) are taken out in the same write, their pictures after it.
// add and remove fail on a file they cannot read or parse with SteamUnreadable, whose
// subjects are the account and the file.
tol::Result<void> add(const User& user, const Target& target, const tol::SteamArt* art,
                      const std::vector<Target>& gives_way = {});
tol::Result<bool> remove(const User& user, const Target& target);
// Stores the file's new bytes: the old file copied first to the backup beside it (a new
// file taking that name, never written through a link there), then the file replaced
// whole, where a link at its name leads.
tol::Result<void> replace(const std::filesystem::path& config, const std::string& bytes);
void renumber(std::vector<vdf::Entry>& entries);
bool user_has(const User& user, const Target& target);
std::array<std::string, 4> art_names(std::uint32_t appid);
bool running();
tol::Result<void> quit();

}  // namespace steam

namespace tol {

// What the entry starts: the Steam Play bundle's program (macOS) or the Steam script, in
// the data root's steam folder.
steam::Target steam_target();

void register_steam_commands(CommandTable& table);

}  // namespace tol
