#include "platform/volumes.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {

namespace fs = std::filesystem;

namespace {
std::mutex volumes_mutex;
auto& volumes_override = *new std::optional<std::vector<fs::path>>;  // never destroyed (core/threads.h)
}  // namespace

void set_volumes_dirs(std::optional<std::vector<fs::path>> dirs) {
  std::lock_guard g(volumes_mutex);
  volumes_override = std::move(dirs);
}

std::vector<fs::path> volumes_dirs() {
  {
    std::lock_guard g(volumes_mutex);
    if (volumes_override) return *volumes_override;
  }
  return system_volumes_dirs();
}

bool under_dirs(const fs::path& path, const std::vector<fs::path>& dirs) {
  for (const auto& dir : dirs) {
    auto p = path.begin();
    bool inside = true;
    for (const auto& part : dir) {
      if (part.empty()) continue;  // a trailing separator
      if (p == path.end() || *p != part) {
        inside = false;
        break;
      }
      ++p;
    }
    if (inside && !dir.empty()) return true;
  }
  return false;
}

#if defined(__APPLE__)
std::vector<fs::path> system_volumes_dirs() { return {fs::path(mac::kVolumes)}; }
#else
std::vector<fs::path> system_volumes_dirs() {
  std::string user;
  if (const char* u = std::getenv("USER"); u && *u) user = u;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  if (user.empty() || user.find('/') != std::string::npos) return {};
  return {fs::path("/media") / user, fs::path("/run/media") / user};
}
#endif

}  // namespace platform
