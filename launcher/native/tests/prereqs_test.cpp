#include <gtest/gtest.h>

#include <future>

#include <fmt/ranges.h>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "disc_fixture.h"
#include "install/prereqs.h"
#include "platform/developer_tools.h"
#include "platform/free_space.h"
#include "platform/system_deps.h"
#include "platform/volumes.h"
#include "system_tree.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// These are the five port items the builds check requires, in the order they are joined into
// "missing" messages.
const char* const kRequired[] = {"build/ZQPL36052/Tolvarinde", "build/ZQPL36052/TolvarindeRecomp",
                                 "build/ZQPL36052_game/TolvarindeRecomp", "game/ZQPL36052/EBOOT.elf",
                                 "game/ZQPL36052/modules/game.elf"};

// One machine: a data root, build tools, a home folder, volumes and stand-in programs
// (a compiler, git and df) alone on PATH.
struct Machine {
  // tmp is declared first, so every path and ScopedEnv below can be built from it.
  TempDir tmp;
  fs::path data = tmp / "data";
  fs::path deps = tmp / "deps";
  fs::path home = tmp / "home";
  fs::path port = tmp / "port";
  fs::path bin = tmp / "bin";
  testkit::ScopedEnv data_env{"TOL_LAUNCHER_DATA", data.string()};
  testkit::ScopedEnv deps_env{"TOL_DEPS", deps.string()};
  testkit::ScopedEnv home_env{"HOME", home.string()};
  testkit::ScopedEnv root_env{"TOL_ROOT", std::nullopt};
  testkit::ScopedEnv path_env{"PATH", bin.string()};
  fs::path system = tmp / "system";
  testkit::ScopedSystemRoot system_root{system};

  // Creates the folders the checks look in and limits the volume search to tmp/volumes; the
  // destructor hands the default back with nullopt.
  Machine() {
    fs::create_directories(bin);
    fs::create_directories(home);
    fs::create_directories(tmp / "volumes");
    platform::set_volumes_dirs(std::vector<fs::path>{tmp / "volumes"});
  }
  ~Machine() { platform::set_volumes_dirs(std::nullopt); }

  // Empty scripts are enough: only their presence on PATH is checked.
  void developer_tools() {
    testkit::write_script(bin, "c++", "#!/bin/sh\n");
    testkit::write_script(bin, "git", "#!/bin/sh\n");
  }
  // df answers this many available kibibytes and records the folder it was asked about.
  void df(std::uint64_t kib) {
    // The script keeps its last argument and writes it to df-asked. It then prints a POSIX-style
    // header and one row whose Available column is `kib`; for example df(4 * kGiB) prints 4194304.
    testkit::write_script(bin, "df", "#!/bin/sh\nfor a; do last=$a; done\necho \"$last\" > '" + (tmp / "df-asked").string() +
                                         "'\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\necho '/dev/sda1 1 1 " +
                                         std::to_string(kib) + " 1% /'\n");
  }
  // Returns an empty string when df never ran.
  std::string df_asked() { return fs::exists(tmp / "df-asked") ? testkit::read_file(tmp / "df-asked") : ""; }
  void settings(const std::string& port_dir, const std::string& disc_path) {
    Settings s;
    s.portDir = port_dir;
    s.discPath = disc_path;
    // An ASSERT inside this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(write_settings(s));
  }
  // Writes the two files deps_ready requires (see Prereqs.DepsReady).
  void own_deps() {
    testkit::write_file(deps / "manifest.txt", "");
    testkit::write_file(deps / "include/libavcodec/avcodec.h", "");
  }
  // The port checkout with its scripts; `built` of the required items present.
  void port_tree(bool rebuild_sh, const std::vector<std::string>& built) {
    fs::create_directories(port);
    if (rebuild_sh) testkit::write_file(port / "tools/rebuild.sh", "#!/bin/sh\n");
    for (const auto& item : built) testkit::write_file(port / item, "x");
  }
};

std::vector<std::string> all_built() { return {std::begin(kRequired), std::end(kRequired)}; }

