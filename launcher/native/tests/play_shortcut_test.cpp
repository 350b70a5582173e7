/*
 * Tests the Play shortcut writers: the macOS bundle (Info.plist, play script, icon), the Linux
 * Steam script and desktop entry, the folder icon, and the create_play_shortcut command. Each
 * writer's text is compared exactly. A writer replaces a file only when it recognises it as its
 * own by identifier and kind; anything else with that name is refused with "something else already
 * has that name" and left as it was. Without the launcher's installed program nothing is written,
 * not even the target folder. Some cases run what was written, the Steam script through tol::spawn
 * and the desktop entry through gio launch, and check the arguments and environment the started
 * program sees.
 */
#include "desktop/play_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/command_table.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "testkit.h"

using namespace play_shortcut;
namespace fs = std::filesystem;

namespace {

// The writers add a suffix to this identifier: ".steam" for the Steam kind, ".play" for the
// Desktop kind and for the desktop entry's X-Tolvarinde-Id.
constexpr std::string_view kId = "net.tolvarinde.launcher";

TEST(PlayShortcut, Quoting) {
  // Only &, < and > are escaped; quotes pass through, so "a&b<c>\"d'" becomes
  // "a&amp;b&lt;c&gt;\"d'", and empty input stays empty.
  for (auto [in, xml] : {std::pair{"plain", "plain"}, {"a&b<c>\"d'", "a&amp;b&lt;c&gt;\"d'"}, {"", ""}})
    EXPECT_EQ(xml_escape(in), xml);
}

TEST(PlayShortcut, InfoPlistText) {
  // The identifier is escaped before ".steam" is added, and the third argument (true) adds the
  // CFBundleIconFile key.
  EXPECT_EQ(info_plist("x&y", Kind::Steam, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>play</string>\n"
            "  <key>CFBundleIdentifier</key>\n  <string>x&amp;y.steam</string>\n"
            "  <key>CFBundleName</key>\n  <string>Play Tolvarinde</string>\n"
            "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n"
            "  <key>CFBundleInfoDictionaryVersion</key>\n  <string>6.0</string>\n"
            "  <key>CFBundleShortVersionString</key>\n  <string>1.0</string>\n"
            "  <key>CFBundleIconFile</key>\n  <string>AppIcon</string>\n"
            "  <key>LSUIElement</key>\n  <true/>\n</dict>\n</plist>\n");
  // With the third argument false there is no icon key at all.
  EXPECT_EQ(info_plist(kId, Kind::Desktop, false).find("CFBundleIconFile"), std::string::npos);
  EXPECT_NE(info_plist(kId, Kind::Desktop, false).find("<string>net.tolvarinde.launcher.play</string>"), std::string::npos);
  // For Steam, open -W keeps the script running until the launcher quits, and --exit-with-game
  // makes the launcher quit when the game ends.
  EXPECT_EQ(play_script(kId, Kind::Steam),
            "#!/bin/sh\n"
            "# Made by the Tolvarinde recomp launcher (Home > Status > Add to Steam).\n"
            "# Steam runs this: it opens the launcher, which starts the game with your\n"
            "# saved settings and closes when the game ends; this waits for that, so\n"
            "# Steam sees the game running as long as it is.\n"
            "exec /usr/bin/open -W -b 'net.tolvarinde.launcher' --args --play --exit-with-game\n");
  // The launcher's .app is opened by its identifier, and for Steam waited for.
  auto last_line = [](const std::string& script) { return script.substr(script.rfind("exec ")); };
  // The Desktop kind neither waits nor passes --exit-with-game; a single quote in the identifier
  // is closed, escaped and reopened as 'it'\''s'.
  EXPECT_EQ(last_line(play_script("it's", Kind::Desktop)), "exec /usr/bin/open -b 'it'\\''s' --args --play\n");
}

// What Steam runs on Linux: the launcher's program, however its path is spelt, with
// --play --exit-with-game, in the process Steam started; Steam's own libraries are not
// handed on where Steam says what the system's were.
TEST(PlayShortcut, SteamScriptRunsTheLauncher) {
  testkit::TempDir tmp;
  // The path holds quotes, $() and backticks; if the script expanded it unquoted, touch would
  // create a pwned file, which is checked for after the runs.
  const fs::path program = tmp / "it's \"$(touch pwned)\" `x`/launcher";
  testkit::write_file(program,
                      "#!/bin/sh\n{ echo \"pid: $$\"; printf 'arg: %s\\n' \"$@\"; echo \"libs: ${LD_LIBRARY_PATH-unset}\"; } > \"$0.out\"\n");
  fs::permissions(program, fs::perms::owner_all);
  auto file = write_steam_script(tmp / "steam", kId, program);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, tmp / "steam/play-tolvarinde.sh");
  EXPECT_TRUE(steam_script_is_ours(*file, kId));
  EXPECT_FALSE(steam_script_is_ours(*file, "another.id"));
  struct stat st {};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  struct Case {
    const char* name;
    std::vector<std::string> env;  // besides PATH
    std::string libs;
  };
  // When SYSTEM_LD_LIBRARY_PATH is present, the script swaps it in for LD_LIBRARY_PATH; when it is
  // empty, LD_LIBRARY_PATH ends up unset; when it is absent, the caller's value stays.
  const Case cases[] = {
      {"outside Steam", {"LD_LIBRARY_PATH=/mine"}, "/mine"},
      {"from Steam", {"LD_LIBRARY_PATH=/steam-runtime", "SYSTEM_LD_LIBRARY_PATH=/system"}, "/system"},
      {"from Steam, none of the system's", {"LD_LIBRARY_PATH=/steam-runtime", "SYSTEM_LD_LIBRARY_PATH="}, "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tol::SpawnOptions opts;
    opts.program = file->string();
    opts.cwd = (tmp / "steam").string();
    opts.env = c.env;
    opts.env->push_back("PATH=/usr/bin:/bin");
    auto child = tol::spawn(opts);
    ASSERT_TRUE(child) << child.error();
    // The pid the program prints must equal the spawned script's pid, so the script execs the
    // launcher in Steam's process rather than starting a child.
    const auto pid = child->pid;
    EXPECT_EQ(child->wait_exit(), 0);
    EXPECT_EQ(testkit::read_file(program.string() + ".out"),
              "pid: " + std::to_string(pid) + "\narg: --play\narg: --exit-with-game\nlibs: " + c.libs + "\n");
  }
  EXPECT_FALSE(fs::exists(tmp / "steam/pwned"));
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  // Anyone else's file of that name stays; without the installed program nothing is written.
  testkit::write_file(*file, "#!/bin/sh\necho mine\n");
  // The script was overwritten with foreign content, so it is no longer recognised: the write is
  // refused and the foreign text stays.
  EXPECT_EQ(write_steam_script(tmp / "steam", kId, program).error(), file->string() + ": something else already has that name");
  EXPECT_EQ(testkit::read_file(*file), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(write_steam_script(tmp / "none", kId, std::nullopt).error(), "Add to Steam needs the installed launcher");
  EXPECT_FALSE(fs::exists(tmp / "none"));
}

TEST(PlayShortcut, WritesAndReplacesOnlyItsOwnBundle) {
  testkit::TempDir tmp;
  fs::path launcher = tmp / "Launcher.app", folder = tmp / "out", bundle = folder / "Play Tolvarinde.app";
  testkit::write_file(launcher / "Contents/Resources/b.icns", "B");
  testkit::write_file(launcher / "Contents/Resources/A.icns", "A");
  // With b.icns and A.icns present, A.icns is chosen; once icon.icns exists it wins over both.
  EXPECT_EQ(bundle_icns(launcher), launcher / "Contents/Resources/A.icns");
  testkit::write_file(launcher / "Contents/Resources/icon.icns", "I");
  EXPECT_EQ(bundle_icns(launcher), launcher / "Contents/Resources/icon.icns");
  testkit::TempDir upper;
  testkit::write_file(upper / "Contents/Resources/App.ICNS", "U");
  // The extension is matched case-sensitively, so App.ICNS is not found; a missing folder also
  // gives nullopt.
  EXPECT_EQ(bundle_icns(upper.path), std::nullopt);
  EXPECT_EQ(bundle_icns(tmp / "none"), std::nullopt);

  auto made = write_kind(folder, kId, launcher / "Contents/Resources/A.icns", Kind::Steam);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, bundle);
  // The chosen icon is copied into the bundle under the fixed name AppIcon.icns.
  EXPECT_EQ(testkit::read_file(bundle / "Contents/Resources/AppIcon.icns"), "A");
  EXPECT_EQ(testkit::read_file(bundle / "Contents/Info.plist"), info_plist(kId, Kind::Steam, true));
  struct stat st {};
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/play").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(is_ours(bundle, kId, Kind::Steam));
  EXPECT_FALSE(is_ours(bundle, kId, Kind::Desktop));

  // Written again: a fresh bundle, nothing of the old one left.
  ASSERT_TRUE(write_kind(folder, kId, std::nullopt, Kind::Steam));
  // A rewrite without an icon leaves no Resources folder, so the bundle is made anew rather than
  // merged.
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources"));
  // Another kind's bundle, or anything else of that name, is left alone.
  EXPECT_EQ(write_kind(folder, kId, std::nullopt, Kind::Desktop).error(), bundle.string() + ": something else already has that name");
  EXPECT_TRUE(is_ours(bundle, kId, Kind::Steam));
  // An identifier with & is escaped and recognised.
  testkit::TempDir amp;
  ASSERT_TRUE(write_kind(amp.path, "a&b", std::nullopt, Kind::Desktop));
  // The plist holds "a&amp;b", yet is_ours still matches the raw identifier "a&b".
  EXPECT_TRUE(is_ours(amp / "Play Tolvarinde.app", "a&b", Kind::Desktop));

  // Each squatter below must be refused and left untouched; the dangling link counts as taken even
  // though fs::exists on it is false.
  struct Other {
    const char* name;
    std::function<void(const fs::path&)> make;
  } others[] = {
      {"folder without Info.plist", [](const fs::path& b) { fs::create_directories(b / "Contents"); }},
      {"another identifier", [](const fs::path& b) { testkit::write_file(b / "Contents/Info.plist", info_plist("other", Kind::Desktop, false)); }},
      {"plain file", [](const fs::path& b) { testkit::write_file(b, "mine"); }},
      {"dangling link", [](const fs::path& b) { fs::create_directories(b.parent_path()); fs::create_symlink("/nowhere/at/all", b); }},
  };
  for (const auto& o : others) {
    testkit::TempDir d;
    fs::path b = d / "Play Tolvarinde.app";
    o.make(b);
    EXPECT_EQ(write_kind(d.path, kId, std::nullopt, Kind::Desktop).error(), b.string() + ": something else already has that name") << o.name;
    EXPECT_FALSE(fs::exists(b / "Contents/MacOS")) << o.name;
  }
}

TEST(PlayShortcut, DesktopEntry) {
  testkit::TempDir tmp;
  fs::path file = tmp / "Desktop/Play Tolvarinde.desktop";
  // The path is double-quoted, and each inner quote gets a backslash that is itself doubled by the
  // format's string escaping, so the file holds \\" before each quote.
  EXPECT_EQ(desktop_entry(kId, "/opt/a \"b\"/launcher", tmp / "icon.png"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Play Tolvarinde\n"
            "Comment=Opens the launcher, which starts the game with your saved settings.\n"
            "Exec=\"/opt/a \\\\\"b\\\\\"/launcher\" --play\n"
            "Icon=" + (tmp / "icon.png").string() + "\nTerminal=false\nX-Tolvarinde-Id=net.tolvarinde.launcher.play\n");
  EXPECT_EQ(write_desktop_entry(tmp / "Desktop", kId, "/bin/launcher", std::nullopt), file);
  EXPECT_TRUE(desktop_entry_is_ours(file, kId));
  // An entry we wrote is replaced; without an icon the new entry has no Icon= line.
  EXPECT_EQ(write_desktop_entry(tmp / "Desktop", kId, "/bin/other", std::nullopt), file);  // replaced
  EXPECT_NE(testkit::read_file(file).find("Exec=\"/bin/other\" --play\n"), std::string::npos);
  EXPECT_EQ(testkit::read_file(file).find("Icon="), std::string::npos);
  // Each run removes the previous squatter: a foreign entry, a directory, and a dangling symlink
  // are all refused.
  for (auto make : {std::function<void()>([&] { testkit::write_file(file, "[Desktop Entry]\nName=Mine\n"); }),
                    std::function<void()>([&] { fs::create_directories(file); }),
                    std::function<void()>([&] { fs::create_symlink("/nowhere", file); })}) {
    fs::remove_all(file);
    make();
    EXPECT_EQ(write_desktop_entry(tmp / "Desktop", kId, "/bin/launcher", std::nullopt).error(),
              file.string() + ": something else already has that name");
  }
  // The refused write left the last squatter, the symlink, in place.
  EXPECT_TRUE(fs::is_symlink(file));
  // Without the launcher's own program: the refusal in this system's words, nothing written.
  fs::remove_all(tmp / "Desktop");
  // Without the program, the refusal uses the Linux text for not_installed, and the Desktop folder
  // is not created.
  EXPECT_EQ(write_desktop_entry(tmp / "Desktop", kId, std::nullopt, std::nullopt).error(),
            "the launcher is not running from its installed folder (development build)");
  EXPECT_FALSE(fs::exists(tmp / "Desktop"));
}

// The entry as a GLib desktop reads and starts it (gio launch): the program in a folder
// whose name holds what the format or a shell treats specially, '%' (written "%%", which
// GLib looks for as a file before it reads the field codes) and a field code's look among
// them, is started with --play.
TEST(PlayShortcut, DesktopEntryGLibLoadsAndStarts) {
  testkit::TempDir tmp;
  // Folder names with '%', text that looks like field codes, shell metacharacters and non-ASCII
  // must all reach the program as one literal path.
  for (const std::string folder : {"plain", "100% sure", "a %f %U %%", "x=1 & y's \"q\" $HOME `b` \\c;d", "ção 🎮 %"}) {
    SCOPED_TRACE(folder);
    const fs::path program = tmp / folder / "tolvarinde-launcher", mark = tmp / "mark";
    // The script writes $0 and its arguments, each followed by '|', to the file named by $MARK.
    testkit::write_script(program.parent_path(), program.filename().string(), "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$MARK\"\n");
    fs::remove(mark);
    auto entry = write_desktop_entry(tmp / "Desktop", kId, program, std::nullopt);
    ASSERT_TRUE(entry) << entry.error();
    tol::SpawnOptions opts;
    opts.program = "gio";
    opts.args = {"launch", entry->string()};
    opts.env = tol::environment_with({{"MARK", mark.string()}});
    opts.out = tol::Stream::Pipe;
    opts.err = tol::Stream::Pipe;
    auto child = tol::spawn(opts);
    ASSERT_TRUE(child) << "gio: " << child.error();
    auto got = tol::finish(std::move(*child));
    // gio launch can return before the program has run, so the mark is waited for below.
    ASSERT_EQ(got.code, 0) << "gio launch: " << got.err << "\n" << testkit::read_file(*entry);
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(mark) && fs::file_size(mark) > 0; })) << "the program never started";
    // $0 is the full program path and --play is the only argument, so nothing in the folder name
    // was expanded.
    EXPECT_EQ(testkit::read_file(mark), program.string() + "|--play|");
  }
}

