// The shell that runs the jobs' scripts, and the command line of a job. The port's
// scripts are written for zsh, the shell every Mac has. Linux rarely has it installed, so
// there zsh is used when present and bash otherwise. Called by the job starters.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The shell chosen from what is installed: on macOS /bin/zsh; elsewhere the first of
// /bin/zsh, /usr/bin/zsh and /bin/bash for which `executable` holds, else /bin/bash.
std::string job_shell_from(bool apple, const std::function<bool(std::string_view)>& executable);

// job_shell_from for this system.
std::string job_shell();

// The program and arguments of a job script: the script runs at a lower priority
// (nice 10) in `shell`: /usr/bin/nice -n 10 <shell> -c <script>.
std::vector<std::string> job_argv(const std::string& shell, const std::string& script);

}  // namespace platform
