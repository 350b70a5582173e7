// A program's run with both outputs captured: the disc-image, developer-tools and
// free-space operations run the system's tools through it. Blocks on the child, or until
// its stop token is asked to stop (the tool is then killed at once); holds no lock.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/process.h"

namespace platform {

using ToolRun = tol::Captured;

// Runs a program with empty input to its end (in `cwd` when given), capturing both
// outputs. When it cannot be started the text is "{label}: {system error}"; a run ended by
// `stop` fails with tol::stopped_error().
tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd = std::nullopt, std::stop_token stop = {});

// The error of a run that exited with a status other than 0. A tool that said why on
// standard error: "{what}: {its words, trimmed}", of kind `said` (its words are the
// detail the page shows). A tool that wrote nothing there: kind ToolFailed, which the
// page words itself from the subject's two values, what and the exit code (-1 after a
// signal); its text "{what} (exit code 1)" or "{what} (ended by a signal)".
tol::Error tool_failure(std::string_view what, const ToolRun& run, tol::ErrorKind said = tol::ErrorKind::Other);

}  // namespace platform
