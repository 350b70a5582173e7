// Copying, removing and replacing whole files and folders, never through a symbolic link
// at the path they change: the save slots, the self-update's installed folder, the
// online cache and the crash reports a session keeps all go through here. Each step is a
// plain function answering 0 or an errno value; the tree operations take their steps as
// a record, so a test can fail or stop them after any step (the real steps by default).
// No locks; callers keep one writer per tree.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/fileio.h"
#include "platform/files.h"

namespace platform {

namespace fs = std::filesystem;

// The contents, permission bits and modification time of the regular file `from` (never
// read through a link, never blocking on a FIFO) into `to`, created or truncated; a link
// at `to`, symbolic or hard, is refused, never written through. The kernel copies where
// it can.
int copy_one_file(const tol::At& from, const tol::At& to);
// Flushes a file's data, or a folder's entries, to the disk (fsync).
int sync_path(const fs::path& path);
int rename_path(const fs::path& from, const fs::path& to);
// Removes a file, a link (never what it points to) or a folder with everything in it;
// links inside are removed, not followed. Nothing there counts as done.
int remove_tree(const fs::path& path);

// ---- copies ------------------------------------------------------------------------

// The steps of a copy, each on a name in an open folder (tol::At), or on a whole path.
struct CopySteps {
  std::function<int(const tol::At& dir)> make_dir = tol::make_dir_at;
  std::function<int(const tol::At& from, const tol::At& to)> copy_file = copy_one_file;
};

// `copy_file` that fails with ECANCELED once `stop` is asked to stop, so the copy using
// it (a save backup, the online cache) ends at its next file.
std::function<int(const tol::At& from, const tol::At& to)> until_stopped(
    std::function<int(const tol::At& from, const tol::At& to)> copy_file, std::stop_token stop);

// One regular file, its folder and that folder's missing ancestors made first. Fails
// with "{path}: {error}", the path of the file written when the error is one only writing
// gives (no space left, over the quota, a read-only file system), else the file read.
tol::Result<void> copy_file(const fs::path& from, const fs::path& to, const CopySteps& steps = {});

// The regular files and folders below `from` into `to` (created with its ancestors),
// names in `skip` left out at the top level; links and other entries are passed over,
// never followed, on either side. The copy goes from folder to folder by descriptors, so
// a folder below either side swapped for a link meanwhile is never gone through: one in
// `from` is passed over, one in `to` ends the copy. The first failure ends the copy
// ("{path}: {error}", the path as copy_file chooses it); what was copied stays.
tol::Result<void> copy_tree(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip = {},
                            const CopySteps& steps = {});

// ---- replacing a folder whole --------------------------------------------------------

struct SwapSteps {
  std::function<int(const fs::path& a, const fs::path& b)> swap = swap_paths;
  std::function<int(const fs::path& from, const fs::path& to)> rename = rename_path;
  std::function<int(const fs::path& path)> remove_tree = platform::remove_tree;
  std::function<int(const fs::path& path)> sync = sync_path;
};

// The hidden sibling ".{name}{suffix}" of a path: where work on it is done out of sight.
fs::path hidden_sibling(const fs::path& path, std::string_view suffix);
// The hidden sibling ".{name}.previous" where a swap by two renames sets the old folder
// aside (and where an interrupted one may have left it).
fs::path previous_of(const fs::path& folder);

// Puts the filled folder `incoming` in the place of the folder `target`, so that the name
// holds the old folder or the new one, whole: one swap of the two names where the file
// system can (swap_paths), else two renames through previous_of(target), the first undone
// when the second fails; one rename when nothing stands at `target`. A replacement that
// stopped halfway is settled first (settle_replace). Then the parent's entries are
// flushed and the old folder is removed. 0, or the errno value of the step that failed:
// then `target` is as it was and `incoming` is the caller's to remove.
int replace_folder(const fs::path& target, const fs::path& incoming, const SwapSteps& steps = {});

// Completes or rolls back a replace_folder of `target` that a kill stopped between its
// steps, as whoever next uses the name does first: the old folder left at
// previous_of(target) goes back under the name when nothing stands there (the swap by two
// renames stopped between them), else the new folder is in place and the old one is
// removed. Nothing to do without a previous folder. 0, or the errno value of the step
// that failed.
int settle_replace(const fs::path& target, const SwapSteps& steps = {});

}  // namespace platform
