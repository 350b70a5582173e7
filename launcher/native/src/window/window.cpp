#include "window/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/bridge.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pools.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/platform.h"
#include "window/dialogs.h"
#include "window/embedded.h"
#include "window/instance.h"
#include "window/page_view.h"

namespace window {

namespace {

namespace cfg = tol::app_config;

// The window run's own record. It lives until the process ends (main leaves with
// _Exit): threads of jobs and pools may still hold the handle when the loop has ended.
struct Shell {
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  GtkWindow* window = nullptr;
  GList* default_icons = nullptr;
  std::shared_ptr<PageView> page;
  int exit_code = 0;
  bool closing = false;   // the page was asked to store what it had not yet
  bool flushed = false;   // ... and has answered
  bool quitting = false;  // the loop was told to end
  guint start_watch = 0;  // looks for the end of a start stopped by the close
  std::optional<std::string> restart_program;  // set when the loop ends for a restart
  Instance instance;                           // the user's one window (window/instance.h)
};

bool on_main(const Shell& shell) { return std::this_thread::get_id() == shell.main_thread; }

// Queues work for the main loop, in order (any thread).
void post_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// How long a closing window waits for the page's last save and for a start it stopped: a
// page that does not answer (its script hung, its process gone) does not keep the window.
// A page that is only slow takes its time: on a machine at full load (a build on every
// core) its last keys, its save and its note take seconds, and leaving before them
// loses what the player typed.
constexpr guint kCloseWaitMs = 10000;

void leave(Shell& shell) {
  if (shell.quitting) return;
  shell.quitting = true;
  g_main_loop_quit(shell.loop);
}

// Leaves once the page has answered and no start stopped by the close is still ending
// (its tools reaped, what its attach made undone); until then looks again every 50 ms.
void leave_when_done(Shell& shell) {
  if (shell.quitting || shell.start_watch) return;
  if (!tol::start_ending(shell.page->app)) return leave(shell);
  shell.start_watch = g_timeout_add(50, [](gpointer data) -> gboolean {
    auto& s = *static_cast<Shell*>(data);
    if (!s.quitting && tol::start_ending(s.page->app)) return G_SOURCE_CONTINUE;
    s.start_watch = 0;
    leave(s);
    return G_SOURCE_REMOVE;
  }, &shell);
}

// Closing, quitting, a signal and a restart all end here: the page stores a change made
// just before (its autosave waits 250 ms) while the loop runs on and answers its calls,
// and a Play being prepared is stopped as Stop stops it; the loop ends once the page has
// answered and that start has ended, or the wait is over, whichever comes first.
void quit(Shell& shell, int code) {
  if (shell.closing) return;
  shell.closing = true;
  // A start made from now on is the next window, shown once this process has ended.
  leave_instance(shell.instance);
  shell.exit_code = code;
  g_timeout_add(kCloseWaitMs, [](gpointer data) -> gboolean {
    auto& s = *static_cast<Shell*>(data);
    if (!s.quitting && !s.flushed) tol::log_line("closing: the page did not answer; leaving without its last save");
    else if (!s.quitting) tol::log_line("closing: the stopped start has not ended; leaving without it");
    leave(s);
    return G_SOURCE_REMOVE;
  }, &shell);
  if (!shell.page) return leave(shell);
  tol::closing_hook(shell.page->app);
  // Asked once the events the window has read are handled (an idle call runs after them):
  // a key typed just before is handed to the page before it is told how many it was
  // handed.
  g_idle_add([](gpointer data) -> gboolean {
    auto& s = *static_cast<Shell*>(data);
    if (s.quitting) return G_SOURCE_REMOVE;
    flush_page(*s.page, [&s] {
      s.flushed = true;
      leave_when_done(s);
    });
    return G_SOURCE_REMOVE;
  }, &shell);
}

// The bundle icons, decoded from the executable: the window's icon until another is set.
GList* load_default_icons() {
  GList* icons = nullptr;
  for (const auto& file : embedded::icon_files) {
    auto png = tol::inflate_embedded(file);
    if (!png) continue;
    // Named as PNG: a loader left to guess the format reads the MIME database first.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

void set_icon(Shell& shell, const std::optional<std::string>& png) {
  if (!png) {
    gtk_window_set_icon_list(shell.window, shell.default_icons);
    return;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png->c_str(), &error);
  if (!pixbuf) {
    tol::log_line(fmt::format("window icon {}: {}", tol::quoted_name(*png), error ? error->message : "unreadable"));
    if (error) g_error_free(error);
    return;
  }
  gtk_window_set_icon(shell.window, pixbuf);
  g_object_unref(pixbuf);
}

// Leaves the loop to restart; the exit hook runs and the new process starts once the
// loop has ended. When there is no program to start, this one stays and says why.
void restart(Shell& shell, const std::function<void(std::string)>& failed) {
  auto program = tol::restart_program();
  if (!program) {
    tol::log_line("restart: " + program.error().text());
    return failed(program.error().text());
  }
  shell.restart_program = *program;
  quit(shell, 0);
}

// The desktop's monitors by GDK's names (the output's on X11, the model Wayland gives),
// each once, in GDK's order.
std::vector<std::string> screens() {
  std::vector<std::string> out;
  GdkDisplay* display = gdk_display_get_default();
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const char* model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
    std::string name = model ? tol::trim(model) : std::string();
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

tol::App make_app(Shell& shell, const std::shared_ptr<tol::Bridge>& bridge, std::shared_ptr<tol::AppState> state) {
  tol::App app;
  app.emit = [bridge](const std::string& name, const tol::Json& payload) { bridge->emit(name, payload); };
  app.emit_lines = [bridge](const std::string& name, std::span<const tol::PageLine> lines) {
    bridge->emit_lines(name, lines);
  };
  app.run_main = [](std::function<void()> work) { post_main(std::move(work)); };
  app.run_main_wait = [&shell](std::function<void()> work) {
    if (on_main(shell)) return work();  // would wait for itself
    std::promise<void> done;
    auto finished = done.get_future();
    post_main([&work, &done] {
      work();
      done.set_value();
    });
    finished.wait();
  };
  app.exit = [&shell](int code) { post_main([&shell, code] { quit(shell, code); }); };
  app.restart = [&shell](std::function<void(std::string)> failed) {
    post_main([&shell, failed = std::move(failed)] { restart(shell, failed); });
  };
  app.set_icon = [&shell](const std::optional<std::string>& png) {
    if (on_main(shell)) set_icon(shell, png);
    else post_main([&shell, png] { set_icon(shell, png); });
  };
  app.screens = screens;
  app.state = std::move(state);
  app.pools = std::make_shared<tol::Pools>();
  return app;
}

// A later start asked for the window: it takes that start's requests, and comes to the
// front unless it is not shown yet (it waits for the window that was closing, and its page
// takes them once it runs). A closing window is not asked (instance.h).
void raise(Shell& shell, tol::App& app, const std::string& startup_id, const std::string& handed) {
  tol::take_handed_requests(app, handed);
  if (!gtk_widget_get_visible(GTK_WIDGET(shell.window))) return;
  if (!startup_id.empty()) gtk_window_set_startup_id(shell.window, startup_id.c_str());
  gtk_window_present(shell.window);
}

// How long a new window stays hidden for the one that was closing as it started, and how
// often it looks whether that one has ended.
constexpr gint64 kClosingWaitUs = 10'000'000;
constexpr guint kClosingLookMs = 50;

// Shows the window, at once or, when the data folder's last window is still closing (its
// page storing what it had, its exit hook), once that process has ended: one window at a
// time, and the last one's settings stored before this one's page reads them again.
void show_when_alone(Shell& shell) {
  if (!closing_window_runs(shell.instance)) return gtk_widget_show_all(GTK_WIDGET(shell.window));
  tol::log_line("the launcher's window is closing: this one opens once it has ended");
  struct Wait {
    Shell* shell;
    gint64 until;
  };
  g_timeout_add(kClosingLookMs, [](gpointer data) -> gboolean {
    auto* wait = static_cast<Wait*>(data);
    Shell& s = *wait->shell;
    bool runs = closing_window_runs(s.instance);
    if (runs && g_get_monotonic_time() < wait->until) return G_SOURCE_CONTINUE;
    if (runs) tol::log_line("the closing window has not ended: this one opens all the same");
    if (!s.closing) gtk_widget_show_all(GTK_WIDGET(s.window));
    delete wait;
    return G_SOURCE_REMOVE;
  }, new Wait{&shell, g_get_monotonic_time() + kClosingWaitUs});
}

gboolean on_signal(gpointer data) {
  quit(*static_cast<Shell*>(data), 0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void set_engine_options() { tol::set_own_variable("JSC_useDFGJIT", "false"); }

int run(tol::WindowStart start) { return run_with_hooks(std::move(start), {}); }

int run_with_hooks(tol::WindowStart start, const TestHooks& test_hooks) {
  // The desktop's start-up notice, read before GTK takes it from the environment: a start
  // that finds the window open hands it on, so the desktop lets that window come forward.
  const char* notice = std::getenv("DESKTOP_STARTUP_ID");
  std::string startup_id = notice ? notice : "";
  auto* shell = new Shell;
  shell->main_thread = std::this_thread::get_id();
  connect_session_bus(shell->instance);  // while GTK starts
  g_set_prgname(std::string(cfg::kPackageName).c_str());
  g_set_application_name(std::string(cfg::kProductName).c_str());
  // The arguments stay the launcher's own: GTK gets none of them.
  if (!gtk_init_check(nullptr, nullptr)) {
    tol::log_line("error while running the launcher: cannot open the display");
    return 101;
  }
  if (start.refusal) {
    GtkWidget* said = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             start.refusal->c_str());
    gtk_window_set_title(GTK_WINDOW(said), std::string(cfg::kWindowTitle).c_str());
    gtk_dialog_run(GTK_DIALOG(said));
    gtk_widget_destroy(said);
    return 2;
  }

  settle_session_bus(shell->instance);

  // The web process starts first, and everything else runs while it comes up: whether this
  // run is the one window, the bridge, the window. Its first message can arrive only once
  // the loop runs, when the bridge exists. A start that finds the window open leaves it
  // unused.
  std::string start_url(cfg::kPageUrl);
  PageWatch watch;
  if (test_hooks) test_hooks(start.commands, start_url, watch);
  auto page = make_page_view(start_url, std::move(watch));
  shell->page = page;
  load_start_page(*page);

  // The disc and the requests first, whether this run is the window or hands them to it.
  if (start.first) start.first();
  if (!claim_instance(shell->instance, startup_id, start.handed ? start.handed() : std::string())) return 0;
  shell->loop = g_main_loop_new(nullptr, FALSE);

  tol::BridgeHooks hooks;
  hooks.post_main = post_main;
  hooks.deliver = [page](std::string_view batch, std::function<void()> done) {
    deliver_events(*page, batch, std::move(done));
  };
  hooks.dialog = [shell](tol::DialogRequest request, std::function<void(tol::Answer)> answer) {
    show_dialog(shell->window, std::move(request), std::move(answer));
  };
  auto bridge = tol::Bridge::make(std::move(start.commands), std::move(hooks));
  page->bridge = bridge;
  page->app = make_app(*shell, bridge, start.state);
  auto* app = new tol::App(page->app);

  // The one window.
  shell->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(shell->window), std::string(cfg::kWindowLabel).c_str());
  gtk_window_set_role(shell->window, std::string(cfg::kWindowLabel).c_str());
  gtk_window_set_title(shell->window, std::string(cfg::kWindowTitle).c_str());
  gtk_window_set_default_size(shell->window, cfg::kWindowWidth, cfg::kWindowHeight);
  GdkGeometry min{};
  min.min_width = cfg::kWindowMinWidth;
  min.min_height = cfg::kWindowMinHeight;
  gtk_window_set_geometry_hints(shell->window, nullptr, &min, GDK_HINT_MIN_SIZE);
  shell->default_icons = load_default_icons();
  gtk_window_set_default_icon_list(shell->default_icons);
  gtk_window_set_icon_list(shell->window, shell->default_icons);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(page->view));
  g_signal_connect(shell->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     quit(*static_cast<Shell*>(data), 0);
                     return TRUE;  // the window stays until the process ends
                   }),
                   shell);
  // Told to stop (logout, kill): leave as when the window is closed, so the exit hook runs.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, shell);

  publish_instance(shell->instance,
                   [shell, app](const std::string& id, const std::string& handed) { raise(*shell, *app, id, handed); });
  show_when_alone(*shell);

  // The start-up hook, once the loop runs and the window exists.
  post_main([app] { tol::startup_hook(*app); });

  g_main_loop_run(shell->loop);

  gtk_widget_hide(GTK_WIDGET(shell->window));
  if (shell->restart_program) {
    if (auto started = tol::finish_restart(*app, *shell->restart_program); !started) tol::log_line("restart: " + started.error().text());
  } else {
    tol::exit_hook(*app);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return shell->exit_code;
}

}  // namespace window
