/*
 * Tests how the desktop folder is found. It checks the parser of user-dirs text against a fixed
 * home path, then the full lookup driven by HOME, XDG_CONFIG_HOME, XDG_DESKTOP_DIR and a
 * user-dirs.dirs file.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace fs = std::filesystem;

namespace {

TEST(UserDirs, TheDesktopLineOfUserDirs) {
  struct Row { std::string text; std::optional<fs::path> desktop; };
  // The last valid desktop line wins. A backslash is dropped only before a quote, dollar or
  // backslash, so "\e" stays as written.
  const Row rows[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/\xc3\x81rea de trabalho\"\n", "/home/p/\xc3\x81rea de trabalho"},
      {"# comment\n  XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n\tXDG_DESKTOP_DIR=\"/srv/desk\"  # mine\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "/home/p"},
      {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\" \\$c \\\\d \\e\"\n", "/home/p/a \"b\" $c \\d \\e"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/last\"\n", "/home/p/last"},
      // Forms the file does not hold are passed over; an earlier line then stands.
      {"XDG_DESKTOP_DIR=\"$HOME/kept\"\nXDG_DESKTOP_DIR=\"relative\"\nXDG_DESKTOP_DIR=$HOME/unquoted\n"
       "XDG_DESKTOP_DIR = \"$HOME/spaced\"\nXDG_DESKTOP_DIR=\"$HOMEX/y\"\nXDG_DESKTOP_DIR=\"$HOME/$USER\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/`id`\"\nXDG_DESKTOP_DIR=\"$HOME/open\nXDG_DESKTOP_DIR=\"$HOME/x\" more\n"
       "XDG_DESKTOP_DIR=\"\\$HOME/literal\"\nXDG_DESKTOPS_DIR=\"/s\"\n",
       "/home/p/kept"},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::desktop_in_user_dirs(r.text, "/home/p"), r.desktop) << r.text;
}

TEST(UserDirs, DesktopFolderLookup) {
  testkit::TempDir tmp;
  testkit::ScopedEnv home("HOME", (tmp / "home").string());
  // Both variables are unset here so the lookup has to fall back to HOME/.config for the file.
  testkit::ScopedEnv xdg("XDG_DESKTOP_DIR", std::nullopt);
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::desktop_folder(), tmp / "home/Desktop");  // no user-dirs.dirs
  testkit::write_file(tmp / "home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n");
  EXPECT_EQ(platform::desktop_folder(), tmp / "home/Mesa");
  {
    testkit::ScopedEnv other("XDG_CONFIG_HOME", (tmp / "cfg").string());
    // Once XDG_CONFIG_HOME names cfg, the file under home/.config is no longer read, so the
    // default Desktop returns.
    EXPECT_EQ(platform::desktop_folder(), tmp / "home/Desktop");
    fs::create_directories(tmp / "cfg/user-dirs.dirs");  // a folder in the file's place
    EXPECT_EQ(platform::desktop_folder(), tmp / "home/Desktop");
  }
  // The environment variable takes precedence over the user-dirs file that still names Mesa.
  testkit::ScopedEnv set("XDG_DESKTOP_DIR", "/elsewhere");
  EXPECT_EQ(platform::desktop_folder(), "/elsewhere");
}

}  // namespace
