// The player's settings: one record of 68 keys, stored whole as launcher.json in the data
// root. Nothing keeps a copy between operations: every reader loads the file afresh
// (load_settings_file never fails: a missing file gives the defaults, a bad value its
// key's default) and every change goes through change_settings, which merges the keys a
// writer changed into the file as it is then, under one lock shared by every process, and
// stores the whole record through a temporary sibling renamed over the file (over its
// target when launcher.json is a link), so a reader sees the earlier file or the new one,
// whole, and no writer undoes another's keys; the file keeps its permission bits. A file
// the launcher could not read whole is kept aside whole (a second name, or a synced copy
// of a linked file) before the first change replaces it, or the change stores nothing.
// The parts: the record's JSON form (settings_format.cpp), one value's rules
// (settings_values.cpp), the lenient reading (settings_read.cpp), the copies kept aside
// (settings_aside.cpp) and the change under the lock (settings_write.cpp).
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

// launcher.json is read only up to this size; a larger file counts as unreadable, and a
// record whose text would be larger is never written.
inline constexpr std::uint64_t kSettingsFileLimit = 4u << 20;
// The most one key may take in launcher.json (its line or lines): 68 keys at most this
// size stay below the file's limit.
inline constexpr std::uint64_t kSettingsValueLimit = 60u << 10;

// One value that could not be used: its key (empty for the whole file) and why, as an
// error whose kind the page words: RelativePath (a path that is not a full one; the
// subject is the path), ControlCharacter (a path holding a control character), TooLarge (a
// value over kSettingsValueLimit), BadSetting (a value in the file its key cannot take;
// the subject is the key), BadSettingsFile (a file that is no record), NotJson (a file
// that is not JSON; the subjects are the real file's path, behind a link the target, and
// the line and column where it stops being JSON), NotAFile (something
// else than a file stands at launcher.json; the subject is its path), KeptAside (the file
// as it was is kept under the subject). The error's text says it in English, naming the
// value. It crosses to the page as every failure does, with the key beside it:
// {"err", "kind", "subject"?, "key"}.
struct SettingRefusal {
  std::string key;
  Error error;
  bool operator==(const SettingRefusal& o) const {
    return key == o.key && error == o.error && error.subject() == o.error.subject();
  }
};
void to_json(Json& j, const SettingRefusal& r);

// A record read from launcher.json, as an editor reads the file: a leading byte-order mark
// is passed over and a key met twice takes its last value. A value the reader cannot use
// costs its key only (the key keeps its default and is named in `refused`): one of the
// wrong type, one holding bytes that are not UTF-8, one nested deeper than kMaxJsonDepth.
// A file that holds no record gives the defaults and one refusal with an empty key. A
// missing file is no refusal.
struct LoadedSettings {
  Settings settings;
  std::vector<SettingRefusal> refused;
};
LoadedSettings read_settings_file();

// The keys whose controls only macOS offers: MetalFX upscaling (upscale) and rebinding
// every Metal state on each draw (bindChangedOnly). Elsewhere read_settings_file reads
// them as their defaults, so a launcher.json carried over from a Mac hands the game
// nothing the player can neither see nor change; a later save stores the defaults.
inline constexpr const char* kMacOnlyKeys[] = {"upscale", "bindChangedOnly"};

// Reads launcher.json from the data root (read_settings_file without its refusals).
Settings load_settings_file();

// The keys that hold a file or folder.
bool is_path_key(std::string_view key);

// What a value a writer gives (not one read from launcher.json) is checked for besides
// its path's form and its room, looking at the disk as it is now: a path the system would
// refuse for its length (PathTooLong), a file where the key names a folder, or where one
// of the path's folders should be (NotAFolder; the play and port folders), a folder where
// it names a file (IsAFolder; the libraries, the colour table); nothing there yet is
// fine. Each with the path as its subject. An extraEnv line that is neither blank, a
// comment nor NAME=value is refused (NotAVariable; the subject is the first such line).
std::optional<SettingRefusal> check_written(std::string_view key, const std::string& value);

// A path as it is stored: trimmed, "~" and "~/..." naming `home`, empty kept. Refused
// (the refusal's key left empty): a path holding a control character (NUL included),
// which the system would cut or misread, and a relative path, which would name a place
// that depends on the launcher's working folder ("\"{path}\" is not a full path: ...").
std::expected<std::string, SettingRefusal> full_path(std::string_view text, const std::optional<std::string>& home);

// The player's home folder ($HOME), when there is one.
std::optional<std::string> home_folder();

// What a save of the page's record stores: `current` (the file as it is now) with the
// page's values of the keys in `changed` (every key when none are named; unknown names
// are ignored), so a change another process made to a key the page did not touch stays.
// Each value taken is checked (paths by full_path, every value against
// kSettingsValueLimit, then by check_written); a refused one keeps its current value and
// is named.
struct MergedSettings {
  Settings settings;
  std::vector<SettingRefusal> refused;
};
MergedSettings merge_settings(const Settings& current, const Settings& page,
                              const std::optional<std::vector<std::string>>& changed,
                              const std::optional<std::string>& home);

// The one way settings change. Under the settings lock (one change at a time, in this
// process and across processes), launcher.json is read as it is now, the values of
// `values` under the keys in `keys` (every key when none are named; unknown names are
// ignored) are merged in by merge_settings, and the record is written. A file that held
// something the reader could not use is first copied aside whole, beside it, as
// launcher.json.unreadable-YYYYMMDD-HHMMSS (UTC; -2, -3... after the copies of the same
// second), and the answer's refusals name the copy (KeptAside); when it cannot be copied
// nothing is written. A few copies are kept, the newest: past them the oldest go. Fails only when nothing was written; `refused` holds the values the merge
// refused, each keeping what the file held.
struct ChangedSettings {
  Settings settings;  // the record as stored
  std::vector<SettingRefusal> refused;
};
Result<ChangedSettings> change_settings(const Settings& values, const std::optional<std::vector<std::string>>& keys);

// change_settings for a writer that is not the page: a value refused (a relative path, a
// value too long) fails the change, with the refusal's text, and nothing is written.
Result<Settings> change_settings_strictly(const Settings& values, const std::vector<std::string>& keys);

// KEY=VALUE lines of the extraEnv setting, in order, duplicates kept.
std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text);

// The last value of `key` in the extraEnv text; an empty value is not the same as none.
std::optional<std::string> extra_var(std::string_view text, std::string_view key);

}  // namespace tol
