/*
 * Prepares and starts the install job: it checks the developer tools, settles on a port folder or
 * a disc (the chosen path, a mounted disc, then an attached image), writes a shell script that
 * either runs the port's installer in place or first clones the sources into the data folder, and
 * builds the job's command, environment and install.log. ready_install wraps the guards and
 * preparation into a turn of the job slot, and prepare_install takes install.lock and the build
 * hold before it reads the settings. launch_install hands the prepared job to launch_job;
 * start_install runs both halves on the calling thread, while the registered command runs them as
 * a staged turn and its main step.
 */
#include "install/install_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/activity.h"
#include "core/app_config.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/discs.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "install/rebuild.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// The clone address used when TOL_SOURCES_URL gives none.
constexpr std::string_view kDefaultSourcesUrl = "https://github.com/tolvarinde-recomp/tolvarinde-recomp.git";

}  // namespace

std::string sources_url() {
  const char* v = std::getenv("TOL_SOURCES_URL");
  // trim only decides whether the value is blank; a usable value goes to git exactly as set, and a
  // value that is not valid UTF-8 falls back to the default.
  if (v && valid_utf8(v) && !trim(v).empty()) return v;
  return std::string(kDefaultSourcesUrl);
}

fs::path install_log_path() { return data_root() / "install.log"; }

const std::vector<CloneCause>& clone_causes() {
  // Rows are tried in order, so a message holding both a disk phrase and a network phrase is
  // reported as a full disk; phrases are in lower case because the script lower-cases git's
  // message before matching.
  static const auto& causes = *new std::vector<CloneCause>{
      {{"no space left on device", "disk quota exceeded"},
       "No space left on device: the disk is full. Free some space and try again."},
      {{"file name too long", "filename too long", "' too big"},
       "the data folder's path is too long for git. Name a data folder with a shorter path (TOL_LAUNCHER_DATA) and "
       "try again."},
      {{"could not resolve host", "failed to connect", "unable to access", "timed out", "network is unreachable",
        "connection refused", "connection reset", "early eof", "could not read from remote repository"},
       "git could not reach it. Check the internet connection and try again."},
      {{"permission denied", "read-only file system"},
       "the data folder cannot be written. Check that it is yours and writable, then try again."},
  };  // never destroyed
  return causes;
}

// Each row becomes one case branch: every phrase is quoted and wrapped in * so it matches anywhere
// in $msg, the phrases joined by |, and the branch sets why to the row's quoted words.
std::string clone_cause_lines() {
  std::string out = "    case $msg in\n";
  for (const CloneCause& cause : clone_causes()) {
    std::string patterns;
    for (std::string_view phrase : cause.phrases)
      patterns += fmt::format("{}*{}*", patterns.empty() ? "" : "|", shell_quote(phrase, Quote::Always));
    out += fmt::format("      {}) why={} ;;\n", patterns, shell_quote(cause.words, Quote::Always));
  }
  // The catch-all branch splits the words at "{code}" (6 characters long) and puts an unquoted
  // "$code" between the two quoted halves, so the shell fills in git's exit code.
  const std::size_t at = kCloneOtherWords.find("{code}");
  return out + fmt::format("      *) why={}\"$code\"{} ;;\n    esac\n",
                           shell_quote(kCloneOtherWords.substr(0, at), Quote::Always),
                           shell_quote(kCloneOtherWords.substr(at + 6), Quote::Always));
}

