// The operating-system forms of a game start: the keep-awake words and where crash
// reports are found, for macOS and for Linux, from what each system has installed.
#include <gtest/gtest.h>

#include "platform/crash_reports.h"
#include "platform/keep_awake.h"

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
}

TEST(CrashReports, Sources) {
  EXPECT_EQ(mac::diagnostic_reports("/Users/ann"), "/Users/ann/Library/Logs/DiagnosticReports");
  EXPECT_EQ(mac::diagnostic_reports(std::nullopt), "./Library/Logs/DiagnosticReports");
  EXPECT_TRUE(on_linux::cores_to_journal("|/lib/systemd/systemd-coredump %P %u %g %s %t 9223372036854775808 %h"));
  EXPECT_FALSE(on_linux::cores_to_journal("core"));
  EXPECT_FALSE(on_linux::cores_to_journal("|/usr/share/apport/apport -p%p -s%s -c%c"));
  EXPECT_EQ(on_linux::coredumpctl_args(4242, 1700000000),
            (Words{"--no-pager", "--no-legend", "--since=@1700000000", "info", "4242"}));
}
