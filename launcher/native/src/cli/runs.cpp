#include "cli/runs.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/ostrevane.h"
#include "cli/stop.h"
#include "cli/tracked.h"
#include "core/errors.h"
#include "core/fileio.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "desktop/app_icon.h"
#include "install/install_job.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "install/rebuild.h"
#include "launch/input_file.h"
#include "launch/online.h"
#include "launch/prepare.h"
#include "platform/developer_tools.h"
#include "platform/disc_images.h"
#include "platform/keep_awake.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ostrevane {

namespace {

using Steps = std::expected<void, Fail>;

std::unexpected<Fail> failure(Exit code, std::string message) {
  return std::unexpected(Fail::make(code, std::move(message)));
}

// A run told to stop goes no further: its caller words the stop (stop_signal).
Steps unless_stopped() {
  if (stop_signal() != 0) return failure(Exit::Build, "stopped");
  return {};
}

// install.lock taken: each job killed launchers left running that taking it ended is said.
void tell_left_job(const tol::JobHold& lock) {
  if (!lock) return;
  for (std::uint32_t group : lock->ended())
    Out::line(fmt::format("ended the job a stopped launcher left running (process group {}) before going on", group));
}

// The disc step of a run; `mounts` gets what it mounted, also when a stop ended it after
// the mount was made (the mount stays, and the stop's words name it).
std::expected<std::string, Fail> disc_step(const std::string& disc, std::vector<std::string>& mounts) {
  const std::vector<std::string> before = image_mount_points();
  auto used = use_disc(disc);
  if (used) {
    if (used->mounted) mounts.push_back(*used->mounted);
    return used->root;
  }
  if (stop_signal())
    for (std::string& point : image_mount_points())
      if (std::ranges::find(before, point) == before.end()) mounts.push_back(std::move(point));
  return std::unexpected(std::move(used.error()));
}

// The setup run's steps after its first record; a Fail ends it. `build`: the per-user
// hold the setup's build keeps (hold_build); `mounts`: what its
// disc step mounted.
Steps prepare_steps(const std::optional<std::string>& disc, Out& out, tol::JobHold& lock, tol::UserGameHold& build,
                    std::vector<std::string>& mounts) {
  if (!disc)
    return failure(Exit::GameCopy, fmt::format("no disc given: --prepare --game <your {} .iso or disc folder>", tol::kTitleId));
  const CheckedCopy copy = TRY(check_copy(*disc));
  Out::line(fmt::format("your copy: {} ({})", *disc, tol::kTitleId));
  TRY(unless_stopped());

  auto taken = tol::install_lock();
  if (!taken) return failure(Exit::Build, fmt::format("the install lock: {}", taken.error()));
  if (!*taken)
    return failure(Exit::Running, "an install is already running (the launcher window, or another setup): wait for it to finish");
  lock = std::move(**taken);
  tell_left_job(lock);
  // A command-line start holds the game until its game runs and checks install.lock while
  // it holds it (a start in the window asks its own launcher's job instead): the setup
  // goes on only when neither a start nor a game runs.
  // Every launcher's start of the game, whatever its data folder, waits for the build's end.
  // One build per port folder, whatever data folder or window starts it.
  auto held = tol::hold_build(tol::install_port(tol::load_settings_file()), tol::BuildKind::Setup,
                              "the game is running: quit it, then run the setup again");
  if (!held) return failure(Exit::Running, held.error().text());
  build = std::move(*held);

  const std::string root = TRY(disc_step(*disc, mounts));
  TRY(unless_stopped());
  Out::line(fmt::format("the disc: {}{}", root, copy.image ? " (mounted from the image)" : ""));
  out.progress(0.005, fmt::format("Your copy is the US disc ({})", tol::kTitleId));
  out.progress(0.01, platform::developer_tools_check());

  if (!tol::clt_installed()) {
    auto needed = platform::developer_tools_needed(tol::install_clt());
    out.progress(0.01, needed.record);
    return failure(Exit::NeedsTools, needed.message);
  }

  // The sources: only the data folder's own checkout is brought up to date.
  std::optional<fs::path> port = tol::port_root(tol::load_settings_file());
  if (port && !tol::is_file(*port / "tools/rebuild.sh")) port.reset();
  if (port) {
    std::error_code ec1, ec2;
    fs::path here = fs::canonical(*port, ec1), ours = fs::canonical(tol::src_dir(), ec2);
    // No git runs in a folder without a .git of its own: it is left as it is.
    std::optional<tol::Result<tol::SpawnOptions>> pull;
    if (!ec1 && !ec2 && here == ours) pull = tol::pull_command(*port);
    if (pull && (*pull || pull->error().kind() != tol::ErrorKind::NotACheckout)) {
      out.progress(0.02, "Updating the port's sources");
      if (!*pull) {
        Out::line(pull->error().text());
        Out::line("could not update the sources (git was not run): installing from the ones already here");
      } else if (auto turn = tol::git_turn(*port, [&] {
                   Out::line(fmt::format("waiting for the launcher's other git in {} to end (at most {} seconds)",
                                         tol::s(*port), tol::kGitTurnWait.count()));
                 });
                 !turn) {
        Out::line(turn.error().text());
        Out::line("could not update the sources (git was not run): installing from the ones already here");
      } else {
        Out::line(fmt::format("$ git -C {} pull --ff-only", tol::s(*port)));
        // A job of this run: it carries the run's mark, install.lock records it, a stop ends it.
        tol::JobLaunch pulling{.command = **pull, .program_name = "git", .lock_file = lock};
        pulling.run_build = &build;
        auto child = tol::spawn_job(pulling);
        if (!child) return failure(Exit::Network, child.error().text());
        const EndOnStop end_on_stop(pulling, child->pid);
        // git's progress by the last state of each of its lines, as the window shows it.
        int code = tol::pump_child(
                       std::move(*child),
                       [](std::span<const std::string_view> lines) {
                         for (std::string_view line : lines) Out::line(line);
                       },
                       std::nullopt, tol::Redraws::Last, tol::pull_bounds())
                       .join();
        TRY(unless_stopped());
        if (code == tol::kJobTimedOut)
          Out::line("could not update the sources (git did not finish in time and was stopped): installing from the ones "
                    "already here");
        else if (code == tol::kJobStalled)
          Out::line("could not update the sources (the port's remote stopped sending anything and git was stopped): "
                    "installing from the ones already here");
        else if (code != 0)
          Out::line(
              fmt::format("could not update the sources (git exited with {}): installing from the ones already here", code));
      }
    } else {
      Out::line(fmt::format("the port's sources: {} (left as they are)", tol::s(*port)));
    }
  }

  TRY(unless_stopped());
  auto prepared = tol::install_job(tol::load_settings_file());
  if (!prepared) {
    switch (prepared.error().kind()) {
      case tol::ErrorKind::NoDeveloperTools: return failure(Exit::NeedsTools, platform::developer_tools_missing());
      case tol::ErrorKind::NoDisc: return failure(Exit::GameCopy, "the disc is not mounted");
      default: return failure(Exit::Build, prepared.error().text());
    }
  }
  tol::InstallJob& job = *prepared;
  const bool menus = online_menus_pending(tol::load_settings_file(), job.work);

  out.progress(0.03, "Starting the install");
  Out::line(job.job.first_line);
  job.job.lock_file = lock;
  job.job.run_build = &build;  // the build counts while its job runs, this run killed or not
  auto run = run_tracked(0.03, menus ? 0.77 : 0.96, out, std::move(job.job), install_tracker());
  TRY(unless_stopped());
  if (!run) return failure(Exit::Build, run.error().text());
  if (run->code != 0)
    return failure(classify_failure(run->tail, run->step),
                   failure_message("the install", run->code, run->step, run->tail, tol::install_log_path()));

  tol::Builds builds = tol::resolve_builds(job.work);
  if (!builds.ok)
    return failure(Exit::Build, fmt::format("the install finished, but the game is not all there in {}: {}",
                                            tol::s(builds.root), fmt::join(builds.missing, ", ")));
  Out::line(fmt::format("the game: {}", tol::s(builds.eboot ? *builds.eboot : builds.root)));

  if (menus && online_menus_pending(tol::load_settings_file(), job.work)) {
    auto built = build_online_menus(0.8, 0.19, out, lock, build);
    TRY(unless_stopped());
    if (!built) {
      Out::line(fmt::format("WARNING: the online menus were not built: {}", built.error().message));
      out.progress(1, fmt::format("Ready to play. The online menus were not built ({}): starting Online tries again",
                                  first_line(built.error().message)));
      return {};
    }
    out.progress(1, "Ready to play, offline and online");
    return {};
  }
  out.progress(1, "Ready to play");
  return {};
}

int report(const Fail& f) { return static_cast<int>(fail(f)); }

// A setup's failure: its "ERROR: " line and its exit code's line, on standard output as
// records and on standard error alike, as a play run's failure is.
void failure_lines(std::string_view message, std::string_view exit_line) {
  const std::string error = fmt::format("ERROR: {}", message);
  for (const std::string_view line : {std::string_view(error), exit_line}) {
    Out::line(line);
    write_error(line);
  }
}


// A play run told to stop before its game ran: the "ERROR: " line on both streams, and
// 128 + the signal. `mounts`: the images this start mounted, which stay (as after Stop).
int report_stopped(int sig, const std::vector<std::string>& mounts = {}) {
  (void)fail(Fail::make(Exit::Build, !mounts.empty()
                                         ? fmt::format("the start was stopped ({}) after the disc image was mounted at "
                                                       "{}: it stays mounted",
                                                       signal_name(sig), fmt::join(mounts, " and "))
                                         : fmt::format("the start was stopped ({}) before the game ran", signal_name(sig))));
  return stopped_status(sig);
}

// The mounts a start made: its disc step's, then its preparation's (from its result or its
// stopped failure).
template <class Prepared>
std::vector<std::string> mounts_of(const std::vector<std::string>& by_disc_step, const tol::Result<Prepared>& launch) {
  std::vector<std::string> mounts = by_disc_step;
  std::optional<std::string> prepared;
  if (launch) prepared = launch->mounted;
  else if (launch.error().kind() == tol::ErrorKind::StoppedMounted) prepared = launch.error().subject();
  if (prepared && std::ranges::find(mounts, *prepared) == mounts.end()) mounts.push_back(*prepared);
  return mounts;
}

// The end of a play run: the game's command line and log, then `after` (one line each)
// and the first-time text (also on standard error), keep-awake, and the game in place of
// this process. The game does not inherit OSTREVANE: it is no command-line run.
// `mounts`: what the start mounted, named when a stop that came before ends the run.
int become_game(tol::SpawnOptions command, const std::vector<std::string>& argv, const fs::path& log,
                const std::vector<std::string>& after, bool first_time, bool awake, const std::vector<std::string>& mounts) {
  Out::write(fmt::format("{} -> {}", fmt::join(argv, " "), tol::s(log)));
  for (const auto& line : after) Out::write(line);
  if (first_time) {
    Out::write(kFirstTimeText);
    write_error(kFirstTimeText);
  }
  // From here a signal is the game's: one that came before ends the run instead.
  if (int sig = end_watch()) return report_stopped(sig, mounts);
  keep_awake(awake);
  if (command.env) std::erase_if(*command.env, [](const std::string& kv) { return kv.starts_with("OSTREVANE="); });
  exec(command, argv.front());
  return static_cast<int>(Exit::NotInstalled);
}

}  // namespace

