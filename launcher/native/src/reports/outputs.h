// The commands that list the machine's audio outputs and screens for the settings pages.
// Both run on the blocking pool and take no lock. The screens are the desktop's own list
// where the window gives one (App::screens), else the platform's, empty on any failure;
// audio outputs the sound server cannot list fail with NoAudioList.
#pragma once

#include "core/commands.h"

namespace tol {
void register_outputs_commands(CommandTable& t);
}  // namespace tol
