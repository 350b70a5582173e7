// git as the launcher runs it. A port folder may be any folder found under the home
// folder, so its repository's configuration is not trusted: nothing it names (an
// fsmonitor, hooks, an upload-pack, a proxy or ssh command, filter, diff and merge
// drivers, credential helpers, a remote helper) may run without the player asking for
// exactly that, and its work tree is the port folder whatever it says. Where git looks
// for a repository comes from the folder alone, never from the environment. Every git
// ends within a limit and is stopped with its process group there: a configuration that
// names a FIFO never holds the launcher. Every git the launcher starts, directly or from a
// job script, goes through these helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/process.h"

namespace tol {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a git does, which decides how long it may take.
enum class GitWork {
  Look,      // reads the checkout (status, log, rev-parse, its configuration)
  Fetch,     // the update check's fetch
  Download,  // a clone or a pull
};

// The limit of a kind of work; TOL_GIT_LIMIT_SECONDS, a positive whole number, replaces
// each (for tests).
std::chrono::seconds git_limit(GitWork work);

// The exit code of a job script's guarded_git stopped at its limit.
inline constexpr int kGitStopped = 124;

struct GitGuard {
  // Options between "git" and "-C": built-in behaviour instead of any program a
  // configuration names, for this git and every git it starts.
  std::vector<std::string> args;
  // Environment changes: no prompt, ask-pass or proxy program, no repository named by
  // the environment, and the repository's own program keys overridden.
  EnvChanges env;
  // Reading the repository's configuration did not end within its limit.
  bool stopped = false;
  // A program key the repository sets that no later value overrides (a remote's
  // upload-pack): nothing that may reach a remote runs for it.
  std::optional<std::string> refused;
};

// For a git that only reads the checkout: no transport at all, so nothing it starts on
// its own (a partial clone's lazy fetch) reaches a remote or runs its upload-pack.
inline constexpr const char* kGitOffline = "protocol.allow=never";

// The guard every git gets.
const GitGuard& git_guard();

// The same for the repository at `dir`: each program-naming key its own configuration
// (or a file that includes) sets is overridden through GIT_CONFIG_COUNT, which takes a
// key whole whatever it holds, a work tree it names is replaced by `dir`, and a key that
// cannot be overridden is `refused`. Runs `git
// config` once, within the Look limit; without git or a repository, the plain guard.
GitGuard git_guard(const std::filesystem::path& dir);

// `git <guard> -C <dir> <args...>` with the guard's environment and `env` on top;
// standard input empty, output and error discarded until the caller says otherwise.
SpawnOptions git_command(const GitGuard& guard, const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const EnvChanges& env = {});

// Runs a git_command within the limit of `work` (capture_within).
Result<Captured> run_git(const SpawnOptions& command, GitWork work);

// For the commands that reach a remote: the upload-pack named by no configuration.
inline constexpr const char* kGitUploadPack = "--upload-pack=git-upload-pack";

// Shell text for job scripts (bash or zsh) defining the function `guarded_git DIR ARGS...`,
// which runs `git <guard> -C DIR ARGS...` as `git_guard(dir)` builds it (refusing with
// exit 1 where it refuses), within the limit of `work`; stopped there with its group, it says so on standard error and returns
// kGitStopped. It needs perl, which every Mac and every Debian has.
std::string git_shell_functions(GitWork work);

}  // namespace tol
