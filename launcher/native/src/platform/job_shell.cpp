#include "platform/job_shell.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string job_shell_from(bool apple, const std::function<bool(std::string_view)>& executable) {
  if (apple) return "/bin/zsh";
  for (std::string_view shell : {"/bin/zsh", "/usr/bin/zsh", "/bin/bash"})
    if (executable(shell)) return std::string(shell);
  return "/bin/bash";
}

std::string job_shell() {
#if defined(__APPLE__)
  constexpr bool apple = true;
#else
  constexpr bool apple = false;
#endif
  return job_shell_from(apple, [](std::string_view path) {
    std::string p(path);
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  });
}

std::vector<std::string> job_argv(const std::string& shell, const std::string& script) {
  return {"/usr/bin/nice", "-n", "10", shell, "-c", script};
}

}  // namespace platform
