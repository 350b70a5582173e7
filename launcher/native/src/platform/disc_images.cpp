// The parts of the disc-image seam every system builds: the captured tool run, the
// volumes folders, the output parsers and the macOS program runs. The macOS operations
// themselves are bound at the end of this file; Linux binds its own in
// disc_images_linux.cpp.
#include "platform/disc_images.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "core/json.h"
#include "core/process.h"
#include "core/text.h"

namespace platform {

namespace fs = std::filesystem;

// ---- a tool's run ----------------------------------------------------------------------

tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd) {
  auto run = tol::capture({.program = program, .args = args, .cwd = cwd, .out = tol::Stream::Pipe, .err = tol::Stream::Pipe});
  // spawn names the program as given; the texts name the tool.
  if (!run) return tol::err("{}: {}", label, tol::sys_error(run.error().code()));
  return std::move(*run);
}

std::string tool_failure(std::string_view what, const ToolRun& run) {
  return fmt::format("{}: {}", what, tol::trim(tol::s(run.err)));
}

// ---- volumes folders ---------------------------------------------------------------------

namespace {
std::mutex volumes_mutex;
std::optional<std::vector<fs::path>> volumes_override;
}  // namespace

void set_volumes_dirs(std::optional<std::vector<fs::path>> dirs) {
  std::lock_guard g(volumes_mutex);
  volumes_override = std::move(dirs);
}

std::vector<fs::path> volumes_dirs() {
  {
    std::lock_guard g(volumes_mutex);
    if (volumes_override) return *volumes_override;
  }
  return system_volumes_dirs();
}

bool under_dirs(const fs::path& path, const std::vector<fs::path>& dirs) {
  for (const auto& dir : dirs) {
    auto p = path.begin();
    bool inside = true;
    for (const auto& part : dir) {
      if (part.empty()) continue;  // a trailing separator
      if (p == path.end() || *p != part) {
        inside = false;
        break;
      }
      ++p;
    }
    if (inside && !dir.empty()) return true;
  }
  return false;
}

// ---- df -------------------------------------------------------------------------------------

std::optional<std::uint64_t> df_free_gb(std::string_view out) {
  auto first_end = out.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line = out.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The fourth field, fields split at white space.
  std::string_view field;
  int index = 0;
  std::size_t pos = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  while (index < 4) {
    while (pos < line.size() && space(line[pos])) ++pos;
    if (pos == line.size()) return std::nullopt;
    std::size_t end = pos;
    while (end < line.size() && !space(line[end])) ++end;
    field = line.substr(pos, end - pos);
    pos = end;
    ++index;
  }
  if (field.starts_with('+')) field.remove_prefix(1);
  std::uint64_t kib = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), kib);
  if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return kib >> 20;
}

// ---- macOS ---------------------------------------------------------------------------------

namespace mac {

namespace {
bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// &amp; &lt; &gt; each decoded once; every other reference is kept as it is.
std::string decode_entities(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&') {
      auto rest = v.substr(i);
      if (rest.starts_with("&amp;")) { out += '&'; i += 4; continue; }
      if (rest.starts_with("&lt;")) { out += '<'; i += 3; continue; }
      if (rest.starts_with("&gt;")) { out += '>'; i += 3; continue; }
    }
    out += v[i];
  }
  return out;
}

constexpr std::string_view kImagePathKey = "<key>image-path</key>";
}  // namespace

std::vector<std::string> plist_strings(std::string_view text, std::string_view key) {
  std::string needle = fmt::format("<key>{}</key>", key);
  std::vector<std::string> values;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    std::size_t p = at + needle.size();
    while (p < text.size() && xml_space(text[p])) ++p;
    if (!text.substr(p).starts_with("<string>")) continue;
    p += 8;
    std::size_t end = text.find("</string>", p);
    if (end == std::string_view::npos) continue;
    values.push_back(decode_entities(text.substr(p, end - p)));
  }
  return values;
}

std::vector<AttachedImage> hdiutil_images(std::string_view info) {
  std::vector<AttachedImage> images;
  std::size_t at = info.find(kImagePathKey);
  while (at != std::string_view::npos) {
    std::size_t next = info.find(kImagePathKey, at + kImagePathKey.size());
    std::string_view piece = info.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    auto paths = plist_strings(piece, "image-path");
    images.push_back({paths.empty() ? std::string() : paths.front(), plist_strings(piece, "mount-point"), ""});
    at = next;
  }
  return images;
}

std::vector<AttachedImage> attached_images(const std::string& hdiutil) {
  auto out = tol::command_stdout({.program = hdiutil, .args = {"info", "-plist"}});
  return out ? hdiutil_images(*out) : std::vector<AttachedImage>{};
}

tol::Result<std::vector<std::string>> attach(const std::string& hdiutil, const fs::path& image) {
  auto run = TRY(run_tool("hdiutil", hdiutil, {"attach", "-readonly", "-plist", image.string()}));
  if (run.code != 0) return tol::err(tool_failure("hdiutil attach", run));
  return plist_strings(tol::s(run.out), "mount-point");
}

tol::Result<void> detach(const std::string& hdiutil, const std::string& mount_point) {
  auto run = TRY(run_tool("hdiutil", hdiutil, {"detach", mount_point}));
  if (run.code != 0) return tol::err(tool_failure("hdiutil detach", run));
  return {};
}

bool clt_installed() {
  auto run = run_tool("xcode-select", "xcode-select", {"-p"});
  if (!run || run->code != 0) return false;
  struct stat st {};
  std::string folder = tol::trim(tol::s(run->out));
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

tol::Result<void> install_clt() {
  auto started = tol::spawn_detached(
      {.program = "xcode-select", .args = {"--install"}, .out = tol::Stream::Null, .err = tol::Stream::Null});
  if (!started) return tol::err(started.error());  // "xcode-select: {system error}"
  return {};
}

ToolsNeeded developer_tools_needed(bool installer_started) {
  return {installer_started
              ? "Install Apple's Command Line Tools in the window that opened, then run the setup again"
              : "Install Apple's Command Line Tools (xcode-select --install in Terminal), then run the setup again",
          "Apple's Command Line Tools are not installed: their installer needs you (it was opened); run the setup again "
          "when it has finished"};
}

}  // namespace mac

// ---- this system: macOS -----------------------------------------------------------------

#if defined(__APPLE__)
std::vector<fs::path> system_volumes_dirs() { return {fs::path(mac::kVolumes)}; }

std::vector<AttachedImage> attached_images() { return mac::attached_images(std::string(mac::kHdiutil)); }
tol::Result<std::vector<std::string>> attach(const fs::path& image) { return mac::attach(std::string(mac::kHdiutil), image); }
tol::Result<void> detach(const std::string& mount_point) { return mac::detach(std::string(mac::kHdiutil), mount_point); }
bool developer_tools_installed() { return mac::clt_installed(); }
tol::Result<void> start_developer_tools_installer() { return mac::install_clt(); }
ToolsNeeded developer_tools_needed(const tol::Result<void>& installer) {
  return mac::developer_tools_needed(installer.has_value());
}
std::string developer_tools_missing() { return std::string(mac::kToolsMissing); }
std::string developer_tools_check() { return std::string(mac::kToolsCheck); }

std::optional<std::uint64_t> free_gb(const fs::path& path) {
  auto out = tol::command_stdout({.program = std::string(mac::kDf), .args = {"-k", path.string()}});
  return out ? df_free_gb(*out) : std::nullopt;
}
#endif

}  // namespace platform
