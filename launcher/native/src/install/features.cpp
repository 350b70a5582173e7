#include "install/features.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/fileio.h"
#include "system/file_times.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::size_t longest_name() {
  std::size_t n = 0;
  for (auto name : kFeatureNames) n = std::max(n, name.size());
  return n;
}

}  // namespace

std::vector<std::string> scan_features(const fs::path& exe) {
  auto fd = open_file(exe);
  if (!fd) return {};
  // Each window holds the last (longest - 1) bytes of the one before, so a name that
  // straddles two reads is still seen whole.
  const std::size_t keep = longest_name() - 1;
  std::string window;
  std::array<bool, kFeatureNames.size()> found{};
  std::vector<char> buf(kChunk);
  const int failed = read_pieces(fd->get(), buf, [&](std::string_view piece) {
    window.append(piece);
    for (std::size_t i = 0; i < kFeatureNames.size(); ++i)
      if (!found[i] && ::memmem(window.data(), window.size(), kFeatureNames[i].data(), kFeatureNames[i].size()))
        found[i] = true;
    if (window.size() > keep) window.erase(0, window.size() - keep);
    return true;
  });
  if (failed) return {};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i)
    if (found[i]) names.emplace_back(kFeatureNames[i]);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> build_features(AppState& state, const Builds& builds) {
  std::set<std::string> result;
  for (auto* exe : {&builds.host, &builds.eboot, &builds.game, &builds.gameV17}) {
    if (!*exe) continue;
    const std::string key = (*exe)->native();
    struct stat st {};
    std::uint64_t size = 0, modified = 0;
    if (::stat(key.c_str(), &st) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
      modified = tol::sys::mtime_secs(st);
    }
    std::optional<std::vector<std::string>> names;
    {
      auto cache = lock(state.feature_cache);
      if (auto it = cache->find(key); it != cache->end() && it->second.size == size && it->second.mtime == modified)
        names = it->second.features;
    }
    if (!names) {
      names = scan_features(**exe);
      auto cache = lock(state.feature_cache);
      (*cache)[key] = FeatureEntry{size, modified, *names};
    }
    result.insert(names->begin(), names->end());
  }
  return {result.begin(), result.end()};
}

}  // namespace tol
