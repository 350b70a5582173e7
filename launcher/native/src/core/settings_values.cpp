// One value's rules: the keys that hold a path, how a path is stored and what must stand
// at it, the room one key may take, the refusals that name a key (and their form for the
// page), and the lines of the extraEnv setting.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/commands.h"
#include "core/json.h"
#include "core/settings.h"
#include "core/settings_parts.h"
#include "core/text.h"

namespace tol {

void to_json(Json& j, const SettingRefusal& r) {
  j = error_json(r.error);
  j["key"] = r.key;
}

namespace settings_parts {

SettingRefusal refusal(std::string key, ErrorKind kind, std::string text, std::string subject) {
  Error error(kind, std::move(text));
  if (!subject.empty()) error = std::move(error).with_subject(std::move(subject));
  return SettingRefusal{std::move(key), std::move(error)};
}

std::size_t written_size(std::string_view key, const Json& value) {
  Json one = Json::object();
  one[std::string(key)] = value;
  return dump(one, 2).size();
}

}  // namespace settings_parts

namespace {

// What a path key names: a folder, a file, or either (the disc's, which their own checks
// look at).
enum class Names { Folder, File, Either };
struct PathKey {
  std::string_view key;
  Names names;
};
constexpr PathKey kPaths[] = {{"portDir", Names::Folder},  {"discPath", Names::Either},      {"discImage", Names::Either},
                              {"playDir", Names::Folder},  {"lutPath", Names::File},         {"ffmpegAvcodec", Names::File},
                              {"ffmpegAvutil", Names::File}};

const PathKey* path_key(std::string_view key) {
  auto it = std::ranges::find(kPaths, key, &PathKey::key);
  return it == std::end(kPaths) ? nullptr : &*it;
}

// A path the system would refuse for its length: PATH_MAX bytes with its NUL, or a name
// in it longer than NAME_MAX.
bool too_long(std::string_view path) {
  if (path.size() >= PATH_MAX) return true;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - at > NAME_MAX) return true;
    at = slash + 1;
  }
  return false;
}

// What stands at a path against what its key names: nothing there yet is no refusal (the
// launcher makes it, or the player will put it there).
std::optional<SettingRefusal> check_place(const PathKey& key, const std::string& path) {
  using settings_parts::refusal;
  auto refused = [&](ErrorKind kind, std::string_view why) {
    return refusal(std::string(key.key), kind, fmt::format("{}: {}", path, why), path);
  };
  if (too_long(path))
    return refused(ErrorKind::PathTooLong,
                   fmt::format("too long: a path takes at most {} bytes, and a name in it {}", PATH_MAX - 1, NAME_MAX));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOTDIR) return refused(ErrorKind::NotAFolder, "a file stands where a folder is needed");
    return std::nullopt;
  }
  if (key.names == Names::Folder && !S_ISDIR(st.st_mode))
    return refused(ErrorKind::NotAFolder, "not a folder, and a folder is needed here");
  if (key.names == Names::File && S_ISDIR(st.st_mode))
    return refused(ErrorKind::IsAFolder, "a folder, and a file is needed here");
  return std::nullopt;
}

// A line of the extra variables that sets nothing: blank, or a comment.
bool blank_env_line(std::string_view trimmed) { return trimmed.empty() || trimmed[0] == '#'; }

// The variable a (trimmed, not blank) line sets: NAME=value, after an optional "export ",
// its NAME of letters, digits and "_", the value's surrounding quotes dropped; nothing
// for any other line.
std::optional<std::pair<std::string, std::string>> env_variable(std::string_view rest) {
  if (rest.starts_with("export ")) rest.remove_prefix(7);
  std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key = trim(rest.substr(0, eq));
  if (key.empty()) return std::nullopt;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  std::string value = trim(rest.substr(eq + 1));
  std::size_t b = 0, e = value.size();
  while (b < e && value[b] == '"') ++b;
  while (e > b && value[e - 1] == '"') --e;
  return std::pair{std::move(key), value.substr(b, e - b)};
}

// Each line of a text, without its line break.
template <class Fn>
void each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    fn(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
}

}  // namespace

bool is_path_key(std::string_view key) { return path_key(key) != nullptr; }

std::optional<SettingRefusal> check_written(std::string_view key, const std::string& value) {
  if (const PathKey* path = path_key(key); path && !value.empty()) return check_place(*path, value);
  if (key != "extraEnv") return std::nullopt;
  std::optional<SettingRefusal> refused;
  each_line(value, [&](std::string_view line) {
    std::string t = trim(line);
    if (refused || blank_env_line(t) || env_variable(t)) return;
    refused = settings_parts::refusal(std::string(key), ErrorKind::NotAVariable,
                                      fmt::format("\"{}\" is not a variable: write KEY=VALUE, one a line", t), t);
  });
  return refused;
}

std::expected<std::string, SettingRefusal> full_path(std::string_view typed, const std::optional<std::string>& home) {
  using settings_parts::refusal;
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  if (std::ranges::any_of(typed, control)) {
    std::string shown;
    for (unsigned char c : typed) shown += control(c) ? fmt::format("\\x{:02x}", c) : std::string(1, char(c));
    return std::unexpected(
        refusal("", ErrorKind::ControlCharacter, fmt::format("\"{}\" holds a control character, which no path may hold", shown)));
  }
  std::string text = trim(typed);
  if (home && (text == "~" || text.starts_with("~/"))) return *home + text.substr(1);
  if (!text.empty() && !text.starts_with('/'))
    return std::unexpected(refusal("", ErrorKind::RelativePath,
                                   fmt::format("\"{}\" is not a full path: give the whole path, beginning with / or ~", text),
                                   text));
  return text;
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home);
}

std::vector<std::pair<std::string, std::string>> parse_env_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  each_line(text, [&](std::string_view line) {
    std::string t = trim(line);
    if (blank_env_line(t)) return;
    if (auto var = env_variable(t)) out.push_back(std::move(*var));
  });
  return out;
}

std::optional<std::string> extra_var(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for (auto& [k, v] : parse_env_lines(text))
    if (k == key) found = v;
  return found;
}

}  // namespace tol
