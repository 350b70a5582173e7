#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include <fmt/format.h>

#include "core/settings.h"
#include "saves/locations.h"
#include "saves_fixtures.h"

using namespace saves;
using namespace savetest;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

TEST(SaveLocations, FromSettings) {
  TempDir home;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", "/data");
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  struct Case {
    std::string play_dir, extra_env;
    std::optional<std::string> home;
    std::string savedata, usrdir, rpcs3;
  };
  const std::vector<Case> cases = {
      {"  /Volumes/Games/play \t", "", "/home/p", "/Volumes/Games/play/gamedata/dev_hdd0/home/00000001/savedata",
       "/Volumes/Games/play/dev_hdd0/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
      {"   ", "", "/home/p", "/data/gamedata/dev_hdd0/home/00000001/savedata", "/data/dev_hdd0/game/ZQPL36052/USRDIR",
       "/home/p/.config/rpcs3/dev_hdd0"},
      {"/p", "PS3_HDD0_ROOT=/tmp/h", "/home/p", "/p/gamedata/dev_hdd0/home/00000001/savedata",
       "/tmp/h/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
      {"/p", "export PS3_GAMEDATA_ROOT=\"/g\"\nPS3_HDD0_ROOT=/h1\nPS3_HDD0_ROOT=/h2", std::nullopt,
       "/g/dev_hdd0/home/00000001/savedata", "/h2/game/ZQPL36052/USRDIR", "./.config/rpcs3/dev_hdd0"},
      // An empty value means unset, also after an earlier value.
      {"/p", "PS3_GAMEDATA_ROOT=/g\nPS3_GAMEDATA_ROOT=\nPS3_HDD0_ROOT=", "/home/p",
       "/p/gamedata/dev_hdd0/home/00000001/savedata", "/p/dev_hdd0/game/ZQPL36052/USRDIR", "/home/p/.config/rpcs3/dev_hdd0"},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv h("HOME", c.home);
    tol::Settings s;
    s.playDir = c.play_dir;
    s.extraEnv = c.extra_env;
    auto loc = tol::save_locations(s);
    EXPECT_EQ(loc.port_savedata, c.savedata) << c.play_dir;
    EXPECT_EQ(loc.port_usrdir, c.usrdir) << c.play_dir;
    EXPECT_EQ(loc.rpcs3_hdd0, c.rpcs3) << c.play_dir;
    EXPECT_EQ(loc.backups_dir, "/data/save-backups") << c.play_dir;
  }
}

// RPCS3's dev_hdd0: the first of its folders that holds one, else where a new RPCS3 makes it.
TEST(SaveLocations, Rpcs3FolderWhereLinuxKeepsIt) {
  TempDir home;
  testkit::ScopedEnv h("HOME", home.path.string());
  const std::string native = ".config/rpcs3", flatpak = ".var/app/net.rpcs3.RPCS3/config/rpcs3", xdg = "xdg/rpcs3";
  struct Case {
    std::string what;
    std::optional<std::string> config_home;  // relative to the home folder when it does not start with "/"
    std::vector<std::string> with_hdd0;      // the folders below the home folder that hold a dev_hdd0
    std::string want;                        // the folder chosen, below the home folder
  };
  const std::vector<Case> cases = {
      {"nothing yet", std::nullopt, {}, native},
      {"the Flatpak's", std::nullopt, {flatpak}, flatpak},
      {"both: the native one first", std::nullopt, {flatpak, native}, native},
      {"$XDG_CONFIG_HOME's", "/xdg", {xdg, native}, xdg},
      {"$XDG_CONFIG_HOME without one, the Flatpak's", "/xdg", {flatpak}, flatpak},
      {"$XDG_CONFIG_HOME with none anywhere", "/xdg", {}, xdg},
      {"a relative $XDG_CONFIG_HOME is passed over", "xdg", {xdg, native}, native},
      {"an empty $XDG_CONFIG_HOME is passed over", "", {native}, native},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path);
    fs::create_directories(home.path);
    // Settings without a dev_hdd0 are no RPCS3 with saves.
    testkit::write_file(home / xdg / "config.yml", "x");
    for (const auto& folder : c.with_hdd0) fs::create_directories(home / folder / "dev_hdd0/home/00000001");
    std::optional<std::string> config = c.config_home;
    if (config && config->starts_with('/')) config = (home / config->substr(1)).string();
    testkit::ScopedEnv env("XDG_CONFIG_HOME", config);
    EXPECT_EQ(tol::save_locations(tol::Settings{}).rpcs3_hdd0, home / c.want / "dev_hdd0") << c.what;
  }
}

TEST(SaveLocations, SideFolders) {
  auto loc = locations_in("/r");
  EXPECT_EQ(loc.savedata(Side::Port, "anything"), fs::path("/r/port/savedata"));
  EXPECT_EQ(loc.savedata(Side::Rpcs3, "00000001"), fs::path("/r/rpcs3/home/00000001/savedata"));
  EXPECT_EQ(loc.usrdir(Side::Port), fs::path("/r/port/USRDIR"));
  EXPECT_EQ(loc.usrdir(Side::Rpcs3), fs::path("/r/rpcs3/game/ZQPL36052/USRDIR"));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"0000001", "\"0000001\": not an RPCS3 user folder"},
      {"000000012", "\"000000012\": not an RPCS3 user folder"},
      {"0000000a", "\"0000000a\": not an RPCS3 user folder"},
      {"../../..", "\"../../..\": not an RPCS3 user folder"},
      {"a\"b\n", "\"a\\\"b\\n\": not an RPCS3 user folder"},
      {"", "\"\": not an RPCS3 user folder"},
  };
  for (const auto& [user, text] : refused) EXPECT_EQ(loc.savedata(Side::Rpcs3, user), std::unexpected(text)) << user;
}

