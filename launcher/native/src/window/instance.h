// One window per user and data folder. window.lock in the data folder decides: the start
// that takes it is the window, and holds it while the window is open; a start that finds
// it held asks that window to come to the front and to take what the start was asked
// (--play, --play-online, --view, the --game disc it recorded), and ends with 0. With no
// bus to ask on, what it was asked is left undone. The window answers such
// asks on the session bus under a name of its own (the application's identifier, with a
// mark of the data folder, its links resolved, when it is not the default one, so another
// folder has its own window and a link to a folder is that folder), asked for in the
// background once the window is being made.
//
// The run's own connection to the session bus is made while GTK starts and waited for,
// up to kBusWait, before the web view is made; a later start's ask is bounded the same
// way. A bus that has not answered by then is set aside for the whole process: GTK and
// WebKit, which would wait on it for good, find no bus instead.
//
// A window that begins to close lets the lock and the name go at once and holds
// window.closing until its process ends: a start made meanwhile is the next window, and
// shows itself once the closing one has ended (bounded by the caller). Main thread only.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/fd.h"

namespace window {

// How long a start waits for the session bus: its connection, then an answer.
inline constexpr std::chrono::milliseconds kBusWait{1500};

struct BusConnecting;

// Brings the window to the front, with the asking start's start-up notice and its
// requests (either may be empty).
using RaiseHook = std::function<void(const std::string& startup_id, const std::string& requests)>;

struct Instance {
  tol::UniqueFd open_lock;     // window.lock: this run is the open window
  tol::UniqueFd closing_lock;  // window.closing: this window is closing
  bool closing = false;
  BusConnecting* connecting = nullptr;
  GDBusConnection* bus = nullptr;  // when the session bus answered in time
  guint object_id = 0;
  RaiseHook raise;
};

// The name on the session bus of the window of the data folder in use.
std::string instance_bus_name();

// Before GTK starts: the connection to the session bus is begun.
void connect_session_bus(Instance& instance);
// Before the web view is made: the connection is waited for, up to kBusWait after it was
// begun; a bus that has not answered is set aside for the process (and the programs it
// starts), said on standard error.
void settle_session_bus(Instance& instance);

// Whether this run is the data folder's one window. When another window is open it is
// asked to come to the front (with `startup_id`, this start's notice from the desktop)
// and handed `requests` (tol::take_handed_requests reads them), which standard error
// tells, and the run is not the window. A lock that cannot be taken
// at all (an unwritable data folder) leaves the bus to decide: a window that answers the
// ask is the open one.
bool claim_instance(Instance& instance, const std::string& startup_id, const std::string& requests);

// Once the window is being made: the name on the session bus, asked for in the
// background; `raise` answers a later start's ask.
void publish_instance(Instance& instance, RaiseHook raise);

// Whether a window of the data folder that has begun to close still runs.
bool closing_window_runs(const Instance& instance);

// The window begins to close: window.closing taken, then window.lock and the name let go.
void leave_instance(Instance& instance);

}  // namespace window
