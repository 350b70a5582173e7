// Rebuilds, the build-tool setup and the sources pull: the page's start_rebuild,
// install_deps, pull_sources, cancel_rebuild and cancel_setup, and the script and command
// they run. rebuild_script also makes the install's full rebuild; pull_command also serves
// the command-line prepare. Each checks its refusals and takes its slot in one step
// (core/activity.h). start_rebuild, pull_sources and install_deps are staged: their
// preparation (the port's files, the disc among the volumes, the repository's
// configuration, the job's lock file, whose taking may end a killed launcher's leftover
// job) runs on the blocking pool, a rebuild in its turn behind a game being prepared, and
// only the start of the child runs on the main thread (launch_job, install/jobs.h); the
// cancels are short and run there whole. A rebuild and the setup are refused while any
// launcher's game runs or is being prepared (game_free, core/activity.h); the pull is
// not. None of them takes install.lock: within the window their slots keep them apart;
// each is recorded in a lock file of its own (job.lock, setup.lock: install/lock.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/process.h"
#include "install/jobs.h"

namespace tol {

// The build steps in the order they run.
inline constexpr std::array<std::string_view, 6> ALL_STEPS = {"toolkit", "decrypt", "analyse", "lift", "spu", "build"};

bool is_step(std::string_view name);

struct RebuildRequest {
  std::vector<std::string> steps;      // empty: every step
  std::optional<std::uint32_t> jobs;   // none or 0: JOBS is not set
};

// From {"steps": [...], "jobs": n|null} (other keys ignored) or [steps, jobs].
template <>
Result<RebuildRequest> decode_json<RebuildRequest>(const Json& value);

// The Python environment block of every rebuild script: the port's .venv, made once.
inline constexpr std::string_view kVenvBlock =
    "if [ ! -x .venv/bin/python ]; then\n"
    "  echo '==> venv'\n"
    "  PYB=$(command -v python3.12 || command -v python3)\n"
    "  \"$PYB\" -m venv .venv\n"
    "  .venv/bin/pip install --quiet -r ps3recomp/requirements.txt\n"
    "fi\n";

// The zsh script of a rebuild, run in the port folder. Names that are not steps are
// ignored; no steps means all. With `bootstrap` the port's build-tool setup runs first.
// The toolkit step always runs, then the Python environment block, then the later steps.
std::string rebuild_script(const std::vector<std::string>& steps, bool bootstrap);

// git -C <port> pull --ff-only as the job's own child (no shell) under the port's git
// policy (core/git.h), git found along tool_path, outputs piped, leading its own process
// group; not started. Looks at the repository first (its .git walked, its configuration
// listed by a child within the Look limit), so never on the main thread; a refused
// repository, or a folder without a .git of its own, is its error, with the kind the page
// words. The caller's pump waits for it by pull_bounds() (core/git.h git_bounds: its time
// limit, and its silence, which ends it with kJobStalled) and hands on its progress by
// Redraws::Last.
Result<SpawnOptions> pull_command(const std::filesystem::path& port);
WaitBounds pull_bounds();

// A rebuild in two halves: ready_rebuild takes the job slot in turn (it waits for a game
// being prepared, as the other changes to the game's files do, core/activity.h) and
// prepares the job (the port's files looked at, the disc found among the volumes) on the
// blocking pool; launch_job starts it on the main thread.
Turn<Result<ReadyJob>> ready_rebuild(const RebuildRequest& req);
// The build-tools setup in two halves as the rebuild: ready_deps on the blocking pool,
// launch_job on the main thread.
Result<ReadyJob> ready_deps(const App& app);
// The pull in two halves as the rebuild: ready_pull on the blocking pool, launch_job on
// the main thread. ready_pull first takes the checkout's turn (core/git.h git_turn),
// which the job holds until git ends; a wait for it is told on "rebuild-line" as
// {"gitWaits": seconds at most}.
Result<ReadyJob> ready_pull(const App& app);
// TERM to the group of the job in the slot, under the activity lock; never fails.
void cancel_rebuild(AppState& state);
void cancel_setup(AppState& state);

void register_rebuild_commands(CommandTable& table);

}  // namespace tol