int prepare(const std::optional<std::string>& disc) {
  Out out;
  out.progress(0, "Checking your copy of the game");
  // The setup tool hears of a stop in the setup's own failure form, with what it leaves.
  auto stopped = [&out](int sig, const std::string& left) {
    const std::string message = fmt::format("the setup was stopped ({}){}", signal_name(sig), left);
    out.progress(out.at(), fmt::format("Setup failed: {}", message));
    failure_lines(message, fmt::format("exit code {} ({})", stopped_status(sig), signal_name(sig)));
    return stopped_status(sig);
  };
  if (int sig = stop_signal()) return stopped(sig, " before it started anything");  // while the program loaded
  tol::JobHold lock;
  tol::UserGameHold build;
  std::vector<std::string> mounts;
  auto done = prepare_steps(disc, out, lock, build, mounts);
  if (done) return static_cast<int>(Exit::Ok);
  if (int sig = stop_signal()) {
    // Whatever the stop made fail, the setup tool hears of the stop, and of the mount it leaves.
    return stopped(sig, !mounts.empty() ? fmt::format(" after the disc image was mounted at {}: it stays mounted, and "
                                                      "what else it had started was ended",
                                                      fmt::join(mounts, " and "))
                                        : std::string(": what it had started was ended"));
  }
  const Fail& f = done.error();
  out.progress(out.at(), fmt::format("Setup failed: {}", first_line(f.message)));
  failure_lines(f.message, fmt::format("exit code {} ({})", static_cast<int>(f.code), exit_name(f.code)));
  return static_cast<int>(f.code);
}