// With a port folder the script only changes into it and runs its install.sh, or the rebuild
// script when there is none; without one it clones into <src>.partial and moves that over src only
// after the clone succeeds, so a failed clone leaves src untouched.
std::string install_script(const InstallPlan& plan) {
  if (plan.port) {
    std::string script = fmt::format("set -e\ncd {}\n", shell_quote(s(*plan.port)));
    if (plan.has_install_sh) return script + "exec tools/install.sh\n";
    std::string rebuild = rebuild_script({}, plan.has_bootstrap);
    while (rebuild.starts_with("set -e\n")) rebuild.erase(0, 7);
    return script + rebuild;
  }
  // The tag is the launcher's own version; it is quoted like any value, and only when
  // quoting leaves it as it is may it stand inside the quoted messages.
  std::string tag = shell_quote(plan.tag);
  bool plain = tag == plan.tag;
  // When quoting changed the tag, it is not placed inside the message's own quotes: the message
  // quotes are closed first and the quoted tag follows as a separate quoted piece the shell joins
  // on.
  std::string at = plain ? fmt::format("\"  at {}\"", tag) : fmt::format("\"  at \"{}", tag);
  std::string no_tag = plain ? fmt::format("'  (no tag {}: the newest sources)'", tag)
                             : fmt::format("'  (no tag '{}': the newest sources)'", tag);
  // The clone looks for no repository; the fresh clone has only what the clone writes, and
  // its gits are told it. All get the same options and environment as any.
  const fs::path partial = s(plan.src) + ".partial";
  // The clone runs under the policy for the folder outside the partial clone, since that clone
  // does not exist yet; the later gits run inside the repository it made.
  auto clone = [&](std::vector<std::string> args) {
    return git_shell_line(git_command(git_policy_outside(partial.parent_path()), GitWork::Download, args));
  };
  auto git = [&](std::vector<std::string> args) {
    return git_shell_line(git_command(git_policy_made(partial), GitWork::Download, args));
  };
  // After the clone, the checked-out branch is reset onto the tag with checkout -B; that step sits
  // in an && / || pair, so a missing tag prints the no-tag message instead of stopping the script
  // under set -e.
  return fmt::format(
      "set -e\n"
      "echo '==> sources (the port, from GitHub)'\n"
      "SRC={}\n"
      "if [ ! -f \"$SRC/tools/install.sh\" ]; then\n"
      "  rm -rf \"$SRC.partial\"\n"
      "  mkdir -p \"${{SRC:h}}\"\n"
      "  err=$(mktemp)\n"
      "  code=0\n"
      "  {} 2>\"$err\" || code=$?\n"
      "  cat \"$err\" >&2\n"
      "  if [ \"$code\" -ne 0 ]; then\n"
      "    msg=$(tr '[:upper:]' '[:lower:]' <\"$err\")\n"
      "    rm -f \"$err\"\n"
      "{}"
      "    echo \"ERROR: the port's sources could not be cloned: $why\" >&2\n"
      "    exit 1\n"
      "  fi\n"
      "  rm -f \"$err\"\n"
      "  br=$({})\n"
      "  {} \"$br\" {} 2>/dev/null && echo {} || echo {}\n"
      "  rm -rf \"$SRC\"\n"
      "  mv \"$SRC.partial\" \"$SRC\"\n"
      "fi\n"
      "cd \"$SRC\"\n"
      "exec tools/install.sh\n",
      shell_quote(s(plan.src)), clone({"clone", "--quiet", "--", plan.url, s(partial)}), clone_cause_lines(),
      git({"rev-parse", "--abbrev-ref", "HEAD"}), git({"checkout", "--quiet", "-B"}), tag, at, no_tag);
}

fs::path install_port(const Settings& settings) {
  std::optional<fs::path> port = port_root(settings);
  // A port folder counts only when it holds tools/rebuild.sh.
  return port && is_file(*port / "tools/rebuild.sh") ? *port : src_dir();
}

