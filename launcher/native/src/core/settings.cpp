#include "core/settings.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/app.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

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

Settings load_settings_file() {
  auto bytes = read_limited(data_root() / "launcher.json", kSettingsFileLimit);
  if (!bytes) return {};
  std::string text = std::move(*bytes);
  if (!valid_utf8(text)) return {};
  auto j = parse_strict(text);
  if (!j) return {};
  auto r = settings_from_json(*j);
  return r ? *r : Settings{};
}

Result<void> write_settings(const Settings& s) {
  fs::path root = data_root();
  TRY(make_dirs(root));
  return replace_file(root / "launcher.json", settings_file_text(s));
}

Result<Settings> typed_paths(Settings s, const std::optional<std::string>& home) {
  for (std::string* path : {&s.portDir, &s.discPath, &s.discImage, &s.playDir, &s.lutPath, &s.ffmpegAvcodec,
                            &s.ffmpegAvutil}) {
    std::string text = trim(*path);
    if (home && (text == "~" || text.starts_with("~/"))) *path = *home + text.substr(1);
    else if (!text.empty() && !text.starts_with('/'))
      return std::unexpected(
          Error(ErrorKind::RelativePath, fmt::format("\"{}\" is not a full path: give the whole path, beginning with / or ~", text))
              .with_subject(text));
  }
  return s;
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
