// git as the launcher runs it. A port folder may be any folder found under the home
// folder, so its repository is not trusted, and git is told it: every git in a port folder
// names its repository and work tree (GIT_DIR, GIT_WORK_TREE), so no folder above the port
// and no character of its path changes which repository git uses, and a folder without a
// .git folder of its own gets no git at all. Before any git runs there, git_policy looks
// at the whole of .git (a bounded walk: no link of any kind, no FIFO or device; files of
// two names only among those git makes anew in the repository's own object stores, found
// by their place and name; the hooks folder passed over, since no git runs a hook) and at
// the repository's own configuration file (and the worktree's, when it enables one),
// opened without blocking, only when it is a regular file, and listed by git (includes not
// followed, within the Look limit); every key in it must be one a git of the launcher's
// cannot be made to run a program, reach a file or folder outside the repository, an
// address rewrite, another remote than the one a pull fetches or further configuration
// with: a key no command the launcher runs reads, or one every git's command line sets,
// which wins (git_key_allowed, one table of families). A repository that fails any of this gets no git at all: git_policy answers
// why, and every caller (the sources check, the pull, the command-line prepare, the system
// report) says so. The player's own ~/.gitconfig, the system's and the player's ssh stay
// trusted. Every git gets an environment of the player's few variables a git needs and the
// launcher's own settings (nothing else of the launcher's environment, no GIT_* of it), no
// hooks, no pager, no editor, no automatic upkeep, no shared permissions, no prompt, no
// transport for a git that only looks, and ends within the limit of its work with its
// process group.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/fd.h"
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

// A git that reaches a remote and writes nothing for kGitSlowSeconds has stalled, whatever
// the transport: its group is ended as at its limit. So that a live transfer always
// writes, every such git runs with --progress and without --quiet, and keeps the packs it
// fetches (git_command): the server's counting and compressing, the objects received with
// their rate about every second, the deltas resolved, the files a fast-forward updates.
// Over HTTP git also stops a transfer that moves fewer bytes a second than kGitSlowBytes
// for a little longer than that.
inline constexpr int kGitSlowBytes = 1024;
inline constexpr int kGitSlowSeconds = 30;

// How long a git of this kind of work is waited for: git_limit, and for Fetch and
// Download the silence of kGitSlowSeconds (TOL_GIT_STALL_SECONDS, a positive whole number,
// replaces it, for tests). Every runner of a network git waits by it: run_git, and the
// job pump of the pull.
WaitBounds git_bounds(GitWork work);

// Whether a key of the repository's own configuration, as `git config --list` prints it
// (section and name in lower case, a subsection as written), may be set there with that
// value (none for a key written alone). A key every git's command line sets passes (the
// command line wins); a key git would prefer to one the command line sets (its
// address-specific http.<address>.<name>, protocol.<name>.allow) is refused.
bool git_key_allowed(std::string_view key, std::optional<std::string_view> value = std::nullopt);

// What the player reads of a failed git's standard error: its first and last lines that
// are not blank and not progress (a redraw, ended by a carriage return, a phase's last
// state or the pack's summary), each cut in its middle to a few hundred bytes; "" when it
// printed nothing else.
std::string git_failure_words(std::string_view err);

// What every git run in one port folder gets: options before "-C", and the environment
// (which names the repository).
struct GitPolicy {
  std::filesystem::path dir;
  std::vector<std::string> args;
  EnvChanges env;
};

// Looks at the repository of `dir` before any git runs there, and lists its own
// configuration files (one `git config --file -` each, in no repository, within the Look
// limit). Errors, each with its kind and a text for the command line that names what to
// remove:
//   NotACheckout: `dir` has no .git folder of its own;
//   PortNotOwned: the folder or its .git is another user's (git would not read it);
//   NotYours: .git or its configuration file can be changed by another user, or lies under
//     a folder they can write (core/ownership.h); the subject names it;
//   GitElsewhere: .git or an entry anywhere in it is a symbolic link, a file with another
//     name (a hard link; but an object, a pack and its indexes, the commit graphs in
//     .git/objects or a submodule's .git/modules/.../objects, which a local clone links
//     and git never writes in place), .git a file naming another place, or the
//     repository borrows objects or its common folder from elsewhere; the subject names
//     the entry (".git/logs/HEAD"); nothing in .git/hooks counts;
//   GitUnreadable: an entry of .git is a FIFO or a device, cannot be read, a configuration
//     file is no regular file, too large or makes no sense to git, or .git holds deeper
//     folders than any checkout; the subject names it;
//   GitTooLarge: .git holds more entries than the look goes through (loose objects git gc
//     would pack); the subject is ".git";
//   GitRefused: keys git_key_allowed refuses, a branch following a remote the
//     configuration gives no address, a promisor remote other than the one a pull fetches
//     (the current branch's remote, else origin); the subject names the keys (", " between);
//   GitTimedOut: listing the configuration did not end within its time limit.
Result<GitPolicy> git_policy(const std::filesystem::path& dir);

// `git <policy> <work's options> -C <dir> <args...>` with the policy's environment, the
// work's and `env` on top; standard input empty, outputs discarded until the caller says
// otherwise. Look: no transport at all. Fetch and Download: only the plain transports,
// git's own low-speed limit over HTTP (kGitSlowBytes), and the player's own ssh
// (their GIT_SSH_COMMAND, core.sshCommand of their settings, or GIT_SSH; looked up by one
// git config) asking nothing and giving up on a silent host.
SpawnOptions git_command(const GitPolicy& policy, GitWork work, const std::vector<std::string>& args,
                         const EnvChanges& env = {});

// A clone into a new folder, started in `dir`: the same options and environment; git
// makes the repository its arguments name and looks for none.
GitPolicy git_policy_outside(const std::filesystem::path& dir);

// A git in the repository a job of the launcher's has just made in `dir` (a fresh clone),
// named as git_policy names a port's, without looking at it first.
GitPolicy git_policy_made(const std::filesystem::path& dir);

// Runs a git_command within the bounds of `work` (capture_within, git_bounds): its
// Captured has timed_out or stalled when they ended it.
Result<Captured> run_git(const SpawnOptions& command, GitWork work);

// One git at a time on a checkout: two gits on one repository meet on git's own locks
// ("cannot lock ref", "index.lock exists") and one fails. So the launcher's gits in a port
// folder (the sources check from its look to its last git, the window's pull and the
// command line's, each until its git ends) first take the folder's turn: an exclusive lock
// on git-<device>-<inode>.lock in user_lock_dir (core/paths.h), the folder known by its
// device and inode whatever path names it, shared by every launcher of this user (another
// user's checkout gets no git at all). Waited for kGitTurnWait at most, `waiting` called
// once first when another holds it (the caller tells the player); held as long as the
// returned descriptor stays open; an empty descriptor for a folder that cannot be looked
// at (git_policy says why). Never on the main thread. Errors: GitBusy when another held it
// all the wait; "{path}: {error}" when the lock file cannot be opened.
inline constexpr std::chrono::seconds kGitTurnWait{60};
Result<UniqueFd> git_turn(const std::filesystem::path& dir, const std::function<void()>& waiting = {});

// The same command as one shell line for a job script, every word quoted, run with its
// environment alone (env -i): the player's variables as the script has them.
std::string git_shell_line(const SpawnOptions& command);

}  // namespace tol
