// The read-only catalogue of the saves: the slots of a side with their titles, sizes,
// icons and content hashes (saves/digest.h), the files of a slot, the RPCS3 users, the
// newest save. Nothing here writes to disk; the saves overview and the home status call it
// without the saves guard. A listing with icons names each slot's picture on the pictures
// shelf (core/pictures.h), whose lock is the only one taken, for a moment. A listing of
// many slots reads them on several threads of its own (tol::parallel_for), joined before
// it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/pictures.h"
#include "saves/locations.h"

namespace tol {
struct Settings;
}

namespace saves {

// The largest slot picture shown; a larger ICON0.PNG gets no address.
inline constexpr std::uint64_t kIconLimit = 2 * 1024 * 1024;

struct Slot {
  std::string name;
  std::string kind;  // "profile" or "checkpoint"
  std::string title;
  std::string subtitle;
  std::string detail;
  std::uint64_t modified = 0;  // Unix seconds, 0 when unknown
  std::uint64_t bytes = 0;
  std::string path;
  std::optional<std::string> icon;  // the picture's address when asked for (core/pictures.h)
  std::string hash;                 // 16 lower-case hexadecimal digits
  bool operator==(const Slot&) const = default;
};
void to_json(tol::Json& j, const Slot& slot);

// The profile slots of a side in name order, then the side's checkpoint when there is
// one. A user that does not resolve, or a folder that cannot be read, gives no profiles.
// With icons and `pictures`, the pictures named stay served while that hold lives.
std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool with_icons,
                             tol::PictureShelf::Hold* pictures = nullptr);
// The names list_slots gives, in its order, without reading the slots.
std::vector<std::string> list_slot_names(const Locations& loc, Side side, std::string_view user);
// One profile slot folder. Never fails: what cannot be read is left empty or zero.
Slot read_slot(const fs::path& folder, bool with_icon);

// Every regular file below the folder (links are passed over) as (relative name, path).
// The relative name joins the components with "/", each converted by tol::s(); entries
// come in the order the folder is read.
std::vector<std::pair<std::string, fs::path>> walk(const fs::path& folder);
// Sorts a walk's list by relative name, byte by byte; equal names (two raw names that
// convert alike) by their raw paths, so the order never depends on the folder.
void sort_walk(std::vector<std::pair<std::string, fs::path>>& files);

// The slots a replace stopped between its two renames set aside: (name, folder) for each
// folder .<name>.previous of a valid slot name with nothing under <name>. Such a slot is
// still listed (from that folder) until the next change on the side puts it back.
std::vector<std::pair<std::string, fs::path>> set_aside_slots(const fs::path& savedata);
// The RPCS3 user folders (8-digit names of any type) in ascending order.
std::vector<std::string> rpcs3_users(const Locations& loc);
// The checkpoint is a regular file, a profile slot a folder (links followed).
bool exists(const Locations& loc, Side side, std::string_view user, std::string_view slot);

// One regular file of a slot: its name below the slot ("/" between components, each
// converted by tol::s()), its path and, when asked for, its size and modification time
// (whole Unix seconds, 0 when unknown or before 1970).
struct SlotFile {
  std::string rel;
  fs::path path;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  bool sized = false;  // the stat succeeded
};
// The regular files below a slot folder (the folder itself may be a link; nothing below it
// is followed), sorted as sort_walk sorts; sized when `stats` is asked for.
std::vector<SlotFile> slot_files(const fs::path& folder, bool stats);

}  // namespace saves

namespace tol {

// The newest port save, for the home status.
struct SaveInfo {
  std::string name;
  std::string title;
  std::string subtitle;
  std::uint64_t modified = 0;
  std::string folder;
  bool operator==(const SaveInfo&) const = default;
};
void to_json(Json& j, const SaveInfo& info);

// The port slot modified last (a later slot in list order wins a tie); nothing when the
// port has no slot.
std::optional<SaveInfo> last_save(const Settings& settings);

}  // namespace tol
