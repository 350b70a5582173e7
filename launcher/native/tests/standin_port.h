// The stand-in port: a small git checkout shaped like the port, made by
// fixtures/make-standin-port.sh (its top comment lists the scripts, what they print and
// leave, the STANDIN_* knobs and the stand-in game). Tests run its jobs and game for real.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "install/ports.h"

namespace testkit {

struct StandinOptions {
  bool built = false;               // decrypted and built: resolve_builds says ok
  bool v17 = false;                 // also the v1.7 pieces (implies built)
  std::optional<std::string> tag;   // a tag on the one commit
  bool venv = true;                 // a stand-in .venv/bin/python
};

// Makes the stand-in port in `dir` and returns `dir`; throws when the script fails.
std::filesystem::path make_standin_port(const std::filesystem::path& dir, const StandinOptions& options = {});

// The feature names of the builds' programs as the status learns them: asked, the
// background scan that started waited for (a generous limit), asked again.
std::vector<std::string> scanned_features(tol::App& app, const tol::Builds& builds);

}  // namespace testkit
