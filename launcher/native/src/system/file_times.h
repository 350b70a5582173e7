// A stat record's times under this system's field names (st_mtim on Linux, st_mtimespec
// on macOS). Header only and without includes of the launcher's own, so core uses it too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

namespace tol::sys {

// When the file's contents last changed.
inline const struct timespec& mtime_of(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// The modification time in whole Unix seconds; 0 before 1970.
inline std::uint64_t mtime_secs(const struct stat& st) {
  const auto secs = mtime_of(st).tv_sec;
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// When the file's record (contents, owner, mode, links) last changed.
inline const struct timespec& ctime_of(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

}  // namespace tol::sys
