#include "saves/fileops.h"
#include "saves/fileops_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/text.h"
#include "platform/file_tree.h"
#include "platform/files.h"

namespace saves {

namespace {

int real_write_file(const fs::path& path, std::string_view bytes) {
  tol::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return errno;
  if (int e = tol::write_all(out.get(), bytes)) return e;
  return out.close();
}

// Every regular file and folder below `dir`, deepest first, `dir` last.
int collect_tree(const fs::path& dir, std::vector<fs::path>& out) {
  auto entries = list_dir(dir);
  if (!entries) return entries.error().code();
  for (const auto& e : *entries) {
    if (e.kind == Kind::Dir) {
      if (int err = collect_tree(dir / e.name, out)) return err;
    } else if (e.kind == Kind::File) {
      out.push_back(dir / e.name);
    }
  }
  out.push_back(dir);
  return 0;
}

// Past a few dozen files one flush of the file system costs less than a device flush per
// file; below that, flushing only our own files keeps a copy from waiting for whatever
// else the system has in its caches.
constexpr std::size_t kFlushFileByFile = 64;

int real_flush_tree(const fs::path& dir) {
  std::vector<fs::path> paths;
  if (int e = collect_tree(dir, paths)) return e;
  if (paths.size() > kFlushFileByFile && platform::sync_filesystem(dir) == 0) return 0;
  for (const auto& p : paths)
    if (int e = platform::sync_path(p)) return e;
  return 0;
}

}  // namespace

const FileOps& real_ops() {
  static const FileOps& ops = *new const FileOps{  // never destroyed (core/threads.h)
      .make_dir = tol::make_dir_at,
      .copy_file = platform::copy_one_file,
      .write_file = real_write_file,
      .sync = platform::sync_path,
      .flush_tree = real_flush_tree,
      .rename = platform::rename_path,
      .swap = platform::swap_paths,
      .remove_tree = platform::remove_tree,
  };
  return ops;
}

namespace {

// hold_folder, with why it failed: 0, or the errno value (EWOULDBLOCK: another run holds
// it; ENOENT: it is gone, or another folder stands under its name now).
int hold(const fs::path& dir, tol::UniqueFd& out) {
  tol::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno;
  // A run that removed the folder held it until it was gone: once the lock is ours, the
  // name must still lead to this folder.
  struct stat locked {}, named {};
  if (::fstat(fd.get(), &locked) != 0) return errno;
  if (::lstat(dir.c_str(), &named) != 0 || locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
    return ENOENT;
  out = std::move(fd);
  return 0;
}

// Past this many tries a claim gives up: far more runs than could share one second.
constexpr unsigned kMostTries = 1u << 16;

}  // namespace

tol::UniqueFd hold_folder(const fs::path& dir) {
  tol::UniqueFd fd;
  (void)hold(dir, fd);
  return fd;
}

void remove_abandoned(const fs::path& dir, const std::function<bool(std::string_view name)>& ours,
                      const FileOps& ops) {
  auto entries = list_dir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!ours(e.name)) continue;
    // No run works in anything but a folder it holds: a file or a link under the name is
    // removed (a link, never what it leads to); a folder is held while it goes, so that
    // no run takes it up meanwhile.
    if (e.kind != Kind::Dir) (void)ops.remove_tree(dir / e.name);
    else if (tol::UniqueFd held = hold_folder(dir / e.name)) (void)ops.remove_tree(dir / e.name);
  }
}

std::string numbered(std::string_view base, unsigned n) {
  return n <= 1 ? std::string(base) : fmt::format("{}-{}", base, n);
}

bool is_numbered(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (name.empty()) return true;
  if (name.size() < 2 || name[0] != '-' || name[1] == '0') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

tol::Result<WorkFolder> claim_folder(const fs::path& dir, const std::function<std::string(unsigned n)>& name,
                                     const FileOps& ops, const std::function<bool(unsigned n)>& taken) {
  bool made_dir = false;
  for (unsigned n = 1; n <= kMostTries; ++n) {
    if (taken && taken(n)) continue;
    const fs::path folder = dir / name(n);
    if (int e = ops.make_dir(tol::at(folder))) {
      if (e == EEXIST) continue;
      if (e == ENOENT && !made_dir) {  // the folder it goes in comes first
        made_dir = true;
        TRY(make_dirs(dir, ops));
        --n;
        continue;
      }
      return tol::file_err(folder, e);
    }
    WorkFolder work{folder, n, {}};
    if (int e = hold(folder, work.held)) {
      if (e == EWOULDBLOCK || e == ENOENT) continue;  // another run's sweep has it
      (void)ops.remove_tree(folder);
      return tol::file_err(folder, e);
    }
    if (taken && taken(n)) {  // published meanwhile by a run that held the name before us
      (void)ops.remove_tree(folder);
      continue;
    }
    return work;
  }
  return tol::file_err(dir / name(kMostTries), EEXIST);
}

tol::Result<void> make_dirs(const fs::path& dir, const FileOps& ops) {
  if (auto made = tol::make_dirs(dir, ops.make_dir); !made) return tol::err_at(tol::s(dir), made.error());
  return {};
}

platform::CopySteps copy_steps(const FileOps& ops) { return {ops.make_dir, ops.copy_file}; }

platform::SwapSteps swap_steps(const FileOps& ops) { return {ops.swap, ops.rename, ops.remove_tree, ops.sync}; }

}  // namespace saves
