// The launcher's release state (update::check_app, for check_updates): the running
// version, the newest release read from the release manifest (update::fetch_manifest, the
// one reading of it, which the updater service shares), whether
// it is newer, its notes and page, why this copy cannot replace itself (update::blocker),
// a version installed and waiting for a restart, and the version the launcher was updated
// from (the marker app-updated.json). Also the version reading and comparison shared
// with the updater service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "update/http.h"

namespace tol::update {

struct AppUpdate {
  std::string current;
  bool checked = false;
  std::optional<std::string> latest;
  bool newer = false;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  bool disabled = false;
  std::optional<std::string> error;
  // What kind of failure `error` is, for the page to word, by its wire name: Unreachable
  // (no answer from the server: name, connection, secure channel, time), ServerAnswer (an
  // answer that is not a manifest) or NoRelease (none published yet); null without an error.
  std::optional<ErrorKind> errorKind;
  std::optional<std::string> installBlocker;
  std::optional<std::string> installedPending;
  std::optional<std::string> updatedFrom;
  bool operator==(const AppUpdate&) const = default;
};
void to_json(Json& j, const AppUpdate& a);

// (major, minor, patch) of a version text: white space trimmed, leading lower-case "v"s
// removed, cut at the first "-" or "+", one to three dot-separated runs of ASCII digits
// that fit 32 bits (missing ones are 0).
struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
std::optional<Version> parse_version(std::string_view text);

// Whether `latest` is newer than `current`: the numbers decide; with equal numbers only a
// pre-release `current` (a "-" before any "+") is older than a final `latest`. False when
// either does not read.
bool is_newer(std::string_view latest, std::string_view current);

// A manifest version as the launcher reports it: trimmed, leading "v"s removed.
std::string release_version(std::string_view text);

// TOL_NO_UPDATE_CHECK set to anything but "" and "0".
bool checks_disabled(const char* value);
bool checks_disabled();

// The marker app-updated.json in the data root, written compact after each install.
struct Updated {
  std::string from;
  std::string to;
  std::uint64_t at = 0;
};
std::filesystem::path marker_path();
// Nothing unless the file holds an object with all three keys of the right types.
std::optional<Updated> read_marker(const std::filesystem::path& path);
Result<void> write_marker(const std::filesystem::path& path, const Updated& marker);
// The marker's `from` while the running version is the one it installed and the game
// was built (built_at not 0) before it.
std::optional<std::string> updated_from(const std::optional<Updated>& marker, std::string_view current,
                                        std::uint64_t built_at);

// Why the running copy cannot replace itself: "dev" (no installed form), "translocated",
// "dmg" (it lies in a volumes folder whose parent cannot be written), "readonly" (elsewhere,
// the installed folder or the folder holding it cannot be written); each write is tried
// with the probe file .tolvarinde-write-test-<pid>, created exclusively and never through
// a link, removed again. Nothing when it can.
std::optional<std::string> blocker();
// The refusal's kind for a blocker's word (BlockedDev, ...); BlockedPlatform for a word
// it does not know.
ErrorKind blocked_kind(std::string_view word);
std::optional<std::string> blocker_at(const std::optional<std::filesystem::path>& bundle,
                                      const std::vector<std::filesystem::path>& volumes, long pid);

// The usable download of the manifest for this system: an "https://" address and a
// signature that is not blank.
struct PlatformEntry {
  std::string url;
  std::string signature;
};
std::optional<PlatformEntry> platform_entry(const Json& manifest, std::string_view platform);

// The largest manifest read.
inline constexpr std::uint64_t kMaxManifest = 1 << 20;

// A manifest accepted: a JSON body whose `version` is a text that, trimmed and stripped
// of leading "v"s (`version`), passes parse_version.
struct Manifest {
  Json json;
  std::string version;
};

// Reads the endpoints in order (asking for JSON) until one gives an accepted manifest; a
// 404 passes on to the next. Otherwise fails with the last endpoint's failure: the
// request's own error text when no HTTP answer came (Unreachable), "GitHub answered HTTP
// {}" for a status other than 200 and 404, "unexpected answer from GitHub" for a body that
// is no accepted manifest (both ServerAnswer); with no failure at all (every endpoint
// answered 404), "no release with an update manifest (latest.json) yet" (NoRelease).
Result<Manifest> fetch_manifest(const std::vector<std::string>& endpoints, const http::Options& options);

// Where releases are announced: the manifest endpoints in order and the releases page.
// Tests hand their own, with the certificate authority of a private server; the launcher
// uses the fixed ones and the system's trust store.
struct ReleaseHost {
  std::vector<std::string> endpoints;
  std::string releases_page;
  std::optional<std::string> ca_file;
};
ReleaseHost release_host();

// The release state; reads the manifest only when `online` and checks are not turned
// off. Never fails: problems travel in `error`. Holds installed_update's lock while it
// looks at the blocker and the environment.
AppUpdate check_app(const App& app, bool online, std::uint64_t built_at);
// The same with the release host and the blocker (update::blocker) given.
AppUpdate check_app_at(const App& app, bool online, std::uint64_t built_at, const ReleaseHost& host,
                       const std::function<std::optional<std::string>()>& blocker = update::blocker);

}  // namespace tol::update
