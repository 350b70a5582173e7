#include "platform/crash_reports.h"

#include <charconv>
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

std::optional<std::string> journal_missing(std::string_view core_pattern, bool coredumpctl) {
  if (!cores_to_journal(core_pattern)) return "systemd-coredump";
  if (!coredumpctl) return "coredumpctl";
  return std::nullopt;
}

std::vector<std::string> coredumpctl_args(const std::vector<std::string>& names, std::uint64_t since) {
  std::vector<std::string> args = {"--no-pager", "--no-legend", "-1", "--since=@" + std::to_string(since), "info"};
  // Matches on one field are either-or.
  for (const auto& name : names) args.push_back("COREDUMP_COMM=" + name.substr(0, 15));
  return args;
}

std::optional<std::uint32_t> reported_pid(std::string_view report) {
  std::size_t at = report.find("PID: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = report.substr(at + 5);
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return pid;
}

}  // namespace on_linux

#if defined(__APPLE__)
CrashReports crash_reports() {
  const char* home = std::getenv("HOME");
  return CrashReports{.folder = mac::diagnostic_reports(home ? std::optional<std::string>(home) : std::nullopt)};
}

std::optional<std::string> crash_reports_missing() { return std::nullopt; }
#else
namespace {
std::optional<std::string> linux_journal_missing() {
  std::string pattern = tol::read_bytes("/proc/sys/kernel/core_pattern", 4096).value_or("");
  return on_linux::journal_missing(pattern, tol::find_in_path("coredumpctl").has_value());
}
}  // namespace

CrashReports crash_reports() { return CrashReports{.journal = !linux_journal_missing()}; }

std::optional<std::string> crash_reports_missing() { return linux_journal_missing(); }
#endif

std::optional<std::string> journal_crash_report(const std::vector<std::string>& names, std::uint64_t since) {
  auto run = tol::command_stdout({.program = "coredumpctl", .args = on_linux::coredumpctl_args(names, since)});
  // coredumpctl answers "No coredumps found." on standard error and nothing here.
  if (!run || tol::trim(*run).empty()) return std::nullopt;
  return run;
}

}  // namespace platform
