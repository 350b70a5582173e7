// Process start of the test build: the launcher with the window's self-check, which
// TOL_WINDOW_SELFTEST turns on (window/selftest.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/start.h"
#include "window/selftest.h"
#include "window/window.h"

int main(int argc, char** argv) {
  window::set_engine_options();
  std::vector<std::string> args(argv, argv + argc);
  int code = tol::run(args, std::getenv("OSTREVANE"), [](tol::WindowStart start) {
    return window::run_with_hooks(std::move(start), window::selftest_hooks);
  });
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
