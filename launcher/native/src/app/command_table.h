// The command table the page calls: every subject registers its own commands; the table
// is assembled here, once per window run.
//
// The main thread only draws and answers. A command runs there only when it is on the
// list below: it reads or writes a small file or the shared state, or starts or signals a
// child, and answers at once. No command on it walks a folder, copies, digests, mounts,
// waits for a child, or takes the game slot (which waits while the game's files are being
// changed). A command doing any of that runs on a pool; one that then starts a child is
// staged, its start and its answer made on the main thread (core/commands.h).
#pragma once

#include <string_view>

#include "core/commands.h"

namespace tol {

inline constexpr std::string_view kMainThreadCommands[] = {
    "take_play_request", "take_online_request", "take_start_view", "take_game_failure", "open_url",
    "get_settings",      "builds_at",           "install_clt",     
    "cancel_rebuild",    "cancel_setup",        "restart_app",
    "stop_game",         "log_paths",           "get_input_map",   "save_input_map",    "reset_input_map",
};

// The table; throws std::logic_error when its main-thread commands are not exactly the
// list above, so a command put on the main thread without a place there never starts.
CommandTable command_table();

}  // namespace tol
