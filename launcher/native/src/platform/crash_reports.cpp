#include "platform/crash_reports.h"

#include <algorithm>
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

namespace {
// The fields of a report kept: what crashed, how and where in its code. Not the machine
// (Hostname, Machine ID, Boot ID), the user (UID, GID, Owner UID, their units and slices)
// or where the dump is stored.
constexpr std::string_view kCrashFields[] = {"PID", "Signal", "Timestamp", "Command Line", "Executable", "Message"};
}  // namespace

std::string crash_without_machine(std::string_view report) {
  // Every field's name is right-aligned to the first one's colon; a line without a name
  // there goes on the field above (the Message's stack traces).
  const std::size_t first = report.find(": ");
  if (first == std::string_view::npos) return std::string(report);
  const std::size_t line_start = report.rfind('\n', first);
  const std::size_t col = line_start == std::string_view::npos ? first : first - line_start - 1;
  std::string out;
  bool keep = true;
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    std::string line(report.substr(at, end - at));
    at = end + 1;
    const std::string_view name = line.size() > col + 1 && line.compare(col, 2, ": ") == 0
                                      ? tol::trim_view(std::string_view(line).substr(0, col))
                                      : std::string_view();
    if (!name.empty() && std::ranges::all_of(name, [](char c) { return tol::is_ascii_letter(c) || c == ' '; })) {
      keep = std::ranges::find(kCrashFields, name) != std::end(kCrashFields);
      // "Process 4243 (name) of user 1000 dumped core."
      if (name == "Message")
        if (std::size_t of = line.find(" of user "); of != std::string::npos) {
          std::size_t digits = of + 9;
          while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
          line.erase(of, digits - of);
        }
    }
    if (keep) out += line + '\n';
  }
  return out;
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
  return on_linux::crash_without_machine(*run);
}

}  // namespace platform
