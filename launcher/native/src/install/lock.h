// The install lock: an exclusive advisory lock (flock) on <data root>/install.lock, never
// waited for. It keeps the jobs that build the game into the port's folders of several
// launcher processes apart: the window's installs and online-menus builds and the
// command-line setup (and online play while it builds the menus); a rebuild, the
// build-tool setup and the sources pull take no part in it.
//
// Only the launcher's own process holds the lock, for its job (the command-line setup for
// its whole run): the file is close-on-exec, so nothing the job starts holds it, and a
// process left behind by a step (a compiler server, a credential cache) cannot keep it. When the job's first
// process ends, what is left of its process group is ended (install/jobs.h); a Cancel or
// the launcher's quit ends the group too. A launcher killed during a job lets the lock go
// while the job's group may run on. So the holder writes the running job into the lock
// file: its process group, the boot it runs in (a group id means nothing after a restart
// of the machine) and the job's mark, an environment entry of a random value that every
// process of the job inherits. Whoever takes the lock next reads that record first: when
// the recorded group still runs in this boot and a process of it of this user carries
// the mark (an id passed to another group carries none), it is the job of a launcher
// that was killed, and is ended before anything else goes on; the taker says so. The
// record is one line, "{process group} {boot id} {mark's value}\n", emptied when the
// hold ends. A process that left the group (a daemon that started a session of its own)
// is neither ended nor a holder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {

// The environment variable that carries a job's mark.
inline constexpr std::string_view kJobMarkVariable = "TOL_LAUNCHER_JOB";

// A hold on install.lock: the open, locked file. Dropping the last copy empties the
// record and lets the lock go.
class InstallLock {
 public:
  // `ended`: what taking it ended (install_lock).
  InstallLock(UniqueFd file, std::optional<std::uint32_t> ended);
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

  // The environment entry ("TOL_LAUNCHER_JOB=...") every job run under this hold carries.
  const std::string& mark() const { return mark_; }
  // Records the job now running under this hold: its process group. A failed write is
  // ignored (only a killed launcher's next start misses it).
  void record(std::uint32_t pgid) const;
  // The process group of a killed launcher's job that taking the lock ended, if any.
  std::optional<std::uint32_t> ended() const { return ended_; }

 private:
  UniqueFd file_;
  std::string mark_;
  std::optional<std::uint32_t> ended_;
};

using InstallHold = std::shared_ptr<const InstallLock>;

// Takes install.lock (try_lock_file, core/fileio.h), first ending the job a killed
// launcher left running (see above). Nothing when another launcher holds it.
Result<std::optional<InstallHold>> install_lock();

// What another launcher's hold means to a job of the window.
inline constexpr std::string_view kInstallRunningElsewhere =
    "an install or a build of the online menus is already running outside this window (Ostrevane's setup?): wait for "
    "it to finish";

// install_lock for a job about to be prepared: `refusal` (kind InstallElsewhere) when
// another holds it; a lock that cannot be tried for another reason does not stop the job
// (no hold).
Result<InstallHold> install_lock_for_job(std::string_view refusal = kInstallRunningElsewhere);

}  // namespace tol
