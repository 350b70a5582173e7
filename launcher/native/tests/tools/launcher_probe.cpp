// The launcher without its window, for tests that run what a shortcut runs: the start as
// the launcher takes it (the command-line roads run for real); the window road writes
// "window:" and the arguments the window would get, one a line, and exits 0. With
// "--command NAME" it answers one command of the real table as the page would call it,
// writing the answer's text, so what the command writes names this program as the
// launcher's own.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/shell.h"
#include "cli/start.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/pools.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  (void)platform::own_program();
  int code = 0;
  if (args.size() == 3 && args[1] == "--command") {
    tol::App app;
    app.state = std::make_shared<tol::AppState>();
    app.pools = std::make_shared<tol::Pools>();
    app.emit = [](const std::string&, const tol::Json&) {};
    tol::Answer answer = tol::command_table().at(args[2]).body(app, tol::Json::object());
    std::printf("%s\n", tol::answer_text(answer).c_str());
    code = answer ? 0 : 1;
  } else {
    code = tol::run(args, std::getenv("OSTREVANE"), [](tol::WindowStart start) {
      std::printf("window:\n");
      for (std::size_t i = 1; i < start.args.size(); ++i) std::printf("%s\n", start.args[i].c_str());
      return 0;
    });
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
