// The application handle: the only way the core reaches the window. A plain record of
// callbacks filled by the GTK shell, or by tests with a fake whose "main thread" is a
// queue the test drains. emit may be called from any thread; events reach the page in the
// order they were emitted. run_main_wait must never be called from the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.h"
#include "core/json.h"
#include "core/state.h"

namespace tol {

struct Pools;

struct PageLine {
  std::string_view text;
  bool keep = false;
};

struct App {
  std::function<void(const std::string& event, const Json& payload)> emit;
  // Lines of a job's output, each as the event `event` with its text (any thread). While
  // the page is behind, lines it has not taken give way to newer ones and it is told how
  // many it missed; a line marked `keep` (the page's view of the job reads it) gives way
  // only when such lines alone flood it. A job's log keeps every line whatever the page got.
  std::function<void(const std::string& event, std::span<const PageLine> lines)> emit_lines;
  std::function<void(std::function<void()>)> run_main;        // queue work for the main thread
  std::function<void(std::function<void()>)> run_main_wait;   // ... and wait for it
  std::function<void(int code)> exit;                         // leave the event loop, then the process
  // Starts the program again and exits; when it cannot, stays and tells `failed` why (on
  // the main thread).
  std::function<void(std::function<void(std::string why)> failed)> restart;
  // Shows a PNG as the window's (Dock) icon; none restores the default icon. Main thread.
  std::function<void(const std::optional<std::string>& png_path)> set_icon;
  // The names of the screens the desktop has now (its own monitor list, which sees
  // Wayland's as X11's), in its order. Main thread. Unset where no window runs.
  std::function<std::vector<std::string>()> screens;
  std::shared_ptr<AppState> state;
  std::shared_ptr<Pools> pools;
  std::string version = std::string(app_config::kVersion);  // of the running launcher
};

}  // namespace tol