TEST(PlayShortcut, CreateCommand) {
  testkit::DataRoot root;
  testkit::TempDir desk;
  // XDG_DESKTOP_DIR points the command at a temporary desktop; its answer is the path of the entry
  // it wrote.
  testkit::ScopedEnv env("XDG_DESKTOP_DIR", desk.path.string());
  auto table = tol::command_table();
  auto got = table.at("create_play_shortcut").body(root.fake.app, tol::Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (desk / "Play Tolvarinde.desktop").string());
  EXPECT_EQ(testkit::read_file(desk / "Play Tolvarinde.desktop").find("Icon="), std::string::npos);
  // With the game icon on and a composed icon in place, the entry shows it.
  tol::Settings s;
  // The icon appears only with both gameIcon set and app-icon.png present in the data folder.
  s.gameIcon = true;
  ASSERT_TRUE(tol::write_settings(s));
  testkit::write_file(root.data / "app-icon.png", "png");
  // The same path is answered, so the earlier entry is replaced in place.
  EXPECT_EQ(table.at("create_play_shortcut").body(root.fake.app, tol::Json::object()), got);
  EXPECT_NE(testkit::read_file(desk / "Play Tolvarinde.desktop").find("Icon=" + (root.data / "app-icon.png").string() + "\n"),
            std::string::npos);
}