// Builds one check entry. `optional` is true only for the rpcs3 check, and `path` stays null
// unless given.
Json row(const std::string& level, const std::string& name, const std::string& key, const std::string& message,
         Json vars = Json::object(), Json path = nullptr) {
  return Json{{"level", level}, {"name", name}, {"message", message}, {"key", key},
              {"vars", vars},   {"path", path}, {"optional", name == "rpcs3"}};
}
// An ok entry whose message and path are both the found path.
Json at(const std::string& name, const fs::path& p) { return row("ok", name, "", p.string(), Json::object(), p.string()); }

Json record(bool clt, Json checks, bool deps, const fs::path& deps_dir, Json sources, bool elfs, bool disc, bool builds_ok,
            Json free, std::uint64_t need) {
  // ok is false once any check has level "fail"; warn, info and optional never clear it. The bare
  // machine, with kNoClt and kNoDisc, is not ok.
  bool ok = true;
  for (const auto& c : checks) ok = ok && c["level"] != "fail";
  return Json{{"supported", true}, {"clt", clt},       {"checks", checks},      {"ok", ok},
              {"deps", deps},      {"depsDir", deps_dir.string()}, {"sources", sources}, {"elfs", elfs},
              {"disc", disc},      {"buildsOk", builds_ok}, {"freeGb", free}, {"needGb", need}};
}

const Json kClt = row("ok", "xcode-clt", "cltOk", "installed");
Json no_tools(const std::string& missing) {
  return row("fail", "xcode-clt", "toolsMissing", "not installed: " + missing, Json{{"missing", missing}});
}
// The subject names both tools, the same string install_clt's error carries.
const Json kNoClt = no_tools("g++/clang++, git");
const Json kDepsLater = row("warn", "deps", "depsLater", "not installed yet: the install downloads and builds them (a few minutes)");
const Json kRpcs3Own = row("optional", "rpcs3", "rpcs3NotNeededOwn",
                           "not needed: the rebuild decrypts EBOOT.BIN and game.self itself (internet needed once)");
const Json kRpcs3Elf = row("optional", "rpcs3", "rpcs3NotNeededElf", "not needed: the decrypted ELFs are there");
const Json kNoDisc = row("fail", "disc", "discMissing", "not mounted (needed to install and to play)");
const Json kToolkitLater = row("warn", "toolkit", "toolkitLater", "not set up yet (the toolkit step does it)");
const Json kVenvLater = row("warn", "venv", "venvLater", "not made yet (the rebuild makes it)");

// Both numbers go into vars as strings, while record's freeGb is a number; the need is always "4"
// here.
Json disk_need(std::uint64_t free, const char* level, const char* key, const std::string& message) {
  return row(level, "disk", key, message, Json{{"free", std::to_string(free)}, {"need", "4"}});
}

// df reports 1024-byte blocks, so 4 * kGiB = 4194304 KiB is shown as 4 GB.
constexpr std::uint64_t kGiB = 1024 * 1024;  // in kibibytes

}  // namespace

