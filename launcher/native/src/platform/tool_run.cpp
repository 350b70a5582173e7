#include "platform/tool_run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"

namespace platform {

tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd) {
  auto child =
      tol::spawn({.program = program, .args = args, .cwd = cwd, .out = tol::Stream::Pipe, .err = tol::Stream::Pipe});
  // spawn names the program as given; the texts name the tool.
  if (!child) return tol::err("{}: {}", label, tol::sys_error(child.error().code()));
  ToolRun run;
  pollfd fds[2] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open_fds = 2;
  char buf[16384];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  run.code = tol::wait_exit(child->pid);
  return run;
}

std::string tool_failure(std::string_view what, const ToolRun& run) {
  return fmt::format("{}: {}", what, tol::trim(tol::s(run.err)));
}

}  // namespace platform
