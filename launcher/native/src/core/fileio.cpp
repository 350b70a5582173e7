#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/text.h"

namespace tol {

namespace {
// Reads an open file to its end or to `max_bytes`, and closes it.
Result<std::string> read_open(int fd, std::uint64_t max_bytes) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
  // Reads straight into the reserved room; past it (a file that grew, or no size known)
  // through a small buffer, so a file that ends where fstat said costs no extra copy.
  char spill[65536];
  while (out.size() < max_bytes) {
    const std::size_t room = out.capacity() - out.size();
    const std::uint64_t limit = max_bytes - out.size();
    const std::size_t at = out.size();
    char* into = spill;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof spill, limit));
    if (room > 0) {
      want = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit));
      out.resize(at + want);
      into = out.data() + at;
    }
    const ssize_t n = ::read(fd, into, want);
    const int e = errno;
    if (into != spill) out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && e == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return err(sys_error(e));
    }
    if (n == 0) break;
    if (into == spill) out.append(spill, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}
}  // namespace

Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(sys_error(errno));
  return read_open(fd, max_bytes);
}

Result<std::string> read_outside_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return err(sys_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file");
  }
  return read_open(fd, max_bytes);
}

Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(sys_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(sys_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return err(sys_error(errno));
  return {};
}

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tol
