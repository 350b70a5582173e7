#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "platform/developer_tools.h"
#include "platform/disc_images.h"
#include "platform/free_space.h"
#include "platform/volumes.h"
#include "testkit.h"

using namespace platform;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// `hdiutil info -plist` with two images: the first mounted once, under a name with an
// ampersand; the second with two mount points and a partition without one.
const std::string kInfoTwoImages = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>framework</key>
	<string>671.100.2</string>
	<key>images</key>
	<array>
		<dict>
			<key>autodiskmount</key>
			<true/>
			<key>image-path</key>
			<string>/Users/ana/Games/Tolvarinde &amp; Kestrune.iso</string>
			<key>system-entities</key>
			<array>
				<dict>
					<key>dev-entry</key>
					<string>/dev/disk4</string>
					<key>mount-point</key>
					<string>/Volumes/ZQPL36052</string>
				</dict>
			</array>
		</dict>
		<dict>
			<key>image-path</key>
			<string>/Users/ana/Downloads/Tools.dmg</string>
			<key>system-entities</key>
			<array>
				<dict>
					<key>dev-entry</key>
					<string>/dev/disk5s1</string>
				</dict>
				<dict>
					<key>mount-point</key>
					<string>/Volumes/Tools</string>
				</dict>
				<dict>
					<key>mount-point</key>
					<string>/Volumes/Tools 1</string>
				</dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

// `hdiutil attach -readonly -plist` of a disc image.
std::string attach_plist(const std::vector<std::string>& mount_points) {
  // The first entity carries only a dev-entry, and each mount point gets a dict of its own after
  // it, as a real attach of a partitioned image lists them, so callers must skip entities without
  // a mount point.
  std::string entities;
  for (const auto& m : mount_points)
    entities += "\t\t<dict>\n\t\t\t<key>mount-point</key>\n\t\t\t<string>" + m + "</string>\n\t\t</dict>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>system-entities</key>\n"
         "\t<array>\n\t\t<dict>\n\t\t\t<key>dev-entry</key>\n\t\t\t<string>/dev/disk4</string>\n\t\t</dict>\n" +
         entities + "\t</array>\n</dict>\n</plist>\n";
}

}  // namespace

