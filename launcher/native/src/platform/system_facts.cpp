#include "platform/system_facts.h"

#include <sys/utsname.h>

#include <algorithm>

#include "core/fileio.h"
#include "core/json.h"
#include "core/process.h"
#include "core/text.h"

namespace platform {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<tol::Json> json_of(std::string_view text) {
  auto j = tol::parse_strict(text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

// The value after "key" and a colon on a "key : value" line.
std::optional<std::string> colon_value(std::string_view line, std::string_view key) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || tol::trim(line.substr(0, colon)) != key) return std::nullopt;
  return tol::trim(line.substr(colon + 1));
}

std::string read_small(const char* path) {
  auto t = tol::read_bytes(path, 1 << 20);
  return t ? tol::s(*t) : std::string();
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string> parse_display_models(std::string_view profiler_json) {
  std::vector<std::string> out;
  auto j = json_of(profiler_json);
  if (!j || !j->is_object()) return out;
  auto it = j->find("SPDisplaysDataType");
  if (it == j->end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_object())
      if (auto m = e.find("sppci_model"); m != e.end() && m->is_string()) out.push_back(m->get<std::string>());
  return out;
}

std::vector<std::string> parse_audio_outputs(std::string_view profiler_json) {
  std::vector<std::pair<std::string, bool>> found;
  auto j = json_of(profiler_json);
  if (!j || !j->is_object()) return {};
  auto it = j->find("SPAudioDataType");
  if (it == j->end() || !it->is_array()) return {};
  for (const auto& group : *it) {
    if (!group.is_object()) continue;
    auto items = group.find("_items");
    if (items == group.end() || !items->is_array()) continue;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      auto n = item.find("_name");
      const std::string name = tol::trim(n != item.end() && n->is_string() ? n->get<std::string>() : std::string());
      if (name.empty() || name.find_first_of("\r\n") != std::string::npos) continue;
      if (!item.contains("coreaudio_device_output")) continue;
      if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == name; })) continue;
      auto d = item.find("coreaudio_default_audio_output_device");
      found.emplace_back(name, d != item.end() && d->is_string() && d->get<std::string>() == "spaudio_yes");
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second && !b.second; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

std::vector<std::string> parse_screen_names(std::string_view output) {
  auto j = json_of(tol::trim(output));
  if (!j || !j->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& e : *j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string os_release_name(std::string_view text) {
  std::string pretty, name;
  for (std::string_view line : lines_of(text)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (line.substr(0, eq) == "PRETTY_NAME") pretty = value;
    else if (line.substr(0, eq) == "NAME") name = value;
  }
  return pretty.empty() ? name : pretty;
}

std::string cpuinfo_model(std::string_view text) {
  for (std::string_view line : lines_of(text))
    if (auto v = colon_value(line, "model name")) return *v;
  return {};
}

std::optional<std::uint64_t> meminfo_total(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    auto v = colon_value(line, "MemTotal");
    if (!v) continue;
    std::string_view num = *v;
    if (num.ends_with(" kB")) num.remove_suffix(3);
    auto kib = parse_unsigned(tol::trim(num));
    if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::vector<std::string> lspci_displays(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(text)) {
    for (std::string_view kind : {" VGA compatible controller: ", " 3D controller: ", " Display controller: "}) {
      const auto at = line.find(kind);
      if (at == std::string_view::npos) continue;
      std::string name = tol::trim(line.substr(at + kind.size()));
      if (!name.empty()) out.push_back(std::move(name));
      break;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> parse_pactl_sinks(std::string_view json, std::string_view default_sink) {
  auto j = json_of(json);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& sink : *j) {
    if (!sink.is_object()) continue;
    auto d = sink.find("description");
    auto n = sink.find("name");
    const std::string name = tol::trim(d != sink.end() && d->is_string() ? d->get<std::string>() : std::string());
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) continue;
    if (std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == name; })) continue;
    found.emplace_back(name, n != sink.end() && n->is_string() && n->get<std::string>() == default_sink);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second && !b.second; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

std::vector<std::string> parse_xrandr_monitors(std::string_view text) {
  std::vector<std::string> out;
  const auto lines = lines_of(text);
  if (lines.empty() || !lines[0].starts_with("Monitors:")) return out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // " 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1": the name is the last field.
    const std::string line = tol::trim(lines[i]);
    const auto colon = line.find(':');
    const auto blank = line.find_last_of(" \t");
    if (colon == std::string::npos || blank == std::string::npos || blank < colon) return {};
    out.push_back(line.substr(blank + 1));
  }
  return out;
}

SystemFacts system_facts() {
  SystemFacts f;
#if defined(__APPLE__)
  f.os_key = "macos";
  f.os_version = tol::command_line("sw_vers", {"-productVersion"}) + " (" +
                 tol::command_line("sw_vers", {"-buildVersion"}) + ")";
  f.model = tol::command_line("sysctl", {"-n", "hw.model"});
  f.cpu = tol::command_line("sysctl", {"-n", "machdep.cpu.brand_string"});
  f.memory_bytes = parse_unsigned(tol::command_line("sysctl", {"-n", "hw.memsize"}));
  if (auto out = tol::command_stdout({.program = "/usr/sbin/system_profiler", .args = {"SPDisplaysDataType", "-json"}}))
    f.gpus = parse_display_models(*out);
#else
  f.os_key = "linux";
  struct utsname u {};
  const std::string kernel = ::uname(&u) == 0 ? tol::s(u.release) : std::string();
  f.os_version = os_release_name(read_small("/etc/os-release")) + " (" + kernel + ")";
  f.model = tol::trim(read_small("/sys/devices/virtual/dmi/id/product_name"));
  f.cpu = cpuinfo_model(read_small("/proc/cpuinfo"));
  f.memory_bytes = meminfo_total(read_small("/proc/meminfo"));
  if (auto out = tol::command_stdout({.program = "lspci"})) f.gpus = lspci_displays(*out);
#endif
  return f;
}

std::optional<std::vector<std::string>> audio_outputs() {
#if defined(__APPLE__)
  auto out = tol::command_stdout({.program = "/usr/sbin/system_profiler", .args = {"SPAudioDataType", "-json"}});
  return out ? parse_audio_outputs(*out) : std::vector<std::string>{};
#else
  auto out = tol::command_stdout({.program = "pactl", .args = {"-f", "json", "list", "sinks"}});
  if (!out) return std::nullopt;
  return parse_pactl_sinks(*out, tol::command_line("pactl", {"get-default-sink"}));
#endif
}

std::vector<std::string> screens() {
#if defined(__APPLE__)
  auto out = tol::command_stdout(
      {.program = "/usr/bin/osascript",
       .args = {"-l", "JavaScript", "-e",
                "ObjC.import('AppKit'); JSON.stringify($.NSScreen.screens.js.map(s => s.localizedName.js))"}});
  return out ? parse_screen_names(*out) : std::vector<std::string>{};
#else
  auto out = tol::command_stdout({.program = "xrandr", .args = {"--listmonitors"}});
  return out ? parse_xrandr_monitors(*out) : std::vector<std::string>{};
#endif
}

}  // namespace platform
