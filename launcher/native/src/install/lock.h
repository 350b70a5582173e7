// The install lock: an exclusive advisory lock (flock) on <data root>/install.lock, never
// waited for. It keeps the jobs that build into the port's folders (installs, rebuilds,
// the build-tool setup, online-menus builds) of several launcher processes apart. A job's
// processes hold it with the launcher (the lock's descriptor is handed to the job's
// child, which passes it on), so it stays held while any of them runs, also after the
// launcher that started them is gone: a retry meanwhile is refused, never built beside
// them. The launcher's own hold is closed by the job's end thread (install/jobs.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"

namespace tol {

// try_lock_file (core/fileio.h) of <data root>/install.lock.
Result<std::optional<UniqueFd>> install_lock();

// A hold on install.lock that the jobs of one launcher share: the lock is let go once the
// last copy is dropped and no process that was handed it runs.
using InstallHold = std::shared_ptr<const UniqueFd>;

// install.lock for a job of this launcher: this launcher's hold when one of its jobs has
// it already (a setup beside a rebuild: its slots keep its jobs apart), else taken as
// install_lock() takes it. Nothing when another launcher, or a process of a job that
// outlived its launcher, holds it.
Result<std::optional<InstallHold>> share_install_lock();

// What another launcher's hold (or its outliving job's) means to a job of the window.
inline constexpr std::string_view kInstallRunningElsewhere =
    "an install is already running outside this window (Ostrevane's setup?): wait for it to finish";

// share_install_lock for a job about to be prepared: `refusal` when another holds it; a
// lock that cannot be tried for another reason does not stop the job (no hold).
Result<InstallHold> install_lock_for_job(std::string_view refusal = kInstallRunningElsewhere);

}  // namespace tol
