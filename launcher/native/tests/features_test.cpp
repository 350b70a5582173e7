#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "install/features.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// A file of `size` bytes that takes no room: a hole, then `tail` at its very end.
void sparse(const fs::path& p, std::uint64_t size, std::string_view tail = {}) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - tail.size())), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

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
    testkit::FakeApp fake;
    AppState& state = *fake.app.state;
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
    EXPECT_EQ(testkit::scanned_features(fake.app, b), c.names);
    std::size_t present = !c.host.empty() + !c.eboot.empty() + !c.game.empty() + !c.game_v17.empty();
    EXPECT_EQ(lock(state.feature_cache)->entries.size(), present);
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
  testkit::FakeApp fake;
  AppState& state = *fake.app.state;
  Builds b;
  b.eboot = dir / "TolvarindeRecomp";
  testkit::write_file(*b.eboot, "..TOL_FOV..");
  set_mtime(*b.eboot, 1'700'000'000);
  EXPECT_EQ(testkit::scanned_features(fake.app, b), Names{"TOL_FOV"});

  // Other bytes, same size and second: the cached answer.
  testkit::write_file(*b.eboot, "PS3_UPSCALE");
  set_mtime(*b.eboot, 1'700'000'000);
  EXPECT_EQ(testkit::scanned_features(fake.app, b), Names{"TOL_FOV"});
  // Touched: scanned again.
  set_mtime(*b.eboot, 1'700'000'001);
  EXPECT_EQ(testkit::scanned_features(fake.app, b), Names{"PS3_UPSCALE"});
  // Another size in the same second: scanned again.
  testkit::write_file(*b.eboot, "PS3_MODS_DIR");
  set_mtime(*b.eboot, 1'700'000'001);
  EXPECT_EQ(testkit::scanned_features(fake.app, b), Names{"PS3_MODS_DIR"});

  auto cache = lock(state.feature_cache);
  ASSERT_EQ(cache->entries.size(), 1u);
  auto& entry = cache->entries.at(b.eboot->native());
  EXPECT_EQ(entry.size, 12u);
  EXPECT_EQ(entry.mtime, 1'700'000'001u);
  EXPECT_EQ(entry.features, Names{"PS3_MODS_DIR"});
}

TEST(BuildFeatures, AnUnreadableExecutableFindsNothingAndIsRemembered) {
  TempDir dir;
  testkit::FakeApp fake;
  AppState& state = *fake.app.state;
  Builds b;
  b.eboot = dir / "a-folder";  // metadata readable, contents not
  fs::create_directories(*b.eboot);
  b.game = dir / "gone";        // nothing at all: size and time 0
  EXPECT_EQ(testkit::scanned_features(fake.app, b), Names{});
  auto cache = lock(state.feature_cache);
  ASSERT_EQ(cache->entries.size(), 2u);
  EXPECT_TRUE(cache->entries.at(b.eboot->native()).features.empty());
  EXPECT_EQ(cache->entries.at(b.game->native()).size, 0u);
  EXPECT_EQ(cache->entries.at(b.game->native()).mtime, 0u);
  // Still the remembered empty answer while size and time stay, even with a name now.
  cache->entries[b.eboot->native()].features = {"TOL_FOV"};
  cache.unlock();
  EXPECT_EQ(features_now(fake.app, b), Names{"TOL_FOV"});
}

TEST(BuildFeatures, TheStandinPortsBuild) {
  TempDir dir;
  auto builds = resolve_builds(testkit::make_standin_port(dir / "port", {.v17 = true}));
  testkit::FakeApp fake;
  Names all(kFeatureNames.begin(), kFeatureNames.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(testkit::scanned_features(fake.app, builds), all);
  EXPECT_EQ(lock(fake.app.state->feature_cache)->entries.size(), 4u);
}

// A program file of the bound or larger is refused unread, its name at the end never
// found: a terabyte-long hole would take the scan half an hour, one of exactly the bound
// many seconds. (A long one under the bound is read: OneBackgroundScan...)
TEST(BuildFeatures, AFileLargerThanAnyBuildIsNotRead) {
  TempDir dir;
  for (std::uint64_t size : {std::uint64_t{1} << 40, kLargestBuild + 1, kLargestBuild}) {
    sparse(dir / "huge", size, "TOL_FOV");
    EXPECT_EQ(scan_features(dir / "huge"), Names{}) << size;
    fs::remove(dir / "huge");
  }
}

// The cache keeps at most its bound of files, the oldest answers giving way.
TEST(BuildFeatures, TheCacheIsBounded) {
  TempDir dir;
  testkit::FakeApp fake;
  AppState& state = *fake.app.state;
  const std::size_t files = FeatureCache::kMaxEntries + 8;
  for (std::size_t i = 0; i < files; ++i) {
    Builds b;
    b.eboot = dir / std::to_string(i);
    testkit::write_file(*b.eboot, i % 2 ? "TOL_FOV" : "");
    EXPECT_EQ(testkit::scanned_features(fake.app, b), i % 2 ? Names{"TOL_FOV"} : Names{});
  }
  auto cache = lock(state.feature_cache);
  EXPECT_EQ(cache->entries.size(), FeatureCache::kMaxEntries);
  EXPECT_FALSE(cache->entries.contains((dir / "0").native()));
  EXPECT_TRUE(cache->entries.contains((dir / std::to_string(files - 1)).native()));
}

// The status's way: calls from many threads at once never read a program; they answer what
// is known, one scan runs in the background (each file is stored once), and its end is told.
TEST(BuildFeatures, OneBackgroundScanWhateverTheCalls) {
  TempDir dir;
  testkit::FakeApp fake;
  Builds b;
  b.host = dir / "host";
  testkit::write_file(*b.host, "PS3_UPSCALE");
  b.eboot = dir / "eboot";
  sparse(*b.eboot, std::uint64_t{1} << 40, "TOL_FOV");  // refused unread
  b.game = dir / "game";
  sparse(*b.game, std::uint64_t{64} << 20, "PS3_PAD_GYRO");  // read to its end
  std::vector<std::future<Names>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return features_now(fake.app, b); }));
  const Names known = {"PS3_PAD_GYRO", "PS3_UPSCALE"};
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a call waited on a scan";
    auto got = c.get();
    EXPECT_TRUE(std::includes(known.begin(), known.end(), got.begin(), got.end())) << testing::PrintToString(got);
  }
  ASSERT_TRUE(fake.wait_event(std::string(kFeaturesReady), std::chrono::seconds(60)));
  ASSERT_TRUE(testkit::eventually([&] { return !lock(fake.app.state->feature_cache)->scanning; }, std::chrono::seconds(60)));
  EXPECT_EQ(features_now(fake.app, b), known);
  EXPECT_EQ(lock(fake.app.state->feature_cache)->stores, 3u) << "a file was scanned twice";
  // Known now: no further scan, no further event.
  const auto events = fake.events_named(std::string(kFeaturesReady)).size();
  EXPECT_FALSE(lock(fake.app.state->feature_cache)->scanning);
  EXPECT_EQ(fake.events_named(std::string(kFeaturesReady)).size(), events);
}
