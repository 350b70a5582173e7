/*
 * Opens, and makes when missing, the per-user lock folder and the lock files in it, checking each
 * through the descriptor it was opened as, so the checks and the later use concern the same
 * object. open_folder does the folder's checks; open_user_lock repeats them for a file looked up
 * with openat inside that open folder, and try_user_lock adds a flock that never waits. Every
 * refusal goes through lock_folder_error, whose reason word reason_text turns into the message.
 */
#include "core/user_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

// Any word not listed here, "cannotLock" among them, gets the last text.
std::string_view reason_text(std::string_view reason) {
  if (reason == "cannotMake") return "cannot be made";
  if (reason == "notAFolder") return "is not a folder";
  if (reason == "aLink") return "is a link, or holds one where a lock file goes";
  if (reason == "notYours") return "is another user's, or holds another user's lock file";
  if (reason == "cannotWrite") return "takes no lock file";
  return "lets no lock be taken";
}

// The folder open (O_PATH-like, for openat), checked; made 0700 when missing.
Result<UniqueFd> open_folder(const fs::path& dir) {
  const uid_t me = ::getuid();
  struct stat st {};
  // lstat does not follow a link, so a link at the name counts as present and is never made over;
  // EEXIST is let pass for a folder made by someone else between the two calls.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(lock_folder_error(dir, "cannotMake", errno));
    if (dir.has_parent_path())
      if (auto made = make_dirs(dir.parent_path()); !made)
        return std::unexpected(lock_folder_error(dir, "cannotMake", made.error().code()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(lock_folder_error(dir, "cannotMake", errno));
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int e = errno;
    // O_NOFOLLOW makes the open fail on a link; this second lstat tells that case apart for the
    // message, and O_DIRECTORY's ENOTDIR tells a non-folder.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(lock_folder_error(dir, "aLink"));
    if (e == ENOTDIR) return std::unexpected(lock_folder_error(dir, "notAFolder"));
    return std::unexpected(lock_folder_error(dir, "cannotMake", e));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(lock_folder_error(dir, "cannotMake", errno));
  // fstat on the descriptor checks the very folder that was opened, not whatever the name points
  // at by now.
  if (st.st_uid != me) return std::unexpected(lock_folder_error(dir, "notYours"));
  // Ours, open to others' writes (made so by hand): closed to them before it is used.
  if ((st.st_mode & 022) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(lock_folder_error(dir, "cannotMake", errno));
  return fd;
}

}  // namespace

// For reason "notYours" and errnum 0 the text is "the launcher's lock folder {folder} is another
// user's, or holds another user's lock file: nothing that needs it goes on (...)"; a nonzero
// errnum adds its system text in brackets before the colon.
Error lock_folder_error(const fs::path& folder, std::string_view reason, int errnum) {
  std::string text = fmt::format("the launcher's lock folder {} {}", s(folder), reason_text(reason));
  if (errnum != 0) text += fmt::format(" ({})", sys_error(errnum));
  text += ": nothing that needs it goes on (make it a folder only you can write, or remove it)";
  return Error(ErrorKind::LockFolder, std::move(text), errnum).with_subjects({s(folder), reason});
}

Result<fs::path> user_lock_folder() {
  const fs::path dir = user_lock_dir();
  // Only the checks are wanted here: the folder's descriptor is dropped at once.
  TRY(open_folder(dir));
  return dir;
}

Result<UniqueFd> open_user_lock(std::string_view name) {
  const fs::path dir = user_lock_dir();
  const UniqueFd folder = TRY(open_folder(dir));
  const std::string file(name);
  // O_NONBLOCK keeps an open of a FIFO at the name from waiting; the type check below then refuses
  // it.
  UniqueFd fd(::openat(folder.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    // errno is saved first because fstatat may overwrite it.
    const int e = errno;
    struct stat st {};
    if (::fstatat(folder.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(lock_folder_error(dir, "aLink"));
    return std::unexpected(lock_folder_error(dir, "cannotWrite", e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(lock_folder_error(dir, "cannotWrite", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(lock_folder_error(dir, "cannotWrite", EISDIR));
  if (st.st_uid != ::getuid()) return std::unexpected(lock_folder_error(dir, "notYours"));
  // A second hard link gives the file another name, and is refused like a link.
  if (st.st_nlink != 1) return std::unexpected(lock_folder_error(dir, "aLink"));
  // One made before by a launcher that made them for anyone to read: ours alone from now.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
    return std::unexpected(lock_folder_error(dir, "cannotWrite", errno));
  return fd;
}

Result<std::optional<UniqueFd>> try_user_lock(std::string_view name, LockKind kind) {
  UniqueFd fd = TRY(open_user_lock(name));
  // A flock lock belongs to the open file, so the returned descriptor holds it while it stays
  // open; EINTR retries, and EWOULDBLOCK means another open file holds it, which gives nothing.
  while (::flock(fd.get(), (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return std::unexpected(lock_folder_error(user_lock_dir(), "cannotLock", errno));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace tol
