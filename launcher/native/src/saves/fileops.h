// The file operations that change a save tree, as one record of functions. real_ops()
// does the work with POSIX calls that never follow a symbolic link at the path they
// change; a test fills the record with its own functions to fail or stop a slot transfer
// after any step. Each operation answers 0 or an errno value. Reading needs no seam: the
// directory listing and file reading helpers below are plain functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "platform/file_tree.h"

namespace saves {

namespace fs = std::filesystem;

struct FileOps {
  // One new folder (mode 0777 before the umask); EEXIST when the name is taken. A copy
  // names it inside the open folder it copies into; elsewhere tol::at(path).
  std::function<int(const tol::At& dir)> make_dir;
  // The contents, permission bits and modification time of the regular file `from` into
  // `to`, created or truncated; a symbolic link at `to` is refused, never written through.
  std::function<int(const tol::At& from, const tol::At& to)> copy_file;
  // A new file holding `bytes`; fails when anything stands at `path`.
  std::function<int(const fs::path& path, std::string_view bytes)> write_file;
  // Flushes a file's data, or a folder's entries, to the disk (fsync).
  std::function<int(const fs::path& path)> sync;
  // Flushes every file and folder below `dir`, and `dir` itself, to the disk.
  std::function<int(const fs::path& dir)> flush_tree;
  std::function<int(const fs::path& from, const fs::path& to)> rename;
  // Swaps two existing names in one step (platform::swap_paths).
  std::function<int(const fs::path& a, const fs::path& b)> swap;
  // Removes a file, a link (never what it points to) or a folder with everything in it;
  // links inside are removed, not followed. Nothing there counts as done.
  std::function<int(const fs::path& path)> remove_tree;
};

// The operations on the real file system.
const FileOps& real_ops();

// ---- reading (whole files: tol::read_bytes) -----------------------------------------

using Kind = tol::EntryKind;
using tol::DirEntry;
using tol::list_dir;

// ---- working folders -----------------------------------------------------------------
//
// Each run of a save change does its work in folders of its own: created by it (mkdir,
// never a folder that was there), held by it while it works, and removed by it at the
// end. A name another run holds or left means the next name; what a killed run left is
// removed by a later run only once no run holds it. A run holds its folder by an exclusive
// lock on the open folder, which the system lets go when the descriptor closes or the
// process dies.

// Removes what stands in `dir` under the names `ours` accepts but the folders a run holds
// (a killed run's leftovers go); a folder a run in progress holds, in this process or
// another, stays.
void remove_abandoned(const fs::path& dir, const std::function<bool(std::string_view name)>& ours,
                      const FileOps& ops = real_ops());

// `base` for the first try, then "{base}-2", "{base}-3", ...
std::string numbered(std::string_view base, unsigned n);
// Whether `name` is numbered(base, n) for some n.
bool is_numbered(std::string_view name, std::string_view base);

// A working folder created and held by this run; dropping it lets the hold go (the folder
// stays: its run removes it, or a later run once it is abandoned).
struct WorkFolder {
  fs::path path;
  unsigned n = 1;  // the try whose name it got
  tol::UniqueFd held;
};

// Creates and holds the first folder <dir>/name(n), n = 1, 2, ..., that this run can make
// new: a name where anything stands, one another run takes meanwhile, or one `taken(n)`
// refuses (asked before the folder is made and again once it is held) goes to the next
// n. `dir` must exist. Fails with "{folder}: {error}" when a folder cannot be made for
// another reason than its name being taken.
tol::Result<WorkFolder> claim_folder(const fs::path& dir, const std::function<std::string(unsigned n)>& name,
                                     const FileOps& ops, const std::function<bool(unsigned n)>& taken = {});

// ---- changing, through the operations ----------------------------------------------

// Creates the folder and its missing ancestors through `ops.make_dir`; fails with
// "{dir}: {error}".
tol::Result<void> make_dirs(const fs::path& dir, const FileOps& ops);

// The copy and folder-swap steps of platform/file_tree.h, as these operations do them.
platform::CopySteps copy_steps(const FileOps& ops);
platform::SwapSteps swap_steps(const FileOps& ops);

}  // namespace saves
