// Where the saves live and what they are called: the four save folders made from the
// settings, the two sides (the port and RPCS3) with their savedata and USRDIR folders, and
// the naming rules of slots, users and backups. Nothing here touches the disk (but mtime),
// takes a lock or keeps state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/text.h"
#include "core/times.h"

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
  fs::path rpcs3_hdd0;     // RPCS3's dev_hdd0 (platform::rpcs3_folders: the first that holds one)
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

// Modification time in whole Unix seconds, links followed; 0 when unknown or before 1970.
inline std::uint64_t mtime(const fs::path& path) { return tol::mtime(path); }
// "{path}: {system error}", the file error of every save operation.
inline std::string io(const fs::path& path, int errnum) { return tol::file_error(path, errnum); }
// Unix seconds as the UTC stamp YYYYMMDD-HHMMSS (backup, report and aside folder names).
inline std::string stamp(std::uint64_t secs) { return tol::utc_stamp(secs); }

}  // namespace saves

namespace tol {

// The four save folders from the settings (playDir and extraEnv's PS3_GAMEDATA_ROOT and
// PS3_HDD0_ROOT, where an empty value means unset) and RPCS3's folders; nothing is created
// or read, RPCS3's folders are only looked at (a stat each). log_paths shows the first.
saves::Locations save_locations(const Settings& settings);

}  // namespace tol
