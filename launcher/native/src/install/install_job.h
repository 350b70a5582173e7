// The install job: get the port's sources (clone them into <data root>/src, or use the
// port folder) and run the port's installer. install_job prepares the job (checks,
// script, command, install.log with its first line) without starting it; start_install
// guards, takes install.lock, prepares (on the blocking pool: it may attach the disc
// image), then starts it and hands it to the job runner (on the main thread), whose end
// thread drops the hold on the lock once the job and what it left in its group have
// ended (install/lock.h). The job slot is taken (its refusals checked in the same step)
// before the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/fd.h"
#include "core/process.h"
#include "install/jobs.h"

namespace tol {

struct Settings;

struct InstallJob {
  // nice -n 10 <shell> -c <script>, no group set; first line "$ tools/install.sh   # in
  // {work folder}"; the log is install.log, already holding the first line.
  JobLaunch job;
  std::filesystem::path work;  // the port folder, or <data root>/src
};

// What the install script works on; every value is quoted into the script.
struct InstallPlan {
  std::optional<std::filesystem::path> port;  // none: clone into `src`
  std::filesystem::path src;                  // <data root>/src
  std::string url;                            // the clone address
  std::string tag;                            // "v" + the launcher's version
  bool has_install_sh = false;                // <port>/tools/install.sh is a file
  bool has_bootstrap = false;                 // <port>/tools/bootstrap_deps.sh is a file
};
std::string install_script(const InstallPlan& plan);

// Why a clone of the port's sources failed, told by git's message: the first row one of
// whose phrases that message holds (ASCII letters compared without case) gives the words
// of the install's "ERROR: the port's sources could not be cloned: ..." line, by which
// the command line and the page word the failure (cli/tracked.cpp, panels/jobs.ts). A
// message no row knows gets kCloneOtherWords, with git's exit code.
struct CloneCause {
  std::vector<std::string_view> phrases;
  std::string_view words;
};
const std::vector<CloneCause>& clone_causes();
inline constexpr std::string_view kCloneOtherWords =
    "git ended with exit {code} (its message is above). Check the internet connection and the free disk space, then "
    "try again.";
// The shell lines that set `why` to those words from git's message in $msg (already in
// lower case) and its exit code in $code.
std::string clone_cause_lines();

// $TOL_SOURCES_URL when set, valid UTF-8 and not blank (used untrimmed); else the
// project's repository.
std::string sources_url();

std::filesystem::path install_log_path();

// The folder an install builds in (its build's lock is named by it): the port folder when
// it holds the port's tools, else the data folder's src, where the install fetches it.
std::filesystem::path install_port(const Settings& settings);

// From the settings the caller loaded (the portDir it clears is written back). Fails
// with NoDeveloperTools or NoDisc (texts "clt", "no-disc": their wire names) or a text.
Result<InstallJob> install_job(Settings settings);

// The install taken (its slot and install.lock) and prepared, the disc image attached
// when one is needed: the command's work, on the blocking pool, as a turn of the job slot
// (it waits for a game being prepared, core/activity.h).
struct ReadyInstall {
  ReadyJob ready;
  std::string work;  // the work folder as text
};
Turn<Result<ReadyInstall>> ready_install();
// Starts it (the command's main step): the work folder as text.
Result<std::string> launch_install(const App& app, ReadyInstall ready);
// Both halves on the calling thread; the slot taken at once or refused (never waits).
Result<std::string> start_install(const App& app);

void register_install_job_commands(CommandTable& table);

}  // namespace tol
