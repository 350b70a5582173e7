// The install lock: an exclusive advisory lock (flock) on <data root>/install.lock, never
// waited for, held exactly as long as the returned file stays open. It keeps the installs
// and online-menus builds of several launcher processes apart. The file is close-on-exec,
// so a job's children never hold it; the job's end thread closes it (install/jobs.h).
#pragma once

#include <filesystem>
#include <optional>

#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"

namespace tol {

// try_lock_file (core/fileio.h) of <data root>/install.lock.
Result<std::optional<UniqueFd>> install_lock();

}  // namespace tol
