// The disc's two pictures (PS3_GAME/ICON0.PNG and PIC1.PNG) and the data URLs the status
// hands to the page. Used by the status, the composed app icon and the Steam artwork.
// Blocking file probes and reads; no state, no locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fileio.h"

namespace tol {

struct Settings;

struct DiscArt {
  std::optional<std::filesystem::path> icon;        // <root>/PS3_GAME/ICON0.PNG when a file
  std::optional<std::filesystem::path> background;  // <root>/PS3_GAME/PIC1.PNG when a file
  bool operator==(const DiscArt&) const = default;
};

// The pictures of the disc the launcher would use; never fails.
DiscArt disc_art(const Settings& settings);

// A data URL of megabytes, shared by the cache and whoever asked for it, never copied.
using DataUrl = std::shared_ptr<const std::string>;

// "data:{media type};base64,{content}"; none when the file cannot be read.
DataUrl data_url(const std::filesystem::path& path, std::string_view media_type);

}  // namespace tol
