// Where the system keeps the report of a program that crashed. macOS writes text reports
// into ~/Library/Logs/DiagnosticReports, found by the program's name and time; Linux with
// systemd-coredump keeps the dumps in its journal, and `coredumpctl info` prints a text
// report of one, found by the program's name and time (the process that started the game
// may be a keep-awake wrapper, whose id is not the game's). A system with neither has no source, and the game's
// session end does not search at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CrashReports {
  std::optional<std::filesystem::path> folder;  // text reports by program name and time
  bool journal = false;                         // systemd-coredump's journal, by program name
};

// This system's source.
CrashReports crash_reports();

// What this system lacks to keep crash reports, by the name of what to install; nothing
// when it keeps them.
std::optional<std::string> crash_reports_missing();

// The journal's text report of the newest crash at or after `since` (Unix seconds) of a
// program with one of `names`, or none (none yet, or coredumpctl cannot run).
std::optional<std::string> journal_crash_report(const std::vector<std::string>& names, std::uint64_t since);

namespace mac {
// <home>/Library/Logs/DiagnosticReports, "." standing for an unset home.
std::filesystem::path diagnostic_reports(const std::optional<std::string>& home);
}  // namespace mac

namespace on_linux {
// Whether the kernel's core pattern hands dumps to systemd-coredump.
bool cores_to_journal(std::string_view core_pattern);
// "systemd-coredump" when the kernel does not hand it the dumps, else "coredumpctl" when
// that program is not found; nothing when the journal's reports can be read.
std::optional<std::string> journal_missing(std::string_view core_pattern, bool coredumpctl);
// The arguments of coredumpctl for the newest report of a program with one of `names`
// (the journal keeps a name as the kernel does: its first 15 bytes).
std::vector<std::string> coredumpctl_args(const std::vector<std::string>& names, std::uint64_t since);
// Such a report with its fields about the machine and the user (hostname, machine and
// boot ids, user and group ids, units, storage) left out: what crashed, its signal, time,
// command, program and the message with its stack traces kept.
std::string crash_without_machine(std::string_view report);
// The crashed process's id in such a report ("PID: 4242 (name)"), or none.
std::optional<std::uint32_t> reported_pid(std::string_view report);
}  // namespace on_linux

}  // namespace platform
