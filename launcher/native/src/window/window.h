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

// The web engine's settings that only the environment carries, for the web processes
// the window will start and for no program the launcher starts: the page's script runs
// without JavaScriptCore's optimizing compilers (its interpreter and baseline compiler
// only). They cost the web process about 3 MB at start, for a page that runs no long
// script (measured: the saves manager with 200 slots draws as fast without them). The
// first call of a program's main, before any thread starts.
void set_engine_options();

// Runs the window road of a start; the process exit code.
int run(tol::WindowStart start);
// The same with the test build's hooks.
int run_with_hooks(tol::WindowStart start, const TestHooks& test_hooks);

}  // namespace window
