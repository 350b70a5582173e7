#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

int sync_filesystem(const std::filesystem::path& path) {
#if defined(__APPLE__)
  (void)path;
  return ENOTSUP;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
#endif
}

void start_writeback(int fd) {
#if defined(__linux__)
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

int kernel_copy(int in, int out, std::uint64_t size) {
#if defined(__linux__)
  std::uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - done), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM))
        return 0;
      return errno;
    }
    if (n == 0) break;  // the file shrank, or a file system that reports nothing copied
    done += static_cast<std::uint64_t>(n);
  }
#else
  (void)in;
  (void)out;
  (void)size;
#endif
  return 0;
}

int swap_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#endif
}

std::filesystem::path path_of_fd(int fd) {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, buf) != 0) return {};
  return buf;
#else
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return {};
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

std::vector<std::string> sha256_argv(const std::string& file) {
#if defined(__APPLE__)
  return {"/usr/bin/shasum", "-a", "256", file};
#else
  return {"/usr/bin/sha256sum", file};
#endif
}

bool swap_unsupported(int errnum) {
  return errnum == EINVAL || errnum == ENOSYS || errnum == ENOTSUP || errnum == EOPNOTSUPP;
}

}  // namespace platform
