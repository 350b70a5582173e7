// Texture packs: folders in <data root>/mods whose PNG files, named by a texture's key,
// replace that texture in the game. list_mods answers the packs with their texture count
// and description for the page; the enabled ones reach the game through the `mods`
// setting. Walks folders on the calling thread (a pool's, never the main thread); nothing is
// cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/json.h"

namespace mods {

struct ModPack {
  std::string name;  // the folder's name as found on disk
  std::uint32_t textures = 0;
  std::string description;
};
void to_json(tol::Json& j, const ModPack& v);

// A pack name, already trimmed: not empty, no leading ".", none of "," "/" "\".
bool valid_pack_name(std::string_view trimmed);

// 16 hexadecimal digits, a 17th byte that is not one, at least 20 bytes, ".png" in any case.
bool is_texture_name(std::string_view name);

// Texture files in the folder and up to six folder levels below it (depth 0 for a pack),
// links followed; a folder that several names lead to (a link to "." or a cycle) counts once.
std::uint32_t count_textures(const std::filesystem::path& folder, unsigned depth);

// The first non-empty trimmed line of an info.txt text, at most 200 characters.
std::string description_of(std::string_view info);

// The sort key of a pack: its name with full Unicode lower-casing.
std::string sort_key(std::string_view name);

// The packs of the mods folder (created when missing), sorted by sort_key, stable.
std::vector<ModPack> list();

}  // namespace mods

namespace tol {

struct ModsView {
  std::string dir;
  std::string dump_dir;
  std::vector<mods::ModPack> packs;
};
void to_json(Json& j, const ModsView& v);

ModsView list_mods();

void register_mods_commands(CommandTable& t);

}  // namespace tol
