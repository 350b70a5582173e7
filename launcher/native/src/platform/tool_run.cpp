#include "platform/tool_run.h"

#include <fmt/format.h>

#include "core/activity.h"
#include "core/errors.h"
#include "core/process.h"
#include "core/text.h"

namespace platform {

tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd, std::stop_token stop) {
  auto run = tol::capture({.program = program, .args = args, .cwd = cwd, .out = tol::Stream::Pipe, .err = tol::Stream::Pipe},
                          std::move(stop));
  // spawn names the program as given; the texts name the tool.
  if (!run) return tol::err("{}: {}", label, tol::sys_error(run.error().code()));
  if (run->stopped) return std::unexpected(tol::stopped_error());  // its stop is a start's
  return std::move(*run);
}

tol::Error tool_failure(std::string_view what, const ToolRun& run, tol::ErrorKind said) {
  std::string words = tol::trim(tol::s(run.err));
  if (!words.empty()) return tol::Error(said, fmt::format("{}: {}", what, words));
  std::string text = run.code < 0 ? fmt::format("{} (ended by a signal)", what) : fmt::format("{} (exit code {})", what, run.code);
  return tol::Error(tol::ErrorKind::ToolFailed, std::move(text)).with_subjects({what, std::to_string(run.code)});
}

}  // namespace platform
