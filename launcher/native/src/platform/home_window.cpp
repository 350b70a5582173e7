// The launcher's window opened on Home by a command-line run that needs the player there.
#include "core/process.h"
#include "platform/platform.h"

namespace platform {

namespace mac {
std::vector<std::string> open_home_argv(const std::filesystem::path& bundle) {
  return {"/usr/bin/open", bundle.string(), "--args", "--view", "home"};
}
}  // namespace mac

bool open_home_window(const std::filesystem::path& bundle, const std::filesystem::path& program) {
  tol::SpawnOptions start{.env = tol::environment_with({{"OSTREVANE", std::nullopt}}),
                          .out = tol::Stream::Null,
                          .err = tol::Stream::Null};
#if defined(__APPLE__)
  (void)program;
  auto argv = mac::open_home_argv(bundle);
  start.program = argv.front();
  start.args.assign(argv.begin() + 1, argv.end());
  auto child = tol::spawn(start);
  return child && child->wait_exit() == 0;
#else
  (void)bundle;
  start.program = program.string();
  start.args = {"--view", "home"};
  start.own_group = true;
  return tol::spawn_detached(start).has_value();
#endif
}

}  // namespace platform
