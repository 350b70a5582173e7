// Job records and the install lock. Every job the launcher runs in the background (the
// install, a rebuild, the sources pull, the build-tool setup, the online-menus build) runs
// under a hold on a lock file, an exclusive advisory lock (flock) never waited for, that
// records it:
// - install.lock, for the jobs that build the game into the port's folders of several
//   launcher processes: the window's installs and online-menus builds and the
//   command-line setup (and online play while it builds the menus); it keeps them apart;
// - job.lock, for the window's rebuild and sources pull, and setup.lock, for its
//   build-tool setup: one window per data folder, so these keep nothing apart and only
//   hold the record.
//
// Only the launcher's own process holds a lock, for its job (the command-line setup for
// its whole run): the file is close-on-exec, so nothing the job starts holds it, and a
// process left behind by a step (a compiler server, a credential cache) cannot keep it. When the job's first
// process ends, what is left of its process group is ended (install/jobs.h); a Cancel or
// the launcher's quit ends the group too. A launcher killed during a job lets the lock go
// while the job's group may run on. So the holder writes the running job into the lock
// file: its process group, the boot it runs in (a group id means nothing after a restart
// of the machine) and the job's mark, an environment entry of a random value that every
// process of the job inherits. Whoever takes any of these locks next reads the records of
// the three files that nobody holds (its own among them) first: when a recorded group
// still runs in this boot, the record is this data folder's (a copy of the folder, made
// while a job ran, carries the original's record, whose launcher may live) and a process
// of it of this user carries the mark (an id passed to another group carries none), it is
// the job of a launcher that was killed, whichever job it was, and is ended (end_job)
// before anything else goes on; the taker says so. The record is one line, "{process
// group} {boot id} {mark's value} {data folder's device}:{its inode}\n", emptied when the
// hold ends. A process that left the group (a daemon that started a session of its own) is
// neither ended nor a holder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {

// The environment variable that carries a job's mark.
inline constexpr std::string_view kJobMarkVariable = "TOL_LAUNCHER_JOB";

// How long a job's processes get between TERM and KILL when a job is ended as a whole.
inline constexpr std::chrono::seconds kJobGrace{2};

// The lock files that hold job records.
enum class JobFile { Install, Job, Setup };

// A hold on a job's lock file: the open, locked file. Dropping the last copy empties the
// record and lets the lock go.
class JobLock {
 public:
  // `ended`: what taking it ended (job_lock).
  JobLock(UniqueFd file, std::vector<std::uint32_t> ended = {});
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;
  ~JobLock();

  // The environment entry ("TOL_LAUNCHER_JOB=...") every job run under this hold carries.
  const std::string& mark() const { return mark_; }
  // Records the job now running under this hold: its process group. A failed write is
  // ignored (only a killed launcher's next start misses it).
  void record(std::uint32_t pgid) const;
  // The process groups of killed launchers' jobs that taking the lock ended.
  const std::vector<std::uint32_t>& ended() const { return ended_; }

 private:
  UniqueFd file_;
  std::string mark_;
  std::vector<std::uint32_t> ended_;
};

using JobHold = std::shared_ptr<const JobLock>;

// Takes the job lock file (try_lock_file, core/fileio.h), first ending the jobs killed
// launchers left running (see above). Nothing when another launcher holds it.
Result<std::optional<JobHold>> job_lock(JobFile file);
// job_lock of install.lock.
Result<std::optional<JobHold>> install_lock();

// The one way a job is ended as a whole: TERM to the processes of the group `pgid` that
// carry `mark` ("NAME=value"; empty: the group as it is, for a job that carries none), KILL
// after kJobGrace (end_group, core/process.h). Whether a process of it ran. Waits: never
// on the main thread.
bool end_job(std::uint32_t pgid, std::string_view mark);

// What another launcher's hold means to a job of the window.
inline constexpr std::string_view kInstallRunningElsewhere =
    "an install or a build of the online menus is already running outside this window (Ostrevane's setup?): wait for "
    "it to finish";

// install_lock for a job about to be prepared: `refusal` (kind InstallElsewhere) when
// another holds it; a lock that cannot be tried for another reason does not stop the job
// (no hold).
Result<JobHold> install_lock_for_job(std::string_view refusal = kInstallRunningElsewhere);

// The hold of a window's job that keeps nothing apart (JobFile::Job or Setup): none when
// the file is held elsewhere or cannot be tried (the job then runs unrecorded).
JobHold window_job_lock(JobFile file);

}  // namespace tol