Fail launch_fail(const tol::Error& e) {
  using K = tol::ErrorKind;
  switch (e.kind()) {
    case K::NoDisc: return Fail::make(Exit::GameCopy, fmt::format("no {} disc: pick your copy again", tol::kTitleId));
    case K::WrongDisc: return Fail::make(Exit::GameCopy, e.text());
    case K::UpdateFiles:
      return Fail::make(Exit::UpdateFiles,
                        "the v1.7 update's files are in the play folder: open the Tolvarinde Launcher once, it moves them aside");
    case K::NotInstalled:
      return Fail::make(Exit::NotInstalled, fmt::format("the game is not installed yet ({}): run the setup", e.text()));
    case K::OnlineId: return Fail::make(Exit::OnlineId, std::string(kOnlineIdText));
    case K::OnlineBuild:
      return Fail::make(Exit::OnlineBuild, "the v1.7 update is downloaded and the online menus are not built from it yet");
    default: return Fail::make(Exit::Build, e.text());
  }
}

void keep_awake(bool on) {
  if (!on) return;
  auto argv = platform::keep_awake_watch(static_cast<int>(::getpid()));
  if (argv.empty()) return;
  // Not waited for: it outlives this code and ends with the game, which keeps our id.
  (void)tol::spawn({.program = argv.front(),
                    .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                    .out = tol::Stream::Null,
                    .err = tol::Stream::Null});
}

