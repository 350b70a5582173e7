#include "install/features.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/fileio.h"
#include "core/log.h"
#include "core/threads.h"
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

// A program file's version as the cache tells it apart: its size and modification second,
// both 0 when its metadata cannot be read.
struct Version {
  std::uint64_t size = 0, mtime = 0;
};

Version version_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_size), tol::sys::mtime_secs(st)};
}

std::vector<std::string> programs(const Builds& builds) {
  std::vector<std::string> out;
  for (auto* exe : {&builds.host, &builds.eboot, &builds.game, &builds.gameV17})
    if (*exe) out.push_back((*exe)->native());
  return out;
}

// The cached names of `path` at `v`, when the cache has them.
const std::vector<std::string>* cached(const FeatureCache& cache, const std::string& path, Version v) {
  auto it = cache.entries.find(path);
  if (it == cache.entries.end() || it->second.size != v.size || it->second.mtime != v.mtime) return nullptr;
  return &it->second.features;
}

void store(AppState& state, const std::string& path, Version v, std::vector<std::string> names) {
  auto cache = lock(state.feature_cache);
  if (!cache->entries.contains(path) && cache->entries.size() >= FeatureCache::kMaxEntries) {
    auto oldest = std::min_element(cache->entries.begin(), cache->entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    cache->entries.erase(oldest);
  }
  cache->entries[path] = FeatureEntry{v.size, v.mtime, std::move(names), ++cache->stores};
}

// Scans each of `paths` the cache has no answer for at its current version.
void scan_missing(AppState& state, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const Version v = version_of(path);
    if (cached(*lock(state.feature_cache), path, v)) continue;
    store(state, path, v, scan_features(path));
  }
}

// The background scan's thread: rounds until nobody asks for more, then lets go of the
// flag that keeps a second thread from starting.
void scan_rounds(App& app) {
  for (;;) {
    std::vector<std::string> paths;
    {
      auto cache = lock(app.state->feature_cache);
      if (cache->wanted.empty()) {
        cache->scanning = false;
        return;
      }
      paths = std::exchange(cache->wanted, {});
    }
    scan_missing(*app.state, paths);
    app.emit(std::string(kFeaturesReady), Json(nullptr));
  }
}

}  // namespace

std::vector<std::string> scan_features(const fs::path& exe) {
  auto fd = open_file(exe);
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) >= kLargestBuild) return {};
  // Each window holds the last (longest - 1) bytes of the one before, so a name that
  // straddles two reads is still seen whole.
  const std::size_t keep = longest_name() - 1;
  std::string window;
  std::array<bool, kFeatureNames.size()> found{};
  std::vector<char> buf(kChunk);
  std::uint64_t taken = 0;
  const int failed = read_pieces(
      fd->get(), buf,
      [&](std::string_view piece) {
        taken += piece.size();
        window.append(piece);
        for (std::size_t i = 0; i < kFeatureNames.size(); ++i)
          if (!found[i] && ::memmem(window.data(), window.size(), kFeatureNames[i].data(), kFeatureNames[i].size()))
            found[i] = true;
        if (window.size() > keep) window.erase(0, window.size() - keep);
        return true;
      },
      kLargestBuild);  // a file that grows to the bound while it is read finds nothing too
  if (failed || taken >= kLargestBuild) return {};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i)
    if (found[i]) names.emplace_back(kFeatureNames[i]);
  std::sort(names.begin(), names.end());
  return names;
}

KnownFeatures known_features(AppState& state, const Builds& builds) {
  KnownFeatures out;
  std::set<std::string> names;
  for (const auto& path : programs(builds)) {
    const Version v = version_of(path);
    auto cache = lock(state.feature_cache);
    if (const auto* found = cached(*cache, path, v)) names.insert(found->begin(), found->end());
    else out.pending.push_back(path);
  }
  out.names.assign(names.begin(), names.end());
  return out;
}

std::vector<std::string> features_now(App& app, const Builds& builds) {
  KnownFeatures known = known_features(*app.state, builds);
  if (known.pending.empty()) return std::move(known.names);
  {
    auto cache = lock(app.state->feature_cache);
    cache->wanted = std::move(known.pending);  // the latest request stands for every earlier one
    if (cache->scanning) return std::move(known.names);
    cache->scanning = true;
  }
  try {
    start_thread("feature scan", [app]() mutable {
      try {
        scan_rounds(app);
      } catch (...) {
        lock(app.state->feature_cache)->scanning = false;  // a later status starts another
        throw;
      }
    });
  } catch (const std::system_error& e) {
    // No thread now: the next status asks again.
    lock(app.state->feature_cache)->scanning = false;
    log_line(fmt::format("feature scan: {}", e.what()));
  }
  return std::move(known.names);
}

}  // namespace tol
