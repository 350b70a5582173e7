#include "install/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

Result<std::optional<UniqueFd>> try_lock_file(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto made = make_dirs(path.parent_path()); !made) return err_at(s(path.parent_path()), made.error());
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return err(file_error(path, errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return err(file_error(path, errno));
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<std::optional<UniqueFd>> install_lock() { return try_lock_file(data_root() / "install.lock"); }

}  // namespace tol
