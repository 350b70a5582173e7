/*
 * Reads, writes, locks and lists files through raw descriptors and reports failures as Error
 * values that keep the errno. Reads open without blocking and take only regular files. Writes
 * either open a file of one name in place, or go through FileReplacement, which fills a temporary
 * beside the target and renames it over the target on commit; the temporary is deleted on failure
 * or destruction. Listing and walking go through for_each_entry_while, which reads a duplicate
 * descriptor so the caller's stays open. Lock files are created in folders that make_dirs makes
 * first.
 */
#include "core/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/fd.h"
#include "core/text.h"
#include "system/file_times.h"
#include "system/locks.h"

namespace tol {

namespace fs = std::filesystem;

// Errors whose errno maps to a kind are rebuilt by path_err, taking the path as subject; others,
// such as EINVAL for a pipe, pass up unchanged.
Result<UniqueFd> open_file(const fs::path& path, Links links) {
  auto fd = open_file_at(AT_FDCWD, path.c_str(), links);
  // The system's text alone, as before; what stands at the path named by its kind.
  if (!fd && errno_kind(fd.error().code()) != ErrorKind::Other) return path_err(path, fd.error().code());
  return fd;
}

Result<UniqueFd> open_file_at(int dir, const char* name, Links links) {
  // O_NONBLOCK keeps a FIFO at the path from holding open until a writer comes. Refuse adds
  // O_NOFOLLOW, so a symlink as the last name fails with ELOOP.
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (!fd) return sys_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_err(errno);
  // A folder answers EISDIR, which maps to IsAFolder; any other non-regular file answers EINVAL,
  // which stays Other.
  if (!S_ISREG(st.st_mode)) return sys_err(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return fd;
}

Result<std::string> read_fd(int fd, std::uint64_t max_bytes, std::uint64_t expect) {
  std::string out;
  int error = 0;
  // The expected length straight into room that is not zero-filled first; past it (a file
  // that grew, or no length known) through a small buffer, so a file that ends where it
  // was expected to costs no extra copy.
  const auto first = static_cast<std::size_t>(std::min(expect, max_bytes));
  // `first` is 0 when no length is known or `max_bytes` is 0. With `expect` 1000 and `max_bytes`
  // 4096, 1000 bytes go straight into `out` and the spill loop then reads only what follows.
  if (first > 0) {
    out.resize_and_overwrite(first, [&](char* p, std::size_t) {
      std::size_t got = 0;
      while (got < first) {
        const ssize_t n = ::read(fd, p + got, first - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // Returning `got` shrinks `out` to the bytes actually read, so a file that shrank since
      // fstat leaves no unset tail.
      return got;
    });
    // The lambda cannot return a Result, so a read error is kept in `error` and reported here.
    if (error) return sys_err(error);
  }
  char spill[65536];
  // Reading stops at `max_bytes` without looking for more, so a caller that must tell an overflow
  // asks for one byte more.
  while (out.size() < max_bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof spill, max_bytes - out.size()));
    const ssize_t n = ::read(fd, spill, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys_err(errno);
    if (n == 0) break;
    out.append(spill, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_bytes(const fs::path& path, std::uint64_t max_bytes, Links links) {
  UniqueFd fd = TRY(open_file(path, links));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_err(errno);
  // A size of 0 (an empty file, or one whose size is not reported) reads through the spill buffer
  // alone.
  return read_fd(fd.get(), max_bytes, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::string> read_limited(const fs::path& path, std::uint64_t limit, Links links) {
  // Asking for one byte past `limit` tells a file just over from one exactly at it: with `limit`
  // 10, 11 bytes read means EFBIG, 10 is accepted.
  std::string bytes = TRY(read_bytes(path, limit + 1, links));
  if (bytes.size() > limit) return sys_err(EFBIG);
  return bytes;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Answers the errno value, or 0 once every byte is written; a partial write goes on from
      // `done`.
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int read_pieces(int fd, std::span<char> room, const std::function<bool(std::string_view piece)>& each,
                std::uint64_t limit) {
  for (;;) {
    // Each round asks for `room` full, but never past `limit`; a `want` of 0 (an empty room or no
    // limit left) ends at once.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), limit));
    std::size_t held = 0;
    bool end = want == 0;
    // The room is filled before a piece is handed over, so every piece but the last is room-sized.
    while (held < want) {
      const ssize_t n = ::read(fd, room.data() + held, want - held);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) {
        end = true;
        break;
      }
      held += static_cast<std::size_t>(n);
    }
    limit -= held;
    // A callback answering false stops the reading, and that counts as success.
    if (held > 0 && !each(std::string_view(room.data(), held))) return 0;
    if (end || limit == 0) return 0;
  }
}

namespace {
std::int64_t ns_of(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
}  // namespace

FileStamp FileStamp::of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), ns_of(tol::sys::mtime_of(st)), ns_of(tol::sys::ctime_of(st))};
}

bool FileStamp::settled(Time now) const {
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The later of mtime and ctime must lie more than two seconds before `now`: changed 3 s ago is
  // settled, 1.5 s ago is not.
  return now_ns - std::max(mtime_ns, ctime_ns) > 2'000'000'000;
}

Result<UniqueFd> create_for_writing(const fs::path& path) { return create_for_writing_at(at(path)); }

Error linked_file(const At& file, bool symbolic, std::string_view done) {
  const std::string name = s(file.path.filename());
  // A symbolic link gets ELOOP and "is a link", a hard link EMLINK; the text names only the last
  // name, the subject the whole path.
  return Error(ErrorKind::LinkedFile,
               symbolic ? fmt::format("{} is a link: not {} through", name, done)
                        : fmt::format("{} has another name (a hard link): not {} through", name, done),
               symbolic ? ELOOP : EMLINK)
      .with_subject(s(file.path));
}

namespace {

// Opens `file` for writing with `flags` beside O_WRONLY | O_CREAT: never blocking (a pipe
// at the name does not wait for a reader), never through a link, only a regular file of
// one name. Nothing is emptied here: only once the file is known to be such a file.
Result<UniqueFd> open_own_for_writing(const At& file, int flags, unsigned mode) {
  // O_NOFOLLOW makes a symlink at the name fail with ELOOP, reported below as LinkedFile.
  UniqueFd fd(::openat(file.dir, file.name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags,
                       static_cast<mode_t>(mode)));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(linked_file(file, true, "written"));
    return sys_err(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_err(errno);
  if (!S_ISREG(st.st_mode)) return err_code(EINVAL, "{} is not a regular file: not written", s(file.path.filename()));
  // A link count above 1 means another name shares this file, which writing here would change as
  // well.
  if (st.st_nlink > 1) return std::unexpected(linked_file(file, false, "written"));
  int fl = ::fcntl(fd.get(), F_GETFL);
  // O_NONBLOCK served only the open; clearing it lets later writes wait as usual.
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return sys_err(errno);
  return fd;
}

}  // namespace

Result<UniqueFd> create_for_writing_at(const At& file, unsigned mode) {
  UniqueFd fd = TRY(open_own_for_writing(file, 0, mode));
  // Emptying comes only after open_own_for_writing's checks, so a linked or non-regular file is
  // never cut.
  if (::ftruncate(fd.get(), 0) != 0) return sys_err(errno);
  return fd;
}

// Appending keeps the contents; 0666 applies only when the file is created, less the umask.
Result<UniqueFd> open_for_appending_at(const At& file) { return open_own_for_writing(file, O_APPEND, 0666); }

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  UniqueFd fd = TRY(create_for_writing(path));
  if (int e = write_all(fd.get(), bytes)) return sys_err(e);
  // Closing here, not in the destructor, brings out a late write error that would otherwise be
  // lost.
  if (int e = fd.close()) return sys_err(e);
  return {};
}

int copy_whole(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return errno;
  const off_t size = st.st_size;
  char room[1 << 16];
  for (off_t pos = 0; pos < size;) {
    // The next run of data and the hole after it; a system that cannot tell has one run.
    off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole up to the end
    // EINVAL means SEEK_DATA is not supported; the rest from `pos` to `size` is then copied as one
    // run.
    if (data < 0 && errno != EINVAL) return errno;
    off_t hole = data < 0 ? size : ::lseek(from, data, SEEK_HOLE);
    if (data < 0) data = pos;
    if (hole < 0) return errno;
    // Only data runs are copied and holes stay unwritten. With a 10 MiB source holding data in its
    // first 1 MiB, 1 MiB is copied, the next SEEK_DATA answers ENXIO, and the ftruncate below sets
    // 10 MiB.
    for (off_t at = data, end = std::min(hole, size); at < end;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, sizeof room));
      // pread and pwrite take explicit offsets, so neither descriptor's position is used or moved.
      const ssize_t n = ::pread(from, room, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;  // it shrank meanwhile
      for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
        const ssize_t w = ::pwrite(to, room + done, static_cast<std::size_t>(n) - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        done += static_cast<std::size_t>(w);
      }
      at += n;
    }
    pos = hole;
  }
  // Sets the length where a trailing hole was not written, and cuts anything longer already in
  // `to`.
  if (::ftruncate(to, size) != 0) return errno;
  return 0;
}

namespace {

// The writer's process id in ".{name}.{pid}-{n}.tmp", or 0 when `entry` is not such a name.
pid_t temp_writer(std::string_view entry, std::string_view name) {
  // ".cfg.json.1234-7.tmp" with `name` "cfg.json" leaves `middle` "1234-7" and answers 1234.
  if (!entry.starts_with('.') || !entry.ends_with(".tmp")) return 0;
  entry.remove_prefix(1);
  if (!entry.starts_with(name) || entry.size() <= name.size() || entry[name.size()] != '.') return 0;
  std::string_view middle = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - 4);
  const auto dash = middle.find('-');
  // The pid part is at most nine digits, so it fits a uint32; both parts must be non-empty and all
  // digits, which the loop below checks.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size() || dash > 9) return 0;
  for (std::size_t i = 0; i < middle.size(); ++i)
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return 0;
  return static_cast<pid_t>(*decimal<std::uint32_t>(middle.substr(0, dash)));
}

// Removes the temporary files a write of `target` left when its process died mid-way
// (killed before its rename); those of live processes, this one included, stay.
void remove_dead_temps(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  // A folder that cannot be opened skips the cleanup silently; the create that follows reports its
  // own error.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  (void)for_each_entry(fd.get(), [&](const char* entry, unsigned char) {
    const pid_t pid = temp_writer(entry, name);
    if (pid <= 0 || pid == ::getpid()) return;
    // kill with signal 0 only probes; only ESRCH (no such process) lets a file go, so another
    // user's live process (EPERM) keeps its file.
    if (::kill(pid, 0) == 0 || errno != ESRCH) return;
    (void)::unlinkat(fd.get(), entry, 0);
  });
}

}  // namespace

Result<fs::path> link_end(const fs::path& path) {
  fs::path at = path;
  // At most 40 links are followed, then ELOOP for the path asked; a relative target is read
  // against its link's folder.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // A missing end is answered as the path, so a replacement can create it there.
      if (errno == ENOENT) return at;
      return file_err(at, errno);
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    fs::path to = fs::read_symlink(at, ec);
    if (ec) return file_err(at, ec.value());
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return file_err(path, ELOOP);
}

FileReplacement::FileReplacement(fs::path target, fs::path tmp, UniqueFd fd, Replacing how)
    : target_(std::move(target)), tmp_(std::move(tmp)), fd_(std::move(fd)), how_(how) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::move(other.tmp_)), fd_(std::move(other.fd_)), how_(other.how_) {
  // Clearing the moved-from name keeps its destructor from deleting the temporary the new owner
  // holds.
  other.tmp_.clear();
}

FileReplacement::~FileReplacement() {
  // A name still held means neither commit nor fail ran, so the temporary is closed and deleted.
  if (!tmp_.empty()) {
    fd_.close();
    ::unlink(tmp_.c_str());
  }
}

Result<FileReplacement> FileReplacement::create(const fs::path& named, const Replacing& how) {
  static std::atomic<unsigned> counter{0};
  // Follow replaces the file at the end of the links and leaves the links in place; otherwise the
  // rename replaces a link at `named` itself.
  const fs::path target = how.links == Links::Follow ? TRY(link_end(named)) : named;
  Replacing kept = how;
  struct stat was {};
  // With no mode asked, an existing regular file's permission bits are kept, with owner-read
  // added; a new target keeps the temporary's creation mode.
  if (!kept.mode && ::lstat(target.c_str(), &was) == 0 && S_ISREG(was.st_mode)) kept.mode = (was.st_mode & 0777) | S_IRUSR;
  remove_dead_temps(target);
  // The name is this process's own; one taken all the same (left by an earlier process
  // of the same id) means the next.
  fs::path tmp;
  UniqueFd fd;
  // O_EXCL fails on a name that exists instead of taking it over; only EEXIST retries, with the
  // next counter value.
  do {
    tmp = target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                                             counter.fetch_add(1));
    fd = UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  } while (!fd && errno == EEXIST);
  if (!fd) return sys_err(errno);
  return FileReplacement(target, std::move(tmp), std::move(fd), kept);
}

