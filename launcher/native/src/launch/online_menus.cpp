/*
 * Builds the v1.7 menus for online play from the update the game downloaded. online_menus_job
 * copies that update into a private replacement file and hashes the uncommitted copy with shasum.
 * Only a copy whose digest matches is committed under the name the build reads. The job's script
 * is the rebuild script with its closing echo replaced by the eboot17 build. ready_online_menus
 * wraps this as a turn that refuses while an update, a game or a rebuild is running, then adds the
 * install lock and the build hold.
 */
#include "launch/online_menus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/jobs.h"
#include "install/lock.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "install/rebuild.h"
#include "launch/update_files.h"
#include "platform/files.h"
#include "platform/tool_run.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// A downloaded program larger than this is not the tested one; nothing bigger is copied.
constexpr std::uint64_t kMaxEboot = 1ull << 30;

std::string not_tested(const fs::path& update) {
  return fmt::format(
      "{}: not the tested v1.7 EBOOT.BIN, so it is not built (it comes from a server and would become native code)",
      s(update));
}

// Copies `from` (a regular file, opened without blocking, at most kMaxEboot bytes) into a
// replacement of `to`, not yet committed: dropped, it leaves nothing behind.
Result<FileReplacement> copy_into(const fs::path& from, const fs::path& to) {
  auto opened = open_file(from);
  // EISDIR and EINVAL from open_file give the "not tested" text rather than a file error.
  if (!opened) return err(opened.error().code() == EISDIR || opened.error().code() == EINVAL
                              ? not_tested(from)
                              : file_error(from, opened.error().code()));
  UniqueFd in = std::move(*opened);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(file_error(from, errno));
  // The size is checked before any copy: exactly 1 << 30 bytes passes, and one byte more is
  // refused.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxEboot) return err(not_tested(from));

  // The copy is private (0600), and `to` shows its bytes only after commit.
  auto out = FileReplacement::create(to, {.mode = 0600});
  if (!out) return err(file_error(to, out.error().code()));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  Result<void> written;
  // read_pieces returns a nonzero error code on failure; the callback returning false stops it
  // early.
  const int read = read_pieces(in.get(), buf, [&](std::string_view piece) {
    total += piece.size();
    // It grew while being read: stopped there, refused below.
    return total <= kMaxEboot && bool(written = out->write(piece));
  });
  if (read) return err(file_error(from, read));
  // written starts as success, so an empty source passes this check.
  if (!written) return err(file_error(to, written.error().code()));
  if (total > kMaxEboot) return err(not_tested(from));
  return std::move(*out);
}

}  // namespace

fs::path online_menus_dir() { return data_root() / "online-menus"; }
fs::path checked_eboot17() { return online_menus_dir() / "EBOOT.BIN"; }

std::string online_menus_script(bool bootstrap) {
  std::string script = rebuild_script({"toolkit"}, bootstrap);
  const std::string_view done = "echo '==> done'\n";
  const std::string_view build = "PY=$PWD/.venv/bin/python exec tools/rebuild.sh eboot17\n";
  // The next search starts after the inserted text, so the replacement is never scanned again;
  // every "done" echo becomes the eboot17 build line, which ends the script through exec.
  for (auto at = script.find(done); at != std::string::npos; at = script.find(done, at + build.size()))
    script.replace(at, done.size(), build);
  return script;
}

// shasum prints the digest and then a name: the first blank-separated token must be exactly 64
// bytes and equal the digest byte for byte, with case counting.
bool digest_matches(std::string_view output, std::string_view digest) {
  if (!valid_utf8(output)) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0;
  while (b < output.size() && blank(output[b])) ++b;
  std::size_t e = b;
  while (e < output.size() && !blank(output[e])) ++e;
  // With "abc…(64 hex)  EBOOT.BIN\n", b is 0, e is 64 and the token is compared; a 63-byte token
  // fails even if it is a prefix of the digest.
  return e - b == 64 && output.substr(b, 64) == digest;
}

