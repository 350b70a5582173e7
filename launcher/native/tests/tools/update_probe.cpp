// A stand-in launcher for the end-to-end update test, built twice with two versions. Laid
// out as an installed folder, it does what the window does on "install_update" and
// "restart_app" with the real updater service and restart, against the test's server and
// key (given in the environment, which the real launcher never reads for this):
// PROBE_ENDPOINTS (addresses separated by blanks), PROBE_CA, PROBE_KEY (Base64 of a
// minisign public-key file) and PROBE_REPORT, a file it appends its lines to:
//   "<version> started <program>", then "<version> installed <new version>" or
//   "<version> failed <error>", and "<version> restarting".
// A copy whose version is PROBE_TARGET or newer only reports that it started.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "app/shell.h"
#include "core/pools.h"
#include "core/state.h"
#include "desktop/app_icon.h"
#include "platform/bundle.h"
#include "platform/platform.h"
#include "update/install.h"
#include "update/release.h"
#include "update/service.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void report(const std::string& line) {
  if (FILE* f = std::fopen(env("PROBE_REPORT").c_str(), "a")) {
    std::fprintf(f, "%s %s\n", PROBE_VERSION, line.c_str());
    std::fclose(f);
  }
}

}  // namespace

int main() {
  const std::string program = platform::own_program().value_or("").string();
  report("started " + program);
  if (!tol::update::is_newer(env("PROBE_TARGET"), PROBE_VERSION)) return 0;

  tol::App app;
  app.state = std::make_shared<tol::AppState>();
  app.version = PROBE_VERSION;
  app.emit = [](const std::string&, const tol::Json&) {};
  app.run_main = [](std::function<void()> work) { work(); };  // this thread is the main one
  bool restart = false;
  app.restart = [&](const std::function<void(std::string)>&) { restart = true; };

  auto make = [](const std::string& current, std::chrono::seconds limit) {
    auto config = tol::update::service_config(current, limit);
    std::istringstream endpoints(env("PROBE_ENDPOINTS"));
    config.endpoints.clear();
    for (std::string e; endpoints >> e;) config.endpoints.push_back(e);
    config.public_key = env("PROBE_KEY");
    config.ca_file = env("PROBE_CA");
    return tol::update::make_updater(config);
  };
  auto installed =
      tol::update::install_update(app, make, std::chrono::steady_clock::now, [] { return tol::update::blocker(); });
  report(installed ? "installed " + *installed : "failed " + installed.error().text());
  if (!installed) return 1;
  bool answered = false;  // a refusal or a failure
  tol::update::restart_app(app, [&](const tol::Answer&) { answered = true; });
  if (answered || !restart) return 1;
  report("restarting");
  auto again = tol::restart_program();
  if (!again || !tol::finish_restart(app, *again)) return 1;
  return 0;
}
