#include "platform/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/fd.h"
#include "core/fileio.h"
#include "core/text.h"
#include "system/file_times.h"

namespace platform {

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
  if (int e = kernel_copy(in, out, static_cast<std::uint64_t>(size))) return e;
  return copy_by_reading(in, out);
}


// A folder the copy may write into: one it just made, or a real folder (not a link).
int enter_dir(const fs::path& dir, const CopySteps& steps) {
  int e = steps.make_dir(dir);
  if (e != EEXIST) return e;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return ENOTDIR;
}

tol::Result<void> copy_entries(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                               const CopySteps& steps) {
  auto entries = TRY(tol::list_dir(from));
  for (const auto& e : entries) {
    if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
    fs::path src = from / e.name, dst = to / e.name;
    if (e.kind == tol::EntryKind::File) {
      if (int err = steps.copy_file(src, dst)) return tol::file_err(src, err);
    } else if (e.kind == tol::EntryKind::Dir) {
      if (int err = enter_dir(dst, steps)) return tol::file_err(dst, err);
      TRY(copy_entries(src, dst, {}, steps));
    }
  }
  return {};
}

}  // namespace

int make_dir(const fs::path& dir) { return ::mkdir(dir.c_str(), 0777) == 0 ? 0 : errno; }

int copy_one_file(const fs::path& from, const fs::path& to) {
  // Never blocks on a FIFO, never reads through a link at the source's place.
  auto in = tol::open_file(from, tol::Links::Refuse);
  if (!in) return in.error().code();
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return errno;
  tol::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errno;
  if (int e = copy_contents(in->get(), out.get(), st.st_size)) return e;
  start_writeback(out.get());
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(st)};
  (void)::futimens(out.get(), times);  // a time that cannot be set is not a failed copy
  return out.close();
}

int sync_path(const fs::path& path) {
  tol::UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f) return errno;
  if (::fsync(f.get()) != 0) return errno;
  return f.close();
}

int rename_path(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  tol::UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno;
  if (int e = tol::empty_dir_at(dir.get())) return e;
  dir.close();
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int make_dirs(const fs::path& dir, const std::function<int(const fs::path& dir)>& make_dir) {
  if (dir.empty() || tol::is_dir(dir)) return 0;
  int e = make_dir(dir);
  if (e == ENOENT) {  // a missing ancestor: make it, then try again
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return e;
    if (int pe = make_dirs(parent, make_dir)) return pe;
    e = make_dir(dir);
  }
  if (e == EEXIST && tol::is_dir(dir)) return 0;  // made meanwhile, or "a/b/." style names
  return e;
}

tol::Result<void> copy_file(const fs::path& from, const fs::path& to, const CopySteps& steps) {
  if (to.has_parent_path())
    if (int e = make_dirs(to.parent_path(), steps.make_dir)) return tol::file_err(to.parent_path(), e);
  if (int e = steps.copy_file(from, to)) return tol::file_err(from, e);
  return {};
}

tol::Result<void> copy_tree(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                            const CopySteps& steps) {
  if (int e = make_dirs(to, steps.make_dir)) return tol::file_err(to, e);
  return copy_entries(from, to, skip, steps);
}

fs::path hidden_sibling(const fs::path& path, std::string_view suffix) {
  const fs::path parent = path.parent_path();
  return (parent.empty() ? fs::path(".") : parent) / ("." + path.filename().native() + std::string(suffix));
}

fs::path previous_of(const fs::path& folder) { return hidden_sibling(folder, ".previous"); }

int settle_replace(const fs::path& target, const SwapSteps& steps) {
  const fs::path previous = previous_of(target);
  if (!tol::present(previous)) return 0;
  if (tol::present(target)) return steps.remove_tree(previous);
  if (int e = steps.rename(previous, target)) return e;
  (void)steps.sync(previous.parent_path());
  return 0;
}

int replace_folder(const fs::path& target, const fs::path& incoming, const SwapSteps& steps) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path previous = previous_of(target);
  // What cannot be settled is left: the steps below still never free the name for good.
  (void)settle_replace(target, steps);
  if (!tol::present(target)) {
    if (int e = steps.rename(incoming, target)) return e;
    (void)steps.sync(dir);
    return 0;
  }
  int e = steps.swap(incoming, target);
  if (e == 0) {  // the old folder now stands under the incoming name
    (void)steps.sync(dir);
    (void)steps.remove_tree(incoming);
    return 0;
  }
  if (!swap_unsupported(e)) return e;
  // From here until the second rename the name is free; settle_replace finishes the work
  // of a run killed in between.
  if (int err = steps.rename(target, previous)) return err;
  if (int err = steps.rename(incoming, target)) {
    (void)steps.rename(previous, target);
    return err;
  }
  (void)steps.sync(dir);
  (void)steps.remove_tree(previous);
  return 0;
}

}  // namespace platform