TEST(SaveNames, Rules) {
  struct Case { bool (*rule)(std::string_view); std::string name; bool ok; };
  const std::vector<Case> cases = {
      {valid_slot, "ZQPL36052_PROFILE", true},
      {valid_slot, "ZQPL36052-1", true},
      {valid_slot, "ZQPL36052", false},
      {valid_slot, "ZQPL36052_" + std::string(54, 'A'), true},
      {valid_slot, "ZQPL36052_" + std::string(55, 'A'), false},
      {valid_slot, "ZQPL36052_PR\xC3\x96" "FILE", false},
      {valid_slot, "ZQPL36052_A.B", false},
      {valid_slot, "XQPL36052_PROFILE", false},
      {valid_id, "20240102-030405", true},
      {valid_id, std::string(128, 'a'), true},
      {valid_id, std::string(129, 'a'), false},
      {valid_id, "", false},
      {valid_id, ".partial", false},
      {valid_id, "a/b", false},
      {safe_component, "DATA.BIN", true},
      {safe_component, std::string(255, 'x'), true},
      {safe_component, std::string(256, 'x'), false},
      {safe_component, "..", false},
      {safe_component, ".", false},
      {safe_component, "", false},
      {safe_component, "a/b", false},
      {safe_component, "a\\b", false},
      {safe_component, "a:b", false},
      {safe_component, std::string("a\0b", 3), false},
      {valid_user, "00000001", true},
      {valid_user, "0000001", false},
      {valid_user, "0000000x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.name), c.ok) << c.name;
}

TEST(SaveSide, Texts) {
  EXPECT_EQ(side_text(Side::Port), "port");
  EXPECT_EQ(tol::Json(Side::Rpcs3), "rpcs3");
  EXPECT_EQ(side_from_text("rpcs3"), Side::Rpcs3);
  EXPECT_EQ(side_from_text("Port"), std::nullopt);
  EXPECT_EQ(stamp(0), "19700101-000000");
}
