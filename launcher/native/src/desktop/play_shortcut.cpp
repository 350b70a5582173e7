#include "desktop/play_shortcut.h"

namespace play_shortcut {

bool requested(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--play") return true;
  return false;
}

std::optional<std::string> start_view(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--view") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    if (args[i].starts_with("--view=")) return args[i].substr(7);
  }
  return std::nullopt;
}

}  // namespace play_shortcut
