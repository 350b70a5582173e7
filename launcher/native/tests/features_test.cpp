#include <gtest/gtest.h>

#include <thread>

#include "install/features.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

void set_mtime(const fs::path& p, std::int64_t secs) {
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

}  // namespace

TEST(BuildFeatures, UnionOfTheFourExecutablesSortedOnce) {
  struct Case {
    std::string name;
    std::string host, eboot, game, game_v17;  // contents; "" means absent
    Names names;
  };
  const Case cases[] = {
      {"nothing present", "", "", "", "", {}},
      {"only in the v1.7 game", "", "", "", "..PS3_PAD_GYRO..", {"PS3_PAD_GYRO"}},
      {"in two, once", "TOL_FOV", "", "xTOL_FOVx", "", {"TOL_FOV"}},
      {"a longer name holds a shorter one", "", "TOL_FOVX", "", "", {"TOL_FOV"}},
      {"byte order, PS3_ before TOL_",
       std::string("TOL_MOUSE_LOOK\0PS3_UPSCALE", 26),
       "PS3_INPUT_MAP",
       "TOL_MENU_60FPS PS3_AUDIO_VOLUME",
       "",
       {"PS3_AUDIO_VOLUME", "PS3_INPUT_MAP", "PS3_UPSCALE", "TOL_MENU_60FPS", "TOL_MOUSE_LOOK"}},
      {"case and partial names do not count", "tol_fov PS3_RES_SCAL PS3_LUT", "", "", "", {}},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    AppState state;
    Builds b;
    auto put = [&](std::optional<fs::path>& field, const std::string& bytes) {
      if (bytes.empty()) return;
      field = dir / std::to_string(n++);
      testkit::write_file(*field, bytes);
    };
    put(b.host, c.host);
    put(b.eboot, c.eboot);
    put(b.game, c.game);
    put(b.gameV17, c.game_v17);
    EXPECT_EQ(build_features(state, b), c.names);
    std::size_t present = !c.host.empty() + !c.eboot.empty() + !c.game.empty() + !c.game_v17.empty();
    EXPECT_EQ(lock(state.feature_cache)->size(), present);
  }
}

TEST(BuildFeatures, ANameAcrossTwoReadsIsFound) {
  TempDir dir;
  for (std::size_t offset : {std::size_t(1 << 20) - 3, std::size_t(1 << 20) - 14, std::size_t(1 << 20)}) {
    std::string bytes(offset, '\0');
    bytes += "PS3_LUT_STRENGTH";
    bytes += std::string(100, '\0');
    testkit::write_file(dir / "exe", bytes);
    EXPECT_EQ(scan_features(dir / "exe"), Names{"PS3_LUT_STRENGTH"}) << offset;
  }
}

TEST(BuildFeatures, ScannedAgainOnlyWhenSizeOrTimeChanges) {
  TempDir dir;
  AppState state;
  Builds b;
  b.eboot = dir / "TolvarindeRecomp";
  testkit::write_file(*b.eboot, "..TOL_FOV..");
  set_mtime(*b.eboot, 1'700'000'000);
  EXPECT_EQ(build_features(state, b), Names{"TOL_FOV"});

  // Other bytes, same size and second: the cached answer.
  testkit::write_file(*b.eboot, "PS3_UPSCALE");
  set_mtime(*b.eboot, 1'700'000'000);
  EXPECT_EQ(build_features(state, b), Names{"TOL_FOV"});
  // Touched: scanned again.
  set_mtime(*b.eboot, 1'700'000'001);
  EXPECT_EQ(build_features(state, b), Names{"PS3_UPSCALE"});
  // Another size in the same second: scanned again.
  testkit::write_file(*b.eboot, "PS3_MODS_DIR");
  set_mtime(*b.eboot, 1'700'000'001);
  EXPECT_EQ(build_features(state, b), Names{"PS3_MODS_DIR"});

  auto cache = lock(state.feature_cache);
  ASSERT_EQ(cache->size(), 1u);
  auto& entry = cache->at(b.eboot->native());
  EXPECT_EQ(entry.size, 12u);
  EXPECT_EQ(entry.mtime, 1'700'000'001u);
  EXPECT_EQ(entry.features, Names{"PS3_MODS_DIR"});
}

TEST(BuildFeatures, AnUnreadableExecutableFindsNothingAndIsRemembered) {
  TempDir dir;
  AppState state;
  Builds b;
  b.eboot = dir / "a-folder";  // metadata readable, contents not
  fs::create_directories(*b.eboot);
  b.game = dir / "gone";        // nothing at all: size and time 0
  EXPECT_EQ(build_features(state, b), Names{});
  auto cache = lock(state.feature_cache);
  ASSERT_EQ(cache->size(), 2u);
  EXPECT_TRUE(cache->at(b.eboot->native()).features.empty());
  EXPECT_EQ(cache->at(b.game->native()).size, 0u);
  EXPECT_EQ(cache->at(b.game->native()).mtime, 0u);
  // Still the remembered empty answer while size and time stay, even with a name now.
  (*cache)[b.eboot->native()].features = {"TOL_FOV"};
  cache.unlock();
  EXPECT_EQ(build_features(state, b), Names{"TOL_FOV"});
}

TEST(BuildFeatures, TheStandinPortsBuildAndCallsAtOnce) {
  TempDir dir;
  auto builds = resolve_builds(testkit::make_standin_port(dir / "port", {.v17 = true}));
  AppState state;
  Names all(kFeatureNames.begin(), kFeatureNames.end());
  std::sort(all.begin(), all.end());
  std::vector<std::thread> threads;
  std::vector<Names> got(4);
  for (auto& g : got) threads.emplace_back([&] { g = build_features(state, builds); });
  for (auto& t : threads) t.join();
  for (auto& g : got) EXPECT_EQ(g, all);
  EXPECT_EQ(lock(state.feature_cache)->size(), 4u);
}
