// The summary of one session's report folder (report::info, what report_list gives for
// each session) whose events.tsv is damaged: MIB mebibytes of empty lines between the
// session's start and its end. Prints the median milliseconds of RUNS summaries and the
// process's peak memory.
// Usage: report_info_bench MIB RUNS
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reports/info.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: report_info_bench MIB RUNS\n");
    return 2;
  }
  const long mib = std::atol(argv[1]);
  const int runs = std::max(1, std::atoi(argv[2]));
  namespace fs = std::filesystem;
  std::string made = (fs::temp_directory_path() / "report_info_bench-XXXXXX").string();
  if (!::mkdtemp(made.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = made;
  {
    std::ofstream out(folder / "events.tsv", std::ios::binary);
    out << "# utc\tunix_ms\tlog_bytes\tevent\tdetail\nu\t1000\t0\tstart\tpid=1\n";
    const std::string lines(1u << 20, '\n');
    for (long i = 0; i < mib; ++i) out << lines;
    out << "u\t9000\t0\tstop\t\nu\t10000\t0\texit\tsignal=15\n";
  }
  std::vector<double> times;
  report::Info last;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    last = report::info(folder, false);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  struct rusage use {};
  ::getrusage(RUSAGE_SELF, &use);
  std::printf("events.tsv of %ld MiB of empty lines: summary %.1f ms (median of %d), peak memory %ld MiB, exit %s\n",
              mib, times[times.size() / 2], runs, use.ru_maxrss / 1024, last.exit ? last.exit->c_str() : "(none)");
  fs::remove_all(folder);
  return 0;
}
