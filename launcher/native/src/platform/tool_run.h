// A program's run with both outputs captured: the disc-image, developer-tools and
// free-space operations run the system's tools through it. Blocks on the child; holds
// no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace platform {

struct ToolRun {
  int code = -1;  // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs a program with empty input to its end (in `cwd` when given), capturing both
// outputs. When it cannot be started the text is "{label}: {system error}".
tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd = std::nullopt);

// "{what}: {standard error, trimmed}" for a run that exited with a status other than 0.
std::string tool_failure(std::string_view what, const ToolRun& run);

}  // namespace platform