// A value counts only when the next element after the exact, case-sensitive key is a <string>,
// with whitespace allowed between them; an <integer> or <array> there yields nothing even if a
// <string> follows later, and entity references are decoded in a single pass, so "&amp;lt;"
// becomes "&lt;" and not "<".
TEST(PlistStrings, ScrapesStringValuesOfAKey) {
  struct Case {
    const char* what;
    std::string text;
    Strings values;
  };
  const Case cases[] = {
      {"one value", "<key>mount-point</key><string>/Volumes/A</string>", {"/Volumes/A"}},
      {"a line break and indentation before <string>", "<key>mount-point</key>\n\t\t\t<string>/Volumes/A</string>", {"/Volumes/A"}},
      {"two values in order", "<key>mount-point</key><string>/b</string><key>x</key><key>mount-point</key> <string>/a</string>", {"/b", "/a"}},
      {"&amp; between two words", "<key>mount-point</key><string>Tom &amp; Jerry</string>", {"Tom & Jerry"}},
      {"each reference decoded once", "<key>mount-point</key><string>&amp;lt; &lt;x&gt; &quot;</string>", {"&lt; <x> &quot;"}},
      {"an array after the key", "<key>mount-point</key>\n<array>\n<string>/Volumes/A</string>\n</array>", {}},
      {"an integer after the key", "<key>mount-point</key><integer>3</integer><string>/x</string>", {}},
      {"a missing </string>", "<key>mount-point</key><string>/Volumes/A", {}},
      {"an empty value", "<key>mount-point</key><string></string>", {""}},
      {"a key of another name", "<key>mount-points</key><string>/a</string><key>Mount-Point</key><string>/b</string>", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mac::plist_strings(c.text, "mount-point"), c.values) << c.what;
}

// Each image-path starts a new image and later mount points attach to it; a mount point seen
// before any image-path is dropped, a non-string image-path still opens an image with an empty
// path, and the third field stays empty in these macOS listings, whereas the Linux listing below
// fills it with a device.
TEST(HdiutilImages, SplitsTheInfoIntoImages) {
  using Images = std::vector<AttachedImage>;
  struct Case {
    const char* what;
    std::string text;
    Images images;
  };
  const Case cases[] = {
      {"two images",
       kInfoTwoImages,
       {{"/Users/ana/Games/Tolvarinde & Kestrune.iso", {"/Volumes/ZQPL36052"}, ""},
        {"/Users/ana/Downloads/Tools.dmg", {"/Volumes/Tools", "/Volumes/Tools 1"}, ""}}},
      {"none attached",
       "<plist version=\"1.0\">\n<dict>\n\t<key>framework</key>\n\t<string>671</string>\n\t<key>images</key>\n\t<array/>\n</dict>\n</plist>\n",
       {}},
      {"an image path that is not a string, and no mount point",
       "<key>image-path</key><data>AAAA</data><key>dev-entry</key><string>/dev/disk9</string>",
       {{"", {}, ""}}},
      {"a mount point before the first image belongs to none",
       "<key>mount-point</key><string>/Volumes/X</string><key>image-path</key><string>/a.iso</string>",
       {{"/a.iso", {}, ""}}},
      {"empty output", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mac::hdiutil_images(c.text), c.images) << c.what;
}

// The fourth field is taken as 1024-byte blocks and divided down to whole GiB: 4194303 KiB is one
// KiB short of 4 GiB (4194304), so it gives 3, and 18446744073709551615 / 1048576 gives
// 17592186044415. A single leading plus is accepted; a sign beyond that, a unit suffix or a value
// past 2^64-1 gives nothing.
TEST(DfFreeGb, TakesTheFourthFieldOfTheSecondLine) {
  const std::string head = "Filesystem   1024-blocks      Used Available Capacity iused ifree %iused  Mounted on\n";
  struct Case {
    const char* what;
    std::string out;
    std::optional<std::uint64_t> gb;
  };
  const Case cases[] = {
      {"macOS", head + "/dev/disk3s5  971350180 523404128 447946052    54% 2.1M 4.4G  0%   /System/Volumes/Data\n", 427},
      {"4 GiB less 1 KiB is 3", head + "/dev/x 1 1 4194303 1% /\n", 3},
      {"exactly 4 GiB", head + "/dev/x 1 1 4194304 1% /\n", 4},
      {"a carriage return before the line feed", head + "/dev/x 1 1 8388608\r\n", 8},
      {"no line end after the second line", head + "  /dev/x\t1 1 1048576", 1},
      {"one plus sign", head + "/dev/x 1 1 +5242880 1% /\n", 5},
      {"two plus signs", head + "/dev/x 1 1 ++5242880 1% /\n", std::nullopt},
      {"a minus sign", head + "/dev/x 1 1 -5242880 1% /\n", std::nullopt},
      {"other characters", head + "/dev/x 1 1 12G 1% /\n", std::nullopt},
      {"overflow", head + "/dev/x 1 1 18446744073709551616 1% /\n", std::nullopt},
      {"the largest number", head + "/dev/x 1 1 18446744073709551615 1% /\n", 17592186044415},
      {"three fields", head + "/dev/x 1 1\n", std::nullopt},
      {"no second line", head, std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(df_free_gb(c.out), c.gb) << c.what;
}

// Matching is by whole path components, so "/media/anabel" is not under "/media/ana". A trailing
// slash on a folder does not matter, the folder itself counts as under it, a relative path never
// matches, and an empty list matches nothing.
TEST(UnderDirs, ComparesWholeComponents) {
  std::vector<fs::path> dirs = {"/media/ana", "/run/media/ana/"};
  EXPECT_TRUE(under_dirs("/media/ana/ZQPL36052", dirs));
  EXPECT_TRUE(under_dirs("/run/media/ana/DISC", dirs));
  EXPECT_TRUE(under_dirs("/media/ana", dirs));
  EXPECT_FALSE(under_dirs("/media/anabel/DISC", dirs));
  EXPECT_FALSE(under_dirs("/home/ana/disc", dirs));
  EXPECT_FALSE(under_dirs("media/ana/DISC", dirs));
  EXPECT_TRUE(under_dirs("/Volumes/ZQPL36052", {fs::path(mac::kVolumes)}));
  EXPECT_FALSE(under_dirs("/VolumesX/ZQPL36052", {fs::path(mac::kVolumes)}));
  EXPECT_FALSE(under_dirs("/anything", {}));
}

// The system folders come from USER; an override replaces them completely until it is cleared with
// nullopt.
TEST(VolumesDirs, AreTheUsersMediaFolders) {
  testkit::ScopedEnv user("USER", "ana");
  EXPECT_EQ(system_volumes_dirs(), (std::vector<fs::path>{"/media/ana", "/run/media/ana"}));
  set_volumes_dirs(std::vector<fs::path>{"/tmp/v"});
  EXPECT_EQ(volumes_dirs(), (std::vector<fs::path>{"/tmp/v"}));
  set_volumes_dirs(std::nullopt);
  EXPECT_EQ(volumes_dirs(), system_volumes_dirs());
}

TEST(Hdiutil, AttachDetachAndInfoThroughTheProgram) {
  TempDir tmp;
  std::string hdiutil = (tmp / "hdiutil").string();
  // The script is rewritten on every call, so each step gets its own output, error text and exit
  // code; "$*" joins the arguments with spaces, so the recorded line cannot tell a spaced path
  // from two arguments.
  auto stand_in = [&](const std::string& out, const std::string& err, int code) {
    testkit::write_file(tmp / "out", out);
    testkit::write_file(tmp / "err", err);
    testkit::write_script(tmp.path, "hdiutil",
                          "#!/bin/sh\necho \"$*\" > '" + (tmp / "args").string() + "'\ncat '" + (tmp / "out").string() +
                              "'\ncat '" + (tmp / "err").string() + "' >&2\nexit " + std::to_string(code) + "\n");
  };
  auto args = [&] {
    std::string text = testkit::read_file(tmp / "args");
    return text.substr(0, text.find('\n'));
  };

  stand_in(attach_plist({"/Volumes/EFI", "/Volumes/ZQPL36052"}), "", 0);
  EXPECT_EQ(mac::attach(hdiutil, "/Users/ana/disc.iso"), (Strings{"/Volumes/EFI", "/Volumes/ZQPL36052"}));
  EXPECT_EQ(args(), "attach -readonly -plist /Users/ana/disc.iso");
  stand_in("", "  hdiutil: attach failed - no mountable file systems\n", 1);
  // A failure's text is the tool and verb, then the error output with its leading blanks and final
  // line break trimmed.
  EXPECT_EQ(mac::attach(hdiutil, "/Users/ana/disc.iso").error(), "hdiutil attach: hdiutil: attach failed - no mountable file systems");

  stand_in("\"/Volumes/ZQPL36052\" ejected.\n", "", 0);
  EXPECT_TRUE(mac::detach(hdiutil, "/Volumes/ZQPL36052"));
  EXPECT_EQ(args(), "detach /Volumes/ZQPL36052");
  stand_in("", "hdiutil: couldn't unmount \"disk4\" - Resource busy\n", 16);
  EXPECT_EQ(mac::detach(hdiutil, "/Volumes/ZQPL36052").error(), "hdiutil detach: hdiutil: couldn't unmount \"disk4\" - Resource busy");

  stand_in(kInfoTwoImages, "", 0);
  EXPECT_EQ(mac::attached_images(hdiutil).size(), 2u);
  EXPECT_EQ(args(), "info -plist");
  // Output that is not valid UTF-8 is answered with no images rather than an error.
  stand_in("<key>image-path</key><string>/a\xff.iso</string>", "", 0);  // not UTF-8
  EXPECT_TRUE(mac::attached_images(hdiutil).empty());

  // When the program cannot be started, attach and detach report the system's error under the
  // program's name, and the listing is simply empty.
  std::string missing = (tmp / "no-such-hdiutil").string();
  EXPECT_EQ(mac::attach(missing, "/a.iso").error(), "hdiutil: No such file or directory");
  EXPECT_EQ(mac::detach(missing, "/Volumes/A").error(), "hdiutil: No such file or directory");
  EXPECT_TRUE(mac::attached_images(missing).empty());
}

// The tools count as installed only when xcode-select exits with 0 and prints, after trimming
// blanks, a path that is an existing folder; a path to a file or to a missing folder does not
// count.
TEST(XcodeSelect, InstalledWhenItNamesAFolder) {
  TempDir tmp;
  // PATH holds only the test's empty bin folder at first, so no xcode-select on the machine can
  // answer.
  testkit::ScopedEnv path("PATH", (tmp / "bin").string());
  fs::create_directories(tmp / "bin");
  EXPECT_FALSE(mac::clt_installed());
  EXPECT_EQ(mac::install_clt().error(), "xcode-select: No such file or directory");

  struct Case {
    const char* what;
    std::string script;
    bool installed;
  };
  fs::create_directories(tmp / "CommandLineTools");
  std::string folder = (tmp / "CommandLineTools").string();
  const Case cases[] = {
      {"an existing folder", "echo '  " + folder + "  '", true},
      {"a folder that does not exist", "echo /Library/Developer/CommandLineTools", false},
      {"a non-zero exit", "echo '" + folder + "'; exit 2", false},
      {"a file", "echo '" + (tmp / "bin/xcode-select").string() + "'", false},
  };
  for (const auto& c : cases) {
    testkit::write_script(tmp / "bin", "xcode-select", "#!/bin/sh\n" + c.script + "\n");
    EXPECT_EQ(mac::clt_installed(), c.installed) << c.what;
  }
  testkit::write_script(tmp / "bin", "xcode-select", "#!/bin/sh\necho \"$*\" > '" + (tmp / "args").string() + "'\n");
  EXPECT_TRUE(mac::install_clt());
  // Both checks poll with eventually, so they pass whether or not install_clt waits for the
  // program to finish writing its arguments.
  EXPECT_TRUE(testkit::eventually([&] { return fs::exists(tmp / "args"); }));
  EXPECT_TRUE(testkit::eventually([&] { return testkit::read_file(tmp / "args") == "--install\n"; }));
}

TEST(LinuxOutput, LoopDevicesAndMounts) {
  // The device is the last "as /dev/..." word, with a final period dropped, so a file name that
  // itself contains " as " is still read right; a name without /dev/ is rejected.
  EXPECT_EQ(on_linux::udisks_loop_device("Mapped file /home/ana/a as b.iso as /dev/loop3.\n"), "/dev/loop3");
  EXPECT_EQ(on_linux::udisks_loop_device("Mapped file disc.iso as /dev/loop12"), "/dev/loop12");
  EXPECT_EQ(on_linux::udisks_loop_device("Error: nothing"), std::nullopt);
  EXPECT_EQ(on_linux::udisks_loop_device("Mapped file x as loop0."), std::nullopt);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Loop devices with a null or empty back-file are left out, as are mounts with a null target;
  // output that is not JSON, or has the wrong shape, gives an empty list.
  EXPECT_EQ(on_linux::losetup_devices(R"({"loopdevices": [
      {"name": "/dev/loop0", "back-file": "/home/ana/disc.iso"},
      {"name": "/dev/loop1", "back-file": null},
      {"name": "/dev/loop2", "back-file": ""},
      {"name": "/dev/loop3", "back-file": "/var/lib/snapd/snaps/core.snap"}]})"),
            (Pairs{{"/dev/loop0", "/home/ana/disc.iso"}, {"/dev/loop3", "/var/lib/snapd/snaps/core.snap"}}));
  EXPECT_TRUE(on_linux::losetup_devices("").empty());
  EXPECT_TRUE(on_linux::losetup_devices("{\"loopdevices\": 3}").empty());
  EXPECT_EQ(on_linux::findmnt_mounts(R"({"filesystems": [
      {"source": "/dev/sda1", "target": "/"},
      {"source": "/dev/loop0", "target": "/media/ana/ZQPL36052"},
      {"source": "tmpfs", "target": null}]})"),
            (Pairs{{"/dev/sda1", "/"}, {"/dev/loop0", "/media/ana/ZQPL36052"}}));
}

