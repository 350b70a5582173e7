#include "reports/pack.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/fileio.h"
#include "core/text.h"
#include "formats/png.h"
#include "formats/zipfile.h"
#include "platform/file_times.h"
#include "reports/folders.h"

namespace report {

namespace fs = std::filesystem;

namespace {

bool text_member(std::string_view name) {
  for (std::string_view ext : {".log", ".txt", ".md", ".json", ".tsv", ".ips"})
    if (name.ends_with(ext)) return true;
  return false;
}

}  // namespace

tol::Result<std::uint64_t> pack(const fs::path& folder, const fs::path& archive, std::string_view home) {
  std::vector<zipfile::Entry> members;
  for (const fs::path& file : files(folder)) {
    std::string name;
    for (const auto& part : file.lexically_relative(folder)) {
      if (!name.empty()) name += '/';
      name += tol::s(part);
    }
    if (name == ".dump-now" || name.ends_with(".zip") || name.ends_with(".partial")) continue;
    struct stat st {};
    const std::uint64_t time = ::stat(file.c_str(), &st) == 0 ? platform::mtime_secs(st) : 0;
    auto bytes = tol::read_bytes(file);
    if (!bytes) continue;
    std::vector<std::uint8_t> data;
    std::optional<std::vector<std::uint8_t>> frame;
    if (name.size() > 3 && (name.ends_with(".ppm") || name.ends_with(".pgm")) && (frame = png::pnm_to_png(*bytes))) {
      name.replace(name.size() - 4, 4, ".png");
      data = std::move(*frame);
    } else if (text_member(name) && home.size() > 1) {
      const std::string text = hide_home(tol::s(*bytes), home);
      data.assign(text.begin(), text.end());
    } else {
      data.assign(bytes->begin(), bytes->end());
    }
    members.push_back(zipfile::Entry{std::move(name), std::move(data), time});
  }
  if (members.empty()) return tol::err("{}: nothing to pack", tol::s(folder));
  TRY(zipfile::write(archive, members));
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) return tol::err(tol::sys_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace report
