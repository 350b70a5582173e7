// The saves manager's archive rounds through the real command path (the page's messages
// into the bridge, the command table, the pools): each round exports every port slot to
// one archive, asks the overview, imports the archive back, asks the overview again and
// deletes the backup the import made, as the window suite's archive check does. Prints the process's resident size after each
// tenth of the rounds, and whether it levels off: none of the last half's more than 5%
// above the size half way; and what the heaps hold by tenths, in use and free. The data folder is
// $TOL_LAUNCHER_DATA (its port slots are the ones saved). The heaps are set up as the
// launcher's start sets them, or left as the C library has them with BENCH_HEAPS=plain.
// Usage: saves_archive_bench ROUNDS ARCHIVE
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "main_loop.h"
#include "system/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// VmRSS of this process, in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  return 0;
}

// What the C library's heaps hold, in MiB: in use, and free but not given back.
std::string heap_text() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = ::mallinfo2();
  return fmt::format("{:.0f}/{:.0f}", static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20),
                     static_cast<double>(m.fordblks) / (1 << 20));
#else
  return "?";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: saves_archive_bench ROUNDS ARCHIVE\n");
    return 2;
  }
  const int rounds = std::max(10, std::atoi(argv[1]));
  const std::string archive = argv[2];
  // As the launcher's start does; BENCH_HEAPS=plain leaves the C library's own settings.
  if (const char* heaps = std::getenv("BENCH_HEAPS"); !heaps || std::string_view(heaps) != "plain") tol::sys::set_up_heaps();
  bench::Loop loop;
  auto [bridge, app] = bench::wire(loop, [](std::string_view) {});

  // One call as the page makes it; its answer's text, once the main loop has it.
  auto call = [&](const std::string& name, const tol::Json& args) {
    tol::Json message = {{"call", name}, {"args", args}};
    std::string answer;
    bridge->receive(app, tol::dump(message), true, [&](std::string a) { answer = std::move(a); });
    while (answer.empty()) loop.run_one(std::chrono::milliseconds(100));
    if (!answer.starts_with("{\"ok\"")) {
      std::fprintf(stderr, "saves_archive_bench: %s answered %.300s\n", name.c_str(), answer.c_str());
      std::_Exit(1);
    }
    return tol::parse_strict(answer).value_or(tol::Json::object()).value("ok", tol::Json());
  };

  std::vector<double> tenths;
  std::vector<std::string> heaps;
  std::printf("resident before: %.0f MiB\n", resident_mib());
  auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= rounds; ++i) {
    call("saves_export_zip", {{"dest", archive}});
    call("saves_overview", tol::Json::object());
    const tol::Json report = call("saves_import_zip", {{"path", archive}});
    call("saves_overview", tol::Json::object());
    if (report.contains("backup") && report["backup"].is_string()) call("saves_delete_backup", {{"id", report["backup"]}});
    if (i * 10 % rounds < 10) {
      tenths.push_back(resident_mib());
      heaps.push_back(heap_text());
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("resident by tenths of %d rounds (MiB):", rounds);
  for (double t : tenths) std::printf(" %.0f", t);
  std::printf("\nthe heaps by tenths, in use/free (MiB):");
  for (const auto& h : heaps) std::printf(" %s", h.c_str());
  const double halfway = tenths[tenths.size() / 2 - 1];
  const double high = *std::max_element(tenths.begin() + static_cast<long>(tenths.size() / 2), tenths.end());
  std::printf("\nlast half %s (at most %.0f MiB after %.0f half way); %.1f s a round\n",
              high <= halfway * 1.05 ? "levels off" : "still rising", high, halfway, took.count() / rounds);
  std::fflush(stdout);
  std::_Exit(0);  // the pools' threads may still hold the handle
}