TEST(LinuxDeveloperTools, ACompilerAndGitOnPath) {
  TempDir tmp;
  testkit::ScopedEnv path("PATH", (tmp / "bin").string());
  fs::create_directories(tmp / "bin");
  struct Case {
    Strings programs;
    std::string missing;
  };
  // Any one of g++, clang++ or c++ counts as the compiler, and the missing-tools text names
  // exactly what is absent.
  const Case cases[] = {
      {{}, "a C++ compiler and git"},
      {{"git"}, "a C++ compiler"},
      {{"g++"}, "git"},
      {{"clang++", "git"}, ""},
      {{"c++", "git"}, ""},
  };
  for (const auto& c : cases) {
    // The bin folder is wiped before each case so scripts written for an earlier case do not
    // count.
    fs::remove_all(tmp / "bin");
    for (const auto& p : c.programs) testkit::write_script(tmp / "bin", p, "#!/bin/sh\n");
    EXPECT_EQ(on_linux::missing_developer_tools(), c.missing);
    EXPECT_EQ(developer_tools_installed(), c.missing.empty());
    auto installer = start_developer_tools_installer();
    if (c.missing.empty()) EXPECT_TRUE(installer);
    else
      EXPECT_EQ(installer.error(),
                "the developer tools are missing (" + c.missing +
                    "): install them with the system's package manager (on Debian or Ubuntu: sudo apt install build-essential git)");
  }
}