Result<void> FileReplacement::fail(int errnum) {
  fd_.close();
  ::unlink(tmp_.c_str());
  // An empty name marks the replacement finished: later calls answer EBADF and the destructor
  // deletes nothing.
  tmp_.clear();
  return sys_err(errnum);
}

Result<void> FileReplacement::write(std::string_view bytes) {
  if (tmp_.empty()) return sys_err(EBADF);
  if (int e = write_all(fd_.get(), bytes)) return fail(e);
  return {};
}

Result<void> FileReplacement::write_at(std::uint64_t offset, std::string_view bytes) {
  if (tmp_.empty()) return sys_err(EBADF);
  while (!bytes.empty()) {
    // pwrite leaves the offset that write() uses unmoved.
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> FileReplacement::truncate(std::uint64_t size) {
  if (tmp_.empty()) return sys_err(EBADF);
  // Seeking to `size` puts the next write() at the new end.
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_.get(), static_cast<off_t>(size), SEEK_SET) < 0)
    return fail(errno);
  return {};
}

Result<void> FileReplacement::commit() {
  if (tmp_.empty()) return sys_err(EBADF);
  int e = 0;
  // Mode, time, fsync, close, then rename: the fsync puts the data on disk before the target's
  // name points at it. Any failure deletes the temporary and leaves the target as it was.
  if (how_.mode && ::fchmod(fd_.get(), static_cast<mode_t>(*how_.mode)) != 0) e = errno;
  if (!e && how_.mtime != 0) {
    // UTIME_OMIT leaves the access time; the modification time is set in whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(how_.mtime), 0}};
    (void)::futimens(fd_.get(), times);  // a time that cannot be set fails nothing
  }
  if (!e && ::fsync(fd_.get()) != 0) e = errno;
  // The close runs even after an earlier failure; its error counts only when none came before.
  if (int closed = fd_.close(); !e) e = closed;
  if (!e && ::rename(tmp_.c_str(), target_.c_str()) != 0) e = errno;
  if (e) return fail(e);
  tmp_.clear();
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, const Replacing& how) {
  auto file = TRY(FileReplacement::create(target, how));
  TRY(file.write(bytes));
  return file.commit();
}

