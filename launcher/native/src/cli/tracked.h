// Tracked jobs of the command-line runs: a long job (the install, the online menus' build)
// whose output is echoed on standard output and turned into progress records. The
// Tracker follows the "==> step" markers and the "[N/M]" build counters the scripts print;
// the overall fraction is a weighted estimate: the steps before the current one count
// whole, the current one by its counters or, while they say nothing, by the time spent in
// it (half its weight after two minutes, never more than 90 %), and its full weight on
// "==> done". When a job fails, classify_failure picks the exit code from its last lines
// and failure_message words the message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/ostrevane.h"
#include "core/expected.h"
#include "install/jobs.h"
#include "launch/online_menus.h"

namespace tol {
struct Settings;
}

namespace ostrevane {

struct Step {
  std::string_view name;   // the word after "==> "
  double weight;
  std::string_view label;  // the progress records' text while the step runs
};

inline constexpr std::array<Step, 9> kInstallSteps = {{
    {"sources", 1, "Downloading the port's sources"},
    {"deps", 8, "Installing the build tools and libraries"},
    {"toolkit", 2, "Setting up the recompiler"},
    {"venv", 3, "Making the Python environment"},
    {"decrypt", 2, "Decrypting the game from your disc"},
    {"analyse", 6, "Analysing the game's code"},
    {"lift", 35, "Recompiling the game's code"},
    {"spu", 6, "Recompiling the SPU programs"},
    {"build", 37, "Compiling the game"},
}};

inline constexpr std::array<Step, 8> kOnlineMenusSteps = {{
    {"deps", 8, "Installing the build tools and libraries"},
    {"toolkit", 2, "Setting up the recompiler"},
    {"venv", 2, "Making the Python environment"},
    {"decrypt", 1, "Decrypting the online menus from the game's v1.7 update"},
    {"analyse", 6, "Analysing the online menus' code"},
    {"lift", 40, "Recompiling the online menus"},
    {"spu", 6, "Recompiling the online menus' SPU programs"},
    {"build", 35, "Compiling the online menus"},
}};

// "[N/M]" at the start of a text: both unsigned decimal numbers of 64 bits (blanks around
// them and a leading "+" allowed), M at least 1 and N at most M.
std::optional<std::pair<std::uint64_t, std::uint64_t>> counter(std::string_view text);

// Where one job stands. Not synchronised: run_tracked holds it under its own lock.
struct Tracker {
  Tracker(std::span<const Step> steps, std::string default_label, std::uint32_t passes)
      : steps(steps), default_label(std::move(default_label)), passes(passes) {}

  std::span<const Step> steps;
  std::optional<std::size_t> current;
  std::string default_label;
  double step_fraction = 0;     // inside the current step, from its counters
  double step_start = 0;        // seconds from the job's start
  std::uint64_t last_count = 0; // the last N of a build counter
  std::uint32_t passes;         // complete passes of the build step's counter expected
  std::uint32_t pass = 0;       // how often that counter has started again
  bool done = false;            // "==> done" was printed

  // Takes one output line seen `t` seconds after the start; whether a new step began.
  bool feed(std::string_view line, double t);
  // The same for a line whose colour codes were removed already (strip_esc).
  bool feed_clean(std::string_view clean, double t);
  // The overall fraction, 0..1, at `t` seconds.
  double fraction(double t) const;
  // The current step's label, or the default one.
  std::string_view label() const;
  std::optional<std::string> step_name() const;
};

Tracker install_tracker();
Tracker online_menus_tracker();

// The exit code a failed job earns from its last lines (colour codes ignored) and the step
// it was in.
Exit classify_failure(std::string_view tail, const std::optional<std::string>& step);

// The failure's message: "{what} stopped[ in its {step} step] (exit {code})", then the
// job's last "ERROR:" line or, without one, where its log is.
std::string failure_message(std::string_view what, int code, const std::optional<std::string>& step,
                            std::string_view tail, const std::filesystem::path& log);

// How many of a job's last lines are kept.
inline constexpr std::size_t kTailLines = 400;

struct Tracked {
  std::optional<std::string> step;  // the step the job was in when it ended
  int code = -1;                    // -1: a signal ended it, or its end could not be learned
  std::string tail;                 // its last lines as written, joined with line feeds
};

// Runs a job (outputs piped; it gets a process group of its own, recorded in install.lock
// when the job holds it, install/lock.h), echoing every line on standard output and writing progress records from `start` to `start + span` through a
// private Out that begins where `out` stands; `out` ends where that one did. Every line
// also goes to the job's log. Returns once the job ended and its output was read (or its
// readers' grace ran out). The error: "{program name}: {system error}" when it cannot
// start (the log is closed).
tol::Result<Tracked> run_tracked(double start, double span, Out& out, tol::JobLaunch job, Tracker tracker);

// The downloaded v1.7 program is there and the port folder has no v1.7 build yet.
bool online_menus_pending(const tol::Settings& settings, const std::filesystem::path& port);

// The command-line build of the online menus, tracked from `start` over `span`, its output
// also in <data root>/online-menus.log. Its callers hold install.lock (`lock`, which
// records the build's group while it runs) and the build's hold (`build`, hold_build,
// which records it too). Failures: OnlineBuild,
// or Network, Running and Disk as the job's output says, NotInstalled without a port
// folder afterwards. `digest` as online_menus_job's.
std::expected<void, Fail> build_online_menus(double start, double span, Out& out, const tol::JobHold& lock,
                                             const tol::UserGameHold& build,
                                             std::string_view digest = tol::kTestedEboot17);

}  // namespace ostrevane
