// The record's JSON form: each key's value by its type, the strict reading of an object or
// the array form, the compact JSON of get_settings and the exact text of launcher.json.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/settings_parts.h"

namespace tol {

namespace settings_parts {

namespace {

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

}  // namespace

Json value_json(const std::string& v) { return Json(v); }
Json value_json(bool v) { return Json(v); }
Json value_json(std::uint32_t v) { return Json(v); }
Json value_json(float v) { return f32(v); }
Json value_json(const std::vector<std::string>& v) { return Json(v); }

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

}  // namespace settings_parts

Result<Settings> settings_from_json(const Json& value) {
  Settings s;
  if (value.is_object()) {
    // parse_strict already refuses duplicate members in text; an object built in memory
    // cannot hold two, so every member is read once here.
    for (auto it = value.begin(); it != value.end(); ++it)
      TRY(settings_parts::read_member(s, it.key(), it.value()));
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kSettingsKeys)
      return err("invalid length {}, expected struct Settings with {} elements", value.size(), kSettingsKeys);
    for (std::size_t i = 0; i < value.size(); ++i) TRY(settings_parts::read_index(s, i, value[i]));
    return s;
  }
  return err(invalid_type(value, "struct Settings"));
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
#define TOL_SETTINGS_WRITE(type, k, def) j[#k] = settings_parts::value_json(s.k);
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_WRITE)
#undef TOL_SETTINGS_WRITE
  return j;
}

std::string settings_file_text(const Settings& s) { return dump(settings_to_json(s), 2); }

template <>
Result<Settings> decode_json<Settings>(const Json& value) {
  return settings_from_json(value);
}

}  // namespace tol
