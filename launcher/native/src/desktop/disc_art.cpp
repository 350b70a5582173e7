#include "desktop/disc_art.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/fileio.h"
#include "desktop/app_icon.h"
#include "install/discs.h"

namespace tol {

DiscArt disc_art(const Settings& settings) {
  auto root = find_disc(settings);
  if (!root) return {};
  auto file_or_none = [&](const char* name) -> std::optional<std::filesystem::path> {
    auto p = *root / "PS3_GAME" / name;
    if (is_file(p)) return p;
    return std::nullopt;
  };
  return {file_or_none("ICON0.PNG"), file_or_none("PIC1.PNG")};
}

DataUrl data_url(const std::filesystem::path& path, std::string_view media_type) {
  auto fd = open_file(path);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > app_icon::kPictureLimit) return nullptr;
  auto url = read_data_url(fd->get(), media_type, static_cast<std::uint64_t>(st.st_size), app_icon::kPictureLimit);
  if (!url) return nullptr;
  return std::make_shared<const std::string>(std::move(*url));
}

}  // namespace tol
