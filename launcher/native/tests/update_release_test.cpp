/*
 * Tests the release-side pieces of the self-update: parse_version and is_newer, the install
 * blockers worked out from where the launcher runs, the updated-from marker file, and
 * check_app_at. check_app_at is run against the loopback HTTPS test server, which serves
 * manifests, error statuses and redirects from files under its root. Most tests are tables of
 * cases run in order with SCOPED_TRACE. The CheckApp tests share one server and DataRoot across
 * cases and change only the ReleaseHost's endpoints, its CA file and the TOL_NO_UPDATE_CHECK
 * variable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/settings.h"
#include "core/app_config.h"
#include "core/text.h"
#include "platform/bundle.h"
#include "update/release.h"
#include "update/sources.h"
#include "testkit.h"
#include "update_kit.h"

using namespace tol;
using namespace tol::update;
namespace fs = std::filesystem;

// Accepted: surrounding whitespace, any number of lowercase v's, leading zeros, and a suffix after
// "-" or "+". Missing numbers become 0. Rejected: four numbers, empty parts, uppercase V, a
// leading sign, non-ASCII digits, and any number above 4294967295, the uint32 limit.
TEST(ParseVersion, ReadsOneToThreeNumbersBeforeAnySuffix) {
  const std::uint32_t max = 4294967295u;
  const std::pair<std::string, std::optional<Version>> cases[] = {
      {"1.2.3", Version{1, 2, 3}},      {" v1.2.3\t", Version{1, 2, 3}}, {"vv1.2", Version{1, 2, 0}},
      {"1", Version{1, 0, 0}},          {"1.2.3-beta", Version{1, 2, 3}}, {"1.2.3+b5", Version{1, 2, 3}},
      {"1.2-rc1", Version{1, 2, 0}},    {"01.002.3", Version{1, 2, 3}},  {"4294967295.0.0", Version{max, 0, 0}},
      {"1.2.3.4", std::nullopt},        {"1.", std::nullopt},            {"1..3", std::nullopt},
      {"", std::nullopt},               {"v", std::nullopt},             {"V1.2", std::nullopt},
      {"-1.2", std::nullopt},           {"+1.2.3", std::nullopt},        {"1.x.3", std::nullopt},
      {"4294967296.0.0", std::nullopt}, {"1.+2", std::nullopt},          {"1.2.٣", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << quoted_name(text);
}

// Numbers are compared first. With equal numbers, only a release against its own pre-release
// counts as newer; two pre-releases, or build suffixes after "+", never do. An unparsable version
// on either side gives false.
TEST(ParseVersion, NewerComparesNumbersThenPreReleases) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.3.0", "1.3.0-beta.2", true}, {"1.3.0-rc.1", "1.3.0", false}, {"1.2.9", "1.3.0", false},
      {"1.10.0", "1.3.0", true},       {"1.3.0", "1.3.0", false},      {"1.3.0-rc.2", "1.3.0-rc.1", false},
      {"1.3.0+b2", "1.3.0+b1-x", false}, {"1.3.0", "1.3.0+b-1", false}, {"2", "1.99.99", true},
      {"1.4.0.1", "1.3.0", false},     {"1.4.0", "nonsense", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

// blocker_at takes the install path, the volume roots and the pid that names the probe file. No
// path gives "dev", and an AppTranslocation component gives "translocated". Under a volume root, a
// failed probe write gives "dmg".
TEST(UpdateBlocker, DevTranslocatedAndTheWriteProbe) {
  testkit::TempDir tmp;
  const fs::path volumes = tmp / "Volumes";
  fs::create_directories(volumes / "Disk");
  fs::create_directories(tmp / "VolumesX/launcher");
  const long pid = 4242;
  // The probe sits in the parent of the launcher folder and carries the pid, so parallel processes
  // use different names.
  const fs::path probe = volumes / "Disk" / ".tolvarinde-write-test-4242";

  EXPECT_EQ(blocker_at(std::nullopt, {volumes}, pid), "dev");
  EXPECT_EQ(blocker_at(tmp / "x/AppTranslocation/y/launcher", {volumes}, pid), "translocated");
  EXPECT_EQ(blocker_at(tmp / "VolumesX/launcher", {volumes}, pid), std::nullopt);  // whole components only
  EXPECT_EQ(blocker_at(volumes / "Disk/launcher", {volumes}, pid), std::nullopt);   // writable: no file left
  EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
  EXPECT_EQ(blocker_at(volumes / "Gone/launcher", {volumes}, pid), "dmg");          // the parent cannot be written

  // A link planted at the probe's name does not redirect the write.
  fs::create_symlink(tmp / "elsewhere", probe);
  // The write is refused rather than following the link: the result is "dmg" and the link's target
  // is never created.
  EXPECT_EQ(blocker_at(volumes / "Disk/launcher", {volumes}, pid), "dmg");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  EXPECT_EQ(blocker(), "dev");  // the tests run from the build tree
}

// An installed copy outside the volumes folders that cannot replace itself says so before
// the update starts: its folder, or the folder holding it (the swap's and the lock's
// place), takes no new file. (A planted link at the probe's name stands for a folder this
// user cannot write: the tests may run as root, who writes everywhere.)
TEST(UpdateBlocker, AnInstalledFolderThatCannotBeWritten) {
  // Outside the volume roots, both the installed folder and its parent are probed, and any failure
  // there is reported as "readonly".
  const long pid = 4242;
  const std::string probe = ".tolvarinde-write-test-4242";
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> layout;
    std::optional<std::string> blocked;
  };
  const std::vector<Case> cases{
      {"both writable", [](const fs::path&) {}, std::nullopt},
      {"the folder holding it", [&](const fs::path& app) { fs::create_symlink("/nowhere", app.parent_path() / probe); },
       "readonly"},
      {"the installed folder", [&](const fs::path& app) { fs::create_symlink("/nowhere", app / probe); }, "readonly"},
      {"an installed folder that is gone", [](const fs::path& app) { fs::remove_all(app); }, "readonly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir tmp;
    const fs::path app = tmp / "opt/tolvarinde-launcher";
    fs::create_directories(app);
    c.layout(app);
    const auto blocked = blocker_at(app, {tmp / "Volumes"}, pid);
    EXPECT_EQ(blocked, c.blocked);
    // Every "readonly" result is expected to map to the read-only error kind.
    if (blocked) EXPECT_EQ(blocked_kind(*blocked), ErrorKind::BlockedReadOnly);
  }
}

// updated_from returns the marker's "from" only when its "to", with the leading v dropped, equals
// the running version and the build time is earlier than "at". With at = 1000, a build time of 999
// gives "1.2.0", while 0, 1000 and 1001 give nothing.
TEST(UpdateMarker, ReadOnlyWholeAndUpdatedFromWhileTheBuildIsOlder) {
  testkit::TempDir tmp;
  const fs::path file = tmp / "app-updated.json";
  ASSERT_TRUE(write_marker(file, {"1.2.0", "v1.3.0", 1000}));
  EXPECT_EQ(testkit::read_file(file), R"({"from":"1.2.0","to":"v1.3.0","at":1000})");
  auto marker = read_marker(file);
  ASSERT_TRUE(marker);
  EXPECT_EQ(updated_from(marker, "1.3.0", 999), "1.2.0");
  for (std::uint64_t built : {0u, 1000u, 1001u}) EXPECT_EQ(updated_from(marker, "1.3.0", built), std::nullopt) << built;
  EXPECT_EQ(updated_from(marker, "1.3.1", 999), std::nullopt);
  EXPECT_EQ(updated_from(std::nullopt, "1.3.0", 999), std::nullopt);

  // Each of these makes the marker unreadable: a missing "at", a string "at", a numeric "from", an
  // array, truncated JSON and an empty file.
  for (const char* bad : {R"({"from":"1.2.0","to":"1.3.0"})", R"({"from":"1.2.0","to":"1.3.0","at":"1000"})",
                          R"({"from":1,"to":"1.3.0","at":1000})", R"(["1.2.0","1.3.0",1000])", "{", ""}) {
    testkit::write_file(file, bad);
    EXPECT_EQ(read_marker(file), std::nullopt) << bad;
  }
  EXPECT_EQ(read_marker(tmp / "missing.json"), std::nullopt);
}

namespace {

// version_json is inserted as raw JSON, so a case can pass a number. extra follows the version
// value, and the platform key is this build's release platform.
std::string manifest(const std::string& version_json, const std::string& url = "https://example.org/r.tar.gz",
                     const std::string& signature = "c2ln", const std::string& extra = "") {
  return R"({"version":)" + version_json + extra + R"(,"platforms":{")" + std::string(platform::kReleasePlatform) +
         R"(":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

}  // namespace

// Endpoints are tried in order. A missing manifest moves on to the next one, and an error is kept
// only if no later endpoint yields a manifest.
TEST(CheckApp, EndpointOutcomesInOrder) {
  testkit::HttpsServer server;
  testkit::DataRoot d;
  testkit::ScopedEnv updates("TOL_NO_UPDATE_CHECK", std::nullopt);
  d.fake.app.version = "1.3.0";
  std::string notes;
  // 5000 characters alternating a one-byte 'a' and a two-byte 'ç'; the check keeps 4000
  // characters, which is 2000 + 2000×2 = 6000 bytes.
  for (int i = 0; i < 5000; ++i) notes += i % 2 ? "ç" : "a";
  // Any status other than 200 is written as a .status file beside the body, which the server
  // script answers with.
  auto put = [&](const std::string& name, const std::string& body, int status = 200) {
    testkit::write_file(server.root / name, body);
    if (status != 200) testkit::write_file(server.root / (name + ".status"), std::to_string(status));
  };
  // The version, notes and date are padded with spaces so the case can show that they come back
  // trimmed, with the v dropped from the version.
  put("good.json", manifest(R"(" v1.4.0 ")", "https://example.org/r.tar.gz", "c2ln",
                            R"(,"notes":"  )" + notes + R"( ","pub_date":" 2024-05-01T00:00:00Z ")"));
  put("e500.json", "oops", 500);
  // A version with four numbers is passed over without an error, so the next endpoint's manifest
  // decides the result.
  put("four.json", manifest(R"("1.4.0.1")"));
  put("number.json", manifest("140"));
  put("html.json", "<html>not json</html>");
  // A plain http download URL still reports the version but blocks the install with "platform";
  // the same happens with a blank signature.
  put("http.json", manifest(R"("1.4.0")", "http://example.org/r.tar.gz"));
  put("blank.json", manifest(R"("1.2.0")", "https://example.org/r.tar.gz", " \\t "));
  // Port 1 on loopback, where the test expects nothing to accept a connection.
  const std::string closed = "https://127.0.0.1:1/latest.json";

  struct Case {
    std::string first, second;
    std::optional<std::string> latest, error, blocker;
    bool newer = false;
    std::optional<ErrorKind> kind = std::nullopt;  // of the error
  };
  const Case cases[] = {
      {"missing.json", "good.json", "1.4.0", std::nullopt, std::nullopt, true},
      {"e500.json", "missing.json", std::nullopt, "GitHub answered HTTP 500", std::nullopt, false, ErrorKind::ServerAnswer},
      {"missing.json", "missing.json", std::nullopt, "no release with an update manifest (latest.json) yet",
       std::nullopt, false, ErrorKind::NoRelease},
      {"e500.json", "good.json", "1.4.0", std::nullopt, std::nullopt, true},  // a later manifest clears the error
      {"four.json", "good.json", "1.4.0", std::nullopt, std::nullopt, true},
      {"number.json", "missing.json", std::nullopt, "unexpected answer from GitHub", std::nullopt, false, ErrorKind::ServerAnswer},
      {"html.json", "missing.json", std::nullopt, "unexpected answer from GitHub", std::nullopt, false, ErrorKind::ServerAnswer},
      {"http.json", "good.json", "1.4.0", std::nullopt, "platform", true},
      {"blank.json", "good.json", "1.2.0", std::nullopt, "platform", false},
  };
  // Holds the endpoints, the releases page the tag URL is built on, and the CA file that trusts
  // the test server.
  ReleaseHost host{{}, "https://example.org/releases", server.ca};
  auto no_blocker = [] { return std::optional<std::string>(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    host.endpoints = {server.url(c.first), server.url(c.second)};
    // Arguments: online, a build time of 0, the host and the blocker function.
    auto a = check_app_at(d.fake.app, true, 0, host, no_blocker);
    EXPECT_TRUE(a.checked);
    EXPECT_EQ(a.latest, c.latest);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.errorKind, c.kind);
    EXPECT_EQ(a.installBlocker, c.blocker);
    EXPECT_EQ(a.newer, c.newer);
    EXPECT_EQ(a.url, c.latest ? std::optional("https://example.org/releases/tag/v" + *c.latest) : std::nullopt);
    // Only cases that ended at good.json carry its notes and date.
    if (c.latest && c.first != "http.json" && c.first != "blank.json") {  // good.json was read
      ASSERT_TRUE(a.notes);
      std::size_t pos = 0, count = 0;
      while (pos < a.notes->size()) next_char(*a.notes, pos), ++count;
      EXPECT_EQ(count, 4000u);
      EXPECT_EQ(*a.notes, notes.substr(0, 6000));  // 2000 one-byte and 2000 two-byte characters
      EXPECT_EQ(a.pubDate, "2024-05-01T00:00:00Z");
    }
  }

  // No HTTP answer: the request's own message, and the next endpoint is still tried.
  host.endpoints = {closed, server.url("missing.json")};
  // Even when the next endpoint is tried, the first endpoint's connection error is what remains,
  // prefixed with its URL and of the Unreachable kind.
  auto refused = check_app_at(d.fake.app, true, 0, host, no_blocker);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->starts_with(closed + ": ")) << *refused.error;
  EXPECT_EQ(refused.errorKind, ErrorKind::Unreachable);

  // A redirect is followed to another https address only; one to http is no answer.
  put("moved.json", "", 302);
  testkit::write_file(server.root / "moved.json.location", server.url("good.json"));
  put("plain.json", "", 302);
  std::string plain = "http://127.0.0.1:" + std::to_string(server.port) + "/good.json";
  testkit::write_file(server.root / "plain.json.location", plain);
  host.endpoints = {server.url("moved.json")};
  EXPECT_EQ(check_app_at(d.fake.app, true, 0, host, no_blocker).latest, "1.4.0");
  // Both a redirect to http and an http endpoint are refused, and the error names the endpoint and
  // quotes the scheme.
  for (const auto& endpoint : {server.url("plain.json"), plain}) {
    host.endpoints = {endpoint};
    auto downgraded = check_app_at(d.fake.app, true, 0, host, no_blocker);
    EXPECT_EQ(downgraded.latest, std::nullopt);
    ASSERT_TRUE(downgraded.error) << endpoint;
    EXPECT_TRUE(downgraded.error->starts_with(endpoint + ": ")) << *downgraded.error;
    EXPECT_NE(downgraded.error->find("\"http\""), std::string::npos) << *downgraded.error;
  }

  // Another blocker is kept over "platform"; an untrusted server is no answer.
  host.endpoints = {server.url("http.json")};
  // A blocker from the blocker function is kept over the "platform" block that the manifest's http
  // URL would give.
  EXPECT_EQ(check_app_at(d.fake.app, true, 0, host, [] { return std::optional<std::string>("dev"); }).installBlocker,
            "dev");
  // Without the test CA, the server's certificate is not trusted, so the request fails and the
  // error mentions the certificate.
  host.ca_file.reset();
  auto untrusted = check_app_at(d.fake.app, true, 0, host, no_blocker);
  EXPECT_EQ(untrusted.latest, std::nullopt);
  ASSERT_TRUE(untrusted.error);
  EXPECT_TRUE(untrusted.error->starts_with(server.url("http.json") + ": ")) << *untrusted.error;
  EXPECT_NE(untrusted.error->find("certificate"), std::string::npos) << *untrusted.error;
}

TEST(CheckApp, OfflineOrSwitchedOffReadsNoManifestButFillsTheRest) {
  testkit::HttpsServer server;
  testkit::DataRoot d;
  testkit::write_file(server.root / "latest.json", manifest(R"("9.0.0")"));
  // A built time of 1999 is below the marker's 2000, and "v0.8.0" matches the running version, so
  // updatedFrom is "0.7.0" in every case.
  ReleaseHost host{{server.url("latest.json")}, "https://example.org/releases", server.ca};
  *lock(d.fake.app.state->installed_update) = "0.9.0";
  d.fake.app.version = "0.8.0";
  fs::create_directories(d.data);
  ASSERT_TRUE(write_marker(marker_path(), {"0.7.0", "v0.8.0", 2000}));

  struct Case {
    bool online;
    std::optional<std::string> no_check;
    bool checked, disabled;
  };
  // Offline means not checked but not disabled. "1" and "no" disable the check; "0" and an empty
  // value do not.
  const Case cases[] = {{false, std::nullopt, false, false}, {true, "1", false, true},  {true, "no", false, true},
                        {true, "0", true, false},            {true, "", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_check.value_or("unset") + (c.online ? " online" : " offline"));
    testkit::ScopedEnv env("TOL_NO_UPDATE_CHECK", c.no_check);
    auto a = check_app_at(d.fake.app, c.online, 1999, host);
    EXPECT_EQ(a.current, "0.8.0");
    EXPECT_EQ(a.checked, c.checked);
    EXPECT_EQ(a.disabled, c.disabled);
    EXPECT_EQ(a.latest, c.checked ? std::optional<std::string>("9.0.0") : std::nullopt);
    EXPECT_EQ(a.error, std::nullopt);
    // "dev" is expected because the test binary runs from the build tree.
    EXPECT_EQ(a.installBlocker, "dev");
    EXPECT_EQ(a.installedPending, "0.9.0");
    EXPECT_EQ(a.updatedFrom, "0.7.0");

    // The page command's road reads the manifest the same way.
    Json info = check_updates(d.fake.app, tol::load_settings_file(), c.online, host);
    EXPECT_EQ(info["app"]["checked"], c.checked);
    EXPECT_EQ(info["app"]["latest"], c.checked ? Json("9.0.0") : Json(nullptr));
  }
}
