#include "desktop/disc_art.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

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

namespace {

// The data URLs made before, by path, each valid while its file is the same version. The
// status asks for the disc's two pictures on every call; only a changed picture is read
// and encoded again. A few entries at most (one disc's pictures, a few after disc changes).
struct CachedUrl {
  FileStamp stamp;
  std::string media_type;
  DataUrl url;
};
constexpr std::size_t kUrlCacheEntries = 8;
std::mutex url_cache_mutex;
std::map<std::string, CachedUrl> url_cache;

}  // namespace

DataUrl data_url(const std::filesystem::path& path, std::string_view media_type, FileStamp::Time now) {
  auto fd = open_file(path);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > app_icon::kPictureLimit) return nullptr;
  const FileStamp stamp = FileStamp::of(st);
  {
    std::lock_guard hold(url_cache_mutex);
    auto it = url_cache.find(path.native());
    if (it != url_cache.end() && it->second.stamp == stamp && it->second.media_type == media_type)
      return it->second.url;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t got = 0;
  auto url = read_data_url(fd->get(), media_type, size, app_icon::kPictureLimit, &got);
  if (!url) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*url));
  if (stamp.settled(now) && got == size) {
    std::lock_guard hold(url_cache_mutex);
    if (url_cache.size() >= kUrlCacheEntries) url_cache.clear();
    url_cache[path.native()] = {stamp, std::string(media_type), shared};
  }
  return shared;
}

}  // namespace tol
