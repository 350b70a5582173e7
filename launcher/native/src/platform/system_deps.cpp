#include "platform/system_deps.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/fileio.h"
#include "core/paths.h"
#include "core/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The names in a folder; an unreadable folder lists nothing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (auto entries = tol::list_dir(folder))
    for (auto& e : *entries) names.push_back(std::move(e.name));
  return names;
}

std::mutex root_mutex;
auto& root_override = *new std::optional<fs::path>;  // never destroyed (core/threads.h)

fs::path system_root() {
  std::lock_guard g(root_mutex);
  return root_override.value_or("/");
}

#if defined(__x86_64__)
constexpr std::string_view kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr std::string_view kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr std::string_view kMultiarch = "i386-linux-gnu";
#else
constexpr std::string_view kMultiarch = "";
#endif

// The numbers of a version text "59.37.100"; nothing when it is not such a text.
std::optional<std::vector<unsigned long>> version_numbers(std::string_view text) {
  std::vector<unsigned long> out;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 9 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    out.push_back(*tol::decimal<unsigned long>(part));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

void set_system_root(std::optional<fs::path> root) {
  std::lock_guard g(root_mutex);
  root_override = std::move(root);
}

bool exists_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path home_or_dot() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path(".");
}

// ---- macOS ---------------------------------------------------------------------------

namespace mac {

std::optional<fs::path> find_brew() {
  for (const char* brew : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"})
    if (tol::is_file(brew)) return fs::path(brew);
  return std::nullopt;
}

fs::path brew_prefix_of(const std::optional<fs::path>& brew) {
  if (brew) {
    fs::path prefix = brew->parent_path().parent_path();
    if (!prefix.empty() && brew->parent_path() != prefix) return prefix;
  }
  return "/opt/homebrew";
}

bool brew_complete_at(const fs::path& prefix) {
  for (const char* item : {"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/glslangValidator", "bin/spirv-cross",
                           "bin/spirv-opt", "lib/libavcodec.dylib", "bin/python3.12"}) {
    if (exists_following(prefix / item)) continue;
    if (std::string_view(item) == "bin/glslangValidator" && exists_following(prefix / "bin/glslang")) continue;
    return false;
  }
  return true;
}

std::optional<fs::path> dylib_in(const fs::path& folder, std::string_view base) {
  if (fs::path exact = folder / (std::string(base) + ".dylib"); exists_following(exact)) return exact;
  const std::string prefix = std::string(base) + ".";
  const std::string_view suffix = ".dylib";
  std::optional<std::string> best;
  for (auto& name : names_in(folder)) {
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (!best || name > *best) best = std::move(name);
  }
  if (best) return folder / *best;
  return std::nullopt;
}

std::optional<fs::path> find_rpcs3(const fs::path& home) {
  for (const fs::path& apps : {home / "Applications", fs::path("/Applications")})
    if (fs::path exe = apps / "RPCS3.app/Contents/MacOS/rpcs3"; tol::is_file(exe)) return exe;
  return tol::find_in_path("rpcs3");
}

}  // namespace mac

// ---- Linux ---------------------------------------------------------------------------

namespace on_linux {

std::vector<fs::path> library_folders(const fs::path& root, std::string_view multiarch) {
  std::vector<fs::path> out = {root / "usr/local/lib"};
  if (!multiarch.empty()) out.push_back(root / "usr/lib" / multiarch);
  out.push_back(root / "usr/lib64");
  out.push_back(root / "usr/lib");
  return out;
}

std::optional<fs::path> so_in(const fs::path& folder, std::string_view base) {
  if (fs::path exact = folder / (std::string(base) + ".so"); exists_following(exact)) return exact;
  const std::string prefix = std::string(base) + ".so.";
  std::optional<std::string> best;
  unsigned long best_major = 0;
  for (auto& name : names_in(folder)) {
    if (!name.starts_with(prefix)) continue;
    auto version = version_numbers(std::string_view(name).substr(prefix.size()));
    if (!version || !exists_following(folder / name)) continue;
    unsigned long major = version->front();
    if (!best || major > best_major || (major == best_major && name.size() < best->size())) {
      best = std::move(name);
      best_major = major;
    }
  }
  if (best) return folder / *best;
  return std::nullopt;
}

bool complete_at(const fs::path& root, std::string_view multiarch) {
  auto tool = [&](std::string_view name) {
    return exists_following(root / "usr/local/bin" / name) || exists_following(root / "usr/bin" / name);
  };
  // The development link (<base>.so) is what the package with the headers adds.
  auto library = [&](std::string_view base) {
    return std::ranges::any_of(library_folders(root, multiarch),
                               [&](const fs::path& f) { return exists_following(f / (std::string(base) + ".so")); });
  };
  return tool("cmake") && tool("ninja") && library("libSDL2") && (tool("glslangValidator") || tool("glslang")) &&
         tool("spirv-cross") && tool("spirv-opt") && library("libavcodec") && tool("python3");
}

std::optional<fs::path> find_rpcs3(const fs::path& home) {
  if (auto exe = tol::find_in_path("rpcs3")) return exe;
  for (const fs::path& folder : {home / "Applications", home / ".local/bin", home / "Downloads"}) {
    std::optional<std::string> best;
    for (auto& name : names_in(folder)) {
      std::string low = tol::ascii_lower(name);
      if (!low.starts_with("rpcs3") || !low.ends_with(".appimage") || !tol::is_file(folder / name)) continue;
      if (!best || name > *best) best = std::move(name);
    }
    if (best) return folder / *best;
  }
  return std::nullopt;
}

}  // namespace on_linux

// ---- this system ---------------------------------------------------------------------

#if defined(__APPLE__)
std::vector<fs::path> library_folders() { return {mac::brew_prefix_of(mac::find_brew()) / "lib"}; }
std::optional<fs::path> library_in(const fs::path& folder, std::string_view base) { return mac::dylib_in(folder, base); }
bool system_deps_complete() { return mac::find_brew() && mac::brew_complete_at(mac::brew_prefix_of(mac::find_brew())); }
fs::path system_deps_place() { return mac::brew_prefix_of(mac::find_brew()); }
fs::path library_picker_folder() { return library_folders().front(); }
std::optional<fs::path> find_rpcs3() { return mac::find_rpcs3(home_or_dot()); }
#else
std::vector<fs::path> library_folders() { return on_linux::library_folders(system_root(), kMultiarch); }
std::optional<fs::path> library_in(const fs::path& folder, std::string_view base) { return on_linux::so_in(folder, base); }
bool system_deps_complete() { return on_linux::complete_at(system_root(), kMultiarch); }
fs::path system_deps_place() { return system_root() / "usr"; }
fs::path library_picker_folder() {
  fs::path multiarch = system_root() / "usr/lib" / kMultiarch;
  return !kMultiarch.empty() && exists_following(multiarch) ? multiarch : system_root() / "usr/lib";
}
std::optional<fs::path> find_rpcs3() { return on_linux::find_rpcs3(home_or_dot()); }
#endif

}  // namespace platform
