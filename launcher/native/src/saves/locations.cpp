#include "saves/locations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/threads.h"
#include "core/times.h"
#include "formats/psf.h"
#include "system/file_times.h"
#include "platform/user_dirs.h"
#include "saves/fileops.h"

namespace saves {

namespace {
bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool all_word_chars(std::string_view s) { return std::all_of(s.begin(), s.end(), ascii_word_char); }

}  // namespace

std::string_view side_text(Side side) { return side == Side::Port ? "port" : "rpcs3"; }

std::optional<Side> side_from_text(std::string_view text) {
  if (text == "port") return Side::Port;
  if (text == "rpcs3") return Side::Rpcs3;
  return std::nullopt;
}

void to_json(tol::Json& j, Side side) { j = std::string(side_text(side)); }

tol::Result<fs::path> Locations::savedata(Side side, std::string_view user) const {
  if (side == Side::Port) return port_savedata;
  if (!valid_user(user)) return tol::err("{}: not an RPCS3 user folder", tol::quoted_name(user));
  return rpcs3_savedata(user);
}

fs::path Locations::usrdir(Side side) const {
  return side == Side::Port ? port_usrdir : rpcs3_hdd0 / "game" / std::string(tol::kTitleId) / "USRDIR";
}

fs::path Locations::rpcs3_savedata(std::string_view user) const { return rpcs3_hdd0 / "home" / user / "savedata"; }

bool valid_slot(std::string_view name) {
  return name.size() >= 10 && name.size() <= 64 && name.starts_with(tol::kTitleId) && all_word_chars(name);
}

bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && !id.starts_with('.') && all_word_chars(id);
}

bool safe_component(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

tol::Result<SlotName> SlotName::parse(std::string_view text) {
  if (text != kCheckpoint && !valid_slot(text)) return tol::err("{}: not a Tolvarinde save", tol::quoted_name(text));
  return SlotName(std::string(text));
}

bool valid_user(std::string_view user) { return user.size() == 8 && tol::all_digits(user); }

}  // namespace saves

namespace tol {

namespace {
// RPCS3's dev_hdd0 in the first of its folders that holds one (a stat each, nothing read),
// else where a new RPCS3 would make it.
std::filesystem::path rpcs3_hdd0() {
  const auto folders = platform::rpcs3_folders();
  for (const auto& folder : folders)
    if (is_dir(folder / "dev_hdd0")) return folder / "dev_hdd0";
  return folders.front() / "dev_hdd0";
}
}  // namespace

saves::Locations save_locations(const Settings& settings) {
  namespace fs = std::filesystem;
  fs::path play = play_dir(settings);
  // A folder named in extraEnv; an empty value means unset (not the current folder).
  auto folder = [&](std::string_view key) -> std::optional<fs::path> {
    auto value = extra_var(settings.extraEnv, key);
    if (!value || value->empty()) return std::nullopt;
    return fs::path(*value);
  };
  auto gamedata = folder("PS3_GAMEDATA_ROOT");
  auto hdd0 = folder("PS3_HDD0_ROOT");
  saves::Locations loc;
  loc.port_savedata = gamedata.value_or(play / "gamedata") / "dev_hdd0/home/00000001/savedata";
  loc.port_usrdir = hdd0.value_or(play / "dev_hdd0") / "game" / std::string(kTitleId) / "USRDIR";
  loc.rpcs3_hdd0 = rpcs3_hdd0();
  loc.backups_dir = data_root() / "save-backups";
  return loc;
}

}  // namespace tol
