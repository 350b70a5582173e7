#include "window/selftest.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "core/fileio.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace window {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = tol::read_bytes(path);
  return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
}

// Records every policy violation and script error of the document, before any of its
// own scripts run.
constexpr const char* kWatchDocument =
    "window.__selftestViolations = []; window.__selftestErrors = [];"
    "document.addEventListener('securitypolicyviolation', e =>"
    "  window.__selftestViolations.push(e.effectiveDirective + ' ' + e.blockedURI));"
    "window.addEventListener('error', e => window.__selftestErrors.push(String(e.message)));"
    "window.addEventListener('unhandledrejection', e => window.__selftestErrors.push(String(e.reason)));";

struct Run {
  std::shared_ptr<SelfTest> test;
  std::string uri;
  std::string file;  // result.json or again.json
};

void write_result(const Run& run, tol::Json result, std::optional<std::string> error) {
  const SelfTest& test = *run.test;
  const std::string& uri = run.uri;
  tol::Json out = {{"pid", ::getpid()},
                   {"uri", uri},
                   {"result", std::move(result)},
                   {"error", error ? tol::Json(*error) : tol::Json(nullptr)},
                   {"refused", test.refused},
                   {"firstMessageNs", test.first_message_ns ? tol::Json(*test.first_message_ns) : tol::Json(nullptr)}};
  fs::path tmp = test.dir / (run.file + ".tmp");
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << tol::dump(out, 2) << "\n";
  }
  std::error_code ec;
  fs::rename(tmp, test.dir / run.file, ec);
  if (ec) tol::log_line("self-check: " + ec.message());
}

void checked(GObject* object, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Run> run(static_cast<Run*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    write_result(*run, nullptr, error ? error->message : "no result");
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  auto parsed = json ? tol::parse_strict(json) : tol::Result<tol::Json>(tol::Json(nullptr));
  g_free(json);
  g_object_unref(value);
  if (parsed) write_result(*run, std::move(*parsed), std::nullopt);
  else write_result(*run, nullptr, parsed.error().text());
}

}  // namespace

std::shared_ptr<SelfTest> selftest_from_env() {
  const char* dir = std::getenv("TOL_WINDOW_SELFTEST");
  if (!dir || !*dir) return nullptr;
  auto test = std::make_shared<SelfTest>();
  test->dir = dir;
  test->check = read_text(test->dir / "check.js").value_or("return 'no check.js';");
  test->again = read_text(test->dir / "again.js");
  if (auto url = read_text(test->dir / "page.url")) test->page_url = tol::trim(*url);
  return test;
}

