/*
 * Reads a user's home folder from the password database, growing the lookup buffer as needed.
 */
#include "system/users.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tol::sys {

std::optional<std::string> user_home(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int e = ::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found);
    // Doubles from the sysconf hint, or 1024 bytes, while ERANGE persists; once the buffer reaches
    // 1 MiB the error returns nothing.
    if (e == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (e != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace tol::sys
