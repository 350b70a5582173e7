/* The floor for the launcher's start: a bare GTK window with one WebKitGTK view that
 * loads an empty page from a custom scheme; the page's script sends one message. Prints
 * the Unix time in nanoseconds at which that message arrives and the process's resident
 * memory in kB at that moment, then leaves. */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><title>bare</title>"
    "<script>window.webkit.messageHandlers.bare.postMessage('first')</script>";

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *v, WebKitScriptMessageReply *r, gpointer d) {
  (void)m; (void)v; (void)r; (void)d;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long rss = 0;
  FILE *status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status))
    if (sscanf(line, "VmRSS: %ld", &rss) == 1) break;
  if (status) fclose(status);
  printf("%lld %ld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec, rss);
  fflush(stdout);
  _exit(0);
  return TRUE;
}

int main(void) {
  gtk_init(NULL, NULL);
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 740);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
