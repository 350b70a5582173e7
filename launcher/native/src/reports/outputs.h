// The commands that list the machine's audio outputs and screens for the settings pages.
// Both run on the blocking pool, take no lock and answer an empty list on any failure.
#pragma once

#include "core/commands.h"

namespace tol {
void register_outputs_commands(CommandTable& t);
}  // namespace tol
