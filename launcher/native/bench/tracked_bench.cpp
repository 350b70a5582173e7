// A tracked job's streaming: a child prints "==> build" and then LINES build lines as fast
// as it can; run_tracked echoes each one on standard output (one flushed write per line,
// as the protocol wants), follows the counters and keeps the last 400 lines. Standard
// output is whatever the caller made it (scripts/bench/tracked.sh: a pipe to cat). The
// peak memory goes to standard error.
// Usage: tracked_bench LINES
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "cli/tracked.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::size_t n = std::stoull(argv[1]);
  std::string producer =
      fmt::format("echo '==> build'; yes '[123/4567] Building CXX object src/x.cpp.o' | head -n {}", n);
  ostrevane::Out out;
  tol::JobLaunch job{.command = {.program = "/bin/sh", .args = {"-c", producer}, .out = tol::Stream::Pipe,
                                 .err = tol::Stream::Pipe},
                     .program_name = "sh"};
  auto r = ostrevane::run_tracked(0, 1, out, std::move(job), ostrevane::install_tracker());
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::fprintf(stderr, "%ld\n", u.ru_maxrss);
  return r && r->code == 0 ? 0 : 1;
}
