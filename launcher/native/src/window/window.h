// The GTK + WebKitGTK shell: the one window that shows the embedded page, the bridge
// through which the page calls commands and receives events, and the native dialogs.
#pragma once

#include "app/shell.h"

namespace window {

// Runs the window road of a start; the process exit code.
int run(tol::WindowStart start);

}  // namespace window
