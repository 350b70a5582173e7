#include "reports/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  for (std::string_view ext : {".log", ".txt", ".md", ".json", ".tsv", ".ips"})
    if (name.ends_with(ext)) return true;
  return false;
}

bool picture_member(std::string_view name) {
  return name.size() > 3 && (name.ends_with(".ppm") || name.ends_with(".pgm"));
}

// At most `size` bytes of the file, handed to `each` in pieces of `piece` bytes.
tol::Result<void> read_pieces(const fs::path& file, std::uint64_t size, std::size_t piece,
                              const zipfile::Piece& each) {
  auto fd = tol::open_file(file);
  if (!fd) return tol::err_at(tol::s(file), fd.error());
  std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(piece, std::max<std::uint64_t>(size, 1))), '\0');
  for (std::uint64_t done = 0; done < size;) {
    const ssize_t n = ::read(fd->get(), buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tol::file_err(file, errno);
    if (n == 0) break;  // the file shrank since it was measured
    done += static_cast<std::uint64_t>(n);
    TRY(each(std::string_view(buf.data(), static_cast<std::size_t>(n))));
  }
  return {};
}

// One file as its member: read whole when it is small (or a picture to convert), else in
// pieces. Never more than the size measured before packing began is read, so a log that
// a live session still writes is packed as it was then.
zipfile::Source member(std::string name, const fs::path& file, std::uint64_t size, std::uint64_t mtime,
                       std::string_view home, const PackSizes& sizes) {
  zipfile::Source src{std::move(name), mtime, size, {}, {}};
  const bool text = text_member(src.name) && home.size() > 1;
  const bool picture = picture_member(src.name) && size <= sizes.picture;
  if (size <= sizes.whole || picture) {
    src.load = [file, size, text, picture, home = std::string(home)](std::string& name) -> tol::Result<std::string> {
      auto bytes = tol::read_bytes(file, size);
      if (!bytes) return tol::err_at(tol::s(file), bytes.error());
      if (picture) {
        if (auto png = png::pnm_to_png(*bytes)) {
          std::string().swap(*bytes);
          name.replace(name.size() - 4, 4, ".png");
          return std::string(png->begin(), png->end());
        }
      } else if (text) {
        HomeHider hider(home);
        std::string out = hider.feed(*bytes);
        return out + hider.finish();
      }
      return bytes;
    };
  } else {
    src.stream = [file, size, text, piece = sizes.piece, home = std::string(home)](const zipfile::Piece& out) -> tol::Result<void> {
      if (!text) return read_pieces(file, size, piece, out);
      HomeHider hider(home);
      TRY(read_pieces(file, size, piece, [&](std::string_view bytes) { return out(hider.feed(bytes)); }));
      return out(hider.finish());
    };
  }
  return src;
}

}  // namespace

tol::Result<std::uint64_t> pack(const fs::path& folder, const fs::path& archive, std::string_view home,
                                const PackSizes& sizes) {
  // Every member is measured before anything is read: one the archive cannot hold is
  // refused at once, and files that cannot be opened are left out.
  std::vector<zipfile::Source> members;
  for (const fs::path& file : files(folder)) {
    std::string name;
    for (const auto& part : file.lexically_relative(folder)) {
      if (!name.empty()) name += '/';
      name += tol::s(part);
    }
    if (name == ".dump-now" || name.ends_with(".zip") || name.ends_with(".partial")) continue;
    struct stat st {};
    if (auto fd = tol::open_file(file); !fd || ::fstat(fd->get(), &st) != 0) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMostBytes)
      return tol::err_code(EFBIG, "{}: too large to pack (a zip archive holds files under 4 GiB)", name);
    members.push_back(member(std::move(name), file, size, platform::mtime_secs(st), home, sizes));
  }
  if (members.empty()) return tol::err("{}: nothing to pack", tol::s(folder));
  TRY(zipfile::write_from(archive, members));
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0) return tol::err(tol::sys_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace report
