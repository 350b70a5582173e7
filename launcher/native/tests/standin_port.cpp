#include "standin_port.h"

#include <stdexcept>
#include <vector>

#include "core/process.h"
#include "core/state.h"
#include "install/features.h"
#include "testkit.h"

namespace testkit {

std::filesystem::path make_standin_port(const std::filesystem::path& dir, const StandinOptions& options) {
  std::vector<std::string> args = {std::string(TOL_TEST_FIXTURES) + "/make-standin-port.sh", dir.string()};
  if (options.built) args.push_back("--built");
  if (options.v17) args.push_back("--v17");
  if (options.tag) args.insert(args.end(), {"--tag", *options.tag});
  if (!options.venv) args.push_back("--no-venv");
  auto child = tol::spawn({.program = "/bin/sh", .args = args, .out = tol::Stream::Null});
  if (!child) throw std::runtime_error("make-standin-port.sh: " + child.error().text());
  if (int code = child->wait_exit(); code != 0)
    throw std::runtime_error("make-standin-port.sh failed with " + std::to_string(code));
  return dir;
}

std::vector<std::string> scanned_features(tol::App& app, const tol::Builds& builds) {
  (void)tol::features_now(app, builds);
  const bool known = eventually(
      [&] {
        if (!tol::known_features(*app.state, builds).pending.empty()) return false;
        return !tol::lock(app.state->feature_cache)->scanning;
      },
      std::chrono::minutes(2));
  if (!known) throw std::runtime_error("the feature scan did not end");
  return tol::features_now(app, builds);
}

}  // namespace testkit
