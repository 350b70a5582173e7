#include "desktop/disc_art.h"

#include "core/fileio.h"
#include "install/discs.h"

namespace tol {

DiscArt disc_art(const Settings& settings) {
  auto root = find_disc(settings);
  if (!root) return {};
  auto file_or_none = [&](const char* name) -> std::optional<std::filesystem::path> {
    auto p = on_disc(*root, std::string("PS3_GAME/") + name);
    if (is_file(p)) return p;
    return std::nullopt;
  };
  return {file_or_none("ICON0.PNG"), file_or_none("PIC1.PNG")};
}

}  // namespace tol
