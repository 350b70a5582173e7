#include "platform/files.h"

#include <cerrno>
#include <cstdio>

#if defined(__APPLE__)
#include <unistd.h>
#else
#include <fcntl.h>
#endif

namespace platform {

int swap_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

bool swap_unsupported(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == ENOTSUP || errnum == EOPNOTSUPP;
}

}  // namespace platform
