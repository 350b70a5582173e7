// The parts of the disc-image seam every system builds: the output parsers and the
// macOS program runs. The macOS operations themselves are bound at the end of this file;
// Linux binds its own in disc_images_linux.cpp.
#include "platform/disc_images.h"

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"
#include "platform/tool_run.h"

namespace platform {

namespace fs = std::filesystem;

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

tol::Result<std::vector<std::string>> attach(const std::string& hdiutil, const fs::path& image, std::stop_token stop) {
  auto run = TRY(run_tool("hdiutil", hdiutil, {"attach", "-readonly", "-plist", image.string()}, std::nullopt, stop));
  if (run.code != 0) return std::unexpected(tool_failure("hdiutil attach", run, tol::ErrorKind::MountFailed));
  return plist_strings(tol::s(run.out), "mount-point");
}

tol::Result<void> detach(const std::string& hdiutil, const std::string& mount_point) {
  auto run = TRY(run_tool("hdiutil", hdiutil, {"detach", mount_point}));
  if (run.code != 0) return std::unexpected(tool_failure("hdiutil detach", run));
  return {};
}

}  // namespace mac

// ---- this system: macOS -----------------------------------------------------------------

#if defined(__APPLE__)
std::vector<AttachedImage> attached_images() { return mac::attached_images(std::string(mac::kHdiutil)); }
tol::Result<std::vector<std::string>> attach(const fs::path& image, std::stop_token stop, const std::string&) {
  return mac::attach(std::string(mac::kHdiutil), image, std::move(stop));
}
tol::Result<void> detach(const std::string& mount_point) { return mac::detach(std::string(mac::kHdiutil), mount_point); }
void detach_unmounted(const fs::path&) {}
#endif

}  // namespace platform
