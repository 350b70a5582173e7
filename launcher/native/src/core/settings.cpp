#include "core/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "core/app.h"
#include "core/commands.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/times.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

const char* const kKeys[] = {
#define TOL_SETTINGS_NAME(type, key, def) #key,
    TOL_SETTINGS_FIELDS(TOL_SETTINGS_NAME)
#undef TOL_SETTINGS_NAME
};
static_assert(sizeof kKeys / sizeof kKeys[0] == kSettingsKeys);

// One value of a key's type, by the strict rules of the settings file.
Result<void> read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}
Result<void> read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}
Result<void> read_value(const Json& v, std::uint32_t& out) {
  out = TRY(decode_json<std::uint32_t>(v));
  return {};
}
Result<void> read_value(const Json& v, float& out) {
  if (!v.is_number()) return err(invalid_type(v, "f32"));
  double d = v.get<double>();
  float f = static_cast<float>(d);
  // A value beyond the float range would become infinity and be stored as null, which
  // would reset every setting on the next read: refuse it here instead.
  if (!std::isfinite(f)) return err("invalid value: floating point `{}`, expected a finite f32", d);
  out = f;
  return {};
}
Result<void> read_value(const Json& v, std::vector<std::string>& out) {
  out = TRY(decode_json<std::vector<std::string>>(v));
  return {};
}

Json to_json(const std::string& v) { return Json(v); }
Json to_json(bool v) { return Json(v); }
Json to_json(std::uint32_t v) { return Json(v); }
Json to_json(float v) { return f32(v); }
Json to_json(const std::vector<std::string>& v) { return Json(v); }

// Reads the member named `key` into the record; false when no key has that name.
Result<bool> read_member(Settings& s, std::string_view key, const Json& v) {
#define TOL_SETTINGS_READ(type, k, def)                                       \
  if (key == #k) {                                                            \
    auto r = read_value(v, s.k);                                              \
    if (!r) return err("{} for key `{}` in struct Settings", r.error(), #k); \
    return true;                                                              \
  }
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_READ)
#undef TOL_SETTINGS_READ
  return false;
}

Result<void> read_index(Settings& s, std::size_t i, const Json& v) {
  std::size_t n = 0;
  Result<void> out;
#define TOL_SETTINGS_INDEX(type, k, def)                                                         \
  if (n++ == i) {                                                                                \
    auto r = read_value(v, s.k);                                                                 \
    if (!r) return err("{} for element {} (`{}`) of struct Settings", r.error(), i, #k);        \
    return {};                                                                                   \
  }
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_INDEX)
#undef TOL_SETTINGS_INDEX
  return out;
}

}  // namespace

Result<Settings> settings_from_json(const Json& value) {
  Settings s;
  if (value.is_object()) {
    // parse_strict already refuses duplicate members in text; an object built in memory
    // cannot hold two, so every member is read once here.
    for (auto it = value.begin(); it != value.end(); ++it) TRY(read_member(s, it.key(), it.value()));
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kSettingsKeys)
      return err("invalid length {}, expected struct Settings with {} elements", value.size(), kSettingsKeys);
    for (std::size_t i = 0; i < value.size(); ++i) TRY(read_index(s, i, value[i]));
    return s;
  }
  return err(invalid_type(value, "struct Settings"));
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
#define TOL_SETTINGS_WRITE(type, k, def) j[#k] = to_json(s.k);
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_WRITE)
#undef TOL_SETTINGS_WRITE
  return j;
}

std::string settings_file_text(const Settings& s) { return dump(settings_to_json(s), 2); }

void to_json(Json& j, const SettingRefusal& r) {
  j = error_json(r.error);
  j["key"] = r.key;
}

namespace {

SettingRefusal refusal(std::string key, ErrorKind kind, std::string text, std::string subject = {}) {
  Error error(kind, std::move(text));
  if (!subject.empty()) error = std::move(error).with_subject(std::move(subject));
  return SettingRefusal{std::move(key), std::move(error)};
}

// The room a key takes in launcher.json: its line, or its lines for a list.
std::size_t written_size(std::string_view key, const Json& value) {
  Json one = Json::object();
  one[std::string(key)] = value;
  return dump(one, 2).size();
}

// A value as it is stored (a path through full_path), else its refusal named by the key.
template <class T>
std::optional<SettingRefusal> check_value(std::string_view key, T& value, const std::optional<std::string>& home) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (is_path_key(key)) {
      auto path = full_path(value, home);
      if (!path) {
        path.error().key = key;
        return std::move(path.error());
      }
      value = std::move(*path);
    }
  }
  if (auto size = written_size(key, to_json(value)); size > kSettingsValueLimit)
    return refusal(std::string(key), ErrorKind::TooLarge,
                   fmt::format("`{}` takes {} bytes, more than the {} one setting may take", key, size,
                               kSettingsValueLimit));
  return std::nullopt;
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

}  // namespace

