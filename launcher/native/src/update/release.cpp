/*
 * Builds the launcher's release state. It reads the update marker, the install blocker and the
 * pending install, then, when online and checks are on, fetches the manifest and derives the
 * latest version, its notes, its page and whether it is newer. Version texts go through
 * parse_version and is_newer, which the updater service shares. The blocker probes the bundle's
 * location on disk with short-lived files, and fetch_manifest walks the endpoints while keeping
 * the most recent failure. check_app_at reads the shared installed_update under its lock, and only
 * the manifest fetch can fail; that failure is folded into the returned record.
 */
#include "update/release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/app_config.h"
#include "core/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/state.h"
#include "core/text.h"
#include "desktop/app_icon.h"
#include "platform/bundle.h"
#include "platform/volumes.h"

namespace fs = std::filesystem;

namespace tol::update {

namespace {

// Notes longer than 4000 characters are cut to that many.
constexpr std::size_t kNotesChars = 4000;
// The page's check waits at most this long for one manifest; the install's own read of
// it has the install's limit.
constexpr std::chrono::seconds kCheckLimit{10};
// Removes every leading "v", so "vv1.2" gives "1.2".
std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// A version text with a "-" before any "+".
bool pre_release(std::string_view text) { return text.substr(0, text.find('+')).find('-') != std::string_view::npos; }

std::optional<std::uint32_t> number(std::string_view part) { return decimal<std::uint32_t>(part); }

// Nothing for a non-object, a missing key or a value that is not a string; no conversion is tried.
std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A member that trims to nothing counts as absent; otherwise the trimmed text is returned.
std::optional<std::string> non_blank(const Json& obj, std::string_view key) {
  auto text = text_member(obj, key);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The first `n` characters of a text.
std::string first_chars(const std::string& text, std::size_t n) {
  // pos advances by whole characters, so the cut never splits one, and a text shorter than n comes
  // back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_char(text, pos);
  return text.substr(0, pos);
}

// The manifest's version when the body is one the launcher accepts.
std::optional<std::string> accepted(const Json& manifest) {
  // release_version normalises the text before parsing, so "v1.2" is accepted and reported as
  // "1.2".
  auto version = text_member(manifest, "version");
  if (!version) return std::nullopt;
  std::string v = release_version(*version);
  if (!parse_version(v)) return std::nullopt;
  return v;
}

}  // namespace

// Each absent optional becomes JSON null, and errorKind is written by its wire name.
void to_json(Json& j, const AppUpdate& a) {
  j = Json{{"current", a.current},
           {"checked", a.checked},
           {"latest", or_null(a.latest)},
           {"newer", a.newer},
           {"url", or_null(a.url)},
           {"notes", or_null(a.notes)},
           {"pubDate", or_null(a.pubDate)},
           {"disabled", a.disabled},
           {"error", or_null(a.error)},
           {"errorKind", a.errorKind ? Json(kind_name(*a.errorKind)) : Json(nullptr)},
           {"installBlocker", or_null(a.installBlocker)},
           {"installedPending", or_null(a.installedPending)},
           {"updatedFrom", or_null(a.updatedFrom)}};
}

std::optional<Version> parse_version(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view core = strip_v(trimmed);
  // Both suffixes go: "v1.2-rc1+b5" leaves "1.2", which reads as (1, 2, 0).
  core = core.substr(0, core.find_first_of("-+"));
  if (core.empty()) return std::nullopt;
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  for (;;) {
    auto dot = core.find('.');
    if (count == 3) return std::nullopt;
    auto n = number(core.substr(0, dot));
    // Any run that decimal does not accept fails the whole version.
    if (!n) return std::nullopt;
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool is_newer(std::string_view latest, std::string_view current) {
  auto l = parse_version(latest), c = parse_version(current);
  if (!l || !c) return false;
  // When the numbers differ they decide alone, so "1.3.0-rc1" is newer than "1.2.9".
  if (*l != *c) return *l > *c;
  // "1.2.3" is newer than "1.2.3-rc1", but "1.2.3-rc2" is not newer than "1.2.3-rc1", and no
  // version is newer than itself.
  return pre_release(current) && !pre_release(latest);
}

std::string release_version(std::string_view text) { return std::string(strip_v(trim(text))); }

// Null, "" and "0" leave checks on; "1", "no" or any other text turns them off.
bool checks_disabled(const char* value) { return value && *value && std::string_view(value) != "0"; }
bool checks_disabled() { return checks_disabled(std::getenv("TOL_NO_UPDATE_CHECK")); }

fs::path marker_path() { return data_root() / "app-updated.json"; }

std::optional<Updated> read_marker(const fs::path& path) {
  // read_bytes gets a 64 KiB limit; any failure to read, parse or type-check the file gives no
  // marker.
  auto bytes = read_bytes(path, 64 * 1024);
  if (!bytes) return std::nullopt;
  auto json = parse_strict(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto from = json->find("from"), to = json->find("to"), at = json->find("at");
  if (from == json->end() || to == json->end() || at == json->end() || !from->is_string() || !to->is_string() ||
      !at->is_number_unsigned())
    return std::nullopt;
  return Updated{from->get<std::string>(), to->get<std::string>(), at->get<std::uint64_t>()};
}

Result<void> write_marker(const fs::path& path, const Updated& m) {
  return replace_file(path, dump(Json{{"from", m.from}, {"to", m.to}, {"at", m.at}}));
}

std::optional<std::string> updated_from(const std::optional<Updated>& marker, std::string_view current,
                                        std::uint64_t built_at) {
  // A marker from 1.0.0 to v1.1.0 at 200, with 1.1.0 running and built_at 100, gives "1.0.0". A
  // built_at of 200 or later, a built_at of 0, or any other running version gives nothing.
  if (!marker || strip_v(marker->to) != strip_v(current) || built_at == 0 || marker->at <= built_at)
    return std::nullopt;
  return marker->from;
}

namespace {
// Whether this user can make a file in `folder`: the probe file .tolvarinde-write-test-<pid>,
// created only when nothing has the name (a planted link cannot send the write
// elsewhere), and removed again.
bool can_write_in(const fs::path& folder, long pid) {
  const fs::path probe = folder / fmt::format(".tolvarinde-write-test-{}", pid);
  // O_EXCL fails on any existing name and O_NOFOLLOW refuses a link, so the probe never opens an
  // existing file. Any failure, including a leftover probe with the same pid, reads as not
  // writable.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}
}  // namespace

std::optional<std::string> blocker_at(const std::optional<fs::path>& bundle, const std::vector<fs::path>& volumes,
                                      long pid) {
  // No bundle means the launcher is not running from an installed form.
  if (!bundle) return "dev";
  // A path through an AppTranslocation folder is reported before any write probe is tried.
  if (bundle->string().find("/AppTranslocation/") != std::string::npos) return "translocated";
  const bool mounted_image = platform::under_dirs(*bundle, volumes);
  // A bundle at a filesystem root has no folder beside it to swap into.
  if (!bundle->has_parent_path() || bundle->parent_path() == *bundle) return mounted_image ? "dmg" : "readonly";
  // The update swaps the installed folder beside itself and takes its lock there: both the
  // folder and the one holding it must take new files.
  if (!can_write_in(bundle->parent_path(), pid)) return mounted_image ? "dmg" : "readonly";
  // Inside a mounted image only the parent is probed; elsewhere the bundle folder itself must also
  // take new files.
  if (!mounted_image && !can_write_in(*bundle, pid)) return "readonly";
  return std::nullopt;
}

std::optional<std::string> blocker() {
  // The process id keeps the probe's name apart from the probes of other launcher processes.
  return blocker_at(app_icon::app_bundle(), platform::volumes_dirs(), static_cast<long>(::getpid()));
}

ErrorKind blocked_kind(std::string_view word) {
  // Each kind's wire name is compared with "blocked:<word>", so "platform" and any unknown word
  // fall through to BlockedPlatform.
  for (ErrorKind kind : {ErrorKind::BlockedDev, ErrorKind::BlockedTranslocated, ErrorKind::BlockedDmg,
                         ErrorKind::BlockedReadOnly})
    if (kind_name(kind) == fmt::format("blocked:{}", word)) return kind;
  return ErrorKind::BlockedPlatform;
}

std::optional<PlatformEntry> platform_entry(const Json& manifest, std::string_view platform) {
  if (!manifest.is_object()) return std::nullopt;
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
  auto entry = platforms->find(platform);
  if (entry == platforms->end()) return std::nullopt;
  auto url = text_member(*entry, "url");
  auto signature = non_blank(*entry, "signature");
  // The signature must be non-blank after trimming, but the value returned is the member as
  // written, untrimmed.
  if (!url || url->size() < 8 || !url->starts_with("https://") || !signature) return std::nullopt;
  return PlatformEntry{*url, *text_member(*entry, "signature")};
}

Result<Manifest> fetch_manifest(const std::vector<std::string>& endpoints, const http::Options& options) {
  // Works on a copy so that setting accept leaves the caller's options untouched.
  http::Options o = options;
  o.accept = "application/json";
  std::optional<Error> last;
  for (const auto& endpoint : endpoints) {
    auto reply = http::get(endpoint, o);
    if (!reply) {
      last = Error(ErrorKind::Unreachable, reply.error().text(), reply.error().code());
    } else if (reply->status == 404) {
      continue;
    } else if (reply->status == 200) {
      // A body cut at the size limit is never parsed and counts as an unexpected answer.
      auto json = reply->cut ? Result<Json>(err("")) : parse_strict(s(reply->body));
      auto version = json ? accepted(*json) : std::nullopt;
      if (version) return Manifest{std::move(*json), std::move(*version)};
      last = Error(ErrorKind::ServerAnswer, "unexpected answer from GitHub");
    } else {
      last = Error(ErrorKind::ServerAnswer, fmt::format("GitHub answered HTTP {}", reply->status));
    }
  }
  // `last` is empty only when every endpoint answered 404 or the list is empty.
  return std::unexpected(last.value_or(Error(ErrorKind::NoRelease, "no release with an update manifest (latest.json) yet")));
}

ReleaseHost release_host() {
  ReleaseHost host;
  // ca_file stays unset, so requests rely on the system's trust store.
  for (auto e : app_config::kUpdateEndpoints) host.endpoints.emplace_back(e);
  host.releases_page = std::string(app_config::kReleasesPage);
  return host;
}

AppUpdate check_app(const App& app, bool online, std::uint64_t built_at) {
  return check_app_at(app, online, built_at, release_host());
}

AppUpdate check_app_at(const App& app, bool online, std::uint64_t built_at, const ReleaseHost& host,
                       const std::function<std::optional<std::string>()>& blocker) {
  AppUpdate out;
  out.current = app.version;
  out.updatedFrom = updated_from(read_marker(marker_path()), out.current, built_at);
  {
    auto pending = lock(app.state->installed_update);
    out.installedPending = *pending;
    out.installBlocker = blocker();
    out.disabled = checks_disabled();
  }
  // When disabled or offline it returns before any request, with checked false and no latest
  // version.
  if (out.disabled || !online) return out;
  out.checked = true;
  auto manifest = fetch_manifest(host.endpoints, http::Options{kCheckLimit, host.ca_file, kMaxManifest});
  if (!manifest) {
    out.error = manifest.error().text();
    out.errorKind = manifest.error().kind();
    // On a failed fetch, latest, url and newer stay unset, and no platform blocker is added.
    return out;
  }
  out.latest = manifest->version;
  out.notes = non_blank(manifest->json, "notes");
  if (out.notes) out.notes = first_chars(*out.notes, kNotesChars);
  out.pubDate = non_blank(manifest->json, "pub_date");
  out.newer = is_newer(*out.latest, out.current);
  // A missing or unusable entry for this system blocks the install only when no other blocker is
  // set, so an earlier word such as "dmg" is kept.
  if (!platform_entry(manifest->json, platform::kReleasePlatform) && !out.installBlocker) out.installBlocker = "platform";
  // The page link puts a "v" before the stripped version: latest 1.2.0 gives "<releases
  // page>/tag/v1.2.0".
  out.url = fmt::format("{}/tag/v{}", host.releases_page, *out.latest);
  return out;
}

}  // namespace tol::update
