// Where the disc's two pictures are (PS3_GAME/ICON0.PNG and PIC1.PNG). Used by the status
// (which names them on the pictures shelf for the page), the composed app icon and the
// Steam artwork. Blocking file probes; no state, no locks.
#pragma once

#include <filesystem>
#include <optional>

namespace tol {

struct Settings;

struct DiscArt {
  std::optional<std::filesystem::path> icon;        // <root>/PS3_GAME/ICON0.PNG when a file
  std::optional<std::filesystem::path> background;  // <root>/PS3_GAME/PIC1.PNG when a file
  bool operator==(const DiscArt&) const = default;
};

// The pictures of the disc the launcher would use; never fails.
DiscArt disc_art(const Settings& settings);

}  // namespace tol