void exec(const tol::SpawnOptions& command, const std::string& program) {
  tol::Error why = tol::replace_process(command);
  // replace_process names the program as the command does; the report names `program`.
  report(Fail::make(Exit::NotInstalled, fmt::format("{}: {}", program, tol::sys_error(why.code()))));
}

int play(const std::optional<std::string>& disc) {
  if (int sig = stop_signal()) return report_stopped(sig);  // while the program loaded
  if (disc)
    if (auto checked = check_copy(*disc); !checked) return report(checked.error());
  // One game at a time: the data folder's held from before the checks, the user's from the
  // end of the preparation, until this process has become the game (both locks are
  // close-on-exec; the game's host is seen by its name from then on).
  auto start = tol::hold_game(tol::GameUse::Start);
  if (!start) return report(Fail::make(Exit::Running, start.error().text()));
  if (auto probe = tol::install_lock()) {
    if (!*probe) return report(Fail::make(Exit::Running, "the game is being installed: wait for the setup to finish"));
    tell_left_job(**probe);
  }
  // A lock that was taken is released here at once; one that could not be tried is no matter.
  std::vector<std::string> mounted;  // by the disc step
  if (disc)
    if (auto used = disc_step(*disc, mounted); !used)
      return stop_signal() ? report_stopped(stop_signal(), mounted) : report(used.error());

  const tol::Settings settings = tol::load_settings_file();
  auto launch = tol::prepare_launch(settings, false, false, run_stop());
  if (int sig = stop_signal()) return report_stopped(sig, mounts_of(mounted, launch));
  if (!launch) return report(launch_fail(launch.error()));
  auto user = tol::hold_start(mounts_of(mounted, launch));
  if (!user) return report(Fail::make(Exit::Running, user.error().text()));
  std::vector<std::string> after;
  if (launch->backup_error) after.push_back(fmt::format("the saves' backup before playing failed: {}", *launch->backup_error));
  return become_game(std::move(launch->command), launch->argv, launch->log.path, after, false, settings.keepAwake,
                     mounts_of(mounted, launch));
}