// df is run with -k -P and "--" before the path, so a path starting with a dash is never read as
// an option; 10485760 KiB is exactly 10 GiB, and a failing df gives no value.
TEST(LinuxFreeSpace, AsksDfAboutThePath) {
  TempDir tmp;
  testkit::PathFirst path(tmp / "bin");
  testkit::write_script(tmp / "bin", "df",
                        "#!/bin/sh\necho \"$*\" > '" + (tmp / "args").string() +
                            "'\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\necho '/dev/sda1 1 1 10485760 1% /'\n");
  EXPECT_EQ(free_gb("/home/ana/my data"), 10u);
  EXPECT_EQ(testkit::read_file(tmp / "args"), "-k -P -- /home/ana/my data\n");
  testkit::write_script(tmp / "bin", "df", "#!/bin/sh\necho 'df: /x: No such file or directory' >&2\nexit 1\n");
  EXPECT_EQ(free_gb("/x"), std::nullopt);
}

// The fake's loop-setup reports /dev/loop7, so the mount that follows must use the device read
// from that output.
TEST(LinuxImages, AttachListAndDetachThroughUdisks) {
  disc_fixture::FakeUdisks u;
  fs::path iso = u.image();

  EXPECT_TRUE(attached_images().empty());
  EXPECT_EQ(attach(iso), (Strings{u.target.string()}));
  EXPECT_EQ(u.calls(), "loop-setup --read-only -f " + iso.string() + "\nmount -b /dev/loop7\n");
  // The listing joins losetup's devices with findmnt's mounts: /dev/loop3 has no mount point,
  // while /dev/loop7 carries its image path and the fake's target.
  EXPECT_EQ(attached_images(),
            (std::vector<AttachedImage>{{"/srv/other.img", {}, "/dev/loop3"}, {iso.string(), {u.target.string()}, "/dev/loop7"}}));

  EXPECT_TRUE(detach(u.target.string()));
  EXPECT_FALSE(u.attached());
  EXPECT_FALSE(fs::exists(u.target));
  // After the detach no mounted loop device has that target any more, so a second detach is
  // refused by name.
  EXPECT_EQ(detach(u.target.string()).error(), u.target.string() + ": not a mounted disc image");
}

