// The window application's start and hooks. The process start (cli/start.h) picks the
// road and calls open_window for the window, which the GTK shell runs through
// `WindowRunner`. The start-up hook runs on the main thread once the window exists; the
// exit hook when the application exits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/state.h"

namespace tol {

struct WindowStart {
  std::vector<std::string> args;
  std::shared_ptr<AppState> state;
  CommandTable commands;
  // What every start of the window road does first, before it knows whether it is the
  // user's one window: the --game disc recorded, the start's requests read.
  std::function<void()> first;
  // A start that finds the window open hands it this: the requests `first` read, as text
  // for `take_handed_requests` (empty when there are none).
  std::function<std::string()> handed;
  // A start the launcher refuses (cli/start.cpp): the window shows only this, in a message
  // window, and the run ends with code 2. Nothing else above is set.
  std::optional<std::string> refusal = {};
};

// Opens the window, runs the event loop (calling startup_hook once the window exists and
// exit_hook when the application exits) and answers the process exit code. While the
// user has a window open, a later start brings that one to the front, hands it its
// requests and ends instead.
using WindowRunner = std::function<int(WindowStart)>;

// The window road: a fresh application state (`online`: a pending Play-online request)
// with the command table, handed to `window`; its exit code. `use_disc` (given only with
// --game) adopts the disc before anything else, and answers the disc that could not be
// used, for the page.
int open_window(const std::vector<std::string>& args, bool online, const WindowRunner& window,
                std::function<std::optional<GameFailure>()> use_disc = {});

void startup_hook(App& app);
// The Play request (--play without a pending Play-online request), the quit-after-game
// flag (--play with --exit-with-game) and the start view (--view) of `args`.
void record_start_requests(AppState& state, const std::vector<std::string>& args);
// The open window, handed a later start's requests (`text`, from WindowStart::handed):
// they become its own, as its start's were, and the page is told ("start-requests") to
// take them. The quit-after-game flag stays this window's own. Text that is not such a
// record is said in the log and changes nothing.
void take_handed_requests(App& app, std::string_view text);
void exit_hook(App& app);
// The first step of every way out (a close, TERM, quit, restart), while the event loop
// still runs: a Play being prepared is stopped as Stop stops it (the same stop), so its
// tools are ended and what its attach made is undone. The window leaves once
// `start_ending` is false (or its close wait is over).
void closing_hook(App& app);
// A start is still being prepared or answered (its stopped tools being reaped, its attach
// undone).
bool start_ending(App& app);

// A restart's program: this process's program as it was at start-up
// (platform::own_program), which after a self-update is the new launcher. Fails
// when there is none to start.
Result<std::string> restart_program();
// The end of a restart, once the event loop has ended: the exit hook, then the program
// started again with no arguments (the start requests of this run were taken already).
Result<void> finish_restart(App& app, const std::string& program);

void register_shell_commands(CommandTable& table);

bool take_play_request(AppState& state);
bool take_online_request(AppState& state);
std::optional<std::string> take_start_view(AppState& state);
std::optional<GameFailure> take_game_failure(AppState& state);

// The links the page opens by name (the online service's site, the issue form), each
// within the allow-list below; the page's tests read this table.
struct PageLink {
  std::string_view name;
  std::string_view address;
};
std::span<const PageLink> page_links();
// The address of a link of the page; fails with "{name}: not a link this app opens".
Result<std::string_view> link_address(std::string_view name);
// The page's links: only the allow-listed sites, no quote, no white space, no "." or ".."
// segment.
Result<void> open_url(const std::string& url);
bool allowed_link(std::string_view url);
// Shows an absolute local path in the file manager: a folder is opened, a file shown in
// its folder, a missing path's folder opened; anything else is refused.
Result<void> reveal(const std::string& path);

}  // namespace tol