Result<void> replace_with_copy(const fs::path& from, const fs::path& target, const Replacing& how) {
  auto in = open_file(from);
  if (!in) return err_at(s(from), in.error());
  auto copy = FileReplacement::create(target, how);
  if (!copy) return err_at(s(target), copy.error());
  // A failed copy returns without commit, and `copy`'s destructor deletes the temporary.
  if (int failed = copy_whole(in->get(), copy->fd())) return file_err(target, failed);  // the copy goes with `copy`
  if (auto done = copy->commit(); !done) return err_at(s(target), done.error());
  return {};
}

int for_each_entry(int dirfd, const std::function<void(const char* name, unsigned char type)>& each) {
  return for_each_entry_while(dirfd, [&](const char* name, unsigned char type) {
    each(name, type);
    return true;
  });
}

int for_each_entry_while(int dirfd, const std::function<bool(const char* name, unsigned char type)>& each) {
  // fdopendir takes the descriptor it is given and closedir closes it, so it is given a duplicate
  // and the caller's `dirfd` stays open.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(dup), ::closedir);
  if (!d) {
    int e = errno;
    ::close(dup);
    return e;
  }
  ::rewinddir(d.get());  // the duplicate shares the original's position
  while (struct dirent* ent = ::readdir(d.get())) {
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // A callback answering false ends the listing; the result is 0 once the folder was opened.
    if (!each(name, ent->d_type)) break;
  }
  return 0;
}

