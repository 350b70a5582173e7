// The per-user lock folder (user_lock_dir, core/paths.h) and the lock files in it, made
// and opened so that what a lock guards never goes on unguarded: the folder is made 0700
// when missing and must be a folder of this user's that no one else may write (one of
// ours that others may write is closed to them first), never a link; a lock file is made
// 0600, opened without following a link, and must be a regular file of this user's with
// no other name (another user able to open one could hold it). Whatever of this cannot be
// done refuses with kind LockFolder, the subjects the folder and why (a word of
// kLockFolderReasons), the text "the launcher's lock folder {folder} ...". Any thread; not
// on the main thread (it makes folders).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"

namespace tol {

// Why the lock folder cannot be used, by the word the page words it with.
inline constexpr std::string_view kLockFolderReasons[] = {
    "cannotMake",   // the folder cannot be made
    "notAFolder",  // something else stands at its name
    "aLink",        // it, or a lock file in it, is a link
    "notYours",     // it, or a lock file in it, is another user's
    "cannotWrite",  // a lock file cannot be made or opened in it
    "cannotLock",   // a lock file cannot be locked
};

// The refusal of a lock folder that cannot be used for `reason` (one of kLockFolderReasons);
// `errnum`, when not 0, is the system's cause.
Error lock_folder_error(const std::filesystem::path& folder, std::string_view reason, int errnum = 0);

// The folder, made and checked.
Result<std::filesystem::path> user_lock_folder();
// A lock file `name` in it, opened (made when missing).
Result<UniqueFd> open_user_lock(std::string_view name);
// open_user_lock and a flock never waited for: nothing when another open file holds it.
Result<std::optional<UniqueFd>> try_user_lock(std::string_view name, LockKind kind = LockKind::Exclusive);

}  // namespace tol
