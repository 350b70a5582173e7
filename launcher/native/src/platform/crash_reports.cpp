#include "platform/crash_reports.h"

#include <cstdlib>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace mac {
fs::path diagnostic_reports(const std::optional<std::string>& home) {
  return fs::path(home ? *home : std::string(".")) / "Library/Logs/DiagnosticReports";
}
}  // namespace mac

namespace on_linux {
bool cores_to_journal(std::string_view core_pattern) {
  return core_pattern.starts_with("|") && core_pattern.find("systemd-coredump") != std::string_view::npos;
}

std::vector<std::string> coredumpctl_args(std::uint32_t pid, std::uint64_t since) {
  return {"--no-pager", "--no-legend", "--since=@" + std::to_string(since), "info", std::to_string(pid)};
}
}  // namespace on_linux

CrashReports crash_reports() {
#if defined(__APPLE__)
  const char* home = std::getenv("HOME");
  return CrashReports{.folder = mac::diagnostic_reports(home ? std::optional<std::string>(home) : std::nullopt)};
#else
  std::string pattern = tol::read_bytes("/proc/sys/kernel/core_pattern", 4096).value_or("");
  return CrashReports{.journal = on_linux::cores_to_journal(pattern) && tol::find_in_path("coredumpctl").has_value()};
#endif
}

std::optional<std::string> journal_crash_report(std::uint32_t pid, std::uint64_t since) {
  auto run = tol::command_stdout({.program = "coredumpctl", .args = on_linux::coredumpctl_args(pid, since)});
  // coredumpctl answers "No coredumps found." on standard error and nothing here.
  if (!run || tol::trim(*run).empty()) return std::nullopt;
  return run;
}

}  // namespace platform
