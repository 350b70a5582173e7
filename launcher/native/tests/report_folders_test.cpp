/*
 * Checks the report-folder helpers and the archive they feed, each test in its own temporary
 * directory. The tests cover naming a new report folder and its passes and shots subfolders, the
 * environment a game run gets, and appending to events.tsv and captures.txt. Captures are checked
 * both plainly and with links planted at the frame, the shot or the shots folder, where the packed
 * archive must hold nothing from outside. Further tests cover the sorted file walk, picking a
 * crash report by name and modification time, and the zip name beside the folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "formats/zipfile.h"
#include "reports/folders.h"
#include "reports/pack.h"
#include "testkit.h"

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// Sets both access and modification time to whole seconds; a failed assertion leaves only this
// helper, so callers go on with the old time.
void set_mtime(const fs::path& p, std::time_t secs) {
  struct timespec t[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Suffixes start at -2 and skip any name already on disk, even a plain file: with -3 taken, the
// second and third calls get -2 and -4.
TEST(ReportFolders, CreateNumbersTakenStamps) {
  TempDir tmp;
  const fs::path reports = tmp / "a" / "reports";
  auto first = report::create(reports, "20240301-120058");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, reports / "20240301-120058");
  EXPECT_TRUE(fs::is_directory(*first / "passes"));
  EXPECT_TRUE(fs::is_directory(*first / "shots"));
  write_file(reports / "20240301-120058-3", "a stray file takes the name");
  EXPECT_EQ(report::create(reports, "20240301-120058").value(), reports / "20240301-120058-2");
  EXPECT_EQ(report::create(reports, "20240301-120058").value(), reports / "20240301-120058-4");
}

// The parent is a regular file, so the error is the folder path followed by the system's message
// for that failure.
TEST(ReportFolders, CreateErrorsNameTheFolder) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  EXPECT_EQ(report::create(tmp / "file" / "reports", "s").error(),
            (tmp / "file" / "reports").string() + ": Not a directory");
}

// Vector equality also checks order, and every path value is built from the given folder.
TEST(ReportFolders, EnvIsTheNinePairs) {
  const std::vector<std::pair<std::string, std::string>> want{
      {"PS3RECOMP_METAL_FRAME_DUMP", "/r/1/frame.ppm"}, {"RSX_ENGINE_PASS_DUMP", "/r/1/passes"},
      {"RSX_ENGINE_PASS_DUMP_TRIGGER", "/r/1/.dump-now"}, {"RSX_ENGINE_PASS_DUMP_DRAWS", "1"},
      {"PS3RECOMP_METAL_FPS", "1"}, {"LV2_ERRDBG", "1"}, {"AUDIO_RATE", "1"}, {"PS3RECOMP_HOST_STATS", "1"},
      {"PS3_VERBOSE", "1"}};
  EXPECT_EQ(report::env("/r/1"), want);
}

// The header line comes with the first event. log_bytes is the size of game.log at that moment: 0
// while it is absent, 5 after "12345".
TEST(ReportFolders, EventLines) {
  TempDir tmp;
  ASSERT_TRUE(report::event(tmp.path, 1000, "2024-03-01 12:00:58", "start", "pid=42"));
  write_file(tmp / "game.log", "12345");
  // Tab and newline in the detail become spaces; the carriage return is kept, as the expected text
  // shows.
  ASSERT_TRUE(report::event(tmp.path, 3000, "2024-03-01 12:01:00", "note", "a\tb\nc\rd"));
  EXPECT_EQ(read_file(tmp / "events.tsv"),
            "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n"
            "2024-03-01 12:00:58\t1000\t0\tstart\tpid=42\n"
            "2024-03-01 12:01:00\t3000\t5\tnote\ta b c\rd\n");
  EXPECT_EQ(report::event(tmp / "missing", 1, "u", "tick", "").error(),
            (tmp / "missing" / "events.tsv").string() + ": No such file or directory");
}

// Capture numbers run on from those already recorded. passes=1 only when this call writes the
// .dump-now trigger itself.
TEST(ReportFolders, CapturesAndTheirCount) {
  TempDir tmp;
  const fs::path f = tmp / "r";
  fs::create_directories(f / "shots");
  // No frame yet: "-" as shot, the trigger is still written.
  EXPECT_EQ(report::capture(f, "2024-03-01 12:00:00", 5000).value(), 1u);
  EXPECT_TRUE(fs::exists(f / ".dump-now"));
  write_file(f / "frame.ppm", "P6 frame");
  // The first trigger is still present, so this capture reports passes=0. The frame is copied as
  // shot2.ppm, while the record names shots/shot2.png.
  EXPECT_EQ(report::capture(f, "2024-03-01 12:00:01", 6000).value(), 2u);
  EXPECT_EQ(read_file(f / "shots" / "shot2.ppm"), "P6 frame");
  fs::remove(f / ".dump-now");
  EXPECT_EQ(report::capture(f, "2024-03-01 12:00:02", 7000).value(), 3u);
  EXPECT_EQ(read_file(f / "captures.txt"),
            "capture 1 at 2024-03-01 12:00:00 UTC (last whole frame: -, passes dumped from the next frame)\n"
            "capture 2 at 2024-03-01 12:00:01 UTC (last whole frame: shots/shot2.png)\n"
            "capture 3 at 2024-03-01 12:00:02 UTC (last whole frame: shots/shot3.png, passes dumped from the next frame)\n");
  const std::string events = read_file(f / "events.tsv");
  EXPECT_NE(events.find("\tcapture\tn=1 shot=- passes=1\n"), std::string::npos);
  EXPECT_NE(events.find("\tcapture\tn=2 shot=shots/shot2.png passes=0\n"), std::string::npos);
  EXPECT_NE(events.find("\tcapture\tn=3 shot=shots/shot3.png passes=1\n"), std::string::npos);

  // Only "capture 1" and "capture 2" count here; the indented line and the bare final "capture" do
  // not.
  write_file(f / "captures.txt", "capture 1\r\nnot a capture\ncapture 2\n capture 3\ncapture");
  EXPECT_EQ(report::count_captures(f), 2u);
  EXPECT_EQ(report::count_captures(tmp / "none"), 0u);
  // The trigger cannot be written: the folder is named, nothing else happens.
  EXPECT_EQ(report::capture(tmp / "none", "u", 1).error(), (tmp / "none").string() + ": No such file or directory");
}

// A link the game (or anyone) left at the frame, at the shot's name or at the shots
// folder, symbolic or hard: the capture neither reads nor writes through it, says why in
// the session's record, and nothing from outside reaches the archive.
TEST(ReportFolders, ACaptureFollowsNoLink) {
  // One planted link: where it sits, what it points to, whether it is hard, and the refusal text
  // the capture must record.
  struct Case {
    const char* link;     // under the report folder
    const char* outside;  // what it leads to, under the test's folder
    bool hard;
    std::string why;
  };
  // Directories cannot be hard-linked, so the shots folder appears only as a symbolic link.
  const Case cases[] = {
      {"frame.ppm", "outside.ppm", false, "frame.ppm is a link: not followed"},
      {"shots/shot1.ppm", "outside.ppm", false, "shots/shot1.ppm is a link: not followed"},
      {"shots", "outside", false, "shots is a link: not followed"},
      {"frame.ppm", "outside.ppm", true, "frame.ppm has another name (a hard link): not followed"},
      {"shots/shot1.ppm", "outside.ppm", true, "shots/shot1.ppm has another name (a hard link): not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir tmp;
    const fs::path f = tmp / "r" / "1";
    fs::create_directories(f / "shots");
    write_file(f / "frame.ppm", "P6 ours");
    write_file(tmp / "outside.ppm", "P6 SECRET");
    fs::create_directories(tmp / "outside");
    // Clears whatever the setup put at that name, the shots folder included, so the link can take
    // its place.
    fs::remove_all(f / c.link);
    if (c.hard) fs::create_hard_link(tmp / c.outside, f / c.link);
    else fs::create_symlink(tmp / c.outside, f / c.link);

    // Refusing the link still counts as a successful capture, with number 1.
    ASSERT_EQ(report::capture(f, "2024-03-01 12:00:00", 5000).value(), 1u);
    EXPECT_EQ(read_file(tmp / "outside.ppm"), "P6 SECRET");
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    // The capture leaves the link itself in place.
    EXPECT_EQ(fs::is_symlink(f / c.link), !c.hard);
    // A hard link at shot1.ppm is itself a regular file, so that one case skips the check that no
    // shot was written.
    if (!c.hard || c.link != std::string("shots/shot1.ppm"))
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(f / "shots" / "shot1.ppm")));
    // The refusal reason follows the usual record after a colon, and the shot is "-".
    EXPECT_EQ(read_file(f / "captures.txt"),
              "capture 1 at 2024-03-01 12:00:00 UTC (last whole frame: -, passes dumped from the next frame): " + c.why +
                  "\n");
    EXPECT_NE(read_file(f / "events.tsv").find("\tcapture\tn=1 shot=- passes=1 refused=" + c.why + "\n"),
              std::string::npos);

    // The archive check reaches every case, including the hard-linked frame.ppm whose content is
    // the outside text.
    ASSERT_TRUE(report::pack(f, report::zip_path(f), "."));
    const auto members = zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
    for (const auto& m : members) {
      EXPECT_FALSE(m.name.starts_with("shots/")) << m.name;
      EXPECT_EQ(std::string(m.data.begin(), m.data.end()).find("SECRET"), std::string::npos) << m.name;
    }
  }
}

// Only regular files are listed, recursively; the directory link and the file link are both left
// out.
TEST(ReportFolders, FilesWalkSortedWithoutLinks) {
  TempDir tmp;
  const fs::path f = tmp / "r";
  for (const char* name : {"b.txt", "passes/p1.ppm", "a/z", "passes/sub/q", "a.txt"}) write_file(f / name, "x");
  fs::create_directory_symlink(f / "passes", f / "link-dir");
  fs::create_symlink(f / "b.txt", f / "link-file");
  // Path order compares element by element, so a/z ("a") comes before a.txt.
  const std::vector<fs::path> want{f / "a" / "z", f / "a.txt", f / "b.txt", f / "passes" / "p1.ppm",
                                   f / "passes" / "sub" / "q"};
  EXPECT_EQ(report::files(f), want);
  EXPECT_TRUE(report::files(tmp / "none").empty());
}

// Matches need a listed name followed by "-" or "_". TolvarindeRecomp.ips, the .log file and
// Other-x.ips never match, so their time 9000 never wins.
TEST(ReportFolders, CrashReportPickup) {
  TempDir tmp;
  const std::vector<std::string> names{"TolvarindeRecomp", "Tolvarinde"};
  struct Row { const char* name; std::time_t mtime; };
  const Row rows[] = {
      {"TolvarindeRecomp-x.ips", 2000}, {"Tolvarinde_x.crash", 1500},   {"TolvarindeRecomp.ips", 9000},
      {"TolvarindeRecomp-x.log", 9000}, {"Other-x.ips", 9000},          {"TolvarindeRecomp-old.ips", 999},
  };
  for (const Row& r : rows) {
    write_file(tmp / r.name, "report");
    set_mtime(tmp / r.name, r.mtime);
  }
  // At threshold 1000, -old.ips (999) falls below it, and 2000 beats 1500.
  EXPECT_EQ(report::find_crash_report(tmp.path, names, 1000), tmp / "TolvarindeRecomp-x.ips");
  // With only "Tolvarinde" listed, TolvarindeRecomp-x.ips is skipped because "R" follows the name.
  EXPECT_EQ(report::find_crash_report(tmp.path, {"Tolvarinde"}, 1000), tmp / "Tolvarinde_x.crash");
  // 2001 is above the time of every eligible file.
  EXPECT_EQ(report::find_crash_report(tmp.path, names, 2001), std::nullopt);
  EXPECT_EQ(report::find_crash_report(tmp / "none", names, 0), std::nullopt);
  // Equal seconds: the first listed stays; either way one of the two.
  write_file(tmp / "Tolvarinde-y.ips", "r");
  set_mtime(tmp / "Tolvarinde-y.ips", 2000);
  const auto same = report::find_crash_report(tmp.path, names, 1000);
  EXPECT_TRUE(same == tmp / "Tolvarinde-y.ips" || same == tmp / "TolvarindeRecomp-x.ips");
}

// The zip sits in the folder's parent and is named from the folder's last component; a trailing
// slash gives the same result.
TEST(ReportFolders, ZipPathLiesBesideTheFolder) {
  EXPECT_EQ(report::zip_path("/d/reports/20240301-120058"), fs::path("/d/reports/tolvarinde-report-20240301-120058.zip"));
  EXPECT_EQ(report::zip_path("/d/reports/x/"), fs::path("/d/reports/tolvarinde-report-x.zip"));
}

}  // namespace