namespace {

fs::path settings_file() { return data_root() / "launcher.json"; }

Result<void> make_data_root() {
  if (auto made = make_dirs(data_root()); !made) return err_at(s(data_root()), made.error());
  return {};
}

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

// The file launcher.json stands for: itself, or the end of the links it leads through (a
// broken link's target, which a write creates). A folder, pipe or device there fails.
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

// The keys whose value in the file held bytes that are not UTF-8 (each stands as U+FFFD in
// the text read): those values would not be what the player wrote.
bool replaced_bytes(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find("\xEF\xBF\xBD") != std::string::npos;
  if (value.is_array()) return std::ranges::any_of(value, replaced_bytes);
  return false;
}

}  // namespace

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
  return out;
}

Settings load_settings_file() { return read_settings_file().settings; }

namespace {

Result<void> write_settings_to(const fs::path& target, const Settings& settings) {
  std::string text = settings_file_text(settings);
  if (text.size() > kSettingsFileLimit)
    return err("the settings would take {} bytes, more than the {} launcher.json may hold: nothing was saved",
               text.size(), kSettingsFileLimit);
  if (auto written = replace_file(target, text, {.links = Links::Follow}); !written)
    return err_at(s(target), written.error());
  return {};
}

constexpr std::string_view kAsidePrefix = "launcher.json.unreadable-";
// The copies kept aside beside launcher.json: a few, the newest; the oldest go.
constexpr std::size_t kKeptAside = 5;

// The stamp and number of a name keep_aside gives ("{prefix}{YYYYMMDD-HHMMSS}" then "-{n}"
// from 2 on), which order the copies as they were made; nothing for any other name.
std::optional<std::pair<std::string, unsigned long>> aside_order(std::string_view name) {
  if (!name.starts_with(kAsidePrefix)) return std::nullopt;
  name.remove_prefix(kAsidePrefix.size());
  constexpr std::size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  if (name.size() < kStamp || name[8] != '-' || !all_digits(name.substr(0, 8)) || !all_digits(name.substr(9, 6)))
    return std::nullopt;
  const std::string stamp(name.substr(0, kStamp));
  name.remove_prefix(kStamp);
  if (name.empty()) return std::pair{stamp, 1ul};
  if (name.front() != '-' || name.size() < 2 || name.size() > 10 || !all_digits(name.substr(1)) || name[1] == '0')
    return std::nullopt;
  return std::pair{stamp, std::stoul(std::string(name.substr(1)))};
}

// The copies kept aside, oldest first.
std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> kept_aside() {
  std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> out;
  auto entries = list_dir(data_root());
  if (!entries) return out;
  for (const auto& e : *entries)
    if (auto order = aside_order(e.name); order && e.kind == EntryKind::File) out.push_back({*order, e.name});
  std::ranges::sort(out);
  return out;
}

// Keeps the file that could not be read whole under a new name beside launcher.json
// before anything replaces it; the name. launcher.json itself gets a second name (no
// copy, no room taken, and the file never leaves its place); the file a link leads to,
// which may lie on another file system, is copied, and so is one where the system has no
// second names. The name follows every copy kept so far, so the names order the copies.
Result<fs::path> keep_aside(const fs::path& target) {
  const std::string stamp = utc_stamp(now_secs());
  unsigned long n = 1;
  for (const auto& [order, name] : kept_aside())
    if (order.first == stamp) n = std::max(n, order.second + 1);
  const bool own = target == settings_file();
  for (;; ++n) {
    fs::path aside = data_root() / (n == 1 ? fmt::format("{}{}", kAsidePrefix, stamp)
                                           : fmt::format("{}{}-{}", kAsidePrefix, stamp, n));
    if (own && ::link(target.c_str(), aside.c_str()) == 0) return aside;
    if (own && errno == EEXIST) continue;
    if (present(aside)) continue;
    TRY(replace_with_copy(target, aside, {.mode = 0600}));
    return aside;
  }
}

// Past kKeptAside copies the oldest go (the names keep_aside gives, regular files only).
void drop_oldest_aside() {
  auto kept = kept_aside();
  if (kept.size() <= kKeptAside) return;
  for (std::size_t i = 0; i + kKeptAside < kept.size(); ++i)
    (void)::unlink((data_root() / kept[i].second).c_str());
}

// Held while launcher.json is read, merged and written: one change at a time in this
// process, and through an advisory lock on the data root across the launcher's processes
// (the window, the command line). Where the file system has no such locks, the first
// still holds.
class SettingsLock {
 public:
  SettingsLock() : hold_(one_change()) {
    root_ = UniqueFd(::open(data_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_)
      while (::flock(root_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  static std::mutex& one_change() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> hold_;
  UniqueFd root_;  // closing it lets the lock go
};

}  // namespace

Result<void> write_settings(const Settings& s) {
  TRY(make_data_root());
  return write_settings_to(TRY(settings_target()), s);
}

Result<ChangedSettings> change_settings(const Settings& values, const std::optional<std::vector<std::string>>& keys) {
  TRY(make_data_root());
  SettingsLock lock;
  fs::path target = TRY(settings_target());
  LoadedSettings current = read_settings_file();
  std::vector<SettingRefusal> kept;
  std::optional<fs::path> aside;
  if (!current.refused.empty()) {
    auto kept_as = keep_aside(target);
    if (!kept_as)
      return err_at(fmt::format("{} could not be read whole and could not be kept aside, so nothing was saved",
                                s(target)),
                    kept_as.error());
    aside = *kept_as;
    kept.push_back(refusal("", ErrorKind::KeptAside,
                           fmt::format("launcher.json could not be read whole: it is kept as {}", s(*aside)),
                           s(*aside)));
  }
  MergedSettings merged = merge_settings(current.settings, values, keys, home_folder());
  if (auto written = write_settings_to(target, merged.settings); !written) {
    // Nothing was replaced: the file is still in its place, and the name kept aside for it
    // (made by this change, under the lock) goes.
    if (aside) ::unlink(aside->c_str());
    return std::unexpected(std::move(written.error()));
  }
  if (aside) drop_oldest_aside();
  merged.refused.insert(merged.refused.end(), kept.begin(), kept.end());
  return ChangedSettings{std::move(merged.settings), std::move(merged.refused)};
}

Result<Settings> change_settings_strictly(const Settings& values, const std::vector<std::string>& keys) {
  // The values are checked before anything is read or written.
  MergedSettings checked = merge_settings(values, values, keys, home_folder());
  if (!checked.refused.empty())
    return std::unexpected(checked.refused.front().error);
  ChangedSettings changed = TRY(change_settings(values, keys));
  return std::move(changed.settings);
}

bool is_path_key(std::string_view key) {
  static constexpr std::string_view kPaths[] = {"portDir", "discPath",      "discImage",   "playDir",
                                                "lutPath", "ffmpegAvcodec", "ffmpegAvutil"};
  return std::ranges::find(kPaths, key) != std::end(kPaths);
}

std::expected<std::string, SettingRefusal> full_path(std::string_view typed, const std::optional<std::string>& home) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (std::ranges::any_of(typed, control)) {
    std::string shown;
    for (unsigned char c : typed) shown += control(c) ? fmt::format("\\x{:02x}", c) : std::string(1, char(c));
    return std::unexpected(
        refusal("", ErrorKind::ControlCharacter, fmt::format("\"{}\" holds a control character, which no path may hold", shown)));
  }
  std::string text = trim(typed);
  if (home && (text == "~" || text.starts_with("~/"))) return *home + text.substr(1);
  if (!text.empty() && !text.starts_with('/'))
    return std::unexpected(refusal("", ErrorKind::RelativePath,
                                   fmt::format("\"{}\" is not a full path: give the whole path, beginning with / or ~", text),
                                   text));
  return text;
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

MergedSettings merge_settings(const Settings& current, const Settings& page,
                              const std::optional<std::vector<std::string>>& changed,
                              const std::optional<std::string>& home) {
  MergedSettings out{current, {}};
  auto named = [&](std::string_view key) { return !changed || std::ranges::find(*changed, key) != changed->end(); };
#define TOL_SETTINGS_MERGE(type, k, def)                                      \
  if (named(#k)) {                                                            \
    type value = page.k;                                                      \
    if (auto bad = check_value(#k, value, home)) out.refused.push_back(*bad); \
    else out.settings.k = std::move(value);                                   \
  }
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_MERGE)
#undef TOL_SETTINGS_MERGE
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::string_view rest = t;
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = trim(rest.substr(0, eq));
    if (key.empty()) continue;
    bool ok = true;
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
    if (!ok) continue;
    std::string value = trim(rest.substr(eq + 1));
    std::size_t b = 0, e = value.size();
    while (b < e && value[b] == '"') ++b;
    while (e > b && value[e - 1] == '"') --e;
    out.emplace_back(std::move(key), value.substr(b, e - b));
  }
  return out;
}

std::optional<std::string> extra_var(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for (auto& [k, v] : parse_env_lines(text))
    if (k == key) found = v;
  return found;
}

template <>
Result<Settings> decode_json<Settings>(const Json& value) {
  return settings_from_json(value);
}

}  // namespace tol
