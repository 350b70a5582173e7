#include "platform/user_dirs.h"

#include <cstdlib>
#include <string>

#include "core/fileio.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  return home ? home : ".";
}

// $XDG_CONFIG_HOME, else ~/.config; a relative value is passed over, as the XDG rules say.
[[maybe_unused]] fs::path config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config && *config == '/' ? fs::path(config) : home_folder() / ".config";
}

// The folder one line `XDG_DESKTOP_DIR="..."` names; none for any other line.
std::optional<fs::path> desktop_line(std::string_view line, const fs::path& home) {
  auto skip_blanks = [](std::string_view& t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  };
  skip_blanks(line);
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  std::string value;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;  // another variable
    value = home.native();
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      std::string_view rest = line.substr(i + 1);
      skip_blanks(rest);
      if (!rest.empty() && rest.front() != '#') return std::nullopt;
      return fs::path(value);
    }
    if (c == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
      value += line[++i];
    else if (c == '$' || c == '`')
      return std::nullopt;  // an expansion this reader does not make
    else
      value += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<fs::path> desktop_in_user_dirs(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (auto named = desktop_line(text.substr(0, nl), home)) found = std::move(named);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return found;
}

fs::path desktop_folder() {
#if !defined(__APPLE__)
  if (const char* xdg = std::getenv("XDG_DESKTOP_DIR"); xdg && *xdg) return xdg;
  const fs::path dirs = config_home() / "user-dirs.dirs";
  if (auto text = tol::read_bytes(dirs, 64 * 1024))
    if (auto named = desktop_in_user_dirs(*text, home_folder())) return *named;
#endif
  return home_folder() / "Desktop";
}

std::vector<fs::path> rpcs3_folders() {
#if defined(__APPLE__)
  return {home_folder() / "Library/Application Support/rpcs3"};
#else
  return {config_home() / "rpcs3", home_folder() / ".var/app/net.rpcs3.RPCS3/config/rpcs3"};
#endif
}

}  // namespace platform