TEST(CheckPrereqs, Scenarios) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> set_up;
    std::function<Json(Machine&)> want;
    std::function<fs::path(Machine&)> measured;  // the folder df is asked about
  };
  const Case cases[] = {
      {"a bare machine: no tools, no port folder, no disc, no data root yet",
       [](Machine& m) { m.df(4 * kGiB); },
       [](Machine& m) {
         // There is no settings file and no data root yet, so df is asked about the home folder. 4
         // GB free against a need of 4 is "ok".
         return record(false,
                       {kNoClt, kDepsLater, kRpcs3Own, kNoDisc,
                        row("warn", "rebuild", "noSources", "no port folder yet: Install the game downloads the sources",
                            Json::object(), (m.data / "src").string()),
                        disk_need(4, "ok", "diskNeed", "4 GB free; the install needs about 4 GB")},
                       false, m.deps, nullptr, false, false, false, 4, 4);
       },
       [](Machine& m) { return m.home; }},
      {"a checkout being built: own deps, toolkit, venv, a disc folder, 3 GB free",
       [](Machine& m) {
         m.developer_tools();
         m.own_deps();
         m.port_tree(true, {});
         fs::create_directories(m.port / "ps3recomp/.git");
         testkit::write_file(m.port / ".venv/bin/python", "");
         disc_fixture::make_disc(m.tmp / "disc");
         m.settings(m.port.string(), (m.tmp / "disc").string());
         m.df(3 * kGiB);
       },
       [](Machine& m) {
         // No required item was built, so all five are missing.
         std::string missing = fmt::format("{}", fmt::join(kRequired, ", "));
         // rebuild.sh makes the port folder the sources. 3 GB against 4 gives a warning only, so
         // the record stays ok.
         return record(true,
                       {kClt, row("ok", "deps", "depsOwn", "installed by tools/bootstrap_deps.sh", Json::object(), m.deps.string()),
                        kRpcs3Own, at("disc", m.tmp / "disc"), at("toolkit", m.port / "ps3recomp"), at("venv", m.port / ".venv"),
                        disk_need(3, "warn", "diskLow", "only 3 GB free; the install needs about 4 GB"),
                        row("warn", "builds", "buildsMissing", "missing: " + missing, Json{{"missing", missing}})},
                       true, m.deps, m.port.string(), false, true, false, 3, 4);
       },
       [](Machine& m) { return m.port; }},
      {"complete builds, no disc, exactly 4 GB free",
       [](Machine& m) {
         m.developer_tools();
         m.port_tree(true, all_built());
         m.settings(m.port.string(), "");
         m.df(4 * kGiB);
       },
       [](Machine& m) {
         // Complete builds set needGb to 0, drop the need from the disk vars, and turn a missing
         // disc into a play-only warning. The present ELFs make RPCS3 unneeded.
         return record(true,
                       {kClt, kDepsLater, kRpcs3Elf, row("warn", "disc", "discForPlay", "not mounted (needed to play)"),
                        kToolkitLater, kVenvLater,
                        row("ok", "disk", "diskEnough", "4 GB free: enough", Json{{"free", "4"}}), at("builds", m.port)},
                       false, m.deps, m.port.string(), true, false, true, 4, 0);
       },
       [](Machine& m) { return m.port; }},
      {"complete builds without tools/rebuild.sh, a mounted disc, RPCS3's AppImage in the home folder, git missing",
       [](Machine& m) {
         // A compiler is found but git is not, so the tools check fails naming only git.
         testkit::write_script(m.bin, "g++", "#!/bin/sh\n");
         m.port_tree(false, all_built());
         m.settings(m.port.string(), "");
         // A disc under the volumes folder counts as mounted.
         disc_fixture::make_disc(m.tmp / "volumes/ZQPL36052");
         testkit::write_file(m.home / "Applications/rpcs3-v0.0.32_linux64.AppImage", "");
         m.df(50 * kGiB);
       },
       [](Machine& m) {
         // Without rebuild.sh, sources is null and the rebuild entry points elsewhere.
         return record(false,
                       {no_tools("git"), kDepsLater, at("rpcs3", m.home / "Applications/rpcs3-v0.0.32_linux64.AppImage"),
                        at("disc", m.tmp / "volumes/ZQPL36052"),
                        row("info", "rebuild", "rebuildElsewhere", "use the tolvarinde-recomp checkout to rebuild"),
                        row("ok", "disk", "diskEnough", "50 GB free: enough", Json{{"free", "50"}}), at("builds", m.port)},
                       false, m.deps, nullptr, true, true, true, 50, 0);
       },
       [](Machine& m) { return m.port; }},
      {"the system's packages hold the build tools and libraries; no compiler",
       [](Machine& m) {
         // Only git is on PATH; the system root holds the libraries, so deps is true via
         // system/usr.
         testkit::write_script(m.bin, "git", "#!/bin/sh\n");
         testkit::lay_system_deps(m.system);
         m.port_tree(true, all_built());
         m.settings(m.port.string(), "");
         m.df(9 * kGiB);
       },
       [](Machine& m) {
         return record(false,
                       {no_tools("g++/clang++"),
                        row("ok", "deps", "depsSystem", "the system's packages", Json::object(), (m.system / "usr").string()),
                        kRpcs3Elf, row("warn", "disc", "discForPlay", "not mounted (needed to play)"), kToolkitLater,
                        kVenvLater, row("ok", "disk", "diskEnough", "9 GB free: enough", Json{{"free", "9"}}),
                        at("builds", m.port)},
                       true, m.deps, m.port.string(), true, false, true, 9, 0);
       },
       [](Machine& m) { return m.port; }},
      {"a port folder set by hand with neither the script nor complete builds; df fails",
       [](Machine& m) {
         m.developer_tools();
         m.port_tree(false, {"build/ZQPL36052/Tolvarinde", "game/ZQPL36052/EBOOT.elf", "game/ZQPL36052/modules/game.elf"});
         m.settings(m.port.string(), "");
         // With df failing, freeGb is null and there is no disk entry. The case's empty `measured`
         // skips the df_asked check.
         testkit::write_script(m.bin, "df", "#!/bin/sh\necho \"df: $3: No such file\" >&2\nexit 1\n");
       },
       [](Machine& m) {
         return record(true,
                       {kClt, kDepsLater, kRpcs3Own, kNoDisc,
                        row("warn", "rebuild", "noSources", "no port folder yet: Install the game downloads the sources",
                            Json::object(), (m.data / "src").string())},
                       false, m.deps, nullptr, false, false, false, nullptr, 4);
       },
       [](Machine&) { return fs::path(); }},
      {"two required items missing; decrypted ELFs missing too; 4 GiB less 1 KiB free",
       [](Machine& m) {
         m.developer_tools();
         // The port lacks build/ZQPL36052/Tolvarinde and game/ZQPL36052/modules/game.elf.
         // EBOOT.elf alone does not make the ELFs present, hence kRpcs3Own.
         m.port_tree(true, {"build/ZQPL36052/TolvarindeRecomp", "build/ZQPL36052_game/TolvarindeRecomp", "game/ZQPL36052/EBOOT.elf"});
         m.settings(m.port.string(), "");
         // 4194303 KiB is reported as 3 GB, so the figure rounds down and gives diskLow.
         m.df(4 * kGiB - 1);
       },
       [](Machine& m) {
         std::string missing = "build/ZQPL36052/Tolvarinde, game/ZQPL36052/modules/game.elf";
         return record(true,
                       {kClt, kDepsLater, kRpcs3Own, kNoDisc, kToolkitLater, kVenvLater,
                        disk_need(3, "warn", "diskLow", "only 3 GB free; the install needs about 4 GB"),
                        row("warn", "builds", "buildsMissing", "missing: " + missing, Json{{"missing", missing}})},
                       false, m.deps, m.port.string(), false, false, false, 3, 4);
       },
       [](Machine& m) { return m.port; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh Machine, so no case's files or environment reach the next one.
    Machine m;
    c.set_up(m);
    EXPECT_EQ(Json(check_prereqs(tol::load_settings_file())), c.want(m));
    auto measured = c.measured(m);
    if (!measured.empty()) {
      EXPECT_EQ(m.df_asked(), measured.string() + "\n");
    }
  }
}

// With settings saved but an empty port folder, the data root is what gets measured.
TEST(CheckPrereqs, DataRootMeasuredWithoutAPortFolder) {
  Machine m;
  m.settings("", "");
  m.df(10 * kGiB);
  EXPECT_EQ(check_prereqs(tol::load_settings_file()).free_gb, 10u);
  EXPECT_EQ(m.df_asked(), m.data.string() + "\n");
}

TEST(SystemDeps, BrewPrefix) {
  using platform::mac::brew_prefix_of;
  // A brew under a bin folder yields that folder's parent. No brew, or a bare name, falls back to
  // /opt/homebrew.
  EXPECT_EQ(brew_prefix_of(fs::path("/usr/local/bin/brew")), "/usr/local");
  EXPECT_EQ(brew_prefix_of(fs::path("/opt/homebrew/bin/brew")), "/opt/homebrew");
  EXPECT_EQ(brew_prefix_of(std::nullopt), "/opt/homebrew");
  EXPECT_EQ(brew_prefix_of(fs::path("brew")), "/opt/homebrew");
}

// Homebrew's prefix and a Linux tree: complete with every item, incomplete without any
// one of them, unless glslang stands in for the missing glslangValidator.
TEST(SystemDeps, CompleteOnlyWithEveryToolAndLibrary) {
  struct Tree {
    const char* what;
    std::vector<std::string> items;
    std::string validator, glslang;
    std::function<bool(const fs::path&)> complete;
  };
  const Tree trees[] = {
      {"Homebrew",
       {"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/glslangValidator", "bin/spirv-cross", "bin/spirv-opt",
        "lib/libavcodec.dylib", "bin/python3.12"},
       "bin/glslangValidator", "bin/glslang", [](const fs::path& p) { return platform::mac::brew_complete_at(p); }},
      {"Linux",
       {"usr/local/bin/cmake", "usr/bin/ninja", "usr/lib/x86_64-linux-gnu/libSDL2.so", "usr/bin/glslangValidator",
        "usr/bin/spirv-cross", "usr/local/bin/spirv-opt", "usr/lib64/libavcodec.so", "usr/bin/python3"},
       "usr/bin/glslangValidator", "usr/bin/glslang",
       [](const fs::path& p) { return platform::on_linux::complete_at(p, "x86_64-linux-gnu"); }},
  };
  for (const auto& tree : trees) {
    // skip == items.size() leaves nothing out; only that pass may be complete.
    for (std::size_t skip = 0; skip <= tree.items.size(); ++skip) {
      SCOPED_TRACE(std::string(tree.what) + " without " + (skip < tree.items.size() ? tree.items[skip] : "nothing"));
      TempDir root;
      for (std::size_t i = 0; i < tree.items.size(); ++i)
        if (i != skip) testkit::write_file(root / tree.items[i], "");
      EXPECT_EQ(tree.complete(root.path), skip == tree.items.size());
      // Leaving out glslangValidator is forgiven once glslang is present.
      if (skip < tree.items.size() && tree.items[skip] == tree.validator) {
        testkit::write_file(root / tree.glslang, "");
        EXPECT_TRUE(tree.complete(root.path));
      }
    }
  }
  // On Linux the libraries count only with their development link: the runtime alone
  // (libavcodec.so.59) builds nothing.
  TempDir root;
  // A full tree where the development link is replaced by the versioned runtime library only.
  testkit::lay_system_deps(root.path);
  fs::remove(root / "usr/lib/libavcodec.so");
  testkit::write_file(root / "usr/lib/libavcodec.so.59", "");
  EXPECT_FALSE(platform::on_linux::complete_at(root.path, "x86_64-linux-gnu"));
}

// RPCS3: on macOS its app in the home folder, then in /Applications, then PATH; on Linux
// PATH first, then the greatest AppImage name of the first folder that holds one.
// The library pickers open the distribution's folder for this machine's architecture, or
// /usr/lib where there is none; nothing is listed to find it.
#if !defined(__APPLE__)
TEST(SystemDeps, LibraryPickerFolder) {
  testkit::TempDir tree;
  testkit::ScopedSystemRoot root{tree.path};
  fs::create_directories(tree / "usr/lib");
  // Without an architecture folder, the picker opens usr/lib under the system root.
  EXPECT_EQ(platform::library_picker_folder(), tree / "usr/lib");
#if defined(__x86_64__)
  fs::create_directories(tree / "usr/lib/x86_64-linux-gnu");
  EXPECT_EQ(platform::library_picker_folder(), tree / "usr/lib/x86_64-linux-gnu");
#endif
}
#endif

TEST(SystemDeps, FindRpcs3) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // under the temporary folder; "bin/rpcs3" is on PATH
    const char* mac;                 // expected, relative; "" for nothing
    const char* linux_;
  };
  // The mac finder never returns AppImages. The Linux one takes a lowercase .appimage, ignores
  // .zsync, prefers 0.0.32 over 0.0.31, and ignores Downloads' newer one because Applications
  // already holds one.
  const Case cases[] = {
      {"nothing", {}, "", ""},
      {"on PATH only", {"bin/rpcs3"}, "bin/rpcs3", "bin/rpcs3"},
      {"the app in the home folder before PATH",
       {"home/Applications/RPCS3.app/Contents/MacOS/rpcs3", "bin/rpcs3"},
       "home/Applications/RPCS3.app/Contents/MacOS/rpcs3", "bin/rpcs3"},
      {"AppImages: any case, the greatest name, the first folder",
       {"home/Applications/RPCS3-v0.0.31.AppImage", "home/Applications/rpcs3-v0.0.32.appimage",
        "home/Downloads/rpcs3-v0.0.40.AppImage", "home/Applications/rpcs3.AppImage.zsync"},
       "", "home/Applications/rpcs3-v0.0.32.appimage"},
      {"an AppImage in a later folder; a folder of that name is not one",
       {"home/Applications/rpcs3-dir.AppImage/x", "home/.local/bin/rpcs3-v0.0.30.AppImage"},
       "", "home/.local/bin/rpcs3-v0.0.30.AppImage"},
      {"a release's own name", {"home/Applications/rpcs3-v0.0.34-17440-7a2ba0d5_linux64.AppImage"}, "",
       "home/Applications/rpcs3-v0.0.34-17440-7a2ba0d5_linux64.AppImage"},
  };
  // Whatever the locale: in Turkish the locale's lower case of 'I' is not 'i'.
  for (const char* locale : testkit::kPlayerLocales) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} in {}", c.what, locale));
      // Every case is repeated under each player locale.
      testkit::ScopedLocale in(locale);
      TempDir tmp;
      fs::create_directories(tmp / "bin");
      for (const auto& f : c.files) testkit::write_file(tmp / f, "");
      testkit::ScopedEnv path("PATH", (tmp / "bin").string());
      testkit::ScopedEnv deps("TOL_DEPS", (tmp / "deps").string());
      // An empty expected string means nothing found.
      auto want = [&](const char* rel) { return *rel ? std::optional<fs::path>(tmp / rel) : std::nullopt; };
      EXPECT_EQ(platform::mac::find_rpcs3(tmp / "home"), want(c.mac));
      EXPECT_EQ(platform::on_linux::find_rpcs3(tmp / "home"), want(c.linux_));
    }
  }
}

