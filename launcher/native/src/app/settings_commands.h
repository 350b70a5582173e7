// The settings commands: the page reads the whole record and saves it whole, naming the
// keys it changed, which are merged into the file as it is then; a save that lands
// refreshes the window's icon, which follows the disc setting.
#pragma once

#include "core/commands.h"

namespace tol {

void register_settings_commands(CommandTable& table);

}  // namespace tol