void add_selftest_commands(const std::shared_ptr<SelfTest>& test, tol::CommandTable& table) {
  // Answers its arguments from a pool thread; with "waitMs", that much later (a call whose
  // answer comes after a long while).
  tol::add_command(table, "selftest_echo", tol::RunOn::Pool, [](tol::App&, const tol::Json& args) -> tol::Answer {
    if (auto wait = args.find("waitMs"); wait != args.end() && wait->is_number_unsigned())
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(wait->get<std::uint64_t>(), 60000)));
    return args;
  });
  // Whether `path` names something, for a check that waits on what a stand-in tool of the
  // suite has reached.
  tol::add_command(table, "selftest_exists", tol::RunOn::Pool, [](tol::App&, const tol::Json& args) -> tol::Answer {
    auto path = TRY(tol::arg<std::string>(args, "selftest_exists", "path"));
    std::error_code ec;
    return tol::Json(fs::exists(fs::symlink_status(path, ec)));
  });
  // Writes `text` to the file `name` of the self-check's folder (a plain name), and answers
  // whether a file of that name is there: the check and the suite's script take turns by
  // them (the check names keys to send, the script says it sent them).
  tol::add_command(table, "selftest_mark", tol::RunOn::Pool, [test](tol::App&, const tol::Json& args) -> tol::Answer {
    auto name = TRY(tol::arg<std::string>(args, "selftest_mark", "name"));
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return tol::err("selftest_mark: a plain name");
    if (auto text = args.find("text"); text != args.end() && text->is_string()) {
      std::ofstream(test->dir / (name + ".tmp")) << text->get<std::string>();
      fs::rename(test->dir / (name + ".tmp"), test->dir / name);
    }
    std::error_code ec;
    return tol::Json(fs::exists(test->dir / name, ec));
  });
  // From a pool thread: `count` events "selftest-line" (payload 0, 1, ...), then
  // "selftest-exit" with the count, as a job's lines and its end.
  tol::add_command(table, "selftest_emit", tol::RunOn::Pool, [](tol::App& app, const tol::Json& args) -> tol::Answer {
    auto count = TRY(tol::arg<std::uint32_t>(args, "selftest_emit", "count"));
    for (std::uint32_t i = 0; i < count; ++i) app.emit("selftest-line", i);
    app.emit("selftest-exit", count);
    return tol::Json(nullptr);
  });
  // The locale the process runs in (GTK enters the player's at its start), as the C
  // library sees it: its name and decimal separator.
  tol::add_command(table, "selftest_locale", tol::RunOn::Main, [](tol::App&, const tol::Json&) -> tol::Answer {
    const char* name = std::setlocale(LC_ALL, nullptr);
    return tol::Json{{"name", name ? name : ""}, {"decimalPoint", std::localeconv()->decimal_point}};
  });
  tol::add_command(table, "selftest_refused", tol::RunOn::Main, [test](tol::App&, const tol::Json&) -> tol::Answer {
    return tol::Json(test->refused);
  });
  // Closes the window as its title bar's button does ("how": "close"), or asks the
  // process to stop as the desktop does ("term"): a change the page made just before is
  // stored first.
  tol::add_command(table, "selftest_close", tol::RunOn::Main, [](tol::App&, const tol::Json& args) -> tol::Answer {
    auto how = TRY(tol::arg<std::string>(args, "selftest_close", "how"));
    if (how == "term") {
      ::kill(::getpid(), SIGTERM);
      return tol::Json(nullptr);
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
    g_list_free(windows);
    return tol::Json(nullptr);
  });
  // Restarts the launcher once, leaving its arguments in the folder's "restarted" file;
  // once that file exists it answers "restarted".
  tol::add_command(table, "selftest_restart", tol::RunOn::Main, [test](tol::App& app, const tol::Json& args) -> tol::Answer {
    fs::path marker = test->dir / "restarted";
    if (fs::exists(marker)) return tol::Json("restarted");
    std::ofstream(marker) << tol::dump(args) << "\n";
    app.restart([](const std::string&) {});
    return tol::Json(nullptr);
  });
}

void selftest_hooks(tol::CommandTable& commands, std::string& start_url, PageWatch& watch) {
  auto test = selftest_from_env();
  if (!test) return;
  add_selftest_commands(test, commands);
  if (test->page_url) start_url = *test->page_url;
  watch = selftest_watch(test);
}

PageWatch selftest_watch(const std::shared_ptr<SelfTest>& test) {
  PageWatch watch;
  watch.refused = [test](const std::string& uri) { test->refused.push_back(uri); };
  watch.message = [test] {
    if (test->first_message_ns) return;
    test->first_message_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  };
  watch.loaded = [test](WebKitWebView* view) {
    const std::string* script = test->runs == 0 ? &test->check : test->runs == 1 && test->again ? &*test->again : nullptr;
    if (!script) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto* run = new Run{test, uri ? tol::s(uri) : std::string(), test->runs == 0 ? "result.json" : "again.json"};
    ++test->runs;
    webkit_web_view_call_async_javascript_function(view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   checked, run);
  };
  watch.document_start_script = kWatchDocument;
  return watch;
}

}  // namespace window
