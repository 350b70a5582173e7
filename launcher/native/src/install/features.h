// Build features: which of the setting variables a built game understands, found by
// looking for each name in its executables. Older builds of the port ignore some of
// them; the home status tells the page which. Each executable's answer is kept in
// AppState::feature_cache, keyed by its path, while its size and modification second stay
// the same; the cache lock is held only for a lookup or a store, never while reading.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "install/ports.h"

namespace tol {

inline constexpr std::array<std::string_view, 13> kFeatureNames = {
    "PS3_INPUT_MAP",   "PS3_LUT_STRENGTH", "PS3_RES_SCALE",    "PS3_MODS_DIR", "PS3_WINDOW_MODE",
    "PS3_UPSCALE",     "PS3_AUDIO_VOLUME", "TOL_UNLOCK_FPS",   "TOL_MENU_60FPS", "TOL_FOV",
    "PS3_PAD_ADAPTIVE", "PS3_PAD_GYRO",    "TOL_MOUSE_LOOK"};

// The feature names found in any of host, eboot, game and gameV17 (those present), in
// byte order, each once. A file that cannot be read finds nothing and is remembered so.
std::vector<std::string> build_features(AppState& state, const Builds& builds);

// The feature names whose bytes occur in the file, in byte order; empty when it cannot be
// read. Reads the file in pieces, so a large executable never sits whole in memory.
std::vector<std::string> scan_features(const std::filesystem::path& exe);

}  // namespace tol
