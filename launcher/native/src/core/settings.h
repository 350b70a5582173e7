// The player's settings: one record of 68 keys, stored whole as launcher.json in the data
// root. Nothing keeps a copy between operations: every reader loads the file afresh
// (load_settings_file never fails: a missing or bad file gives the defaults) and every
// writer stores the whole record through a temporary sibling renamed over the file, so a
// reader in any thread or process sees the earlier file or the new one, whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace tol {


// X(type, key, default), in declaration order: the order of launcher.json, of the page's
// copy and of the array form.
#define TOL_SETTINGS_FIELDS(X)                         \
  X(std::string, uiLang, "pt-BR")                      \
  X(std::string, portDir, "")                          \
  X(std::string, discPath, "")                         \
  X(std::string, discImage, "")                        \
  X(bool, autoMount, true)                             \
  X(std::string, playDir, "")                          \
  X(std::string, campaign, "auto")                     \
  X(std::string, gameLang, "")                         \
  X(std::string, windowSize, "")                       \
  X(std::string, windowMode, "windowed")               \
  X(std::string, display, "")                          \
  X(bool, vsync, true)                                 \
  X(std::string, upscale, "")                          \
  X(std::string, resScale, "")                         \
  X(bool, gameIcon, false)                             \
  X(std::string, aa, "")                               \
  X(float, sharpen, 0.0f)                              \
  X(std::uint32_t, aniso, 0)                           \
  X(bool, gammaOverride, false)                        \
  X(float, gamma, 1.0f)                                \
  X(float, vibrance, 0.0f)                             \
  X(float, contrast, 1.0f)                             \
  X(float, vignette, 0.0f)                             \
  X(float, grain, 0.0f)                                \
  X(std::string, lutPath, "")                          \
  X(float, lutStrength, 1.0f)                          \
  X(std::vector<std::string>, mods, {})                \
  X(bool, modsDump, false)                             \
  X(std::string, inputMode, "both")                    \
  X(bool, mouse, true)                                 \
  X(float, mouseSens, 1.0f)                            \
  X(bool, mouseInvertY, false)                         \
  X(bool, mouseInvertX, false)                         \
  X(std::uint32_t, mouseDeadzone, 30)                  \
  X(bool, mouseCapture, true)                          \
  X(bool, mouseDirect, false)                          \
  X(bool, rumble, true)                                \
  X(std::uint32_t, rumbleStrength, 100)                \
  X(bool, adaptiveTriggers, true)                      \
  X(std::string, padLight, "")                         \
  X(bool, padLightHit, true)                           \
  X(std::uint32_t, gyro, 0)                            \
  X(bool, gyroAlways, false)                           \
  X(std::uint32_t, audioVolume, 100)                   \
  X(bool, audioMute, false)                            \
  X(std::string, audioDevice, "")                      \
  X(bool, unlockFps, false)                            \
  X(bool, menu60fps, false)                            \
  X(std::string, fov, "")                              \
  X(std::string, onlineId, "")                         \
  X(bool, voiceChat, false)                            \
  X(bool, showFps, true)                               \
  X(bool, vertexCache, true)                           \
  X(bool, vertexCacheSplit, true)                      \
  X(bool, bindChangedOnly, true)                       \
  X(bool, shaderCache, true)                           \
  X(bool, shaderAsync, false)                          \
  X(std::uint32_t, frameClockUs, 1000)                 \
  X(bool, keepAwake, true)                             \
  X(bool, video, true)                                 \
  X(std::string, ffmpegAvcodec, "")                    \
  X(std::string, ffmpegAvutil, "")                     \
  X(bool, quietLog, true)                              \
  X(std::string, extraEnv, "")                         \
  X(std::vector<std::string>, rebuildSteps, {})        \
  X(std::uint32_t, jobs, 0)                            \
  X(std::uint32_t, saveBackupsKeep, 10)                \
  X(bool, autoUpdateCheck, true)

struct Settings {
#define TOL_SETTINGS_DECLARE(type, key, def) type key = def;
  TOL_SETTINGS_FIELDS(TOL_SETTINGS_DECLARE)
#undef TOL_SETTINGS_DECLARE
  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsKeys = 68;

// Reads a record from a JSON object or the array form by the strict rules: known keys by
// their type, unknown members skipped, a duplicate key, a wrong type, a non-finite float
// or an array of more than 68 values fails the whole record. The error text is the JSON
// reader's description, naming "struct Settings".
Result<Settings> settings_from_json(const Json& value);

// The compact JSON object of get_settings (floats in their shortest form).
Json settings_to_json(const Settings& s);

// The exact text of launcher.json: pretty, two-space indent, no line break at the end.
std::string settings_file_text(const Settings& s);

template <class T> Result<T> decode_json(const Json& value);
template <> Result<Settings> decode_json<Settings>(const Json& value);

// launcher.json is read only up to this size; a larger file counts as unreadable.
inline constexpr std::uint64_t kSettingsFileLimit = 4u << 20;

// Reads launcher.json from the data root; the defaults on any failure, silently.
Settings load_settings_file();

// Stores the whole record; the system's error text alone on failure. Each write has a
// temporary name of its own, so two writers never tear each other's file.
Result<void> write_settings(const Settings& s);

// The paths a player types in the page (folders and files), as they are stored: "~" and
// "~/..." name `home`; a relative path, which would name a place that depends on the
// launcher's working folder, is refused with "\"{path}\" is not a full path: ...".
Result<Settings> typed_paths(Settings s, const std::optional<std::string>& home);

// KEY=VALUE lines of the extraEnv setting, in order, duplicates kept.
std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text);

// The last value of `key` in the extraEnv text; an empty value is not the same as none.
std::optional<std::string> extra_var(std::string_view text, std::string_view key);

}  // namespace tol
