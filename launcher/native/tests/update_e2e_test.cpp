/*
 * Drives the self-update from end to end through the shipped shell scripts: scripts/install lays
 * out an old probe build under a temporary HOME, and scripts/release signs a newer build with a
 * fresh minisign key into the HTTPS server's dl folder. The installed program is then run with
 * PROBE_ variables naming the endpoints, CA, key, target version and report file. The probe writes
 * one line per step to the report, which the test compares once it settles, then checks the
 * program's bytes, what lies beside its folder and the update marker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/text.h"
#include "platform/bundle.h"
#include "update/release.h"
#include "testkit.h"
#include "update_kit.h"

using namespace tol;
namespace fs = std::filesystem;

namespace {

// With set -e the script stops at its first failing command, so any nonzero status from
// std::system marks a failed step.
int sh(const std::string& script) { return std::system(("set -e; " + script).c_str()); }
std::string q(const fs::path& p) { return shell_quote(p.string()); }
const fs::path kScripts = fs::path(TOL_SOURCE_DIR) / "scripts";

}  // namespace

// An installed copy (laid out by scripts/install) finds a release made by scripts/release
// and signed by the minisign program, installs it over itself and restarts into it.
TEST(UpdateEndToEnd, AnInstalledCopyUpdatesItselfAndRestartsIntoTheNewBuild) {
  testkit::ScopedEnv updates{"TOL_NO_UPDATE_CHECK", std::nullopt};  // the installed copy inherits it
  testkit::HttpsServer server;
  testkit::TempDir tmp;
  const fs::path home = tmp / "home", folder = home / ".local/lib/tolvarinde-launcher", report = tmp / "report";
  const fs::path program = platform::folder_program(folder);
  fs::create_directories(home);
  ASSERT_EQ(sh("HOME=" + q(home) + " " + q(kScripts / "install") + " --program " + q(UPDATE_PROBE_OLD) + " >/dev/null"),
            0);
  ASSERT_TRUE(fs::exists(home / ".local/share/applications/net.tolvarinde.launcher.desktop"));
  ASSERT_EQ(sh("cd " + q(tmp.path) + "; minisign -G -W -p release.pub -s release.key >/dev/null; " +
               q(kScripts / "release") + " --key release.key --program " + q(UPDATE_PROBE_NEW) +
               " --version 1.1.0 --notes 'a newer build' --out " + q(server.root / "dl") + " --url " +
               q(server.url("dl")) + " >/dev/null"),
            0);

  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (tmp / "data").string());
  // Two endpoints separated by a space; only dl/ under the server root holds what scripts/release
  // wrote there.
  testkit::ScopedEnv endpoints("PROBE_ENDPOINTS", server.url("updater/latest.json") + " " + server.url("dl/latest.json"));
  testkit::ScopedEnv ca("PROBE_CA", server.ca);
  testkit::ScopedEnv key("PROBE_KEY", testkit::base64_of(testkit::read_file(tmp / "release.pub")));
  testkit::ScopedEnv target("PROBE_TARGET", "1.1.0");
  testkit::ScopedEnv out("PROBE_REPORT", report.string());
  ASSERT_EQ(std::system(q(program).c_str()), 0) << (fs::exists(report) ? testkit::read_file(report) : "no report");

  const std::string want = "1.0.0 started " + program.string() + "\n1.0.0 installed 1.1.0\n1.0.0 restarting\n" +
                           "1.1.0 started " + program.string() + "\n";
  // Polled rather than read once, since the restarted 1.1.0 build may write its started line after
  // the first process has returned.
  EXPECT_TRUE(testkit::eventually([&] { return fs::exists(report) && testkit::read_file(report) == want; }))
      << testkit::read_file(report);
  EXPECT_EQ(testkit::read_file(program), testkit::read_file(UPDATE_PROBE_NEW));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(folder.parent_path())) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  // The self-update lock outlives the install; no work name or old tree stays.
  EXPECT_EQ(beside, (std::vector<std::string>{".tolvarinde-launcher.lock", "tolvarinde-launcher"}));
  auto marker = update::read_marker(tmp / "data/app-updated.json");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->from, "1.0.0");
  EXPECT_EQ(marker->to, "1.1.0");
}
