#include "saves/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/text.h"
#include "platform/file_times.h"
#include "platform/files.h"

namespace saves {

namespace {

// Copies the rest of `in` into `out` with read and write.
int copy_by_reading(int in, int out) {
  constexpr std::size_t kChunk = 1 << 18;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    ssize_t r = ::read(in, buf.get(), kChunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return 0;
    if (int e = tol::write_all(out, std::string_view(buf.get(), static_cast<std::size_t>(r)))) return e;
  }
}

// Copies `size` bytes; the kernel copies them itself where it can. Whatever is left (a
// file that grew, or no kernel copy) goes the plain way.
int copy_contents(int in, int out, off_t size) {
  if (int e = platform::kernel_copy(in, out, static_cast<std::uint64_t>(size))) return e;
  return copy_by_reading(in, out);
}

int real_make_dir(const fs::path& dir) { return ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno; }

int real_copy_file(const fs::path& from, const fs::path& to) {
  // Never blocks on a FIFO, never reads through a link at the source's place.
  auto in = tol::open_file(from, tol::Links::Refuse);
  if (!in) return in.error().code();
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return errno;
  tol::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  if (int e = copy_contents(in->get(), out.get(), st.st_size)) return e;
  platform::start_writeback(out.get());
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, platform::mtime_of(st)};
  (void)::futimens(out.get(), times);  // a time that cannot be set is not a failed copy
  return out.close();
}

int real_write_file(const fs::path& path, std::string_view bytes) {
  tol::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return errno;
  if (int e = tol::write_all(out.get(), bytes)) return e;
  return out.close();
}

int real_set_mtime(const fs::path& path, std::uint64_t secs) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int real_sync(const fs::path& path) {
  tol::UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f) return errno;
  if (::fsync(f.get()) != 0) return errno;
  return f.close();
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
    if (int e = real_sync(p)) return e;
  return 0;
}

int real_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int real_remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  tol::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno;
  if (int e = tol::empty_dir_at(dir.get())) return e;
  dir.close();
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

const FileOps& real_ops() {
  static const FileOps ops{
      .make_dir = real_make_dir,
      .copy_file = real_copy_file,
      .write_file = real_write_file,
      .set_mtime = real_set_mtime,
      .sync = real_sync,
      .flush_tree = real_flush_tree,
      .rename = real_rename,
      .swap = platform::swap_paths,
      .remove_tree = real_remove_tree,
  };
  return ops;
}

tol::Result<std::vector<DirEntry>> list_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tol::file_err(dir, errno);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  if (!d) {
    int e = errno;
    ::close(fd);
    return tol::file_err(dir, e);
  }
  std::vector<DirEntry> out;
  while (struct dirent* ent = ::readdir(d.get())) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    Kind kind = type == DT_REG ? Kind::File : type == DT_DIR ? Kind::Dir : type == DT_LNK ? Kind::Link : Kind::Other;
    out.push_back({std::string(name), kind});
  }
  return out;
}

tol::UniqueFd hold_folder(const fs::path& dir) {
  tol::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

void remove_abandoned(const fs::path& dir, const std::function<bool(std::string_view name)>& ours,
                      const FileOps& ops) {
  auto entries = list_dir(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.kind != Kind::Dir || !ours(e.name)) continue;
    // Held while it goes, so that no run takes it up meanwhile.
    if (tol::UniqueFd held = hold_folder(dir / e.name)) (void)ops.remove_tree(dir / e.name);
  }
}

int make_dirs(const fs::path& dir, const FileOps& ops) {
  if (dir.empty() || tol::is_dir(dir)) return 0;
  int e = ops.make_dir(dir);
  if (e == ENOENT) {  // a missing ancestor: make it, then try again
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return e;
    if (int pe = make_dirs(parent, ops)) return pe;
    e = ops.make_dir(dir);
  }
  if (e == EEXIST && tol::is_dir(dir)) return 0;  // made meanwhile, or "a/b/." style names
  return e;
}

namespace {

std::unexpected<std::string> fail(const fs::path& path, int errnum) { return tol::err(tol::file_error(path, errnum)); }

// A folder the copy may write into: one it just made, or a real folder (not a link).
int enter_dir(const fs::path& dir, const FileOps& ops) {
  int e = ops.make_dir(dir);
  if (e != EEXIST) return e;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return ENOTDIR;
}

tol::Result<void> copy_entries(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                               const FileOps& ops) {
  auto entries = list_dir(from);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
    fs::path src = from / e.name, dst = to / e.name;
    if (e.kind == Kind::File) {
      if (int err = ops.copy_file(src, dst)) return fail(src, err);
    } else if (e.kind == Kind::Dir) {
      if (int err = enter_dir(dst, ops)) return fail(dst, err);
      TRY(copy_entries(src, dst, {}, ops));
    }
  }
  return {};
}

}  // namespace

tol::Result<void> copy_file(const fs::path& from, const fs::path& to, const FileOps& ops) {
  if (to.has_parent_path())
    if (int e = make_dirs(to.parent_path(), ops)) return fail(to.parent_path(), e);
  if (int e = ops.copy_file(from, to)) return fail(from, e);
  return {};
}

tol::Result<void> copy_tree(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                            const FileOps& ops) {
  if (int e = make_dirs(to, ops)) return fail(to, e);
  return copy_entries(from, to, skip, ops);
}

}  // namespace saves
