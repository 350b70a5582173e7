#include "install/lock.h"

#include "core/paths.h"

namespace tol {

Result<std::optional<UniqueFd>> install_lock() { return try_lock_file(data_root() / "install.lock"); }

}  // namespace tol
