#include "window/page_view.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "core/app_config.h"
#include "core/log.h"
#include "core/page_assets.h"
#include "core/pictures.h"
#include "core/pools.h"
#include "core/text.h"
#include "window/embedded.h"

namespace window {

namespace {

using tol::app_config::kContentSecurityPolicy;

void fail_request(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers with `data` (the response keeps it) of the media type `type`, with these
// headers besides the type.
void answer_bytes(WebKitURISchemeRequest* request, GBytes* data, const char* type,
                  std::initializer_list<std::pair<const char*, const char*>> extra) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The headers replace everything set before them, the media type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name, value);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A picture a listing named (core/pictures.h: a save slot's, the disc's): read on the
// blocking pool, since its folder may sit on a slow disk or a disc, and answered on the
// main thread. The same address always names the same bytes, so the web view may keep
// them as long as it likes.
void serve_picture(WebKitURISchemeRequest* request, const PageView& page, std::string address) {
  g_object_ref(request);
  auto answer = [request, run_main = page.app.run_main](tol::Result<std::string> bytes) {
    run_main([request, bytes = std::move(bytes)]() mutable {
      if (!bytes) {
        fail_request(request, bytes.error().text());
      } else {
        auto* held = new std::string(std::move(*bytes));
        GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, held);
        answer_bytes(request, data, "image/png", {{"Cache-Control", "private, max-age=31536000, immutable"}});
        g_bytes_unref(data);
      }
      g_object_unref(request);
    });
  };
  page.app.pools->blocking.submit([address = std::move(address), answer] { answer(tol::picture_shelf().read(address)); },
                                  [answer](std::string why) { answer(tol::err("{}", why)); });
}

// Serves the page's files, exact paths of the page's origin, and the pictures listed;
// nothing else.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& page = *static_cast<const PageView*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (tol::is_page_origin(uri) && path && std::string_view(path).starts_with(tol::kPicturePrefix) && page.app.pools)
    return serve_picture(request, page, path);
  const tol::EmbeddedFile* file =
      tol::is_page_origin(uri) && path ? tol::find_embedded(embedded::page_files, path) : nullptr;
  if (!file) return fail_request(request, fmt::format("{}: not a file of the page", tol::s(uri)));
  auto bytes = tol::inflate_embedded(*file);
  if (!bytes) {
    tol::log_line(bytes.error().text());
    return fail_request(request, bytes.error().text());
  }
  GBytes* bytes_data = g_bytes_new(bytes->data(), bytes->size());
  const std::string type(tol::content_type(file->path));
  const std::string policy(kContentSecurityPolicy);
  answer_bytes(request, bytes_data, type.c_str(), {{"Content-Security-Policy", policy.c_str()}});
  g_bytes_unref(bytes_data);
}

bool allowed_target(const PageView& page, std::string_view uri) {
  return tol::is_page_origin(uri) || uri == page.start_url;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: what the view cannot show is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = target ? tol::s(target) : std::string();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_target(page, uri)) return FALSE;
  // Another site, a file dropped on the window, or a new window: the page stays.
  webkit_policy_decision_ignore(decision);
  tol::log_line(fmt::format("refused to open {}", tol::quoted_name(uri)));
  if (page.watch.refused) page.watch.refused(uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old one's calls and event batches have nowhere to go.
    const char* uri = webkit_web_view_get_uri(view);
    page.ours = uri && tol::is_page_origin(uri);
    page.keys_handed = 0;
    page.bridge->page_replaced();
  } else if (event == WEBKIT_LOAD_FINISHED && page.watch.loaded) {
    page.watch.loaded(view);
  }
}

// Each key press the window gives the web view, which hands it on to the page; one the
// page left to the window passes here again, and counts once.
gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  const std::pair<guint32, guint16> id{key->time, key->hardware_keycode};
  if (std::find(page.keys_seen.begin(), page.keys_seen.end(), id) != page.keys_seen.end()) return FALSE;
  page.keys_seen[page.keys_handed % page.keys_seen.size()] = id;
  page.keys_handed++;
  return FALSE;
}

gboolean on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  tol::log_line(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed; loading the page again"
                                           : "the page's process ended; loading the page again");
  page.ours = false;
  page.bridge->page_lost();
  load_start_page(page);
  return FALSE;
}

