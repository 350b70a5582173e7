#include "platform/bundle.h"

#include <sys/stat.h>

#include "core/app_config.h"

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> app_bundle_of(const fs::path& exe) {
  for (auto p = exe; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app" && fs::is_directory(p / "Contents")) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

fs::path folder_program(const fs::path& folder) { return folder / std::string(tol::app_config::kPackageName); }

fs::path folder_entry(const fs::path& folder) {
  return folder / (std::string(tol::app_config::kIdentifier) + ".desktop");
}

std::optional<fs::path> installed_folder_of(const fs::path& exe) {
  if (exe.filename() != tol::app_config::kPackageName || !exe.has_parent_path()) return std::nullopt;
  fs::path folder = exe.parent_path();
  struct stat st {};
  if (::lstat(folder_entry(folder).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return folder;
}

std::optional<fs::path> bundle_of(const fs::path& exe) {
#if defined(__APPLE__)
  return app_bundle_of(exe);
#else
  return installed_folder_of(exe);
#endif
}

}  // namespace platform
