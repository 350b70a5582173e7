#include <gtest/gtest.h>

#include <unistd.h>

#include "core/paths.h"
#include "core/paths_testing.h"
#include "desktop/app_icon.h"
#include "platform/bundle.h"
#include "core/settings.h"
#include "testkit.h"

using namespace tol;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

TEST(DataRoot, FromTheEnvironment) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv data("TOL_LAUNCHER_DATA", "rel/data");
    EXPECT_EQ(data_root(), "rel/data");
  }
  ScopedEnv data("TOL_LAUNCHER_DATA", "");
  {
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(data_root(), "/home/p/.local/share/tolvarinde-recomp");
    ScopedEnv deps("TOL_DEPS", "");
    EXPECT_EQ(deps_dir(), "/home/p/.local/share/tolvarinde-recomp/deps");
    ScopedEnv deps2("TOL_DEPS", "/opt/deps");
    EXPECT_EQ(deps_dir(), "/opt/deps");
    EXPECT_EQ(src_dir(), "/home/p/.local/share/tolvarinde-recomp/src");
  }
  // Without a home folder there is no data folder to find (start-up refuses), never one in
  // the current folder; a full XDG_DATA_HOME still names one.
  for (std::optional<std::string> no_home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", no_home);
    EXPECT_EQ(data_root(), fs::path()) << no_home.value_or("(unset)");
    EXPECT_EQ(xdg_data_home(), fs::path());
    EXPECT_EQ(other_data_root(), std::nullopt);
    ScopedEnv full("XDG_DATA_HOME", "/x/share");
    EXPECT_EQ(data_root(), "/x/share/tolvarinde-recomp");
    ScopedEnv relative("XDG_DATA_HOME", "share");
    EXPECT_EQ(data_root(), fs::path());
  }
  EXPECT_EQ(no_data_root_message("en"),
            "HOME is not set (or is empty), so the launcher does not know where its data folder is. Start the launcher "
            "with HOME naming your home folder (or name a data folder in TOL_LAUNCHER_DATA).");
  EXPECT_NE(no_data_root_message("pt-BR").find("HOME não está definida"), std::string::npos);
}

TEST(DataRoot, MadeAbsoluteOnceAtStart) {
  TempDir tmp;
  testkit::InFolder cwd(tmp.path);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  struct Case { std::optional<std::string> data, home; std::string root; };
  const Case cases[] = {
      {"rel/data", "/home/p", (tmp / "rel/data").string()},
      {"/abs/data", "/home/p", "/abs/data"},
      {std::nullopt, "/home/p", "/home/p/.local/share/tolvarinde-recomp"},
      {"", "", ""},  // no data folder: left empty for start-up to refuse, not made the current folder
  };
  for (const Case& c : cases) {
    ScopedEnv data("TOL_LAUNCHER_DATA", c.data);
    ScopedEnv home("HOME", c.home);
    make_data_root_absolute();
    EXPECT_EQ(data_root(), c.root) << c.data.value_or("(unset)");
  }
}

// XDG_DATA_HOME names the data folder's place when it is a full path; data kept at the
// old place under HOME is still found there until the XDG place exists, and when both
// exist the one not in use is named.
TEST(DataRoot, XdgDataHomeAndTheOldPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // "@" stands for the test's folder
    bool old_exists, new_exists;
    std::string root;  // relative to the test's folder
    bool other;        // the old place named as not used
  };
  const Case cases[] = {
      {"unset", std::nullopt, false, false, "home/.local/share/tolvarinde-recomp", false},
      {"relative: passed over", "xdg", false, false, "home/.local/share/tolvarinde-recomp", false},
      {"empty: passed over", "", false, false, "home/.local/share/tolvarinde-recomp", false},
      {"a fresh player", "@/xdg", false, false, "xdg/tolvarinde-recomp", false},
      {"data at the old place", "@/xdg", true, false, "home/.local/share/tolvarinde-recomp", false},
      {"data at the XDG place", "@/xdg", false, true, "xdg/tolvarinde-recomp", false},
      {"both", "@/xdg", true, true, "xdg/tolvarinde-recomp", true},
      {"the usual place named", "@/home/.local/share", true, false, "home/.local/share/tolvarinde-recomp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ScopedEnv data("TOL_LAUNCHER_DATA", std::nullopt);
    ScopedEnv home("HOME", (tmp / "home").string());
    std::optional<std::string> xdg_value = c.xdg;
    if (xdg_value && xdg_value->starts_with('@')) xdg_value = tmp.path.string() + xdg_value->substr(1);
    ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
    if (c.old_exists) std::filesystem::create_directories(tmp / "home/.local/share/tolvarinde-recomp");
    if (c.new_exists) std::filesystem::create_directories(tmp / "xdg/tolvarinde-recomp");
    EXPECT_EQ(data_root(), tmp / c.root);
    EXPECT_EQ(other_data_root(), c.other ? std::optional(tmp / "home/.local/share/tolvarinde-recomp") : std::nullopt);
  }
}