int play_online(const std::optional<std::string>& disc) {
  if (int sig = stop_signal()) return report_stopped(sig);  // while the program loaded
  if (disc)
    if (auto checked = check_copy(*disc); !checked) return report(checked.error());
  if (!tol::valid_online_id(tol::load_settings_file().onlineId)) {
    auto bundle = app_icon::app_bundle();
    bool opened = bundle && platform::open_home_window(*bundle, platform::own_program().value_or(fs::path()));
    return report(Fail::make(Exit::OnlineId, opened ? fmt::format("{} (the window has opened)", kOnlineIdText)
                                                    : std::string(kOnlineIdText)));
  }
  auto start = tol::hold_game(tol::GameUse::Start);
  if (!start) return report(Fail::make(Exit::Running, start.error().text()));
  tol::JobHold lock;
  if (auto taken = tol::install_lock()) {
    if (!*taken)
      return report(Fail::make(Exit::Running, "the game is being installed, or its online menus built: wait for that to finish"));
    lock = std::move(**taken);
    tell_left_job(lock);
  }
  std::vector<std::string> mounted;  // by the disc step
  if (disc)
    if (auto used = disc_step(*disc, mounted); !used)
      return stop_signal() ? report_stopped(stop_signal(), mounted) : report(used.error());

  {
    const tol::Settings settings = tol::load_settings_file();
    auto port = tol::port_root(settings);
    if (port && tol::resolve_builds(*port).ok && online_menus_pending(settings, *port)) {
      // Another launcher asking meanwhile hears of the build, not of a start; every
      // launcher's start waits for its end, as for any build.
      (void)start->now_for(tol::GameUse::Menus);
      auto build = tol::hold_build(*port, tol::BuildKind::Menus);
      if (!build) {
        for (const std::string& mount : mounted) (void)platform::detach(mount);  // nothing of the start's stays
        return report(Fail::make(Exit::Running, build.error().text()));
      }
      Out out;
      auto built = build_online_menus(0, 0.99, out, lock, *build);
      *build = tol::UserGameHold();  // the start asks again once prepared
      if (int sig = stop_signal()) return report_stopped(sig, mounted);
      if (!built) {
        out.progress(out.at(), fmt::format("The online menus could not be built: {}", first_line(built.error().message)));
        return report(built.error());
      }
      (void)start->now_for(tol::GameUse::Start);
      out.progress(1, "The online menus are built: starting online play");
    }
  }
  lock.reset();

  const tol::Settings settings = tol::load_settings_file();
  auto launch = tol::prepare_online_launch(settings, tol::input_env(), false, run_stop());
  if (int sig = stop_signal()) return report_stopped(sig, mounts_of(mounted, launch));
  if (!launch) return report(launch_fail(launch.error()));
  auto user = tol::hold_start(mounts_of(mounted, launch));
  if (!user) return report(Fail::make(Exit::Running, user.error().text()));
  std::vector<std::string> after;
  if (launch->mounted) after.push_back(fmt::format("the disc: mounted at {}", *launch->mounted));
  return become_game(std::move(launch->command), launch->argv, launch->log.path, after, !launch->v17_build,
                     settings.keepAwake, mounts_of(mounted, launch));
}

}  // namespace ostrevane