Result<JobLaunch> online_menus_job(const Settings& settings, std::string_view digest) {
  auto port = port_root(settings);
  if (!port) return err("no port folder (pick the tolvarinde-recomp checkout)");
  if (!is_file(*port / "tools/v17/regen_eboot_v17.sh"))
    return err("{}: no tools/v17/regen_eboot_v17.sh (Get the new sources first)", s(*port));
  const fs::path update = online_update_eboot(settings);
  if (!is_file(update))
    return err("no update downloaded yet: Play online, then Multiplayer > Online Game, and let the game download its update");

  // The copy is checked, and only a checked copy takes the name the build reads: a file
  // replaced in the online folder afterwards never reaches the build.
  const fs::path dir = online_menus_dir();
  TRY(make_dirs(dir));
  ::chmod(dir.c_str(), 0700);
  FileReplacement copy = TRY(copy_into(update, checked_eboot17()));
  // The uncommitted working file is hashed by its bare name, so the tool runs with dir as its
  // working folder.
  auto argv = platform::sha256_argv(copy.working_path().filename().string());
  auto run = platform::run_tool("shasum", argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()),
                                dir.string());
  // A tool that does not run, a nonzero exit and a wrong digest all give the same refusal, and the
  // copy, dropped uncommitted, leaves nothing behind.
  if (!run || run->code != 0 || !digest_matches(run->out, digest)) return err(not_tested(update));
  // Committing only after the digest matches means that checked_eboot17 only ever holds a copy
  // that passed.
  if (auto committed = copy.commit(); !committed) return err(file_error(checked_eboot17(), committed.error().code()));

  const fs::path deps = deps_dir();
  // The bootstrap runs only when neither the deps folder nor the system deps are ready and the
  // port ships the bootstrap script.
  bool bootstrap = !deps_ready(deps) && !system_deps_complete() && is_file(*port / "tools/bootstrap_deps.sh");
  JobLaunch job = script_job(online_menus_script(bootstrap));
  job.command.cwd = port->string();
  // TOL_EBOOT17 points at the checked copy, never at the downloaded update.
  job.command.env = environment_with({{"PATH", tool_path()},
                                      {"TOL_DEPS", deps.string()},
                                      {"TOL_EBOOT17", checked_eboot17().string()},
                                      {"TERM", "dumb"}});
  job.first_line = fmt::format("$ cd {} && tools/rebuild.sh eboot17   # the v1.7 menus, for online play", s(*port));
  return job;
}

namespace {
constexpr std::string_view kMenusGameRuns = "the game is running: close it first";
}  // namespace

Turn<Result<ReadyJob>> ready_online_menus(std::string digest) {
  return {Work::OnlineMenus,
          {while_updating(),
           while_game(std::string(kMenusGameRuns)),
           {Slot::Job, "a rebuild is already running"}},
          [digest = std::move(digest)](Held& held) -> Result<ReadyJob> {
            JobLaunch job = TRY(online_menus_job(load_settings_file(), digest));
            // The install lock is taken after the job is built, so a job that cannot be built
            // never holds it.
            job.lock_file = TRY(install_lock_for_job("an install or a build of the online menus is already running"));
            // The build hold is on the port folder set as the job's cwd just above.
            job.build = TRY(hold_build(fs::path(job.command.cwd.value_or(".")), BuildKind::Menus, kMenusGameRuns));
            return ReadyJob{std::move(held), std::move(job)};
          }};
}

Result<void> build_online_menus(const App& app, std::string_view digest) {
  ReadyJob ready = TRY(run_now(app.state->activity, ready_online_menus(std::string(digest))));
  // run_now takes the job slot at once or refuses; the held slot passes to the running job.
  return launch_job(app, "rebuild", std::move(ready.held), std::move(ready.job));
}

void register_online_menus_commands(CommandTable& t) {
  add_staged_turn_command(t, "build_online_menus", [](App& app, const Json&) -> Result<Turn<Result<MainStep>>> {
    return map_turn(ready_online_menus(), [app](Result<ReadyJob> ready) { return job_step(app, "rebuild", std::move(ready)); });
  });
}

}  // namespace tol
