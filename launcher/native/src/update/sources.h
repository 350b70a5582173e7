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
  // Why the check says nothing or stopped short, as a code the page words: "noPort" (no
  // port folder yet), "notOwned" (the folder belongs to another user, so git will not
  // read it), "stopped" (a git did not finish within its limit and was stopped).
  std::optional<std::string> problem;
  bool operator==(const Sources&) const = default;
};
void to_json(Json& j, const Sources& s);

// git -C <dir> <args...> (on our own PATH, no shell, no transport, within the Look limit) through
// `guard`: its output trimmed (invalid UTF-8 replaced) when it exits with 0; nothing
// otherwise. `stopped`, when given, is set when the limit stopped it.
std::optional<std::string> git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                               const GitGuard& guard = git_guard(), bool* stopped = nullptr);

// The checkout's state; with `online` one fetch of the upstream's remote. Never fails.
Sources sources(const std::filesystem::path& dir, bool online);

}  // namespace update

struct UpdateInfo {
  update::Sources sources;
  bool rebuildNeeded = false;
  std::uint64_t builtAt = 0;
  update::AppUpdate app;
};
void to_json(Json& j, const UpdateInfo& u);

// The sources' git commands, the fetch included, all end before the release check starts.
UpdateInfo check_updates(const App& app, const Settings& settings, bool online,
                         const update::ReleaseHost& host = update::release_host());

void register_update_commands(CommandTable& table);

}  // namespace tol
