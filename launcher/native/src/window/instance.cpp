#include "window/instance.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/fileio.h"
#include "core/log.h"
#include "core/paths.h"

namespace window {

namespace {

namespace fs = std::filesystem;

// The call a later start makes: GtkApplication's, so that a window and a start of
// different versions still find each other. Its platform data carries, besides the
// desktop's start-up notice, the start's requests under a key of our own, which a window
// that does not know it passes over.
constexpr const char* kInterface = "org.gtk.Application";
constexpr const char* kRequestsKey = "tolvarinde-start-requests";
constexpr const char* kInterfaceXml =
    "<node><interface name='org.gtk.Application'><method name='Activate'>"
    "<arg type='a{sv}' name='platform-data' direction='in'/>"
    "</method></interface></node>";

fs::path open_lock_path() { return tol::data_root() / "window.lock"; }
fs::path closing_lock_path() { return tol::data_root() / "window.closing"; }

// An absolute folder, spelled one way: its links resolved (window.lock is found through
// them, so a link to a folder is that folder), no "." or "..", no separator at the end.
fs::path plain_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec).lexically_normal();
  if (ec) p = fs::absolute(folder, ec).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The name's object: its dots as slashes.
std::string object_path(std::string name) {
  for (char& c : name)
    if (c == '.') c = '/';
  return "/" + name;
}

GDBusInterfaceInfo* interface_info() {
  static GDBusInterfaceInfo* info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    GDBusInterfaceInfo* found = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return found;
  }();
  return info;
}

// A later start's ask (the bus checked the arguments against the interface).
void on_ask(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
  auto& instance = *static_cast<Instance*>(data);
  GVariant* platform = g_variant_get_child_value(parameters, 0);
  const char* startup_id = nullptr;
  const char* requests = nullptr;
  g_variant_lookup(platform, "desktop-startup-id", "&s", &startup_id);
  g_variant_lookup(platform, kRequestsKey, "&s", &requests);
  if (instance.raise && !instance.closing) instance.raise(startup_id ? startup_id : "", requests ? requests : "");
  g_variant_unref(platform);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable kVtable = {on_ask, nullptr, nullptr, {}};

void log_failed_call(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    tol::log_line(fmt::format("the session bus, {}: {}", static_cast<const char*>(data), error->message));
    g_error_free(error);
  }
}

// Runs `context` until `done` says so or `deadline` (monotonic microseconds) has passed,
// what had arrived by then taken first: whether `done` said so.
bool run_until(GMainContext* context, gint64 deadline, const std::function<bool()>& done) {
  while (!done() && g_main_context_iteration(context, FALSE)) {
  }
  bool late = false;
  gint64 left = deadline - g_get_monotonic_time();
  if (done() || left <= 0) return done();
  GSource* timer = g_timeout_source_new(static_cast<guint>((left + 999) / 1000));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!done() && !late) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

}  // namespace

// The connection being made, answered on a context of its own. Left behind, never freed,
// when the bus does not answer in time: the cancelled attempt still ends on its context,
// which nothing runs any more.
struct BusConnecting {
  GMainContext* context = g_main_context_new();
  GCancellable* cancel = g_cancellable_new();
  gint64 deadline = 0;
  bool done = false;
  GDBusConnection* bus = nullptr;
};

namespace {

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto& connecting = *static_cast<BusConnecting*>(data);
  connecting.bus = g_dbus_connection_new_for_address_finish(result, nullptr);
  connecting.done = true;
}

// A later start's ask to the open window, answered on a context of its own.
struct Ask {
  enum class Outcome { Waiting, Raised, NotThere, Silent } outcome = Outcome::Waiting;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto& ask = *static_cast<Ask*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  bool timed_out = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY));
  if (error) g_error_free(error);
  // No window by that name on this bus: it is on another (another session) or on none.
  ask.outcome = reply ? Ask::Outcome::Raised : timed_out ? Ask::Outcome::Silent : Ask::Outcome::NotThere;
}

// Asks the open window to come to the front and take `requests`, within kBusWait. Left
// behind, never freed, when the window does not answer in time, as the connection's
// attempt is.
Ask::Outcome ask_to_raise(const Instance& instance, const std::string& startup_id, const std::string& requests) {
  if (!instance.bus) return Ask::Outcome::NotThere;
  std::string name = instance_bus_name();
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  if (!startup_id.empty() && g_utf8_validate(startup_id.c_str(), -1, nullptr))
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id.c_str()));
  if (!requests.empty() && g_utf8_validate(requests.c_str(), -1, nullptr))
    g_variant_builder_add(&platform, "{sv}", kRequestsKey, g_variant_new_string(requests.c_str()));
  auto* ask = new Ask;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_dbus_connection_call(instance.bus, name.c_str(), object_path(name).c_str(), kInterface, "Activate",
                         g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         static_cast<int>(kBusWait.count()), nullptr, on_answer, ask);
  bool answered = run_until(context, g_get_monotonic_time() + kBusWait.count() * 1000,
                            [ask] { return ask->outcome != Ask::Outcome::Waiting; });
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!answered) return Ask::Outcome::Silent;
  Ask::Outcome outcome = ask->outcome;
  delete ask;
  return outcome;
}

}  // namespace

