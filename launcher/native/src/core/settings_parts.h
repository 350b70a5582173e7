// What the settings' own files share, and nothing else includes: the key table and the
// reading of one member (settings_format.cpp), a value's checks and the refusals that name
// a key (settings_values.cpp), launcher.json's place (settings_read.cpp) and the copies
// kept aside (settings_aside.cpp). The public side is core/settings.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/expected.h"
#include "core/json.h"
#include "core/settings.h"

namespace tol::settings_parts {

// The keys, in declaration order: the index of a value in the array form.
inline constexpr const char* kKeys[] = {
#define TOL_SETTINGS_NAME(type, key, def) #key,
    TOL_SETTINGS_FIELDS(TOL_SETTINGS_NAME)
#undef TOL_SETTINGS_NAME
};
static_assert(sizeof kKeys / sizeof kKeys[0] == kSettingsKeys);

// Reads the member named `key` into the record by the strict rules; false when no key has
// that name.
Result<bool> read_member(Settings& s, std::string_view key, const Json& v);
// Reads the value at `i` of the array form into its key by the strict rules.
Result<void> read_index(Settings& s, std::size_t i, const Json& v);

// One value as launcher.json holds it (floats in their shortest form).
Json value_json(const std::string& v);
Json value_json(bool v);
Json value_json(std::uint32_t v);
Json value_json(float v);
Json value_json(const std::vector<std::string>& v);

SettingRefusal refusal(std::string key, ErrorKind kind, std::string text, std::string subject = {});

// The room a key takes in launcher.json: its line, or its lines for a list.
std::size_t written_size(std::string_view key, const Json& value);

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
  if (auto size = written_size(key, value_json(value)); size > kSettingsValueLimit)
    return refusal(std::string(key), ErrorKind::TooLarge,
                   fmt::format("`{}` takes {} bytes, more than the {} one setting may take", key, size,
                               kSettingsValueLimit));
  return std::nullopt;
}

// check_written for a value of any type (only a text is looked at).
template <class T>
std::optional<SettingRefusal> check_written_value(std::string_view key, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return check_written(key, value);
  return std::nullopt;
}

// launcher.json in the data root.
std::filesystem::path settings_file();

// The file launcher.json stands for: itself, or the end of the links it leads through (a
// broken link's target, which a write creates). A folder, pipe or device there fails.
Result<std::filesystem::path> settings_target();

// Keeps the file that could not be read whole (`target`, launcher.json or where its link
// leads) under a new name beside launcher.json before anything replaces it; the name.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& target);

// Past the few copies kept aside the oldest go.
void drop_oldest_aside();

}  // namespace tol::settings_parts
