// git as the launcher runs it. A port folder may be any folder found under the home
// folder, so its repository is not trusted: before any git runs there, the repository's
// own configuration file is listed (git config, includes not followed, within the Look limit)
// and every key in it must be one that a clone, a pull or the player's own commits leave
// (git_key_allowed). A repository that sets any other key, whose .git is a link or a file
// naming another place, or that borrows another repository's objects, gets no git at all:
// git_policy answers why, and every caller (the sources check, the pull, the command-line
// prepare, the system report) says so. The player's own ~/.gitconfig and the system's
// stay trusted. Whatever the configuration, every git gets no hooks, no repository named
// by the environment or found above the folder, no prompt, no transport for a git that
// only looks, and ends within the limit of its work with its process group.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/process.h"

namespace tol {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a git does, which decides how long it may take and whether it may reach a remote.
enum class GitWork {
  Look,      // reads the checkout (status, log, rev-parse, its configuration); no transport
  Fetch,     // the update check's fetch
  Download,  // a clone or a pull
};

// The limit of a kind of work; TOL_GIT_LIMIT_SECONDS, a positive whole number, replaces
// each (for tests).
std::chrono::seconds git_limit(GitWork work);

// A fetch that moves fewer bytes a second than this for kGitSlowSeconds is stopped.
inline constexpr int kGitSlowBytes = 1024;
inline constexpr int kGitSlowSeconds = 30;

// Whether a key of the repository's own configuration, as `git config --list` prints it
// (section and name in lower case, a subsection as written), is one a clone, a pull or a
// commit leaves.
bool git_key_allowed(std::string_view key);

// What every git run in one port folder gets: options before "-C" and the environment.
struct GitPolicy {
  std::filesystem::path dir;
  std::vector<std::string> args;
  EnvChanges env;
};

// Looks at the repository of `dir` and lists its own configuration file (one `git config
// --file`, run outside any repository, within the Look limit). Errors, each with its kind and a text for the command line
// that names what to remove:
//   GitRefused: keys a clone never writes; the subject names them (", " between);
//   GitElsewhere: .git is a link or a file naming another place, or the repository
//     borrows objects or its common folder from elsewhere; the subject names the file;
//   GitStopped: listing the configuration did not end within its limit.
// A folder without a repository is no error: git then finds none there.
Result<GitPolicy> git_policy(const std::filesystem::path& dir);

// `git <policy> <work's options> -C <dir> <args...>` with the policy's environment, the
// work's and `env` on top; standard input empty, outputs discarded until the caller says
// otherwise. Look: no transport at all. Fetch and Download: only the plain transports,
// a stalled transfer stopped (kGitSlowBytes, kGitSlowSeconds), ssh without prompts.
SpawnOptions git_command(const GitPolicy& policy, GitWork work, const std::vector<std::string>& args,
                         const EnvChanges& env = {});

// The environment changes git_command gives a git of that work (for a job script whose
// lines are git_shell_line).
EnvChanges git_env(const GitPolicy& policy, GitWork work);

// A git outside any port folder (a clone into a new folder): the same options and
// environment, with `dir` as the folder git starts in.
GitPolicy git_policy_outside(const std::filesystem::path& dir);

// Runs a git_command within the limit of `work` (capture_within).
Result<Captured> run_git(const SpawnOptions& command, GitWork work);

// The same command as one shell line for a job script, every word quoted; the script's
// job takes the command's environment.
std::string git_shell_line(const SpawnOptions& command);

}  // namespace tol
