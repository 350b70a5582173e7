#include "install/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <mutex>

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

Result<std::optional<InstallHold>> share_install_lock() {
  // Process-wide, never destroyed (core/threads.h): this launcher's hold while a job has it.
  static std::mutex& mutex = *new std::mutex;
  static std::weak_ptr<const UniqueFd>& ours = *new std::weak_ptr<const UniqueFd>;
  std::lock_guard lock(mutex);
  if (InstallHold held = ours.lock()) return std::optional<InstallHold>(std::move(held));
  auto taken = TRY(install_lock());
  if (!taken) return std::optional<InstallHold>();
  InstallHold held = std::make_shared<const UniqueFd>(std::move(*taken));
  ours = held;
  return std::optional<InstallHold>(std::move(held));
}

Result<InstallHold> install_lock_for_job(std::string_view refusal) {
  auto taken = share_install_lock();
  if (!taken) return InstallHold();
  if (!*taken) return err(std::string(refusal));
  return std::move(**taken);
}

}  // namespace tol
