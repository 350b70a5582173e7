#include "platform/desktop.h"

#include "core/fileio.h"

namespace platform {

std::filesystem::path steam_dir(const std::filesystem::path& home) {
#if defined(__APPLE__)
  return home / "Library/Application Support/Steam";
#else
  if (tol::is_dir(home / ".steam/steam")) return home / ".steam/steam";
  return home / ".local/share/Steam";
#endif
}

std::vector<std::string> steam_quit_command() {
#if defined(__APPLE__)
  return {"/usr/bin/osascript", "-e", "tell application \"Steam\" to quit"};
#else
  return {"steam", "-shutdown"};
#endif
}

}  // namespace platform
