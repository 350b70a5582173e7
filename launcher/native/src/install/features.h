// Build features: which of the setting variables a built game understands, found by
// looking for each name in its executables. Older builds of the port ignore some of
// them; the home status tells the page which. Each executable's answer is kept in
// AppState::feature_cache (a file that cannot be read finds nothing, remembered so), keyed
// by its path, while its size and modification second stay
// the same (at most FeatureCache::kMaxEntries files; the oldest answer goes first). The
// cache lock is held only for a lookup or a store, never while reading.
//
// The status never reads a program: it takes what the cache knows (features_now) and asks
// the one background scan for the rest. That scan runs on a thread of its own
// ("feature scan"), one at a time whatever the number of requests, reads each file once
// per version, refuses unread a file as large as kLargestBuild or more and sends
// "features-ready" to the page when a round ends. The thread keeps its own handle of the
// application, so it never reads state that is gone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "install/ports.h"

namespace tol {

inline constexpr std::array<std::string_view, 13> kFeatureNames = {
    "PS3_INPUT_MAP",   "PS3_LUT_STRENGTH", "PS3_RES_SCALE",    "PS3_MODS_DIR", "PS3_WINDOW_MODE",
    "PS3_UPSCALE",     "PS3_AUDIO_VOLUME", "TOL_UNLOCK_FPS",   "TOL_MENU_60FPS", "TOL_FOV",
    "PS3_PAD_ADAPTIVE", "PS3_PAD_GYRO",    "TOL_MOUSE_LOOK"};

// Far above any build of the game: a program file of this size or more is not read (it
// finds nothing).
inline constexpr std::uint64_t kLargestBuild = std::uint64_t{4} << 30;

// The event that tells the page a background scan ended (its payload is null).
inline constexpr std::string_view kFeaturesReady = "features-ready";

// What the cache knows of the feature names in host, eboot, game and gameV17 (those
// present), in byte order, each once; `pending` lists the files it has no answer for at
// their current size and time.
struct KnownFeatures {
  std::vector<std::string> names;
  std::vector<std::string> pending;
};
KnownFeatures known_features(AppState& state, const Builds& builds);

// The names the cache knows now; the files it lacks go to the background scan, which is
// started unless it runs already. Never reads a program file; for the status.
std::vector<std::string> features_now(App& app, const Builds& builds);

// The feature names whose bytes occur in the file, in byte order; empty when it cannot be
// read or holds kLargestBuild bytes or more. Reads the file in pieces, so a large executable
// never sits whole in memory.
std::vector<std::string> scan_features(const std::filesystem::path& exe);

}  // namespace tol
