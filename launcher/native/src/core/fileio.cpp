#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/fd.h"
#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

Result<UniqueFd> open_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return sys_err(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_err(errno);
  if (!S_ISREG(st.st_mode)) return sys_err(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return fd;
}

Result<std::string> read_bytes(const fs::path& path, std::uint64_t max_bytes) {
  UniqueFd fd = TRY(open_file(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sys_err(errno);
  std::string out;
  if (st.st_size > 0)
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
    const ssize_t n = ::read(fd.get(), into, want);
    const int e = errno;
    if (into != spill) out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && e == EINTR) continue;
    if (n < 0) return sys_err(e);
    if (n == 0) break;
    if (into == spill) out.append(spill, static_cast<std::size_t>(n));
  }
  return out;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return sys_err(errno);
  if (int e = write_all(fd.get(), bytes)) return sys_err(e);
  if (int e = fd.close()) return sys_err(e);
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
  static std::atomic<unsigned> counter{0};
  const fs::path tmp = target.parent_path() / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                                                          counter.fetch_add(1));
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return sys_err(errno);
  int e = write_all(fd.get(), bytes);
  if (!e && mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) e = errno;
  if (!e && ::fsync(fd.get()) != 0) e = errno;
  if (int closed = fd.close(); !e) e = closed;
  if (!e && ::rename(tmp.c_str(), target.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return sys_err(e);
  }
  return {};
}

Result<void> make_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return sys_err(ec.value());
  return {};
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tol