// The answer travels back through the reply object, kept until it is used, or until the
// call is dropped because the page was replaced (WebKit then answers it with nothing, to
// a page that is gone).
struct PendingReply {
  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  WebKitScriptMessageReply* reply;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& page = *static_cast<PageView*>(data);
  if (page.watch.message) page.watch.message();
  const char* uri = webkit_web_view_get_uri(page.view);
  bool from_page = page.ours && uri && tol::is_page_origin(uri);
  if (!from_page) tol::log_line(fmt::format("refused a message from {}", tol::quoted_name(uri ? tol::s(uri) : "")));
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    if (raw) text = raw;
    g_free(raw);
  }
  auto pending = std::make_shared<PendingReply>(reply);
  // Every answer goes back as the reply's error text, which the page reads as the answer
  // (bridge.ts). A reply's value is read through WebKit's own script context of that moment,
  // which it lets go after a few idle seconds and makes anew: only a value made in that
  // context and answered at once is safe. A value of the launcher's own context, or of the
  // message's context answered after a dialog kept it waiting, is read by another engine
  // than the one it lives in, and the allocator of one frees what the other holds. A text
  // belongs to no context.
  page.bridge->receive(page.app, text, from_page, [pending](const std::string& answer) {
    webkit_script_message_reply_return_error_message(pending->reply, answer.c_str());
  });
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Keeps the editing entries of the context menu (copy, paste, spelling); the page's
// own navigation entries (back, reload, open in a new window, inspect) are gone.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  static constexpr WebKitContextMenuAction kKept[] = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,       WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
  };
  bool any = false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    auto action = webkit_context_menu_item_get_stock_action(item);
    bool keep = false;
    for (auto k : kKept) keep = keep || k == action;
    if (keep) any = true;
    else webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return any ? FALSE : TRUE;  // TRUE: no menu at all
}

void delivered(GObject* object, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<std::function<void()>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // the page went away meanwhile; its events went with it
  (*done)();
  delete done;
}

// What the web process is meant to stay within, in MiB: the page with 20,000 saves drawn
// takes about 200.
constexpr guint kWebMemoryMiB = 512;

}  // namespace

std::shared_ptr<PageView> make_page_view(std::string start_url, PageWatch watch) {
  auto page = std::make_shared<PageView>();
  page->start_url = std::move(start_url);
  page->watch = std::move(watch);

  // One web process in its sandbox; nothing of the page is kept on disk. The engine lets
  // its process grow to a share of the machine's memory before it gives anything back;
  // here it lets go of its caches past a third of kWebMemoryMiB and collects its garbage
  // and hands freed memory back to the system past a half (checked every 30 s), so that a
  // long evening levels off instead of rising.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryMiB);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(tol::app_config::kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, page.get(), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tol", nullptr);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), page.get());
  if (!page->watch.document_start_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(
        page->watch.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, nullptr);

  page->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  GdkRGBA dark = {10 / 255.0, 11 / 255.0, 13 / 255.0, 1.0};  // the page's background before it paints
  webkit_web_view_set_background_color(page->view, &dark);

  g_signal_connect(page->view, "decide-policy", G_CALLBACK(on_decide_policy), page.get());
  g_signal_connect(page->view, "create", G_CALLBACK(on_create), page.get());
  g_signal_connect(page->view, "load-changed", G_CALLBACK(on_load_changed), page.get());
  g_signal_connect(page->view, "web-process-terminated", G_CALLBACK(on_process_ended), page.get());
  g_signal_connect(page->view, "permission-request", G_CALLBACK(on_permission), page.get());
  g_signal_connect(page->view, "context-menu", G_CALLBACK(on_context_menu), page.get());
  g_signal_connect(page->view, "key-press-event", G_CALLBACK(on_key_press), page.get());
  return page;
}

void deliver_events(PageView& page, std::string_view batch, std::function<void()> done) {
  // The script's text is copied by the web view before the call returns: one buffer serves.
  static std::string script;
  script.assign("window.__tolEvents(");
  script.append(batch);
  script += ')';
  webkit_web_view_evaluate_javascript(page.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, delivered, new std::function<void()>(std::move(done)));
  if (script.capacity() > (1u << 20)) script = std::string();  // after an outsized batch
}

void flush_page(PageView& page, std::function<void()> done) {
  if (!page.ours) return done();
  // An async function's body: the page's promise is awaited before the call finishes.
  const std::string flush =
      fmt::format("if (typeof window.__tolClose === 'function') await window.__tolClose({});", page.keys_handed);
  webkit_web_view_call_async_javascript_function(
      page.view, flush.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          tol::log_line(fmt::format("closing: the page's last save: {}", error->message));
          g_error_free(error);
        }
        (*then)();
      },
      new std::function<void()>(std::move(done)));
}

void load_start_page(PageView& page) { webkit_web_view_load_uri(page.view, page.start_url.c_str()); }

}  // namespace window
