#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A folder of this user's own at `dir`, made (mode 0700) when missing; never a link.
bool own_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// A Trash folder at `trash` that can take an item of device `dev`: its files/ and info/
// made when missing, all of this user's own and on that device.
bool usable(const fs::path& trash, dev_t dev) {
  struct stat st {};
  return own_folder(trash) && own_folder(trash / "files") && own_folder(trash / "info") &&
         ::stat((trash / "files").c_str(), &st) == 0 && st.st_dev == dev;
}

// The folder at the top of the file system holding `folder` (a full path without links):
// the last ancestor on the same device.
fs::path top_of(fs::path folder, dev_t dev) {
  while (folder.has_relative_path()) {
    struct stat st {};
    const fs::path up = folder.parent_path();
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    folder = up;
  }
  return folder;
}

// The Trash of the drive whose top folder is `top`, for an item of device `dev`: the
// shared $top/.Trash/<uid> when the drive's owner made .Trash (a real folder with the
// sticky bit), else $top/.Trash-<uid>.
std::optional<fs::path> top_trash(const fs::path& top, dev_t dev) {
  const DriveTrashNames names = drive_trash_names();
  const fs::path in_shared = top / names.shared / fmt::format("{}", ::getuid());
  struct stat shared {};
  if (::lstat((top / names.shared).c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
      usable(in_shared, dev))
    return in_shared;
  if (usable(top / names.own, dev)) return top / names.own;
  return std::nullopt;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Writes the whole of `text` to `fd`; 0 or an errno value.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Moves `item` into `trash` under a name of its own there: its .trashinfo is made
// exclusively first (the name's claim), then the item is renamed into files/. `recorded`
// is the path the record names (relative to the drive's top for a drive's Trash).
tol::Result<fs::path> move_into(const fs::path& item, std::optional<FileId> same, const fs::path& trash,
                                const fs::path& recorded) {
  const std::string base = item.filename().string();
  const std::string record = "[Trash Info]\nPath=" + uri_path(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
    const fs::path info = trash / "info" / (name + ".trashinfo"), target = trash / "files" / name;
    tol::UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return tol::err(tol::file_error(info, errno));
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) {  // a file without its record
      ::unlink(info.c_str());
      continue;
    }
    if (int e = write_all(fd.get(), record); e || fd.close() != 0) {
      ::unlink(info.c_str());
      return tol::err(tol::file_error(info, e ? e : EIO));
    }
    struct stat now {};
    if (same && (::lstat(item.c_str(), &now) != 0 || now.st_dev != same->dev || now.st_ino != same->ino)) {
      ::unlink(info.c_str());
      return tol::err(tol::file_error(item, ENOENT));  // moved meanwhile: its name now belongs to something else
    }
    if (::rename(item.c_str(), target.c_str()) != 0) {
      const int e = errno;
      ::unlink(info.c_str());
      return tol::err(tol::file_error(item, e));
    }
    return target;
  }
  return tol::err(tol::file_error(trash / "files" / base, EEXIST));
}

tol::Result<fs::path> move(const fs::path& item, std::optional<FileId> same, const fs::path& home_trash,
                           const std::optional<fs::path>& top) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return tol::err(tol::file_error(item, errno));
  if (usable(home_trash, st.st_dev)) return move_into(item, same, home_trash, item);
  const fs::path drive = top ? *top : top_of(item.parent_path(), st.st_dev);
  if (auto trash = top_trash(drive, st.st_dev)) return move_into(item, same, *trash, item.lexically_relative(drive));
  return std::unexpected(tol::Error(tol::ErrorKind::NoTrash,
                                    fmt::format("{}: no Trash can take it: it lies on another drive than your home "
                                                "folder's Trash, and that drive ({}) has no Trash you can write to",
                                                item.string(), drive.string()))
                             .with_subject(item.string()));
}

}  // namespace

// No home folder known: no home Trash (never one in the current folder).
fs::path home_trash() {
  const fs::path data_home = tol::xdg_data_home();
  return data_home.empty() ? fs::path() : data_home / "Trash";
}

DriveTrashNames drive_trash_names() { return {".Trash", fmt::format(".Trash-{}", ::getuid())}; }

bool drive_trash_name(const fs::path& name) {
  const std::string n = name.string();
  if (n == ".Trash") return true;
  if (!n.starts_with(".Trash-") || n.size() == 7) return false;
  return n.find_first_not_of("0123456789", 7) == std::string::npos;
}

tol::Result<fs::path> move_to_trash(const fs::path& item, std::optional<FileId> same) {
  const fs::path trash = home_trash();
  if (trash.empty()) return move(item, same, fs::path(), std::nullopt);  // the drive's Trash alone
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);  // a fresh account may have no ~/.local/share yet
  return move(item, same, trash, std::nullopt);
}

namespace testing {
tol::Result<fs::path> move_to_trash_in(const fs::path& item, std::optional<FileId> same, const fs::path& home_trash,
                                       const fs::path& top) {
  return move(item, same, home_trash, top);
}
}  // namespace testing

}  // namespace platform