// The old place under HOME is named as another data folder only when it really is
// another folder: the same folder reached by another spelling or through a link is one.
TEST(DataRoot, TheOtherDataFolderIsAnotherFolder) {
  struct Case {
    const char* name;
    std::string xdg;                                         // "@" stands for the test's folder
    std::vector<std::pair<std::string, std::string>> links;  // link -> its target, in the test's folder
    bool other;                                              // the old place named as not used
  };
  const std::string old_place = "home/.local/share/tolvarinde-recomp";
  const Case cases[] = {
      {"two folders", "@/xdg", {}, true},
      {"XDG_DATA_HOME spelt with ./", "@/home/./.local/share", {}, false},
      {"XDG_DATA_HOME spelt with ..", "@/home/.local/../.local/share", {}, false},
      {"XDG_DATA_HOME through a link", "@/xdg", {{"xdg", "home/.local/share"}}, false},
      {"the old place a link to the new", "@/xdg", {{old_place, "../../../xdg/tolvarinde-recomp"}}, false},
      {"the new place a link to the old", "@/xdg", {{"xdg/tolvarinde-recomp", "../" + old_place}}, false},
      {"the old place a dangling link", "@/xdg", {{old_place, "../../../gone"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ScopedEnv data("TOL_LAUNCHER_DATA", std::nullopt);
    ScopedEnv home("HOME", (tmp / "home").string());
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path.string() + c.xdg.substr(1));
    fs::create_directories(tmp / "home/.local/share");
    fs::create_directories(tmp / "xdg");
    for (const auto& [link, target] : c.links) {
      fs::remove(tmp / link);
      fs::create_directory_symlink(target, tmp / link);
    }
    for (const std::string& place : {old_place, std::string("xdg/tolvarinde-recomp")}) {
      std::error_code ec;
      if (!fs::is_symlink(tmp / place)) fs::create_directories(tmp / place, ec);
    }
    write_file(data_root() / "launcher.json", "{}");
    EXPECT_EQ(other_data_root(), c.other ? std::optional(tmp / old_place) : std::nullopt);
  }
}

// The notice names both folders and what the one not used holds, so nothing in use is
// taken for what may be removed.
TEST(DataRoot, TheNoticeSaysWhatTheOtherFolderHolds) {
  TempDir tmp;
  fs::create_directories(tmp / "old");
  EXPECT_EQ(other_data_root_notice("/new", tmp / "old"),
            "data folder: /new; another data folder, " + (tmp / "old").string() +
                ", is not used (it is empty): move what you need from it, then remove it");
  write_file(tmp / "old/launcher.json", "{}");
  fs::create_directories(tmp / "old/deps");
  EXPECT_NE(other_data_root_notice("/new", tmp / "old").find("(it holds deps, launcher.json)"), std::string::npos);
  for (char c = 'a'; c <= 'h'; ++c) write_file(tmp / "old" / std::string(1, c), "");
  EXPECT_NE(other_data_root_notice("/new", tmp / "old").find("(it holds a, b, c, d, deps, e, f, g and 2 more)"),
            std::string::npos);
}

// The data folder and the home folder are the roots of what the page is told: one whose
// path is not UTF-8 is named, the data folder first; the refusal names it as text in
// either language.
TEST(DataRoot, AFolderWhosePathIsNotTextIsNamed) {
  struct Case { std::optional<std::string> data, home, found; };
  const Case cases[] = {
      {"/d/ação", "/home/zoë", std::nullopt},
      {"/d/\xff", "/home/p", "/d/\xff"},
      {"/d", "/home/\xc3", "/home/\xc3"},
      {std::nullopt, "/home/\xe9", "/home/\xe9/.local/share/tolvarinde-recomp"},
      {"/d/\xed\xa0\x80", "/home/\xff", "/d/\xed\xa0\x80"},  // an encoded surrogate is no UTF-8
      {"/d", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv data("TOL_LAUNCHER_DATA", c.data);
    ScopedEnv home("HOME", c.home);
    const auto found = folder_not_text();
    EXPECT_EQ(found.has_value(), c.found.has_value()) << c.data.value_or("(unset)") << " " << c.home.value_or("(unset)");
    if (found && c.found) {
      EXPECT_EQ(found->native(), *c.found);
    }
  }
  ScopedEnv data("TOL_LAUNCHER_DATA", "/d/\xff");
  ScopedEnv home("HOME", "/home/\xfe");
  EXPECT_EQ(folder_not_text_message("/d/\xff", "en"),
            "The path of the launcher's data folder (/d/\uFFFD) holds bytes that are not UTF-8 text, so the launcher "
            "cannot name its files. Rename the folder (or name another one in TOL_LAUNCHER_DATA) and start the launcher "
            "again.");
  EXPECT_EQ(folder_not_text_message("/home/\xfe", "pt-BR"),
            "O caminho da pasta pessoal (/home/\uFFFD) tem bytes que não são texto UTF-8, e o launcher não consegue dar "
            "nome aos arquivos dela. Renomeie a pasta e abra o launcher de novo.");
}

// The per-user locks are found from the user's id: the system's runtime folder for it
// when it is the user's own folder and no one else may write it, else a cache folder (no
// data folder's place) under the home folder the password database names.
TEST(UserLockDir, TheRuntimeFolderOnlyWhenItIsTheUsersAlone) {
  TempDir tmp;
  const uid_t me = ::getuid();
  const fs::path home = "/home/from-passwd";
  const fs::path fallback = home / ".cache/tolvarinde-launcher";
  fs::create_directory(tmp / "own");
  fs::create_directory(tmp / "group-writable");
  fs::create_directory(tmp / "others-writable");
  fs::create_directory_symlink(tmp / "own", tmp / "link");
  testkit::write_file(tmp / "file", "");
  fs::permissions(tmp / "own", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(tmp / "group-writable", fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
  fs::permissions(tmp / "others-writable", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec,
                  fs::perm_options::replace);
  struct Case { fs::path runtime; uid_t uid; fs::path want; };
  const Case cases[] = {
      {tmp / "own", me, tmp / "own/tolvarinde-launcher"},
      {tmp / "own", me + 1, fallback},  // another user's
      {tmp / "group-writable", me, fallback},
      {tmp / "others-writable", me, fallback},
      {tmp / "link", me, fallback},
      {tmp / "file", me, fallback},
      {tmp / "missing", me, fallback},
      {"", me, fallback},
      {"relative/own", me, fallback},
  };
  for (const Case& c : cases) EXPECT_EQ(user_lock_dir_of(c.uid, c.runtime, home), c.want) << c.runtime << " uid " << c.uid;
}

// Launchers of one user started with and without XDG_RUNTIME_DIR, with another HOME or
// none (su, ssh, cron, env -i) meet at the same locks.
TEST(UserLockDir, NoVariableMovesIt) {
  TempDir tmp;
  fs::permissions(tmp.path, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path first = users_own_lock_dir();
  struct Case { std::optional<std::string> runtime, home; };
  const Case cases[] = {
      {tmp.path.string(), "/home/elsewhere"}, {std::nullopt, "/home/elsewhere"}, {std::nullopt, std::nullopt},
      {tmp.path.string(), std::nullopt},      {"", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv home("HOME", c.home);
    ScopedEnv data_home("XDG_DATA_HOME", c.runtime);
    EXPECT_EQ(users_own_lock_dir(), first) << c.runtime.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
  EXPECT_TRUE(first.is_absolute()) << first;
}

TEST(PlayDir, TrimsAndFallsBackToTheDataRoot) {
  ScopedEnv data("TOL_LAUNCHER_DATA", "/d");
  Settings s;
  s.playDir = " \t/Volumes/Games/play \xC2\xA0";
  EXPECT_EQ(play_dir(s), "/Volumes/Games/play");
  EXPECT_EQ(online_dir(s), "/Volumes/Games/play/online");
  s.playDir = "   ";
  EXPECT_EQ(play_dir(s), "/d");
  EXPECT_EQ(game_data_dir("/p"), "/p/dev_hdd0/game/ZQPL36052");
}

TEST(ToolPath, Table) {
  const std::vector<std::string> front = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin"};
  const std::vector<std::string> back = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  struct Case { std::optional<std::string> deps, path; std::string want; };
  const std::vector<Case> cases = {
      {std::nullopt, "/usr/bin:/opt/homebrew/bin:/custom",
       "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/custom:/bin:/usr/sbin:/sbin"},
      {std::nullopt, "/usr/bin/",
       "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin/:/bin:/usr/sbin:/sbin"},
      {"/d/deps/bin", std::nullopt,
       "/d/deps/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {std::nullopt, "/a::/b",
       "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/a::/b:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"/we:ird/bin", "/x:/y", "/x:/y"},
      {"/we:ird/bin", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_path_from(c.deps, c.path, front, back), c.want) << c.path.value_or("-");
}

TEST(ToolPath, UsesTheDepsBinFolderOnlyWhenItIsAFolder) {
  TempDir dir;
  ScopedEnv deps("TOL_DEPS", dir.path.string());
  ScopedEnv path("PATH", "/custom");
  EXPECT_TRUE(tool_path().starts_with("/usr/local/bin:/custom:"));
  std::filesystem::create_directories(dir / "bin");
  EXPECT_TRUE(tool_path().starts_with((dir / "bin").string() + ":/usr/local/bin:/custom:"));
  testkit::write_script(dir / "bin", "rpcs3", "#!/bin/sh\n");
  EXPECT_EQ(find_in_path("rpcs3"), dir / "bin/rpcs3");
  EXPECT_EQ(find_in_path("no-such-tool"), std::nullopt);
}

TEST(ExeIn, PrefersThePortsOwnName) {
  TempDir dir;
  EXPECT_EQ(exe_in(dir.path), std::nullopt);
  std::filesystem::create_directories(dir / "TolvarindeRecomp");  // a folder is not the program
  testkit::write_file(dir / "VoZizuViradi", "");
  EXPECT_EQ(exe_in(dir.path), std::pair(dir / "VoZizuViradi", true));
  std::filesystem::remove(dir / "TolvarindeRecomp");
  testkit::write_file(dir / "TolvarindeRecomp", "");
  EXPECT_EQ(exe_in(dir.path), std::pair(dir / "TolvarindeRecomp", false));
}

TEST(FirstBoot, NeedsTheCacheFolder) {
  TempDir dir;
  EXPECT_TRUE(first_boot(dir.path));
  testkit::write_file(dir / "dev_hdd0/game/ZQPL36052/USRDIR/cache", "file, not folder");
  EXPECT_TRUE(first_boot(dir.path));
  std::filesystem::remove(dir / "dev_hdd0/game/ZQPL36052/USRDIR/cache");
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "dev_hdd0/game/ZQPL36052/USRDIR/cache");
  EXPECT_FALSE(first_boot(dir.path));
}

TEST(AppBundle, TheAppOnMacOsAndTheMarkedFolderOnLinux) {
  TempDir dir;
  std::filesystem::create_directories(dir / "X.app/Contents/MacOS");
  std::filesystem::create_directories(dir / "Y.APP/Contents/MacOS");
  std::filesystem::create_directories(dir / "Outer.app/Contents/Inner.app/MacOS");
  EXPECT_EQ(platform::app_bundle_of(dir / "X.app/Contents/MacOS/x"), dir / "X.app");
  EXPECT_EQ(platform::app_bundle_of(dir / "Y.APP/Contents/MacOS/y"), std::nullopt);
  EXPECT_EQ(platform::app_bundle_of(dir / "Outer.app/Contents/Inner.app/MacOS/z"), dir / "Outer.app");

  // Linux: the program's folder holds the desktop entry; a folder or link of that name,
  // or a program of another name, is no installed launcher (the build tree has none).
  const auto installed = dir / "lib/tolvarinde-launcher";
  testkit::write_file(platform::folder_entry(installed), "[Desktop Entry]\n");
  EXPECT_EQ(platform::installed_folder_of(platform::folder_program(installed)), installed);
  EXPECT_EQ(platform::installed_folder_of(installed / "other-name"), std::nullopt);
  for (const char* kind : {"dir", "link"}) {
    const auto fake = dir / kind / "tolvarinde-launcher";
    std::filesystem::create_directories(fake);
    if (std::string(kind) == "dir") std::filesystem::create_directories(platform::folder_entry(fake));
    else std::filesystem::create_symlink(platform::folder_entry(installed), platform::folder_entry(fake));
    EXPECT_EQ(platform::installed_folder_of(platform::folder_program(fake)), std::nullopt) << kind;
  }
  EXPECT_EQ(app_icon::app_bundle(), std::nullopt);  // tests do not run from an installed form
}
