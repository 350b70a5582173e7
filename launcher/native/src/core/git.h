// git as the launcher runs it. A port folder may be any folder found under the home
// folder, so its repository's configuration is not trusted: nothing it names (an
// fsmonitor, hooks, an upload-pack, a proxy or ssh command, filter, diff and merge
// drivers, credential helpers) may run without the player asking for exactly that. Every
// git the launcher starts, directly or from a job script, goes through these helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tol {

// Options that go between "git" and its subcommand: built-in behaviour instead of any
// program a configuration names, for this git and every git it starts.
const std::vector<std::string>& git_guard();

// The same, followed by one "-c <key>=" for each program-naming key the repository at
// `dir` sets in its own configuration (or in files that includes), which blanks it.
// Runs `git config` once; without git or a repository, the plain guard.
std::vector<std::string> git_guard(const std::filesystem::path& dir);

// Environment changes for every git: no terminal prompts, no ask-pass program and no
// proxy command (each of these is read before any configuration).
const std::vector<std::pair<std::string, std::optional<std::string>>>& git_env();

// For the commands that reach a remote: the upload-pack named by no configuration.
inline constexpr const char* kGitUploadPack = "--upload-pack=git-upload-pack";

// Shell text for job scripts (bash or zsh) defining the function `guarded_git DIR ARGS...`,
// which runs `git <guard> -c <key>= ... -C DIR ARGS...` with `git_env`, as `git_guard(dir)`
// builds it.
std::string git_shell_functions();

}  // namespace tol
