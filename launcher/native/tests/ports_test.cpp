/*
 * Tests how port folders are read and found: resolve_builds reports which build files a folder
 * holds, find_port_dirs and find_port_dirs_now search the home folder, the data root, TOL_ROOT and
 * a build checkout, port_root picks the setting or a discovery, and the builds_at and
 * find_port_dirs commands answer through the command table. Helpers lay out port folders of
 * one-byte files with fixed modification times, so build-time ordering and builtAt can be checked
 * exactly. ScopedEnv points HOME, TOL_LAUNCHER_DATA and TOL_ROOT at the temporary tree for a
 * scope, so discovery sees only what a test made.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/ports.h"
#include "standin_port.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// The path keys of the record's JSON; present reads each with at, so every one of them must be in
// the JSON, null or not.
const char* const kPathKeys[] = {"host",       "eboot",    "game",        "gameV17",  "ebootElf",
                                 "gameElf",    "gameV17Elf", "ebootV17", "ebootV17Elf", "rebuildSh"};

// The path keys of a record that are not null.
std::set<std::string> present(const Json& j) {
  std::set<std::string> out;
  for (auto key : kPathKeys)
    if (!j.at(key).is_null()) out.insert(key);
  return out;
}

// Writes "x" only when the file is absent, then sets its modification time to secs seconds after
// the Unix epoch; the default is the value builtAt is later expected to equal.
void touch(const fs::path& p, std::int64_t secs = 1'700'000'000) {
  if (!fs::exists(p)) testkit::write_file(p, "x");
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

// A port folder with these files.
fs::path port(const fs::path& root, const std::vector<std::string>& files, std::int64_t built = 1'700'000'000) {
  // Made first so that an empty file list still leaves an existing, empty port folder, as the
  // "empty" case needs.
  fs::create_directories(root);
  for (auto& f : files) touch(root / f, built);
  return root;
}

// The files of a complete build plus tools/rebuild.sh; resolving it fills host, eboot, game,
// ebootElf, gameElf and rebuildSh, and nothing is missing.
const std::vector<std::string> kComplete = {
    "build/ZQPL36052/Tolvarinde", "build/ZQPL36052/TolvarindeRecomp", "build/ZQPL36052_game/TolvarindeRecomp",
    "game/ZQPL36052/EBOOT.elf", "game/ZQPL36052/modules/game.elf", "tools/rebuild.sh"};

// dispatch answers through a callback; the promise turns that into a blocking call, and capturing
// p by reference holds because f.get() waits until set_value has run.
Answer call(testkit::FakeApp& fake, const std::string& name, const Json& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch(fake.app, command_table(), name, args, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace

// Each case gives the files laid out, the path keys expected non-null, the missing files in order,
// and the legacy and v17 flags; a generic program name sets legacy, and v17 is set only when every
// v1.7 piece is there.
TEST(ResolveBuilds, WhatEachFolderHolds) {
  const std::vector<std::string> all_missing = {
      "build/ZQPL36052/Tolvarinde", "build/ZQPL36052/TolvarindeRecomp", "build/ZQPL36052_game/TolvarindeRecomp",
      "game/ZQPL36052/EBOOT.elf", "game/ZQPL36052/modules/game.elf"};
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::set<std::string> present;
    std::vector<std::string> missing;
    bool legacy = false, v17 = false;
  };
  std::vector<std::string> but_game_elf = kComplete;
  std::erase(but_game_elf, "game/ZQPL36052/modules/game.elf");
  // A lone v1.7 ELF shows the v1.7 pieces are judged one by one: modules_v17/game.elf is reported
  // as gameV17Elf, EBOOT_v17.elf alone is not, and neither counts toward the five required files.
  const Case cases[] = {
      {"empty", {}, {}, all_missing},
      {"generic name only",
       {"build/ZQPL36052/VoZizuViradi"},
       {"eboot"},
       {"build/ZQPL36052/Tolvarinde", "build/ZQPL36052_game/TolvarindeRecomp", "game/ZQPL36052/EBOOT.elf",
        "game/ZQPL36052/modules/game.elf"},
       true},
      {"both names: the game's own wins",
       {"build/ZQPL36052/VoZizuViradi", "build/ZQPL36052/TolvarindeRecomp", "build/ZQPL36052_game/VoZizuViradi"},
       {"eboot", "game"},
       {"build/ZQPL36052/Tolvarinde", "game/ZQPL36052/EBOOT.elf", "game/ZQPL36052/modules/game.elf"},
       true},
      {"v1.7 program without its ELF, v1.7 ELF without its game",
       {"build/ZQPL36052_eboot_v17/TolvarindeRecomp", "game/ZQPL36052/modules_v17/game.elf"},
       {"gameV17Elf"},
       all_missing},
      {"v1.7 ELF without its program", {"game/ZQPL36052/EBOOT_v17.elf"}, {}, all_missing},
      {"all but game.elf",
       but_game_elf,
       {"host", "eboot", "game", "ebootElf", "rebuildSh"},
       {"game/ZQPL36052/modules/game.elf"}},
      {"complete with every v1.7 piece",
       [] {
         auto f = kComplete;
         f.insert(f.end(), {"build/ZQPL36052_game_v17/TolvarindeRecomp", "game/ZQPL36052/modules_v17/game.elf",
                            "build/ZQPL36052_eboot_v17/VoZizuViradi", "game/ZQPL36052/EBOOT_v17.elf"});
         return f;
       }(),
       {"host", "eboot", "game", "gameV17", "ebootElf", "gameElf", "gameV17Elf", "ebootV17", "ebootV17Elf", "rebuildSh"},
       {},
       false,
       true},
  };
  TempDir dir;
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered folder, so files from one case never show up in another.
    auto root = port(dir / std::to_string(n++), c.files);
    auto b = resolve_builds(root);
    Json j = b;
    EXPECT_EQ(present(j), c.present);
    EXPECT_EQ(b.missing, c.missing);
    EXPECT_EQ(b.ok, c.missing.empty());
    EXPECT_EQ(b.legacy, c.legacy);
    EXPECT_EQ(b.v17, c.v17);
    // builtAt is the eboot's modification time, 1'700'000'000 for every case here, and 0 when no
    // eboot was found.
    EXPECT_EQ(b.builtAt, b.eboot ? 1'700'000'000u : 0u);
    if (b.eboot) {
      // The eboot sits directly in build/ZQPL36052 whichever of its two names was found.
      EXPECT_EQ(b.eboot->parent_path(), root / "build/ZQPL36052");
    }
  }
}

TEST(ResolveBuilds, AMissingFolderAndTheRecordsJson) {
  TempDir dir;
  // The 0xFF byte is not valid UTF-8; the record's root replaces it with U+FFFD, whose UTF-8 bytes
  // are EF BF BD.
  auto b = resolve_builds(dir / "no\xff-such");
  Json j = b;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The record's JSON keeps this key order, and every key is written even when its value is null.
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "host", "eboot", "game", "gameV17", "ebootElf", "gameElf",
                                            "gameV17Elf", "ebootV17", "ebootV17Elf", "ok", "v17", "legacy", "missing",
                                            "rebuildSh", "builtAt"}));
  EXPECT_EQ(j["root"], (dir / "no").string() + "\xEF\xBF\xBD-such");  // invalid UTF-8 replaced
  EXPECT_TRUE(present(j).empty());
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["missing"].size(), 5u);
  // builtAt is written as an unsigned number, and 0 for a folder that does not exist.
  EXPECT_TRUE(j["builtAt"].is_number_unsigned());
  EXPECT_EQ(j["builtAt"], 0);
}

TEST(ResolveBuilds, TheStandinPortBuildsWhatIsLookedFor) {
  TempDir dir;
  auto fresh = resolve_builds(testkit::make_standin_port(dir / "fresh"));
  EXPECT_FALSE(fresh.ok);
  EXPECT_TRUE(fresh.rebuildSh);
  auto built = resolve_builds(testkit::make_standin_port(dir / "built", {.v17 = true}));
  EXPECT_TRUE(built.ok) << Json(built).dump();
  EXPECT_TRUE(built.v17);
  EXPECT_TRUE(built.ebootV17 && built.ebootV17Elf);
  EXPECT_FALSE(built.legacy);
  EXPECT_GT(built.builtAt, 0u);
}

TEST(FindPortDirs, DiscoveryDedupAndOrder) {
  TempDir dir;
  const fs::path home = dir / "home";
  // Complete builds ordered newest first; incomplete ones after, in the order found.
  auto older = port(home / "Projects/older", kComplete, 1'600'000'000);
  auto newer = port(home / "Desktop/newer", kComplete, 1'700'000'000);
  // Newest of all, but with one file it is incomplete, so it still comes after both complete
  // builds.
  auto direct = port(home / "direct", {"build/ZQPL36052/TolvarindeRecomp"}, 1'800'000'000);
  port(home / "Projects/.hidden", kComplete);
  port(home / "Projects/outer/inner", kComplete);        // two levels down
  fs::create_directories(home / "Projects/plain");      // no build/ZQPL36052
  // elsewhere lacks tools/rebuild.sh; it is reached both through TOL_ROOT and through the
  // directory link in ~/code, and the build/ZQPL36052 folder made for it below counts toward it
  // being a port.
  auto elsewhere = port(dir / "elsewhere", {"game/ZQPL36052/EBOOT.elf"});  // no tools/rebuild.sh
  fs::create_directories(home / "code");
  fs::create_directory_symlink(elsewhere, home / "code/link");
  fs::create_directories(elsewhere / "build/ZQPL36052");
  // Under the data root, found with only tools/rebuild.sh.
  auto src = port(dir / "data/src", {"tools/rebuild.sh"});

  testkit::ScopedEnv h("HOME", home.string()), data("TOL_LAUNCHER_DATA", (dir / "data").string()),
      root("TOL_ROOT", elsewhere.string());
  auto roots = [] {
    std::vector<fs::path> out;
    for (auto& b : find_port_dirs_now()) out.push_back(b.root);
    return out;
  };
  // Complete first, newest first; then the rest by build time, else in the order found:
  // TOL_ROOT before everything, and once, although a link in ~/code reaches it too.
  EXPECT_EQ(roots(), (std::vector<fs::path>{newer, older, direct, elsewhere, src}));
  {
    // With TOL_ROOT unset, elsewhere is found only through the link and falls to the end, after
    // src.
    testkit::ScopedEnv r("TOL_ROOT", std::nullopt);
    EXPECT_EQ(roots(), (std::vector<fs::path>{newer, older, direct, src, elsewhere}));
  }
  // TOL_ROOT naming a file or nothing adds nothing.
  for (auto bad : {src / "tools/rebuild.sh", dir / "missing"}) {
    testkit::ScopedEnv r("TOL_ROOT", bad.string());
    EXPECT_EQ(roots(), (std::vector<fs::path>{newer, older, direct, src, elsewhere}));
  }
}

// A build checkout is listed only when it holds tools/rebuild.sh; tools/install.sh is not enough.
TEST(FindPortDirs, TheBuildsOwnCheckoutOnlyWhenItHoldsThePort) {
  TempDir dir;
  auto checkout = port(dir / "checkout", {"tools/rebuild.sh"});
  auto plain = port(dir / "plain", {"tools/install.sh"});
  fs::create_directories(dir / "home");
  PortSearch where{.built_checkout = checkout, .data_root = dir / "data", .home = dir / "home"};
  auto found = find_port_dirs(where);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].root, checkout);
  where.built_checkout = plain;
  EXPECT_TRUE(find_port_dirs(where).empty());
}

TEST(PortRoot, SettingFirstThenTheFirstUsableDiscovery) {
  TempDir dir;
  testkit::ScopedEnv h("HOME", (dir / "home").string()), data("TOL_LAUNCHER_DATA", (dir / "data").string()),
      root("TOL_ROOT", std::nullopt);
  Settings s;
  s.portDir = "  /no/such/port \t";
  // A non-blank setting is trimmed of surrounding whitespace and returned without checking that
  // the folder exists.
  EXPECT_EQ(port_root(s), fs::path("/no/such/port"));  // unchecked

  s.portDir = " ";
  port(dir / "home/Projects/incomplete", {"build/ZQPL36052/TolvarindeRecomp"});
  // A blank setting falls back to discovery, and a found folder is used only if it is complete or
  // has tools/rebuild.sh.
  EXPECT_EQ(port_root(s), std::nullopt);  // neither complete nor with tools/rebuild.sh
  auto checkout = port(dir / "home/git/checkout", {"tools/rebuild.sh", "build/ZQPL36052/x"});
  EXPECT_EQ(port_root(s), checkout);
}

TEST(PortCommands, BuildsAtTrimsAndFindPortDirsAnswersAList) {
  TempDir dir;
  testkit::ScopedEnv h("HOME", (dir / "home").string()), data("TOL_LAUNCHER_DATA", (dir / "data").string()),
      root("TOL_ROOT", std::nullopt);
  auto complete = port(dir / "home/src/port", kComplete);
  testkit::FakeApp fake;

  // The path argument is trimmed before resolving, so the record's root equals the plain folder
  // path.
  auto at = call(fake, "builds_at", Json{{"path", "  " + complete.string() + "\n"}});
  ASSERT_TRUE(at);
  EXPECT_EQ((*at)["root"], complete.string());
  EXPECT_EQ((*at)["ok"], true);
  EXPECT_EQ(call(fake, "builds_at", Json::object()).error(),
            invalid_args_text("builds_at", "path", missing_key_text("builds_at", "path")));

  auto found = call(fake, "find_port_dirs", Json::object());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0], Json(resolve_builds(complete)));
  // When the command faults, its answer is an empty array rather than an error.
  EXPECT_EQ(command_table().at("find_port_dirs").fault_answer, Json::array());  // a fault answers []
}
