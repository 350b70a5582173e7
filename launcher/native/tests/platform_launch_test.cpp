// The operating-system forms of a game start: the keep-awake words, where crash reports
// are found and the window opened on Home, for macOS and for Linux.
#include <gtest/gtest.h>

#include <regex>

#include "platform/crash_reports.h"
#include "platform/keep_awake.h"
#include "platform/platform.h"
#include "testkit.h"

using namespace platform;
using Words = std::vector<std::string>;

TEST(KeepAwake, WordsFromWhatIsInstalled) {
  EXPECT_EQ(mac::keep_awake_words(true), (Words{"/usr/bin/caffeinate", "-i"}));
  EXPECT_EQ(mac::keep_awake_words(false), Words{});
  EXPECT_EQ(on_linux::keep_awake_words(true, true),
            (Words{"/usr/bin/systemd-inhibit", "--what=idle", "--who=Tolvarinde launcher",
                   "--why=Tolvarinde: Kestrune is running", "--mode=block"}));
  // Without logind systemd-inhibit cannot run the game at all.
  EXPECT_EQ(on_linux::keep_awake_words(true, false), Words{});
  EXPECT_EQ(on_linux::keep_awake_words(false, true), Words{});

  // A watcher of its own for a game that replaced the launcher: it ends with that process.
  EXPECT_EQ(mac::keep_awake_watch(true, 4242), (Words{"/usr/bin/caffeinate", "-i", "-w", "4242"}));
  EXPECT_EQ(mac::keep_awake_watch(false, 4242), Words{});
  EXPECT_EQ(on_linux::keep_awake_watch(true, true, 4242),
            (Words{"/usr/bin/systemd-inhibit", "--what=idle", "--who=Tolvarinde launcher",
                   "--why=Tolvarinde: Kestrune is running", "--mode=block", "tail", "--pid=4242", "-f", "/dev/null"}));
  EXPECT_EQ(on_linux::keep_awake_watch(true, false, 4242), Words{});
}

TEST(CrashReports, Sources) {
  EXPECT_EQ(mac::diagnostic_reports("/Users/ann"), "/Users/ann/Library/Logs/DiagnosticReports");
  EXPECT_EQ(mac::diagnostic_reports(std::nullopt), "./Library/Logs/DiagnosticReports");
  EXPECT_TRUE(on_linux::cores_to_journal("|/lib/systemd/systemd-coredump %P %u %g %s %t 9223372036854775808 %h"));
  EXPECT_FALSE(on_linux::cores_to_journal("core"));
  EXPECT_FALSE(on_linux::cores_to_journal("|/usr/share/apport/apport -p%p -s%s -c%c"));
  // What the player is told to install when the journal keeps no reports.
  const std::string_view journal = "|/lib/systemd/systemd-coredump %P";
  EXPECT_EQ(on_linux::journal_missing(journal, true), std::nullopt);
  EXPECT_EQ(on_linux::journal_missing(journal, false), "coredumpctl");
  EXPECT_EQ(on_linux::journal_missing("core", true), "systemd-coredump");
  EXPECT_EQ(on_linux::journal_missing("core", false), "systemd-coredump");
  EXPECT_EQ(on_linux::coredumpctl_args({"TolvarindeRecomp", "VoZizuViradi"}, 1700000000),
            (Words{"--no-pager", "--no-legend", "-1", "--since=@1700000000", "info", "COREDUMP_COMM=TolvarindeRecom",
                   "COREDUMP_COMM=VoZizuViradi"}));
  struct Case {
    std::string_view report;
    std::optional<std::uint32_t> pid;
  };
  for (const Case& c : {Case{"           PID: 4243 (TolvarindeRecom)\n        Signal: 11\n", 4243u},
                        Case{"PID: x\n", std::nullopt}, Case{"No coredumps found.\n", std::nullopt}})
    EXPECT_EQ(on_linux::reported_pid(c.report), c.pid) << c.report;
}

