// For the tests only: the per-user lock folder's finding from its inputs, and a folder of
// the test's own in its place, so a test never meets the locks of the machine's launchers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace tol {

// user_lock_dir's finding for the user `uid` from the system's runtime folder for that id
// and the home folder the password database names.
std::filesystem::path user_lock_dir_of(uid_t uid, const std::filesystem::path& runtime, const std::filesystem::path& home);
// What user_lock_dir finds for this process's user, whatever a test set.
std::filesystem::path users_own_lock_dir();
// user_lock_dir answers `dir` from now on; nothing: the user's own folder again.
void set_user_lock_dir(std::optional<std::filesystem::path> dir);

}  // namespace tol
