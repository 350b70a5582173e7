#include "launch/prepare.h"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/ownership.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/times.h"
#include "install/discs.h"
#include "launch/input_file.h"
#include "launch/update_files.h"
#include "platform/disc_images.h"
#include "platform/file_tree.h"
#include "reports/folders.h"
#include "saves/backups.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// What the game must not inherit from the launcher's own environment.
constexpr std::string_view kNotInherited[] = {"PS3RECOMP_METAL_HEADLESS", "PS3RECOMP_HOST_SURFACES",
                                              "PS3RECOMP_WINDOW_STATE", "TOL_GAME_VERSION"};

}  // namespace

LaunchResult<Builds> launch_builds(const Settings& settings) {
  auto port = port_root(settings);
  if (!port) return err_kind(ErrorKind::NotInstalled, "no port folder: pick it in Advanced > Install / rebuild");
  Builds builds = resolve_builds(*port);
  if (!builds.ok)
    return err_kind(ErrorKind::NotInstalled, "missing in {}: {}", s(builds.root), fmt::join(builds.missing, ", "));
  // The game's programs run as the player: none from a folder another user can change.
  for (const auto& program : {builds.host, builds.eboot, builds.game, builds.gameV17, builds.ebootV17})
    if (program) TRY(must_be_alone(program->parent_path(), "the port's build"));
  return builds;
}

Error start_stopped(const std::optional<std::string>& mounted) {
  if (!mounted) return stopped_error();
  return Error(ErrorKind::StoppedMounted,
               fmt::format("the start was stopped after the disc image was mounted at {}: it stays mounted", *mounted))
      .with_subject(*mounted);
}

Result<UserGameHold> hold_start(const std::vector<std::string>& mounts) {
  auto hold = hold_user_game();
  if (!hold)
    for (const std::string& mount : mounts) (void)platform::detach(mount);
  return hold;
}

LaunchResult<void> unless_stopped(const std::stop_token& stop, const std::optional<std::string>& mounted) {
  if (stop.stop_requested()) return std::unexpected(start_stopped(mounted));
  return {};
}

LaunchResult<fs::path> launch_disc(const Settings& settings, std::optional<std::string>& mounted,
                                   std::stop_token stop) {
  std::optional<fs::path> root = find_disc(settings);
  if (!root) {
    std::string image = trim(settings.discImage);
    if (!settings.autoMount || image.empty()) return err_kind(ErrorKind::NoDisc);
    detach_strays(settings);  // what an earlier, stopped attach of the image left
    auto attached = attach_image(image, std::move(stop));
    if (!attached) return std::unexpected(std::move(attached.error()));
    root = *attached;
    mounted = s(*root);
  }
  // An image attach_image mounted has been checked, and let go when it is not the disc.
  if (auto id = disc_title_id(*root); id != kTitleId)
    return std::unexpected(Error(ErrorKind::WrongDisc, fmt::format("{}: not a {} disc", s(*root), kTitleId))
                               .with_subjects({s(*root), id.value_or("")}));
  return *root;
}

LaunchResult<void> make_game_folders(const fs::path& folder) {
  for (const char* sub : {"dev_hdd0", "dev_hdd1"}) {
    if (auto made = make_dirs(folder / sub); !made) {
      // Named by the play folder the player chose, not by the folder made in it.
      Error failed = err_at(s(folder), made.error()).error();
      return std::unexpected(kind_from_errno(failed) ? std::move(failed).with_subject(s(folder)) : std::move(failed));
    }
  }
  return {};
}

LaunchResult<GameLogFile> create_game_log(const At& file) {
  auto out = create_for_writing_at(file);
  if (!out) return err_at(s(file.path), out.error());
  GameLogFile log{file.path, std::move(*out), {}};
  log.err = UniqueFd(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 0));
  if (!log.err) {
    int e = errno;
    return err_code(e, "{}", sys_error(e));
  }
  return log;
}

SpawnOptions game_command(const std::vector<std::string>& argv, const fs::path& cwd, const GameLogFile& log,
                          const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  return SpawnOptions{.program = argv.front(),
                      .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                      .env = environment_with(changes),
                      .cwd = cwd.string(),
                      .out_fd = log.out.get(),
                      .err_fd = log.err.get()};
}

LaunchResult<Launch> prepare_launch(const Settings& settings, bool debug, bool keep_awake, std::stop_token stop) {
  Launch launch;
  launch.builds = TRY(launch_builds(settings));
  const fs::path play = play_dir(settings);
  // The update files are looked for before any disc is, so no image is attached in vain.
  if (!update_files(play).empty()) return err_kind(ErrorKind::UpdateFiles);
  launch.disc_root = TRY(launch_disc(settings, launch.mounted, stop));
  // A stop during the mount leaves no folder, report or log behind.
  TRY(unless_stopped(stop, launch.mounted));
  TRY(make_game_folders(play));
  launch.first_boot = first_boot(play);

  if (debug) {
    auto folder = report::create(reports_dir(), saves::stamp(now_secs()));
    if (!folder) return std::unexpected(std::move(folder.error()));
    launch.report = *folder;
    const UniqueFd dir = TRY(report::open_folder(*folder));
    const fs::path log_path = *folder / "game.log";
    launch.log = TRY(create_game_log({dir.get(), "game.log", log_path}));
  } else {
    launch.log = TRY(create_game_log(at(play / "last.log")));
  }

  // The backup comes before the arguments: a start that fails on a missing build item
  // has still made it.
  // A stopped backup is given up as a failed one is (its work folder removed).
  saves::FileOps ops = saves::real_ops();
  ops.copy_file = platform::until_stopped(ops.copy_file, stop);
  auto backup = saves::backup_before_play(save_locations(settings), settings.saveBackupsKeep, now_secs(), ops);
  TRY(unless_stopped(stop, launch.mounted));
  if (!backup) launch.backup_error = backup.error().text();
  else if (*backup) launch.backup = (*backup)->id;

  Settings words_from = settings;
  if (!keep_awake) words_from.keepAwake = false;
  auto argv = launch_argv(words_from, launch.builds);
  if (!argv) return std::unexpected(std::move(argv.error()));
  launch.argv = std::move(*argv);

  launch.env = launch_env(settings, launch.disc_root, play, input_env());
  if (launch.report)
    for (auto& pair : report::env(*launch.report)) launch.env.push_back(std::move(pair));

  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  changes.emplace_back("PATH", tool_path());
  for (auto name : kNotInherited) changes.emplace_back(std::string(name), std::nullopt);
  for (const auto& [name, value] : launch.env) changes.emplace_back(name, value);
  launch.command = game_command(launch.argv, play, launch.log, changes);
  return launch;
}

}  // namespace tol
