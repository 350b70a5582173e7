// The GTK + WebKitGTK shell: the one window that shows the embedded page, the bridge
// through which the page calls commands and receives events, and the native dialogs.
#pragma once

#include <functional>
#include <string>

#include "app/shell.h"
#include "window/page_view.h"

namespace window {

// What a test build adds before the window opens: commands, another start page, a watch
// on the page. The program players run passes none.
using TestHooks = std::function<void(tol::CommandTable& commands, std::string& start_url, PageWatch& watch)>;

// Runs the window road of a start; the process exit code.
int run(tol::WindowStart start);
// The same with the test build's hooks.
int run_with_hooks(tol::WindowStart start, const TestHooks& test_hooks);

}  // namespace window
