#include "desktop/disc_art.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/bytes.h"
#include "core/fileio.h"
#include "desktop/app_icon.h"
#include "install/discs.h"

namespace tol {

DiscArt disc_art(const Settings& settings) {
  auto root = find_disc(settings);
  if (!root) return {};
  auto file_or_none = [&](const char* name) -> std::optional<std::filesystem::path> {
    auto p = *root / "PS3_GAME" / name;
    if (is_file(p)) return p;
    return std::nullopt;
  };
  return {file_or_none("ICON0.PNG"), file_or_none("PIC1.PNG")};
}

DataUrl data_url(const std::filesystem::path& path, std::string_view media_type) {
  auto fd = open_file(path);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > app_icon::kPictureLimit) return nullptr;
  // Encoded piece by piece as it is read (pieces of whole 3-byte groups) into a text sized
  // once: a picture of megabytes is never held twice.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string url = fmt::format("data:{};base64,", media_type);
  url.reserve(url.size() + (size + 2) / 3 * 4);
  constexpr std::size_t kPiece = 3 << 14;
  auto piece = std::make_unique<char[]>(kPiece);
  std::uint64_t got = 0;
  std::size_t held = 0;
  for (;;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece - held, app_icon::kPictureLimit - got));
    ssize_t n = 0;
    if (want > 0) {
      n = ::read(fd->get(), piece.get() + held, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return nullptr;
    }
    held += static_cast<std::size_t>(n);
    got += static_cast<std::uint64_t>(n);
    const bool end = n == 0;  // the end of the file, or the limit
    if (held == kPiece || end) {
      append_base64(url, std::string_view(piece.get(), held));
      held = 0;
    }
    if (end) break;
  }
  return std::make_shared<const std::string>(std::move(url));
}

}  // namespace tol
