// The command table the page calls: every subject registers its own commands; the table
// is assembled here, once per window run.
#pragma once

#include "core/commands.h"

namespace tol {

CommandTable command_table();

}  // namespace tol