TEST(Prereqs, DepsReady) {
  TempDir tmp;
  // Neither the manifest alone nor a folder in the header's place counts; both regular files are
  // needed.
  EXPECT_FALSE(deps_ready(tmp.path));
  testkit::write_file(tmp / "manifest.txt", "");
  EXPECT_FALSE(deps_ready(tmp.path));
  fs::create_directories(tmp / "include/libavcodec/avcodec.h");  // a folder is not the header
  EXPECT_FALSE(deps_ready(tmp.path));
  fs::remove(tmp / "include/libavcodec/avcodec.h");
  testkit::write_file(tmp / "include/libavcodec/avcodec.h", "");
  EXPECT_TRUE(deps_ready(tmp.path));
}

TEST(PrereqsCommands, RegisteredWithTheirEmptyRecordAndInstallClt) {
  auto table = command_table();
  ASSERT_TRUE(table.contains("check_prereqs"));
  // check_prereqs runs on the pool; its fault answer is the record with every field empty or
  // false.
  EXPECT_EQ(table["check_prereqs"].on, RunOn::Pool);
  EXPECT_EQ(dump(*table["check_prereqs"].fault_answer),
            R"({"supported":false,"clt":false,"checks":[],"ok":false,"deps":false,"depsDir":"","sources":null,"elfs":false,"disc":false,"buildsOk":false,"freeGb":null,"needGb":0})");
  ASSERT_TRUE(table.contains("install_clt"));
  EXPECT_EQ(table["install_clt"].on, RunOn::Main);

  Machine m;
  testkit::FakeApp fake;
  // Dispatches and blocks on the future until the callback sets the answer.
  auto call = [&](const std::string& name) {
    std::promise<Answer> p;
    auto f = p.get_future();
    dispatch(fake.app, table, name, Json::object(), [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  };
  // With no tools on PATH, install_clt fails with NoDeveloperTools and the subject naming both
  // tools.
  auto missing = call("install_clt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "the developer tools are missing (a C++ compiler and git): install them with the system's package manager (on "
            "Debian or Ubuntu: sudo apt install build-essential git)");
  EXPECT_EQ(missing.error().kind(), ErrorKind::NoDeveloperTools);
  EXPECT_EQ(missing.error().subject(), "g++/clang++, git") << "what the page names in either language";
  m.developer_tools();
  EXPECT_EQ(call("install_clt"), Answer(Json(nullptr)));
  m.df(8 * kGiB);
  auto answer = call("check_prereqs");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["clt"], true);
  EXPECT_EQ((*answer)["freeGb"], 8);
}
