/* The floor for the launcher's start: a bare GTK window with one WebKitGTK view, set up
 * as the launcher sets up its own (the web engine without its optimizing compilers, an
 * ephemeral, sandboxed web context with the document viewer cache model, the page's scheme
 * secure, the same view settings and background), that loads an empty page from a custom scheme; the page's script sends one message.
 * Prints the Unix time in nanoseconds at which that message arrives, then runs on until
 * it is ended (its memory is measured from outside).
 * With `gaps SECONDS` (a fraction allowed), the floor for the page's pauses instead: the
 * empty page runs a 5 ms timer for SECONDS, as the page benchmarks' own does, and sends the
 * longest gap of each 10 s and of what is left after the last 10 s; the program prints them
 * (ms, one line, blank-separated) and ends. With `gaps SECONDS text`, the page also holds a
 * box shaped like the Log tab's pane and, every 2 s as the tab's poll, puts in it 40 new
 * lines of the benchmarks' game log (log-writer.py), scrolled to its end: what drawing a
 * screen of new text costs the engine, with no model, reply or page around it.
 * With `pings SECONDS`, the floor for a command's wait instead: the empty page sends a
 * message every 2 ms for SECONDS, each answered at once, and sends the longest wait from
 * a message's sending to its answer read; the program prints it (ms) and ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><title>bare</title>"
    "<script>window.webkit.messageHandlers.bare.postMessage('first')</script>";

/* The timer of scripts/test.d/window/check-log-follow.js, %g the seconds; the two %s are
 * the box and the script that draws in it for `gaps SECONDS text`, else empty. */
static const char gaps_page[] =
    "<!doctype html><title>bare</title>%s<script>"
    "const end = performance.now() + %g * 1000, gaps = [];"
    "let last = performance.now(), cut = last + 10000, worst = 0;"
    "const tick = () => {"
    "  const now = performance.now();"
    "  worst = Math.max(worst, now - last); last = now;"
    "  if (now >= cut) { gaps.push(Math.round(worst)); worst = 0; cut += 10000; }"
    "  if (now < end) setTimeout(tick, 5);"
    "  else window.webkit.messageHandlers.bare.postMessage('gaps ' + gaps.concat(worst > 0 ? [Math.round(worst)] : []).join(' '));"
    "};"
    "setTimeout(tick, 5);"
    "%s"
    "</script>";

/* The page of `pings SECONDS`, %g the seconds: a message every 2 ms, as the saves
 * benchmark asks its cheap command. */
static const char pings_page[] =
    "<!doctype html><title>bare</title><script>"
    "const end = performance.now() + %g * 1000; let worst = 0, open = 0;"
    "const ask = async () => {"
    "  const t0 = performance.now(); open++;"
    "  await window.webkit.messageHandlers.bare.postMessage('ping');"
    "  worst = Math.max(worst, performance.now() - t0); open--;"
    "};"
    "const tick = () => {"
    "  if (performance.now() < end) { ask(); setTimeout(tick, 2); return; }"
    "  const done = () => open ? setTimeout(done, 10) : window.webkit.messageHandlers.bare.postMessage('pings ' + worst.toFixed(1));"
    "  done();"
    "};"
    "tick();"
    "</script>";

/* The box and its lines for `gaps SECONDS text`: the pane's size, font and wrapping. */
static const char text_box[] =
    "<style>body { margin: 0; background: #0a0b0d; }"
    "#box { width: 770px; height: 360px; overflow: auto; padding: 10px 12px; background: #060708;"
    "  font: 11.5px/1.5 ui-monospace, 'SF Mono', Menlo, monospace; color: #cfcac3; white-space: break-spaces; word-break: break-all; }"
    "#box > span { display: block; }</style><div id=box></div>";
static const char text_lines[] =
    "const box = document.getElementById('box'), kinds = ['', '', '', '', '', '', 'WARN: stub cellGcmSetFlip ', '', 'ERROR: sys_fs failed 0x80010006 ', ''];"
    "let n = 0;"
    "setInterval(() => {"
    "  const rows = [];"
    "  for (let i = 0; i < 40; i++, n++) {"
    "    const row = document.createElement('span');"
    "    row.textContent = `n ${n} ${kinds[n % 10]}rsx: frame ${n * 7 % 9973} took ${n % 31} ms, ${'.'.repeat(40 + n % 37)}\\n`;"
    "    rows.push(row);"
    "  }"
    "  box.replaceChildren(...rows);"
    "  box.scrollTop = box.scrollHeight;"
    "}, 2000);";

static char *served;
static gboolean timed = TRUE; /* the first message's time printed (not with `pings`) */

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  gsize size = strlen(served);
  GInputStream *stream = g_memory_input_stream_new_from_data(served, (gssize)size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *v, WebKitScriptMessageReply *r, gpointer d) {
  (void)m; (void)d;
  char *text = jsc_value_to_string(v);
  if (text && (strncmp(text, "gaps", 4) == 0 || strncmp(text, "pings ", 6) == 0)) {
    printf("%s\n", text[0] == 'g' ? (text[4] ? text + 5 : "") : text + 6);
    fflush(stdout);
    g_free(text);
    gtk_main_quit();
    return FALSE;
  }
  g_free(text);
  static gboolean seen = FALSE;
  if (!seen && timed) {
    seen = TRUE;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stdout);
  }
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(v), "{\"ok\":null}");
  webkit_script_message_reply_return_value(r, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "gaps") == 0) {
    gboolean text = argc == 4 && strcmp(argv[3], "text") == 0;
    served = g_strdup_printf(gaps_page, text ? text_box : "", g_ascii_strtod(argv[2], NULL), text ? text_lines : "");
  }
  else if (argc == 3 && strcmp(argv[1], "pings") == 0) {
    served = g_strdup_printf(pings_page, g_ascii_strtod(argv[2], NULL));
    timed = FALSE;
  }
  else served = g_strdup(page);
  /* The launcher's web engine setting: no optimizing compilers for the page's script. */
  setenv("JSC_useDFGJIT", "false", 0);
  gtk_init(NULL, NULL);
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), NULL);
  WebKitSettings *settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 740);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings, NULL));
  GdkRGBA dark = {10 / 255.0, 11 / 255.0, 13 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &dark);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
