// A rebuild started through the real command path (the page's "start_rebuild" message
// into the bridge, the command table, the job runner) whose output reaches a stand-in page
// through the bridge's event queue; the page takes every batch at once, on a later turn of
// the main loop, as the web view's answer arrives. Ends when the job's exit event has
// reached the page; with --show, prints what the page got on standard error.
// Usage: job_page_bench [--show]   (the data root, $TOL_LAUNCHER_DATA, names the port folder)
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "main_loop.h"

namespace {

using bench::Loop;

// What the stand-in page counts of a batch: its job lines, the lines a mark says were not
// shown, and whether the exit event came. Inside a JSON string every quote is escaped, so
// a quote followed by an event's name only stands where an event begins.
struct Page {
  std::size_t lines = 0, batches = 0, bytes = 0;
  unsigned long long not_shown = 0;
  bool ended = false;
  void take(std::string_view batch) {
    ++batches;
    bytes += batch.size();
    static constexpr std::string_view line = "[\"rebuild-line\",", mark = "{\"notShown\":";
    for (std::size_t at = batch.find(line); at != std::string_view::npos; at = batch.find(line, at + line.size())) {
      if (batch.substr(at + line.size(), mark.size()) == mark)
        not_shown += std::strtoull(batch.data() + at + line.size() + mark.size(), nullptr, 10);
      else
        ++lines;
    }
    if (batch.find("[\"rebuild-exit\",") != std::string_view::npos) ended = true;
  }
};

}  // namespace

int main(int argc, char**) {
  Loop loop;
  Page page;
  auto [bridge, app] = bench::wire(loop, [&](std::string_view batch) { page.take(batch); });
  std::string answer;
  bridge->receive(app, R"({"call":"start_rebuild","args":{"req":{"steps":["toolkit"],"jobs":null}}})", true,
                  [&](std::string a) { answer = std::move(a); });
  while (answer.empty()) loop.run_one(std::chrono::milliseconds(100));
  if (answer != R"({"ok":null})") {
    std::fprintf(stderr, "job_page_bench: start_rebuild answered %s\n", answer.c_str());
    return 1;
  }
  while (!page.ended) loop.run_one(std::chrono::milliseconds(100));
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  if (argc > 1)
    std::fprintf(stderr, "page: %zu lines, %llu not shown, %zu batches, %.1f MiB; peak resident %.1f MiB\n", page.lines,
               page.not_shown, page.batches, static_cast<double>(page.bytes) / (1 << 20),
               static_cast<double>(u.ru_maxrss) / 1024);
  std::fflush(stderr);
  std::_Exit(0);  // the pools' threads may still hold the handle
}
