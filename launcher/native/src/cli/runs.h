// The command-line runs: the setup run (prepare) and the two play runs, which end by
// replacing the launcher's process with the game. The process start (cli/start.h) calls
// them on the main thread; each runs to its end there, the tracked jobs reading their
// children on threads of their own (cli/tracked.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/ostrevane.h"

namespace tol {
class Error;
struct SpawnOptions;
}  // namespace tol

namespace ostrevane {

// The runs; each answers the process exit code. prepare is the unattended setup (copy,
// disc, developer tools, sources, install, online menus) under install.lock for its whole
// run; its failure ends with a "Setup failed" record, the "ERROR: " line and the
// exit-code line, all on standard output. The play runs end by becoming the game (exec:
// the caller waits for the game itself) and answer only when they fail first, with the
// "ERROR: " line on standard error and standard output. A play run holds the data
// folder's game (hold_game, core/activity.h) from before its checks until it has become
// the game, for its online-menus build while that runs; the user's (hold_user_game) from
// the end of its preparation until it has become the game, a refusal there unmounting
// and detaching what the run mounted. The setup holds the user's shared for its run, as
// a menus build does for its own. Told to stop (TERM, INT, HUP: cli/stop.h), a run ends
// its job or its attach, writes its failure in its own form saying so and naming every
// disc image it mounted that stays mounted, and answers 128 + the signal.
int prepare(const std::optional<std::string>& disc);
int play(const std::optional<std::string>& disc);
int play_online(const std::optional<std::string>& disc);

inline constexpr std::string_view kOnlineIdText =
    "online play needs your online ID, set once in the Tolvarinde Launcher window: type it under Online (PS Rewired) "
    "on Home, close the window, then start Online again";
inline constexpr std::string_view kFirstTimeText =
    "Online, first time: the game starts with the disc's menus. Choose Multiplayer > Online Game: the game downloads "
    "its v1.7 update (PS Rewired's servers require it) into the online folder. Quit the game when it has finished; "
    "the next start of Online builds the online menus from it (once, a few minutes), then plays online.";

// A failed launch preparation as a command-line failure.
Fail launch_fail(const tol::Error& error);

// With `on`, starts a keep-awake process that ends with this process id (which the game
// keeps), not waited for; nothing where the system has none.
void keep_awake(bool on);

// Replaces this process with the command; returns only when that failed, after reporting
// "ERROR: {program}: {system error}" on both streams.
void exec(const tol::SpawnOptions& command, const std::string& program);

}  // namespace ostrevane
