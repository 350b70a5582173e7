#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start.h"
#include "window/window.h"

int main(int argc, char** argv) {
  window::set_engine_options();
  std::vector<std::string> args(argv, argv + argc);
  int code = tol::run(args, std::getenv("OSTREVANE"), window::run);
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of jobs, games and pools may still run: leave without static destructors.
  std::_Exit(code);
}
