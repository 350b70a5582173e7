// Where the saves live and what is in them: the four save folders made from the settings,
// the two sides (the port and RPCS3) with their savedata and USRDIR folders, the naming
// rules, and the read-only catalogue of slots with their titles, sizes, icons and content
// hashes. Nothing here writes to disk, takes a lock or keeps state between calls; the
// saves overview and the home status call it without the saves guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/text.h"

namespace tol {
struct Settings;
}

namespace saves {

namespace fs = std::filesystem;

enum class Side { Port, Rpcs3 };

// "port" or "rpcs3".
std::string_view side_text(Side side);
std::optional<Side> side_from_text(std::string_view text);
void to_json(tol::Json& j, Side side);

inline constexpr std::string_view kCheckpoint = "quick.sav";

struct Locations {
  fs::path port_savedata;  // <gamedata>/dev_hdd0/home/00000001/savedata
  fs::path port_usrdir;    // <hdd0>/game/ZQPL36052/USRDIR
  fs::path rpcs3_hdd0;     // RPCS3's dev_hdd0 below the home folder
  fs::path backups_dir;    // <data root>/save-backups

  // The side's savedata folder; for RPCS3 the user must be 8 ASCII digits, else
  // "{user quoted}: not an RPCS3 user folder". The port ignores the user.
  tol::Result<fs::path> savedata(Side side, std::string_view user) const;
  fs::path usrdir(Side side) const;
  fs::path rpcs3_savedata(std::string_view user) const;  // the user unchecked
};

// A profile slot name: 10 to 64 bytes, "ZQPL36052" first, only ASCII letters, digits,
// "-" and "_".
bool valid_slot(std::string_view name);
// The name of a slot as every command that names one takes it: the checkpoint's
// "quick.sav" or a profile slot name (valid_slot), never anything that could lead out of a
// side's savedata folder. Made only by parse, so a function given one needs no check.
class SlotName {
 public:
  // Fails with "{text quoted}: not a Tolvarinde save".
  static tol::Result<SlotName> parse(std::string_view text);
  const std::string& str() const { return name_; }
  bool checkpoint() const { return name_ == kCheckpoint; }
  bool operator==(const SlotName&) const = default;

 private:
  explicit SlotName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// A backup id: 1 to 128 bytes of ASCII letters, digits, "-" and "_", no leading ".".
bool valid_id(std::string_view id);
// A file name read from save metadata: 1 to 255 bytes, not "." or "..", without "/",
// "\", ":" or NUL.
bool safe_component(std::string_view name);
// An RPCS3 user folder name: exactly 8 ASCII digits.
bool valid_user(std::string_view user);

struct Slot {
  std::string name;
  std::string kind;  // "profile" or "checkpoint"
  std::string title;
  std::string subtitle;
  std::string detail;
  std::uint64_t modified = 0;  // Unix seconds, 0 when unknown
  std::uint64_t bytes = 0;
  std::string path;
  std::optional<std::string> icon;  // data:image/png;base64,... when asked for
  std::string hash;                 // 16 lower-case hexadecimal digits
  bool operator==(const Slot&) const = default;
};
void to_json(tol::Json& j, const Slot& slot);

// The profile slots of a side in name order, then the side's checkpoint when there is
// one. A user that does not resolve, or a folder that cannot be read, gives no profiles.
std::vector<Slot> list_slots(const Locations& loc, Side side, std::string_view user, bool with_icons);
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

// A fold of the FNV-1a hashes of the slot's files and names, leaving out the top-level
// PARAM.SFO and PARAM.PFD and every top-level name beginning with ".", so that a slot and
// its converted copy on the other side hash the same.
std::uint64_t slot_hash(const fs::path& folder);
// The digest of the named slots of a side, in the order given (16 hexadecimal digits).
std::string side_digest(const Locations& loc, Side side, std::string_view user, const std::vector<std::string>& names);
// The slots a replace stopped between its two renames set aside: (name, folder) for each
// folder .<name>.previous of a valid slot name with nothing under <name>. Such a slot is
// still listed (from that folder) until the next change on the side puts it back.
std::vector<std::pair<std::string, fs::path>> set_aside_slots(const fs::path& savedata);
// The RPCS3 user folders (8-digit names of any type) in ascending order.
std::vector<std::string> rpcs3_users(const Locations& loc);
// The checkpoint is a regular file, a profile slot a folder (links followed).
bool exists(const Locations& loc, Side side, std::string_view user, std::string_view slot);

// 64-bit FNV-1a, continuing from `h`.
inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = kFnvBasis);
// The FNV-1a hash of a file's contents; nothing when it cannot be read. Remembered for the
// process while the file keeps its identity, size and times (and was settled at `now`,
// core/fileio.h), so an unchanged save is not read again before every launch.
std::optional<std::uint64_t> fnv1a_file(const fs::path& path,
                                        tol::FileStamp::Time now = std::chrono::system_clock::now());
// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t value);

// Modification time in whole Unix seconds, links followed; 0 when unknown or before 1970.
inline std::uint64_t mtime(const fs::path& path) { return tol::mtime(path); }
// "{path}: {system error}", the file error of every save operation.
inline std::string io(const fs::path& path, int errnum) { return tol::file_error(path, errnum); }
// Unix seconds as the UTC stamp YYYYMMDD-HHMMSS (backup, report and aside folder names).
inline std::string stamp(std::uint64_t secs) { return tol::utc_stamp(secs); }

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

// The four save folders from the settings (playDir and extraEnv's PS3_GAMEDATA_ROOT and
// PS3_HDD0_ROOT, where an empty value means unset); paths only, nothing is created or
// checked. log_paths shows the first.
saves::Locations save_locations(const Settings& settings);

// The port slot modified last (a later slot in list order wins a tie); nothing when the
// port has no slot.
std::optional<SaveInfo> last_save(const Settings& settings);

}  // namespace tol
