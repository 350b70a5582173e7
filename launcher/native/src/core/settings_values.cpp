// One value's rules: the keys that hold a path and how a path is stored, the room one key
// may take, the refusals that name a key (and their form for the page), and the lines of
// the extraEnv setting.
#include <algorithm>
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

bool is_path_key(std::string_view key) {
  static constexpr std::string_view kPaths[] = {"portDir", "discPath",      "discImage",   "playDir",
                                                "lutPath", "ffmpegAvcodec", "ffmpegAvutil"};
  return std::ranges::find(kPaths, key) != std::end(kPaths);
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
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::string_view rest = t;
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = trim(rest.substr(0, eq));
    if (key.empty()) continue;
    bool ok = true;
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
    if (!ok) continue;
    std::string value = trim(rest.substr(eq + 1));
    std::size_t b = 0, e = value.size();
    while (b < e && value[b] == '"') ++b;
    while (e > b && value[e - 1] == '"') --e;
    out.emplace_back(std::move(key), value.substr(b, e - b));
  }
  return out;
}

std::optional<std::string> extra_var(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for (auto& [k, v] : parse_env_lines(text))
    if (k == key) found = v;
  return found;
}

}  // namespace tol
