#include "platform/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/errors.h"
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
  int written = 0;
  const int read = tol::read_pieces(in, {buf.get(), kChunk}, [&](std::string_view piece) {
    written = tol::write_all(out, piece);
    return written == 0;
  });
  return read ? read : written;
}

// Copies `size` bytes; the kernel copies them itself where it can. Whatever is left (a
// file that grew, or no kernel copy) goes the plain way.
int copy_contents(int in, int out, off_t size) {
  if (int e = kernel_copy(in, out, static_cast<std::uint64_t>(size))) return e;
  return copy_by_reading(in, out);
}

// The file a failed copy names: the one written for an error only writing gives, else the
// one read.
const fs::path& failed_file(int error, const fs::path& from, const fs::path& to) {
  return error == ENOSPC || error == EDQUOT || error == EROFS ? to : from;
}

// The folder `to` names, made when missing, open. Never a link: a folder swapped for one
// after it was made is refused, not written through.
tol::Result<tol::UniqueFd> enter_dir(const tol::At& to, const CopySteps& steps) {
  if (int e = steps.make_dir(to); e && e != EEXIST) return tol::file_err(to.path, e);
  tol::UniqueFd fd(::openat(to.dir, to.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return tol::file_err(to.path, errno == ELOOP ? ENOTDIR : errno);
  return fd;
}

tol::Result<void> copy_entries(int from_fd, const fs::path& from, int to_fd, const fs::path& to,
                               const std::vector<std::string>& skip, const CopySteps& steps) {
  auto entries = tol::list_dir_at(from_fd);
  if (!entries) return tol::file_err(from, entries.error().code());
  for (const auto& e : *entries) {
    if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
    const fs::path src = from / e.name, dst = to / e.name;
    const tol::At src_at{from_fd, e.name.c_str(), src}, dst_at{to_fd, e.name.c_str(), dst};
    if (e.kind == tol::EntryKind::File) {
      if (int err = steps.copy_file(src_at, dst_at)) return tol::file_err(failed_file(err, src, dst), err);
    } else if (e.kind == tol::EntryKind::Dir) {
      // A folder that became a link (or anything else) since the listing is passed over
      // like any link.
      tol::UniqueFd sub(::openat(from_fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!sub && (errno == ELOOP || errno == ENOTDIR)) continue;
      if (!sub) return tol::file_err(src, errno);
      const tol::UniqueFd out = TRY(enter_dir(dst_at, steps));
      TRY(copy_entries(sub.get(), src, out.get(), dst, {}, steps));
    }
  }
  return {};
}

}  // namespace

int copy_one_file(const tol::At& from, const tol::At& to) {
  // Never blocks on a FIFO, never reads through a link at the source's place.
  auto in = tol::open_file_at(from.dir, from.name, tol::Links::Refuse);
  if (!in) return in.error().code();
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return errno;
  auto opened = tol::create_for_writing_at(to, 0600);
  if (!opened) return opened.error().code() ? opened.error().code() : EINVAL;
  tol::UniqueFd out = std::move(*opened);
  if (int e = copy_contents(in->get(), out.get(), st.st_size)) return e;
  start_writeback(out.get());
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, tol::sys::mtime_of(st)};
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

tol::Result<void> copy_file(const fs::path& from, const fs::path& to, const CopySteps& steps) {
  if (to.has_parent_path())
    if (auto made = tol::make_dirs(to.parent_path(), steps.make_dir); !made)
      return tol::file_err(to.parent_path(), made.error().code());
  if (int e = steps.copy_file(tol::at(from), tol::at(to))) return tol::file_err(failed_file(e, from, to), e);
  return {};
}

std::function<int(const tol::At& from, const tol::At& to)> until_stopped(
    std::function<int(const tol::At& from, const tol::At& to)> copy_file, std::stop_token stop) {
  return [copy_file = std::move(copy_file), stop = std::move(stop)](const tol::At& from, const tol::At& to) {
    return stop.stop_requested() ? ECANCELED : copy_file(from, to);
  };
}

tol::Result<void> copy_tree(const fs::path& from, const fs::path& to, const std::vector<std::string>& skip,
                            const CopySteps& steps) {
  if (auto made = tol::make_dirs(to, steps.make_dir); !made) return tol::file_err(to, made.error().code());
  // The top of the source may be a link (a slot can be); nothing below it is followed.
  tol::UniqueFd from_fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!from_fd) return tol::file_err(from, errno);
  tol::UniqueFd to_fd(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to_fd) return tol::file_err(to, errno == ELOOP ? ENOTDIR : errno);
  return copy_entries(from_fd.get(), from, to_fd.get(), to, skip, steps);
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