TEST(LinuxImages, FailureTexts) {
  disc_fixture::FakeUdisks u;
  fs::path iso = u.image();

  u.fail("loop-setup", "Error setting up loop device for disc.iso: Permission denied\n");
  EXPECT_EQ(attach(iso).error(), "udisksctl loop-setup: Error setting up loop device for disc.iso: Permission denied");
  // Each failure file is removed before the next step so that only one verb fails at a time.
  fs::remove(u.state / "fail-loop-setup");

  // A failed mount leaves nothing attached.
  u.fail("mount", "Error mounting /dev/loop7: wrong fs type\n");
  EXPECT_EQ(attach(iso).error(), "udisksctl mount: Error mounting /dev/loop7: wrong fs type");
  EXPECT_FALSE(u.attached());
  EXPECT_NE(u.calls().find("loop-delete -b /dev/loop7"), std::string::npos);
  EXPECT_EQ(attach(iso).error().kind(), tol::ErrorKind::MountFailed);
  // A tool that said nothing is told by its exit code, not by a colon and nothing after it;
  // the page words it from its name and code.
  u.fail("mount", " \n");
  // Error output that is only blanks is not used; the subject is then the tool name, a NUL and the
  // exit code: 15 characters of "udisksctl mount", one NUL and "1" make 17.
  EXPECT_EQ(attach(iso).error(), "udisksctl mount (exit code 1)");
  EXPECT_EQ(attach(iso).error().kind(), tol::ErrorKind::ToolFailed);
  EXPECT_EQ(attach(iso).error().subject(), std::string("udisksctl mount\0" "1", 17));
  fs::remove(u.state / "fail-mount");

  // The desktop mounting the new device first is no failure.
  testkit::write_file(u.state / "automount", "");
  EXPECT_EQ(attach(iso), (Strings{u.target.string()}));
  fs::remove(u.state / "automount");

  u.fail("unmount", "Error unmounting /dev/loop7: target is busy\n");
  EXPECT_EQ(detach(u.target.string()).error(), "udisksctl unmount: Error unmounting /dev/loop7: target is busy");
  fs::remove(u.state / "fail-unmount");
  u.fail("loop-delete", "Error deleting loop device /dev/loop7: busy\n");
  EXPECT_EQ(detach(u.target.string()).error(), "udisksctl loop-delete: Error deleting loop device /dev/loop7: busy");
  fs::remove(u.state / "fail-loop-delete");

  // Without udisks2: what is missing and the way round it, not the system's "No such file".
  fs::remove(u.bin / "udisksctl");
  testkit::ScopedEnv path("PATH", u.bin.string());
  std::string before = u.calls();
  EXPECT_EQ(attach(iso).error(), on_linux::kUdisksMissing);
  EXPECT_EQ(u.calls(), before);
  EXPECT_NE(on_linux::kUdisksMissing.find("install it"), std::string_view::npos);
  EXPECT_NE(on_linux::kUdisksMissing.find("choose the disc folder"), std::string_view::npos);
}
