#include "reports/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/text.h"
#include "formats/png.h"
#include "formats/zipfile.h"
#include "system/file_times.h"
#include "reports/folders.h"

namespace report {

namespace fs = std::filesystem;

namespace {

// The largest member a ZIP archive without its 64-bit extension describes.
constexpr std::uint64_t kMostBytes = 0xFFFFFFFF;

bool text_member(std::string_view name) {
  for (std::string_view ext : {".log", ".txt", ".md", ".json", ".tsv", ".ips", ".ini", ".toml", ".cfg", ".conf", ".csv",
                               ".xml", ".yaml", ".yml"})
    if (name.ends_with(ext)) return true;
  return false;
}

bool picture_member(std::string_view name) {
  return name.size() > 3 && (name.ends_with(".ppm") || name.ends_with(".pgm"));
}

// The file the walk found, open: that very file, not one a link or a swapped folder put at
// its path since.
tol::Result<tol::UniqueFd> open_found(const fs::path& file, tol::FileStamp found) {
  auto fd = tol::open_file(file, tol::Links::Refuse);
  struct stat st {};
  if (fd && ::fstat(fd->get(), &st) != 0) return tol::file_err(file, errno);
  const bool same = fd && st.st_dev == static_cast<dev_t>(found.dev) && st.st_ino == static_cast<ino_t>(found.ino);
  if (!same && (fd || fd.error().code() == ELOOP))
    return tol::err("{}: replaced while the report was being packed", tol::s(file));
  if (!fd) return tol::err_at(tol::s(file), fd.error());
  return fd;
}

// A game.log too large for a member is packed cut to its last part, which tells the most
// (how the session ended), after a line that says so; any other such file is refused.
bool cut_to_its_end(std::string_view name) { return name == "game.log"; }

// One file as its member: read whole when it is small (or a picture to convert), else in
// pieces. Never more than the size measured before packing began is read, so a log that
// a live session still writes is packed as it was then.
zipfile::Source member(std::string name, const FoundFile& file, const Private& hidden, const PackSizes& sizes) {
  const auto size = static_cast<std::uint64_t>(file.st.st_size);
  const tol::FileStamp found = tol::FileStamp::of(file.st);
  const bool cut = size > kMostBytes;
  zipfile::Source src{std::move(name), tol::sys::mtime_secs(file.st), cut ? sizes.tail + 128 : size, {}, {}};
  const bool text = text_member(src.name) && !(hidden.home.empty() && hidden.user.empty());
  const bool picture = picture_member(src.name) && size <= sizes.picture;
  if (!cut && (size <= sizes.whole || picture)) {
    src.load = [path = file.path, found, size, text, picture, hidden](std::string& name) -> tol::Result<std::string> {
      const tol::UniqueFd fd = TRY(open_found(path, found));
      auto bytes = tol::read_fd(fd.get(), size, size);
      if (!bytes) return tol::err_at(tol::s(path), bytes.error());
      if (picture) {
        if (auto png = png::pnm_to_png(*bytes)) {
          std::string().swap(*bytes);
          name.replace(name.size() - 4, 4, ".png");
          return std::string(png->begin(), png->end());
        }
      } else if (text) {
        HomeHider hider(hidden);
        std::string out = hider.feed(*bytes);
        return out + hider.finish();
      }
      return bytes;
    };
  } else {
    src.stream = [path = file.path, name = src.name, found, size, text, piece = sizes.piece, tail = sizes.tail,
                  hidden](const zipfile::Piece& out) -> tol::Result<void> {
      const tol::UniqueFd fd = TRY(open_found(path, found));
      // Measured again as it is read: a log cut shorter since is packed as it is now, and
      // the line before its part says where that part begins.
      struct stat now {};
      if (::fstat(fd.get(), &now) != 0) return tol::file_err(path, errno);
      const std::uint64_t end = std::min(size, static_cast<std::uint64_t>(std::max<off_t>(now.st_size, 0)));
      const std::uint64_t from = end > kMostBytes ? end - std::min(end, tail) : 0;
      if (from > 0)
        TRY(out(fmt::format("[launcher] {} is too large for a report archive: what follows is its end, from byte "
                            "{} on\n",
                            name, from)));
      HomeHider hider(hidden);
      auto each = [&](std::string_view bytes) { return text ? out(hider.feed(bytes)) : out(bytes); };
      if (from > 0 && ::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return tol::file_err(path, errno);
      std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(piece, std::max<std::uint64_t>(end - from, 1))),
                      '\0');
      tol::Result<void> taken;
      // A file that shrank meanwhile ends early.
      if (int e = tol::read_pieces(fd.get(), buf, [&](std::string_view bytes) { return bool(taken = each(bytes)); },
                                   end - from))
        return tol::file_err(path, e);
      TRY(taken);
      return text ? out(hider.finish()) : tol::Result<void>();
    };
  }
  return src;
}

}  // namespace

tol::Result<std::vector<zipfile::Source>> members(const fs::path& folder, const Private& hidden,
                                                  const PackSizes& sizes) {
  // Every member is measured before anything is read: one the archive cannot hold is
  // refused at once.
  std::vector<zipfile::Source> members;
  for (const FoundFile& file : found_files(folder)) {
    std::string name;
    for (const auto& part : file.path.lexically_relative(folder)) {
      if (!name.empty()) name += '/';
      name += tol::s(part);
    }
    if (name == ".dump-now" || name.ends_with(".zip") || name.ends_with(".partial")) continue;
    // A file with a second name elsewhere may be any file of the player's (the game can
    // make one): it is left out, as a symbolic link is.
    if (file.st.st_nlink > 1) continue;
    if (static_cast<std::uint64_t>(file.st.st_size) > kMostBytes && !cut_to_its_end(name))
      return tol::err_code(EFBIG, "{}: too large to pack (a zip archive holds files under 4 GiB)", name);
    members.push_back(member(std::move(name), file, hidden, sizes));
  }
  if (members.empty()) return tol::err("{}: nothing to pack", tol::s(folder));
  return members;
}

tol::Result<std::uint64_t> pack(const fs::path& folder, const fs::path& archive, const Private& hidden,
                                const PackSizes& sizes) {
  TRY(zipfile::write_from(archive, TRY(members(folder, hidden, sizes))));
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) return tol::err(tol::sys_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace report
