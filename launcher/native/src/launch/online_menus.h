// The online menus: the game's v1.7 program, downloaded by the game into the online folder
// on its first online session, recompiled into native code by the port's build
// (tools/rebuild.sh eboot17). A downloaded program becomes native code, so only the one
// tested file is built: it is first copied into a folder of the launcher's own
// (<data root>/online-menus), the copy's SHA-256 digest is compared with the tested one,
// and the build reads that copy, never the online folder's file, which a game started
// meanwhile may replace. online_menus_job prepares the build for the window's command and
// for the command-line runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "install/jobs.h"

namespace tol {

struct Settings;

// The SHA-256 digest of the one tested v1.7 EBOOT.BIN.
inline constexpr std::string_view kTestedEboot17 = "5edb729f7d8d251ff1f2f9a177a8c8af941d56c54c3df773cd5c6b37192d8ef7";

// The folder of the checked copy, and the copy the build reads.
std::filesystem::path online_menus_dir();
std::filesystem::path checked_eboot17();

// The rebuild script of the toolkit step alone (with the build tools' setup first when
// `bootstrap`), ending in the eboot17 build instead of "==> done".
std::string online_menus_script(bool bootstrap);

// Whether the digest program's output names `digest`: valid UTF-8 whose first word is
// exactly those 64 bytes.
bool digest_matches(std::string_view output, std::string_view digest);

// The build as a job (nice -n 10 <shell> -c <script> in the port folder), its first line
// "$ cd {port} && tools/rebuild.sh eboot17   # the v1.7 menus, for online play". Checks, in order: the port folder, its tools/v17/regen_eboot_v17.sh, the downloaded
// update, and the digest of its checked copy (`digest` is the tested one; tests give the
// digest of their own file). Starts the digest program and nothing else.
Result<JobLaunch> online_menus_job(const Settings& settings, std::string_view digest = kTestedEboot17);

// The page's "build_online_menus": refused during a self-update and while the game slot
// is set; then a job of the job slot under install.lock (a lock that cannot be opened at
// all does not stop it), streamed as "rebuild-line" and "rebuild-exit". The command takes
// the slot and the lock, copies and checks the update on the blocking pool
// (ready_online_menus, a turn that waits for a game being prepared, core/activity.h) and
// starts the job on the main thread (launch_job).
Turn<Result<ReadyJob>> ready_online_menus(std::string digest = std::string(kTestedEboot17));
// Both halves on the calling thread; the slot taken at once or refused (never waits).
Result<void> build_online_menus(const App& app, std::string_view digest = kTestedEboot17);

void register_online_menus_commands(CommandTable& table);

}  // namespace tol
