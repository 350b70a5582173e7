/*
 * Prepares the three window jobs: rebuild, dependency setup and sources pull. Each ready_ function
 * checks the port folder, takes an activity slot and a record lock, then fills a JobLaunch with
 * the command, working folder, environment and first shown line. The registered commands hand the
 * resulting ReadyJob to job_step or launch_job. A rebuild runs in two stages: ready_rebuild
 * validates the request and lists what the activity must be free of, and prepare_rebuild runs only
 * once the slot is held. Each cancel signals the slot its job holds.
 */
#include "install/rebuild.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fileio.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/discs.h"
#include "install/jobs.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// Every known step, separated by spaces, for error messages and the shown command line.
std::string all_steps_text() { return fmt::format("{}", fmt::join(ALL_STEPS, " ")); }

}  // namespace

bool is_step(std::string_view name) { return std::ranges::find(ALL_STEPS, name) != ALL_STEPS.end(); }

// Accepts either a two-element array [steps, jobs] or an object with a required steps field and an
// optional jobs field. A null jobs is treated as absent and leaves the field unset.
template <>
Result<RebuildRequest> decode_json<RebuildRequest>(const Json& value) {
  const Json* steps = nullptr;
  const Json* jobs = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) return err("invalid length {}, expected struct RebuildRequest with 2 elements", value.size());
    steps = &value[0];
    jobs = &value[1];
  } else if (value.is_object()) {
    auto s = value.find("steps");
    if (s == value.end()) return err("missing field `steps`");
    steps = &*s;
    if (auto j = value.find("jobs"); j != value.end()) jobs = &*j;
  } else {
    return err(invalid_type(value, "struct RebuildRequest"));
  }
  RebuildRequest req;
  req.steps = TRY(decode_json<std::vector<std::string>>(*steps));
  if (jobs && !jobs->is_null()) {
    req.jobs = TRY(decode_json<std::uint32_t>(*jobs));
  }
  return req;
}

// An empty list means every step. Steps run in ALL_STEPS order whatever order was asked. The
// toolkit step runs alone first whenever any step is chosen, then the venv block, then the
// remaining steps through exec, so the rebuild's exit status is the script's. For example,
// {"toolkit"} gives the toolkit, the venv block and a done line.
std::string rebuild_script(const std::vector<std::string>& steps, bool bootstrap) {
  std::vector<std::string_view> chosen;
  for (auto step : ALL_STEPS)
    if (steps.empty() || std::ranges::find(steps, step) != steps.end()) chosen.push_back(step);
  std::vector<std::string_view> later;
  for (auto step : chosen)
    if (step != "toolkit") later.push_back(step);

  std::string script = "set -e\n";
  // set -e makes a failed bootstrap stop the script before the toolkit step.
  if (bootstrap) script += "echo '==> deps'\ntools/bootstrap_deps.sh\n";
  if (!chosen.empty()) script += "tools/rebuild.sh toolkit\n";
  script += kVenvBlock;
  if (!later.empty()) script += fmt::format("PY=$PWD/.venv/bin/python exec tools/rebuild.sh {}\n", fmt::join(later, " "));
  else script += "echo '==> done'\n";
  return script;
}

// --ff-only makes a diverged checkout fail instead of merging. Piped output feeds the pane, and
// the job's own process group lets the whole pull be ended.
Result<SpawnOptions> pull_command(const fs::path& port) {
  GitPolicy policy = TRY(git_policy(port));
  std::string path = tool_path();
  // --progress: a live transfer writes (git_bounds); the checkout's own "Updating files"
  // comes without it.
  SpawnOptions opts = git_command(policy, GitWork::Download, {"pull", "--ff-only", "--progress"}, {{"PATH", path}});
  opts.path_for_lookup = path;
  opts.out = Stream::Pipe;
  opts.err = Stream::Pipe;
  opts.own_group = true;
  return opts;
}

WaitBounds pull_bounds() { return git_bounds(GitWork::Download); }

namespace {

constexpr std::string_view kRebuildGameRuns = "the game is running: close it before rebuilding";
constexpr std::string_view kSetupGameRuns = "the game is running: close it first";

// The job, with the slot taken: refused while any launcher's game runs or is being prepared.
Result<ReadyJob> prepare_rebuild(Held held, const RebuildRequest& req) {
  Settings settings = load_settings_file();
  auto port = port_root(settings);
  if (!port) return err("no port folder (pick the tolvarinde-recomp checkout)");
  if (!is_file(*port / "tools/rebuild.sh"))
    return err("{}: no tools/rebuild.sh (pick the tolvarinde-recomp checkout)", s(*port));
  // The record's lock first: taking it ends a job a killed launcher of this folder left,
  // whose processes would hold the build's lock on.
  JobHold lock_file = window_job_lock(JobFile::Job);
  // When a game runs, TRY returns the refusal, and the record lock taken above is dropped with it.
  UserGameHold build = TRY(hold_build(*port, BuildKind::Rebuild, kRebuildGameRuns));

  fs::path deps = deps_dir();
  // The bootstrap runs only when neither the own deps folder nor the system deps are ready, and
  // the port ships the script.
  bool bootstrap = !deps_ready(deps) && !system_deps_complete() && is_file(*port / "tools/bootstrap_deps.sh");
  JobLaunch job = script_job(rebuild_script(req.steps, bootstrap));
  job.command.cwd = port->string();
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"PATH", tool_path()}, {"TOL_DEPS", deps.string()}, {"TERM", "dumb"}};
  // The disc root is passed only when a disc is found. JOBS is set only for a nonzero count, so 0
  // or no value leaves the choice to the script.
  if (auto disc = find_disc(settings)) env.emplace_back("PS3_VFS_ROOT", disc->string());
  if (req.jobs && *req.jobs != 0) env.emplace_back("JOBS", std::to_string(*req.jobs));
  job.command.env = environment_with(env);
  // The shown line names the steps that were asked for, or every step when none were.
  std::string named = req.steps.empty() ? all_steps_text() : fmt::format("{}", fmt::join(req.steps, " "));
  job.first_line = fmt::format("$ cd {} && tools/rebuild.sh {}", s(*port), named);
  // Both holds move into the job and go with it.
  job.lock_file = std::move(lock_file);
  job.build = std::move(build);
  return ReadyJob{std::move(held), std::move(job)};
}

}  // namespace