// The settings are taken by value because portDir may be cleared and written back.
Result<InstallJob> install_job(Settings settings) {
  if (!clt_installed()) return err_kind(ErrorKind::NoDeveloperTools);

  std::optional<fs::path> port = port_root(settings);
  bool elfs = false;
  if (port && is_file(*port / "tools/rebuild.sh")) {
    Builds builds = resolve_builds(*port);
    // When both ELFs are already built, the install may go on without a disc.
    elfs = builds.ebootElf && builds.gameElf;
  } else {
    // A port folder without the tools is dropped, and a non-blank portDir is cleared and saved so
    // the setting no longer names it.
    port.reset();
    if (!trim(settings.portDir).empty()) {
      settings.portDir = "";
      TRY(change_settings_strictly(settings, {"portDir"}));
    }
  }

  std::optional<fs::path> disc;
  if (std::string chosen = trim(settings.discPath); !chosen.empty()) disc = disc_root_of(chosen);
  if (!disc) {
    auto mounted = mounted_discs();
    if (!mounted.empty()) disc = mounted.front();
  }
  if (!disc) {
    // The image is attached only when no chosen or mounted disc was found.
    if (std::string image = trim(settings.discImage); !image.empty())
      if (auto attached = attach_image(image)) disc = *attached;
  }
  // Refused only when there is neither a disc nor both built ELFs.
  if (!disc && !elfs) return err_kind(ErrorKind::NoDisc);

  fs::path root = data_root();
  if (auto made = make_dirs(root); !made) return err_at(s(root), made.error());

  InstallPlan plan;
  plan.port = port;
  plan.src = src_dir();
  plan.url = sources_url();
  plan.tag = fmt::format("v{}", app_config::kVersion);
  if (port) {
    plan.has_install_sh = is_file(*port / "tools/install.sh");
    plan.has_bootstrap = is_file(*port / "tools/bootstrap_deps.sh");
  }

  InstallJob prepared;
  prepared.work = port ? *port : plan.src;
  JobLaunch& job = prepared.job;
  job = script_job(install_script(plan));
  // job_command sets own_group again when the job is spawned.
  job.command.own_group = false;  // the starter chooses
  job.command.cwd = root.string();
  // GIT_TERMINAL_PROMPT=0 makes git fail instead of waiting for credentials on a terminal no one
  // sees.
  EnvChanges env = {{"GIT_TERMINAL_PROMPT", "0"},
                    {"PATH", tool_path()},
                    {"TOL_DEPS", deps_dir().string()},
                    {"TERM", "dumb"},
                    {"TOL_ROOT", std::nullopt},
                    {"PS3RECOMP_DIR", std::nullopt}};
  if (disc) env.emplace_back("PS3_VFS_ROOT", disc->string());
  // A jobs setting of 0 leaves JOBS out of the changes.
  if (settings.jobs != 0) env.emplace_back("JOBS", std::to_string(settings.jobs));
  job.command.env = environment_with(env);

  job.first_line = fmt::format("$ tools/install.sh   # in {}", s(prepared.work));
  // When install.log cannot be created, the job runs without a log; a failed write of the first
  // line is ignored.
  if (auto log = create_for_writing(install_log_path())) {
    (void)write_all(log->get(), job.first_line + "\n");
    job.log = std::move(*log);
  }
  return prepared;
}

namespace {

// The same refusal text serves the build hold and the while_game guard.
constexpr std::string_view kGameRuns = "the game is running: close it first";

// The install.lock and the job, with the slot taken: refused while any launcher's game
// runs or is being prepared (asked under install.lock, as the command line's setup asks).
Result<ReadyInstall> prepare_install(Held held) {
  // install.lock is taken before the build hold and before the settings are read, so a second
  // launcher cannot change them in between; the settings are loaded twice, once to name the build
  // folder and once to prepare.
  JobHold lock_file = TRY(install_lock_for_job());
  UserGameHold build = TRY(hold_build(install_port(load_settings_file()), BuildKind::Install, kGameRuns));

  auto prepared = install_job(load_settings_file());  // read under install.lock
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  InstallJob& install = *prepared;
  install.job.lock_file = std::move(lock_file);
  install.job.build = std::move(build);
  return ReadyInstall{{std::move(held), std::move(install.job)}, s(install.work)};
}

}  // namespace

// The turn is refused while an update runs, while a game runs, or while the job slot is taken;
// prepare_install then runs with the held slot.
Turn<Result<ReadyInstall>> ready_install() {
  return {Work::Install,
          {while_updating(),
           while_game(std::string(kGameRuns)),
           {Slot::Job, "an install or a rebuild is already running"}},
          [](Held& held) { return prepare_install(std::move(held)); }};
}

Result<std::string> launch_install(const App& app, ReadyInstall ready) {
  // Under the name "rebuild", the page gets the job's lines and exit as rebuild-line and
  // rebuild-exit events.
  TRY(launch_job(app, "rebuild", std::move(ready.ready.held), std::move(ready.ready.job)));
  return std::move(ready.work);
}

Result<std::string> start_install(const App& app) {
  // Both halves run on the calling thread, the turn taken at once or refused.
  return launch_install(app, TRY(run_now(app.state->activity, ready_install())));
}

void register_install_job_commands(CommandTable& t) {
  add_staged_turn_command(t, "start_install", [](App& app, const Json&) -> Result<Turn<Result<MainStep>>> {
    // The turn's result becomes a main step that owns the prepared install and answers with the
    // work folder as a JSON string.
    return map_turn(ready_install(), [app](Result<ReadyInstall> ready) -> Result<MainStep> {
      if (!ready) return std::unexpected(std::move(ready.error()));
      return MainStep([app, ready = std::move(*ready)]() mutable -> Answer {
        return Json(TRY(launch_install(app, std::move(ready))));
      });
    });
  });
}

}  // namespace tol