// A crash report keeps what crashed and its stack traces; the machine's and the user's
// fields are left out.
TEST(CrashReports, TheFramesWithoutTheMachineOrTheUser) {
  const std::string report =
      "           PID: 4243 (TolvarindeRecom)\n"
      "           UID: 1000 (alice)\n"
      "           GID: 1000 (alice)\n"
      "        Signal: 11 (SEGV)\n"
      "     Timestamp: Wed 2026-12-16 20:00:00 UTC (1min ago)\n"
      "  Command Line: ./TolvarindeRecomp --x\n"
      "    Executable: /home/alice/port/build/TolvarindeRecomp\n"
      " Control Group: /user.slice/user-1000.slice/session-2.scope\n"
      "          Unit: session-2.scope\n"
      "         Slice: user-1000.slice\n"
      "     Owner UID: 1000 (alice)\n"
      "       Boot ID: 0123456789abcdef0123456789abcdef\n"
      "    Machine ID: fedcba9876543210fedcba9876543210\n"
      "      Hostname: alices-desk\n"
      "       Storage: /var/lib/systemd/coredump/core.x.1000.zst (present)\n"
      "  Size on Disk: 12.0M\n"
      "       Message: Process 4243 (TolvarindeRecom) of user 1000 dumped core.\n"
      "                \n"
      "                Stack trace of thread 4243:\n"
      "                #0  0x00007f00 render_frame (TolvarindeRecomp + 0x1234)\n"
      "                #1  0x00007f01 main (TolvarindeRecomp + 0x99)\n";
  EXPECT_EQ(on_linux::crash_without_machine(report),
            "           PID: 4243 (TolvarindeRecom)\n"
            "        Signal: 11 (SEGV)\n"
            "     Timestamp: Wed 2026-12-16 20:00:00 UTC (1min ago)\n"
            "  Command Line: ./TolvarindeRecomp --x\n"
            "    Executable: /home/alice/port/build/TolvarindeRecomp\n"
            "       Message: Process 4243 (TolvarindeRecom) dumped core.\n"
            "                \n"
            "                Stack trace of thread 4243:\n"
            "                #0  0x00007f00 render_frame (TolvarindeRecomp + 0x1234)\n"
            "                #1  0x00007f01 main (TolvarindeRecomp + 0x99)\n");
  EXPECT_EQ(on_linux::reported_pid(on_linux::crash_without_machine(report)), 4243u);
}

// The texts that name a part of the system: the macOS words, and Linux words that name
// nothing only a Mac has.
TEST(SystemWords, EachSystemNamesItsOwnParts) {
  EXPECT_EQ(mac::kWords.os, "macos");
  EXPECT_EQ(mac::kWords.icon_refused, "macOS did not change the icon (is the app in a folder you can write to?)");
  EXPECT_EQ(mac::kWords.not_installed, "the launcher is not running from an .app (development build)");
  EXPECT_EQ(mac::kWords.steam_needs, "Add to Steam needs the packaged app on macOS");
  EXPECT_EQ(mac::kWords.tools_first, "install the Xcode Command Line Tools first");
  EXPECT_EQ(on_linux::kWords.os, "linux");
  const std::regex mac_only(R"(\bMac\b|macOS|Finder|\bDock\b|Xcode|Apple|\.app\b)");
  for (std::string_view text : {on_linux::kWords.icon_refused, on_linux::kWords.not_installed,
                                on_linux::kWords.steam_needs, on_linux::kWords.tools_first}) {
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(std::regex_search(text.begin(), text.end(), mac_only)) << text;
  }
}

// The window opened on Home for the online ID (Linux: the launcher's own program, not
// waited for): "--view home", no OSTREVANE, empty standard streams.
TEST(HomeWindow, StartsTheProgramOnHomeWithoutTheCommandLineFlag) {
  testkit::TempDir tmp;
  testkit::ScopedEnv flag("OSTREVANE", "1");
  const auto seen = tmp / "seen";
  testkit::write_script(tmp.path, "launcher",
                        "#!/bin/sh\n{ echo \"args: $*\"; echo \"flag: ${OSTREVANE-unset}\"; readlink /proc/$$/fd/0 /proc/$$/fd/2; } > " +
                            seen.string() + ".part && mv " + seen.string() + ".part " + seen.string() + "\n");
  EXPECT_EQ(mac::open_home_argv("/Applications/Tolvarinde.app"),
            (Words{"/usr/bin/open", "/Applications/Tolvarinde.app", "--args", "--view", "home"}));
  ASSERT_TRUE(open_home_window("/opt/tolvarinde", tmp / "launcher"));
  ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(seen); }));
  EXPECT_EQ(testkit::read_file(seen), "args: --view home\nflag: unset\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(open_home_window("/opt/tolvarinde", tmp / "missing"));
}
