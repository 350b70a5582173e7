// git as the launcher runs it. A port folder may be any folder found under the home
// folder, so its repository is not trusted: before any git runs there, the repository's
// own configuration file (and the worktree's, when it enables one) is opened without
// blocking, only when it is a regular file, and listed by git (includes not followed,
// within the Look limit); every key in it must be one whose value can name no program, no
// file or folder outside the repository, no address rewrite and no further configuration
// (git_key_allowed, one table of families). A repository that sets any other key, whose
// configuration cannot be read, whose .git is a link or a file naming another place, or
// that borrows another repository's objects, gets no git at all: git_policy answers why,
// and every caller (the sources check, the pull, the command-line prepare, the system
// report) says so. The player's own ~/.gitconfig and the system's stay trusted. Every git
// gets an environment of the player's few variables a git needs and the launcher's own
// settings (nothing else of the launcher's environment, no GIT_* of it), no hooks, no
// repository found above the folder, no prompt, no transport for a git that only looks,
// and ends within the limit of its work with its process group.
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
// (section and name in lower case, a subsection as written), may be set there with that
// value (none for a key written alone).
bool git_key_allowed(std::string_view key, std::optional<std::string_view> value = std::nullopt);

// What the player reads of a failed git's standard error: its first and last lines that
// are not blank, each cut in its middle to a few hundred bytes; "" when it printed nothing.
std::string git_failure_words(std::string_view err);

// What every git run in one port folder gets: options before "-C" and the environment.
struct GitPolicy {
  std::filesystem::path dir;
  std::vector<std::string> args;
  EnvChanges env;
};

// Looks at the repository of `dir` and lists its own configuration files (one `git config
// --file -` each, run outside any repository, within the Look limit). Errors, each with
// its kind and a text for the command line that names what to remove:
//   GitRefused: keys git_key_allowed refuses; the subject names them (", " between);
//   GitUnreadable: a configuration file is not a regular file (a folder, a FIFO, a
//     device), is too large, or git cannot read it; the subject names the file;
//   GitElsewhere: .git or a configuration file is a link, .git a file naming another
//     place, or the repository borrows objects or its common folder from elsewhere; the
//     subject names the file;
//   GitStopped: listing the configuration did not end within its limit.
// A folder without a repository is no error: git then finds none there.
Result<GitPolicy> git_policy(const std::filesystem::path& dir);

// `git <policy> <work's options> -C <dir> <args...>` with the policy's environment, the
// work's and `env` on top; standard input empty, outputs discarded until the caller says
// otherwise. Look: no transport at all. Fetch and Download: only the plain transports,
// a stalled transfer stopped (kGitSlowBytes, kGitSlowSeconds), ssh without prompts.
SpawnOptions git_command(const GitPolicy& policy, GitWork work, const std::vector<std::string>& args,
                         const EnvChanges& env = {});

// A git outside any port folder (a clone into a new folder): the same options and
// environment, with `dir` as the folder git starts in.
GitPolicy git_policy_outside(const std::filesystem::path& dir);

// Runs a git_command within the limit of `work` (capture_within).
Result<Captured> run_git(const SpawnOptions& command, GitWork work);

// The same command as one shell line for a job script, every word quoted, run with its
// environment alone (env -i): the player's variables as the script has them.
std::string git_shell_line(const SpawnOptions& command);

}  // namespace tol
