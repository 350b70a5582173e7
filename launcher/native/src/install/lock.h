// The install lock: an exclusive advisory lock (flock) on <data root>/install.lock, never
// waited for, held exactly as long as the returned file stays open. It keeps the installs
// and online-menus builds of several launcher processes apart. The file is close-on-exec,
// so a job's children never hold it; the job's end thread closes it (install/jobs.h).
#pragma once

#include <filesystem>
#include <optional>

#include "core/expected.h"
#include "core/fd.h"

namespace tol {

// Opens `path` for writing (created with 0666 before the mask, its folder too, never
// truncated) and locks it exclusively without waiting. Nothing when another open file
// holds the lock. Errors: "{folder}: {error}" when the folder cannot be made, "{path}:
// {error}" when the file cannot be opened or the lock fails for another reason.
Result<std::optional<UniqueFd>> try_lock_file(const std::filesystem::path& path);

// try_lock_file of <data root>/install.lock.
Result<std::optional<UniqueFd>> install_lock();

}  // namespace tol
