// A tracked job's streaming: a child prints "==> build" and then LINES build lines as fast
// as it can; run_tracked echoes each one on standard output (one flushed write per line,
// as the protocol wants), follows the counters and keeps the last 400 lines. Standard
// output is whatever the caller made it (scripts/bench/tracked.sh: a pipe to cat). The
// peak memory goes to standard error.
// With "floor", the same child's output is read through the same kind of pipe and each
// line written on standard output with one write(2): what a tracked run cannot beat.
// Usage: tracked_bench LINES [floor]
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "cli/tracked.h"
#include "core/fileio.h"

namespace {

int floor_run(tol::SpawnOptions command) {
  auto child = tol::spawn(command);
  if (!child) return 1;
  child->err.reset();
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(child->out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(pending.data() + start, '\n', pending.size() - start)));) {
      auto end = static_cast<std::size_t>(nl - pending.data()) + 1;
      if (tol::write_all(STDOUT_FILENO, std::string_view(pending).substr(start, end - start)) != 0) return 1;
      start = end;
    }
    pending.erase(0, start);
  }
  return child->wait_exit() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  std::size_t n = std::stoull(argv[1]);
  std::string producer =
      fmt::format("echo '==> build'; yes '[123/4567] Building CXX object src/x.cpp.o' | head -n {}", n);
  tol::SpawnOptions command{.program = "/bin/sh", .args = {"-c", producer}, .out = tol::Stream::Pipe,
                            .err = tol::Stream::Pipe};
  if (argc == 3 && std::string_view(argv[2]) == "floor") return floor_run(std::move(command));
  ostrevane::Out out;
  tol::JobLaunch job{.command = std::move(command), .program_name = "sh"};
  auto r = ostrevane::run_tracked(0, 1, out, std::move(job), ostrevane::install_tracker());
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::fprintf(stderr, "%ld\n", u.ru_maxrss);
  return r && r->code == 0 ? 0 : 1;
}
