// The lenient reading of launcher.json, as an editor reads the file: where the file is
// (through its links), a value that cannot be used costs its key only, and a file that
// holds no record gives the defaults with one refusal for the whole file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_parts.h"
#include "core/text.h"
#include "system/places.h"

namespace tol {

namespace fs = std::filesystem;
using namespace settings_parts;

namespace {

// What stands at a place where a file should be, for the player.
std::string_view what_stands(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something other than a file";
}

Error not_a_file(const fs::path& path, mode_t mode) {
  return Error(ErrorKind::NotAFile,
               fmt::format("{} is {}, not a file: the settings can be neither read nor saved there until it is "
                           "moved away",
                           s(path), what_stands(mode)))
      .with_subject(s(path));
}

// The keys whose value in the file held bytes that are not UTF-8 (each stands as U+FFFD in
// the text read): those values would not be what the player wrote.
bool replaced_bytes(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find("\xEF\xBF\xBD") != std::string::npos;
  if (value.is_array()) return std::ranges::any_of(value, replaced_bytes);
  return false;
}

// Reads an object member by member, or an array value by value: a value of the wrong
// type, or one the checks refuse, costs its key only.
Settings read_leniently(const Json& value, std::vector<SettingRefusal>& refused,
                        const std::optional<std::string>& home) {
  Settings s;
  auto read_one = [&](std::size_t index, std::string_view key, const Json& v) {
    Settings one;
    Result<bool> known = true;
    if (value.is_object()) known = read_member(one, key, v);
    else if (auto r = read_index(one, index, v); !r) known = std::unexpected(std::move(r.error()));
    if (!known) {
      refused.push_back(refusal(std::string(key), ErrorKind::BadSetting, known.error().text(), std::string(key)));
      return;
    }
#define TOL_SETTINGS_TAKE(type, k, def)                                   \
  if (*known && key == #k) {                                              \
    if (auto bad = check_value(#k, one.k, home)) refused.push_back(*bad); \
    else s.k = std::move(one.k);                                          \
  }
    TOL_SETTINGS_FIELDS(TOL_SETTINGS_TAKE)
#undef TOL_SETTINGS_TAKE
  };
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) read_one(0, it.key(), it.value());
  } else {
    for (std::size_t i = 0; i < value.size(); ++i) read_one(i, kKeys[i], value[i]);
  }
  return s;
}

// kMacOnlyKeys at their defaults, on every system but macOS.
void settle_mac_only(Settings& s) {
  if constexpr (sys::kMacOS) return;
  const Settings defaults;
  for (std::string_view key : kMacOnlyKeys) {
#define TOL_SETTINGS_DEFAULT(type, k, def) \
  if (key == #k) s.k = defaults.k;
    TOL_SETTINGS_FIELDS(TOL_SETTINGS_DEFAULT)
#undef TOL_SETTINGS_DEFAULT
  }
}

}  // namespace

namespace settings_parts {

fs::path settings_file() { return data_root() / "launcher.json"; }

Result<fs::path> settings_target() {
  const fs::path path = TRY(link_end(settings_file()));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return file_err(path, errno);
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(path, st.st_mode));
  return path;
}

}  // namespace settings_parts

LoadedSettings read_settings_file() {
  LoadedSettings out;
  auto whole = [&](std::string text) {
    out.refused.push_back(refusal("", ErrorKind::BadSettingsFile, std::move(text)));
    return std::move(out);
  };
  auto target = settings_target();
  if (!target) {
    if (target.error().kind() == ErrorKind::NotAFile)
      out.refused.push_back(refusal("", ErrorKind::NotAFile, target.error().text(), target.error().subject()));
    else
      return whole(target.error().text());
    return out;
  }
  auto bytes = read_limited(*target, kSettingsFileLimit);
  if (!bytes) {
    if (bytes.error().code() == ENOENT) return out;
    return whole(fmt::format("{}: {}", s(*target), bytes.error().text()));
  }
  // A byte that is not UTF-8 costs only the value that holds it (below).
  const bool repaired = !valid_utf8(*bytes);
  auto j = parse_lenient(repaired ? s(*bytes) : *bytes);
  if (!j && j.error().line == 0) return whole(fmt::format("{}: {}", s(*target), j.error().why));
  if (!j) {
    const std::string line = std::to_string(j.error().line), column = std::to_string(j.error().column);
    Error error(ErrorKind::NotJson,
                fmt::format("{} is not valid JSON at line {}, column {}", s(*target), line, column));
    out.refused.push_back({"", std::move(error).with_subjects({s(*target), line, column})});
    return out;
  }
  const Json& value = j->value;
  if (!value.is_object() && !value.is_array())
    return whole(fmt::format("launcher.json: {}", invalid_type(value, "struct Settings")));
  if (value.is_array() && value.size() > kSettingsKeys)
    return whole(fmt::format("launcher.json: {} values, more than the {} settings", value.size(), kSettingsKeys));
  if (value.is_array() && repaired) return whole("launcher.json is not UTF-8 text");
  Json kept = value;
  if (value.is_object()) {
    for (const std::string& key : j->cut)
      if (std::ranges::find(kKeys, key) != std::end(kKeys)) {
        kept.erase(key);
        out.refused.push_back(refusal(key, ErrorKind::BadSetting,
                                      fmt::format("`{}` is nested deeper than {} levels", key, kMaxJsonDepth), key));
      }
    if (repaired)
      for (const char* key : kKeys)
        if (auto it = kept.find(key); it != kept.end() && replaced_bytes(*it)) {
          kept.erase(it);
          out.refused.push_back(
              refusal(key, ErrorKind::BadSetting, fmt::format("`{}` holds bytes that are not UTF-8 text", key), key));
        }
  }
  out.settings = read_leniently(kept, out.refused, home_folder());
  settle_mac_only(out.settings);
  return out;
}

Settings load_settings_file() { return read_settings_file().settings; }

}  // namespace tol
