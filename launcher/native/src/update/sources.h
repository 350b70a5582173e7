// The sources update check: the state of the port's git checkout (update::sources) and
// of the launcher's releases (update::check_app), gathered by the page command
// check_updates (blocking pool). Nothing here changes the checkout beyond what one
// `git fetch` records in its remote-tracking refs; no lock of the shared state is taken
// here but installed_update's, briefly, by check_app (update/release.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/git.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/json.h"
#include "update/release.h"

namespace tol {

struct Settings;

namespace update {

struct Sources {
  bool git = false;
  std::string branch;
  std::string commit;
  std::string subject;
  std::uint64_t commitTime = 0;
  std::string upstream;
  std::uint32_t behind = 0;
  std::uint32_t ahead = 0;
  std::uint32_t dirty = 0;
  std::uint64_t sourcesTime = 0;
  bool fetched = false;
  std::optional<std::string> error;
  // Why the check says nothing or stopped short, a kind of the one failure table
  // (core/expected.h): NotInstalled (no port folder yet), PortNotOwned (another user's
  // checkout, which git will not read), GitTimedOut (a git did not end within its time limit),
  // GitStalled (the fetch wrote nothing for its quiet limit: the remote sent nothing),
  // GitBusy (another git of the launcher's kept the checkout's turn, core/git.h git_turn),
  // GitRefused, GitUnreadable, GitElsewhere and GitTooLarge (no git runs in that
  // repository, core/git.h), LocalUpstream (the branch tracks one of its own repository, so
  // nothing is fetched); with what it names (the keys to remove, the file), for the page to
  // word.
  std::optional<ErrorKind> problem;
  std::optional<std::string> problemSubject;
  bool operator==(const Sources&) const = default;
};
void to_json(Json& j, const Sources& s);

// git <args...> in the policy's folder (on our own PATH, no shell, no transport, within
// the Look limit): its output trimmed (invalid UTF-8 replaced) when it exits with 0;
// nothing otherwise. `timed_out`, when given, is set when the limit ended it.
std::optional<std::string> git(const GitPolicy& policy, const std::vector<std::string>& args, bool* timed_out = nullptr);

// The checkout's state; with `online` one fetch of the upstream's remote. Never fails.
// No git runs in a repository git_policy refuses: the record then says why.
Sources sources(const std::filesystem::path& dir, bool online);

}  // namespace update

struct UpdateInfo {
  update::Sources sources;
  bool rebuildNeeded = false;
  std::uint64_t builtAt = 0;
  update::AppUpdate app;
};
void to_json(Json& j, const UpdateInfo& u);

// The release check runs beside the sources' git commands, never behind them.
UpdateInfo check_updates(const App& app, const Settings& settings, bool online,
                         const update::ReleaseHost& host = update::release_host());

void register_update_commands(CommandTable& table);

}  // namespace tol
