// The process start: run() picks the road from the arguments and OSTREVANE. --help prints
// the usage (exit 0) and an argument error prints it on standard error (exit 2); a
// command-line run (cli/runs.h) builds no window; the window road hands over to the
// application (app/shell.h), which the GTK shell runs through the `WindowRunner` the
// program passes in, and which records a --game disc first, whether it becomes the user's
// one window or hands its requests to the open one.
#pragma once

#include <string>
#include <vector>

#include "app/shell.h"

namespace tol {

// The whole start-up; the process exit code. `ostrevane_env` is the raw value of
// OSTREVANE (null when unset).
int run(const std::vector<std::string>& args, const char* ostrevane_env, const WindowRunner& window);

// True only for exactly "1".
bool ostrevane_flag(const char* value);

}  // namespace tol
