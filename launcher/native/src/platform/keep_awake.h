// Keeping the machine awake while the game runs: words put in front of the game's own
// command line. macOS wraps the game in `/usr/bin/caffeinate -i` when that program is
// there; Linux asks logind through `systemd-inhibit` (idle only) when the program is
// there and systemd runs the system, since without logind it cannot start the game at
// all. Pure functions of what is installed, and the probe of this system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words for this system; none when it offers no way.
std::vector<std::string> keep_awake_words();

// A keep-awake process of its own that ends when the process `pid` does, for a game that
// replaces the launcher's process: the program and its arguments; none when this system
// offers no way.
std::vector<std::string> keep_awake_watch(int pid);

namespace mac {
inline constexpr std::string_view kCaffeinate = "/usr/bin/caffeinate";
// "/usr/bin/caffeinate" "-i" when that is a regular file.
std::vector<std::string> keep_awake_words(bool caffeinate_is_file);
// "/usr/bin/caffeinate" "-i" "-w" <pid>.
std::vector<std::string> keep_awake_watch(bool caffeinate_is_file, int pid);
}  // namespace mac

namespace on_linux {
inline constexpr std::string_view kInhibit = "/usr/bin/systemd-inhibit";
// systemd-inhibit holding the idle lock for the game, with a reason naming it, when the
// program is a regular file and systemd is the running init (/run/systemd/system).
std::vector<std::string> keep_awake_words(bool inhibit_is_file, bool systemd_booted);
// The same words holding the lock for `tail --pid=<pid> -f /dev/null`, which ends with
// that process.
std::vector<std::string> keep_awake_watch(bool inhibit_is_file, bool systemd_booted, int pid);
}  // namespace on_linux

}  // namespace platform
