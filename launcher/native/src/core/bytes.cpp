#include "core/bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace tol {

std::size_t ByteReader::find(std::uint8_t byte) const {
  if (at_end()) return npos;
  auto p = static_cast<const std::uint8_t*>(std::memchr(data_.data() + pos_, byte, left()));
  return p ? static_cast<std::size_t>(p - data_.data()) : npos;
}

Result<Bytes> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(file_error(path, errno));
  struct stat st {};
  Bytes out;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
  // Reads straight into the reserved room; past it (a file that grew, or no size known)
  // through a small buffer, so a file that ends where fstat said costs no extra copy.
  std::uint8_t spill[1 << 16];
  while (out.size() < max_bytes) {
    std::size_t room = out.capacity() - out.size();
    std::uint64_t limit = max_bytes - out.size();
    std::uint8_t* into = spill;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof spill, limit));
    std::size_t at = out.size();
    if (room > 0) {
      want = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit));
      out.resize(at + want);
      into = out.data() + at;
    }
    ssize_t n = ::read(fd, into, want);
    int e = errno;
    if (into != spill) out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && e == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return err(file_error(path, e));
    }
    if (n == 0) break;
    if (into == spill) out.insert(out.end(), spill, spill + n);
  }
  ::close(fd);
  return out;
}

Result<void> write_new(const std::filesystem::path& path, ByteSpan bytes) {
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

}  // namespace tol