std::string instance_bus_name() {
  std::string name(tol::app_config::kIdentifier);
  fs::path folder = plain_folder(tol::data_root());
  if (folder == plain_folder(tol::default_data_root())) return name;
  // The folder's mark: a name element of letters and digits, whatever the path holds.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
  name += ".folder_" + std::string(digest, 16);
  g_free(digest);
  return name;
}

void connect_session_bus(Instance& instance) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;  // no session bus
  auto* connecting = new BusConnecting;
  connecting->deadline = g_get_monotonic_time() + kBusWait.count() * 1000;
  g_main_context_push_thread_default(connecting->context);
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, connecting->cancel, on_connected, connecting);
  g_main_context_pop_thread_default(connecting->context);
  g_free(address);
  instance.connecting = connecting;
}

void settle_session_bus(Instance& instance) {
  BusConnecting* connecting = std::exchange(instance.connecting, nullptr);
  if (!connecting) return;
  g_main_context_push_thread_default(connecting->context);
  bool done = run_until(connecting->context, connecting->deadline, [connecting] { return connecting->done; });
  g_main_context_pop_thread_default(connecting->context);
  if (!done) {
    g_cancellable_cancel(connecting->cancel);
    // Before GTK's and WebKit's own calls to the bus, which have no bound. The variable
    // changes while only the library's own threads run, none of which reads it now.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    tol::log_line(fmt::format("the session bus did not answer within {} ms: this run goes without it",
                              kBusWait.count()));
    return;
  }
  instance.bus = connecting->bus;  // none when the bus refused: as without one
  g_main_context_unref(connecting->context);
  g_object_unref(connecting->cancel);
  delete connecting;
}

bool claim_instance(Instance& instance, const std::string& startup_id, const std::string& requests) {
  auto lock = tol::try_lock_file(open_lock_path());
  if (lock && *lock) {
    instance.open_lock = std::move(**lock);
    return true;
  }
  if (!lock) tol::log_line(fmt::format("{}: the session bus decides", lock.error().text()));
  Ask::Outcome asked = ask_to_raise(instance, startup_id, requests);
  if (asked == Ask::Outcome::Raised) {
    tol::log_line(requests.empty() ? "the launcher is already open: its window comes to the front"
                                   : "the launcher is already open: its window comes to the front and takes what this "
                                     "start was asked");
    return false;
  }
  // No lock to be had: no window that answers is open.
  if (!lock) return true;
  // The open window may have begun to close meanwhile, which lets the lock go.
  if (auto again = tol::try_lock_file(open_lock_path()); again && *again) {
    instance.open_lock = std::move(**again);
    return true;
  }
  std::string said = asked == Ask::Outcome::Silent
                         ? fmt::format("the launcher is already open; its window did not answer within {} ms",
                                       kBusWait.count())
                         : "the launcher is already open";
  if (!requests.empty()) said += ": what this start was asked is left undone";
  tol::log_line(said);
  return false;
}

void publish_instance(Instance& instance, RaiseHook raise) {
  instance.raise = std::move(raise);
  if (!instance.bus) return;  // no session bus: the lock alone keeps the window one
  std::string name = instance_bus_name();
  GError* error = nullptr;
  instance.object_id = g_dbus_connection_register_object(instance.bus, object_path(name).c_str(), interface_info(),
                                                         &kVtable, &instance, nullptr, &error);
  if (!instance.object_id) {
    tol::log_line(fmt::format("the session bus: {}", error ? error->message : "cannot answer there"));
    if (error) g_error_free(error);
    return;
  }
  // Not "do not queue": a window still closing may hold the name a moment longer, and the
  // bus hands it on when that one lets it go.
  g_dbus_connection_call(instance.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, log_failed_call,
                         const_cast<char*>("asking for the window's name"));
}

bool closing_window_runs(const Instance&) {
  auto probe = tol::try_lock_file(closing_lock_path());
  return probe && !*probe;
}

void leave_instance(Instance& instance) {
  if (instance.closing) return;
  instance.closing = true;
  if (instance.open_lock) {
    // Taken before the open lock goes, so a start that takes that one finds this one closing.
    auto closing = tol::try_lock_file(closing_lock_path());
    if (closing && *closing) instance.closing_lock = std::move(**closing);
    else tol::log_line(closing ? "window.closing is held by another process" : closing.error().text());
    instance.open_lock.reset();
  }
  if (!instance.object_id) return;
  g_dbus_connection_unregister_object(instance.bus, instance.object_id);
  instance.object_id = 0;
  g_dbus_connection_call(instance.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ReleaseName", g_variant_new("(s)", instance_bus_name().c_str()), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, log_failed_call,
                         const_cast<char*>("letting the window's name go"));
}

}  // namespace window
