// What the Play shortcut asks of a window start: --play, and the view to open (--view).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace play_shortcut {

// An argument after the program path equals "--play".
bool requested(const std::vector<std::string>& args);

// The value after "--view", or after "--view="; the first such argument decides.
std::optional<std::string> start_view(const std::vector<std::string>& args);

}  // namespace play_shortcut
