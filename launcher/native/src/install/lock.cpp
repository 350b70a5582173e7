#include "install/lock.h"

#include <mutex>

#include "core/fileio.h"
#include "core/paths.h"

namespace tol {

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
  if (!*taken) return std::unexpected(Error(ErrorKind::InstallElsewhere, std::string(refusal)));
  return std::move(**taken);
}

}  // namespace tol