// Until the disc's art makes one, the Play shortcut shows the installed folder's largest
// icon.
TEST(PlayShortcut, FolderIcon) {
  testkit::TempDir tmp;
  // No folder, or a folder without icons, gives no icon.
  EXPECT_EQ(folder_icon(std::nullopt), std::nullopt);
  EXPECT_EQ(folder_icon(tmp.path), std::nullopt);
  // Each name written is larger than the ones before, so each becomes the pick as soon as it
  // exists.
  for (const char* name : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}) {
    testkit::write_file(tmp / name, "png");
    EXPECT_EQ(folder_icon(tmp.path), tmp / name);
  }
  fs::remove(tmp / "icons/128x128@2x.png");
  EXPECT_EQ(folder_icon(tmp.path), tmp / "icons/128x128.png");
  fs::remove(tmp / "icons/128x128.png");
  // A directory named like an icon is skipped, so the pick falls back to 32x32.png.
  fs::create_directories(tmp / "icons/128x128.png");  // a folder is no icon
  EXPECT_EQ(folder_icon(tmp.path), tmp / "icons/32x32.png");
}

TEST(PlayShortcut, TheDesktopFolderTheUserNamed) {
  // A Portuguese desktop names its folder in user-dirs.dirs; the Play shortcut goes there.
  testkit::DataRoot root;
  const fs::path home = root.tmp / "home";
  testkit::ScopedEnv h("HOME", home.string());
  // With XDG_DESKTOP_DIR and XDG_CONFIG_HOME unset, the folder comes from
  // $HOME/.config/user-dirs.dirs, with $HOME expanded.
  testkit::ScopedEnv xdg("XDG_DESKTOP_DIR", std::nullopt);
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  testkit::write_file(home / ".config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/\xc3\x81rea de trabalho\"\n"
                      "XDG_DOWNLOAD_DIR=\"$HOME/Transfer\xc3\xaancias\"\n");
  const fs::path desktop = home / "\xc3\x81rea de trabalho";
  fs::create_directories(desktop);
  auto got = tol::command_table().at("create_play_shortcut").body(root.fake.app, tol::Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (desktop / "Play Tolvarinde.desktop").string());
  // No fallback ~/Desktop folder is created.
  EXPECT_FALSE(fs::exists(home / "Desktop"));
}

}  // namespace