Turn<Result<ReadyJob>> ready_rebuild(const RebuildRequest& req) {
  // Only the first unknown step is reported: for ["foo","bar"] the message names foo.
  std::optional<std::string> bad_step;
  for (const auto& step : req.steps)
    if (!bad_step && !is_step(step)) bad_step = fmt::format("{}: not a step ({})", step, all_steps_text());
  // The conditions are checked before prepare_rebuild runs: no self-update, no bad step, no game
  // running or being prepared, and a free Job slot.
  return {Work::Rebuild,
          {while_updating(),
           found(bad_step),
           while_game(std::string(kRebuildGameRuns)),
           {Slot::Job, "a rebuild is already running"}},
          [req](Held& held) { return prepare_rebuild(std::move(held), req); }};
}

Result<ReadyJob> ready_deps(const App& app) {
  if (!clt_installed()) return err(std::string(platform::kWords.tools_first));
  Settings settings = load_settings_file();
  auto port = port_root(settings);
  if (!port) return err("no port folder (Install the game on Home downloads it)");
  fs::path script = *port / "tools/bootstrap_deps.sh";
  if (!is_file(script)) return err("{}: no tools/bootstrap_deps.sh (get the new sources in Updates)", s(*port));

  // Beside any other job, and also while the launcher updates itself; never beside a game.
  Held held = TRY(app.state->activity.take(
      Work::Setup, {while_game(std::string(kSetupGameRuns)), {Slot::Setup, "an install is already running"}}));
  TRY(game_free(kSetupGameRuns));
  fs::path deps = deps_dir();
  JobLaunch job = shell_file_job(script);
  job.command.cwd = port->string();
  job.command.env = environment_with({{"PATH", tool_path()}, {"TOL_DEPS", deps.string()}, {"TERM", "dumb"}});
  job.first_line = fmt::format("$ tools/bootstrap_deps.sh   # into {}", s(deps));
  // Setup records in its own file, separate from the job.lock that a rebuild or pull uses.
  job.lock_file = window_job_lock(JobFile::Setup);
  return ReadyJob{std::move(held), std::move(job)};
}

Result<ReadyJob> ready_pull(const App& app) {
  // The game may run meanwhile.
  Held held = TRY(app.state->activity.take(Work::Pull, {while_updating(), {Slot::Job, "a rebuild is running"}}));
  auto port = port_root(load_settings_file());
  if (!port) return err("no port folder");
  JobLaunch job;
  // After the launcher's other gits there (an update check's fetch): the wait is told on
  // the job's pane.
  job.turn = TRY(git_turn(*port, [&] { app.emit("rebuild-line", Json{{"gitWaits", kGitTurnWait.count()}}); }));
  job.command = TRY(pull_command(*port));
  job.program_name = "git";
  job.first_line = fmt::format("$ git -C {} pull --ff-only", s(*port));
  job.bounds = pull_bounds();
  job.redraws = Redraws::Last;
  job.lock_file = window_job_lock(JobFile::Job);
  return ReadyJob{std::move(held), std::move(job)};
}

// A rebuild and a pull both hold the Job slot, so this cancels whichever of them is running.
void cancel_rebuild(AppState& state) { state.activity.signal(Slot::Job, false); }
void cancel_setup(AppState& state) { state.activity.signal(Slot::Setup, false); }

void register_rebuild_commands(CommandTable& t) {
  // Staged: ready_rebuild's conditions are checked first, and job_step starts the job once the
  // prepared result arrives.
  add_staged_turn_command(t, "start_rebuild", [](App& app, const Json& args) -> Result<Turn<Result<MainStep>>> {
    auto req = TRY(arg<RebuildRequest>(args, "start_rebuild", "req"));
    return map_turn(ready_rebuild(req), [app](Result<ReadyJob> ready) { return job_step(app, "rebuild", std::move(ready)); });
  });
  add_staged_command(t, "install_deps", [](App& app, const Json&) -> Result<MainStep> {
    return job_step(app, "setup", ready_deps(app));
  });
  add_staged_command(t, "pull_sources", [](App& app, const Json&) -> Result<MainStep> {
    ReadyJob ready = TRY(ready_pull(app));
    // The pull is started directly with launch_job inside the main step, once ready_pull has
    // succeeded.
    return MainStep([app, ready = std::move(ready)]() mutable -> Answer {
      TRY(launch_job(app, "rebuild", std::move(ready.held), std::move(ready.job)));
      return Json(nullptr);
    });
  });
  add_command(t, "cancel_rebuild", RunOn::Main, [](App& app, const Json&) -> Answer {
    cancel_rebuild(*app.state);
    return Json(nullptr);
  });
  add_command(t, "cancel_setup", RunOn::Main, [](App& app, const Json&) -> Answer {
    cancel_setup(*app.state);
    return Json(nullptr);
  });
}

}  // namespace tol