void walk_following(int top, unsigned max_depth, const std::function<bool(const WalkEntry&)>& each) {
  // Each folder is listed once by device and inode, so one reached again through a link is skipped
  // and link cycles end.
  std::set<std::pair<dev_t, ino_t>> listed;
  auto first_listing = [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && listed.emplace(st.st_dev, st.st_ino).second;
  };
  if (!first_listing(top)) return;
  // Folders of the next level, as paths below `top`; "" is `top` itself.
  std::vector<std::string> level{""};
  // Breadth first, a level at a time; entries of `top` itself have depth 0.
  for (unsigned depth = 0; !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& rel : level) {
      UniqueFd opened;
      if (!rel.empty()) {
        opened.reset(::openat(top, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (!opened || !first_listing(opened.get())) continue;
      }
      const int dirfd = rel.empty() ? top : opened.get();
      (void)for_each_entry(dirfd, [&](const char* name, unsigned char type) {
        bool folder = type == DT_DIR;
        // Links and unknown types are looked at through fstatat following links, so a link to a
        // folder is walked into.
        if (type == DT_LNK || type == DT_UNKNOWN) {
          struct stat st {};
          folder = ::fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        // A folder is descended into only when `each` answers true and `depth` is below
        // `max_depth`; with `max_depth` 0 only `top`'s own entries are seen.
        if (each(WalkEntry{dirfd, name, folder, depth}) && folder && depth < max_depth)
          next.push_back(rel.empty() ? std::string(name) : rel + '/' + name);
      });
    }
    level = std::move(next);
  }
}

Result<std::vector<DirEntry>> list_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return file_err(dir, errno);
  auto entries = list_dir_at(fd.get());
  // The listing's errno is reported again with the folder's path before it.
  if (!entries) return file_err(dir, entries.error().code());
  return entries;
}

Result<std::vector<DirEntry>> list_dir_at(int dirfd) {
  std::vector<DirEntry> out;
  int e = for_each_entry(dirfd, [&](const char* name, unsigned char type) {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // An entry that vanished since the read is left out.
      if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      // Anything neither file, folder nor link becomes DT_FIFO, which maps to Other.
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    EntryKind kind = type == DT_REG   ? EntryKind::File
                     : type == DT_DIR ? EntryKind::Dir
                     : type == DT_LNK ? EntryKind::Link
                                      : EntryKind::Other;
    out.push_back({std::string(name), kind});
  });
  if (e) return sys_err(e);
  return out;
}

int empty_dir_at(int dirfd) {
  int first = 0;
  int listed = for_each_entry(dirfd, [&](const char* name, unsigned char) {
    if (::unlinkat(dirfd, name, 0) == 0) return;
    if (errno != EISDIR && errno != EPERM) {  // Linux answers EISDIR, macOS EPERM for a folder
      // ENOENT (removed meanwhile) is ignored; only the first other error is kept, and the rest of
      // the folder is still tried.
      if (!first && errno != ENOENT) first = errno;
      return;
    }
    UniqueFd sub(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (!first) first = errno;
      return;
    }
    int e = empty_dir_at(sub.get());
    sub.reset();
    // The subfolder is removed only once it was emptied without error.
    if (!e && ::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) e = errno;
    if (e && !first) first = e;
  });
  // A failed listing outranks any removal error.
  return listed ? listed : first;
}

int make_dir_at(const At& dir) { return ::mkdirat(dir.dir, dir.name, 0777) == 0 ? 0 : errno; }

Result<void> make_dirs(const fs::path& dir, const std::function<int(const At& dir)>& make_dir) {
  // An empty path or an existing folder needs nothing made.
  if (dir.empty() || is_dir(dir)) return {};
  int e = make_dir(at(dir));
  if (e == ENOENT) {  // a missing ancestor: make it, then try again
    const fs::path parent = dir.parent_path();
    // A parent equal to its child means the root, where making stops.
    if (parent.empty() || parent == dir) return path_err(dir, e);
    TRY(make_dirs(parent, make_dir));
    e = make_dir(at(dir));
  }
  if (e == EEXIST && is_dir(dir)) return {};  // made meanwhile, or "a/b/." style names
  if (e == EEXIST) return path_err(dir, ENOTDIR);  // a file where the folder should be
  if (e) return path_err(dir, e);
  return {};
}

namespace {

// A lock file opened for its lock: its folder made, the file created when missing.
Result<UniqueFd> open_lock_file(const fs::path& path) {
  if (path.has_parent_path()) {
    // The lock's folder is made before the file, so a fresh user's first lock can be created.
    if (auto made = make_dirs(path.parent_path()); !made) return err_at(s(path.parent_path()), made.error());
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return err(file_error(path, errno));
  return fd;
}

}  // namespace

Result<std::optional<UniqueFd>> try_lock_span(const fs::path& path, unsigned span) {
  UniqueFd fd = TRY(open_lock_file(path));
  if (int e = sys::lock_span(fd.get(), span)) {
    // EAGAIN means another holds the span: an empty optional, not an error.
    if (e == EAGAIN) return std::optional<UniqueFd>();
    return err(file_error(path, e));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<void> relock_span(const UniqueFd& held, unsigned span) {
  // The errno is kept as the error's code.
  if (int e = sys::lock_span(held.get(), span)) return std::unexpected(Error(sys_error(e), e));
  return {};
}

unsigned held_span(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A lock file that cannot be opened answers 0.
  return fd ? sys::locked_span(fd.get()) : 0;
}

Result<std::optional<UniqueFd>> try_lock_file(const fs::path& path, LockKind kind) {
  UniqueFd fd = TRY(open_lock_file(path));
  // The flock lock lasts as long as the returned descriptor stays open; EWOULDBLOCK means another
  // holds it and answers an empty optional.
  while (::flock(fd.get(), (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return err(file_error(path, errno));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

bool is_file(const fs::path& path, Links links) {
  struct stat st {};
  // Follow uses stat; otherwise lstat sees a link itself, so a link to a file is no file.
  const int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return r == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path, Links links) {
  struct stat st {};
  const int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return r == 0 && S_ISDIR(st.st_mode);
}

bool present(const fs::path& path) {
  struct stat st {};
  // lstat counts a link whose target is missing as present.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tol
