/*
 * Checks the report side of the launcher. report::info, list, by_id and remove read and manage the
 * session folders under the reports directory. report::pack, members, hide_home and HomeHider
 * build the archive a player sends, hiding the home path and user name and turning PNM frames into
 * PNG. The report_* commands are dispatched through Harness and their answers checked end to end.
 * Harness points TOL_LAUNCHER_DATA at a temporary folder and HOME at a fixed path, and set_current
 * fills the state's report slot, optionally taking the Game activity. The DataWriters tests make
 * every writer refuse a link at its target name or a swapped session folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <random>

#include <fmt/format.h>

#include <zlib.h>

#include "app/command_table.h"
#include "core/commands.h"
#include "core/fd.h"
#include "core/fileio.h"
#include "core/state.h"
#include "core/text.h"
#include "reports/folders.h"
#include "reports/info.h"
#include "reports/pack.h"
#include "formats/png.h"
#include "formats/zipfile.h"
#include "launch/prepare.h"
#include "launch/session.h"
#include "core/process.h"
#include "testkit.h"

using tol::Json;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order: tmp comes first because reports and data_env are built
// from it. The ScopedEnv members last as long as the harness, so each test gets its own data
// folder and home.
struct Harness {
  TempDir tmp;
  fs::path reports = tmp / "data" / "reports";
  testkit::ScopedEnv data_env{"TOL_LAUNCHER_DATA", (tmp / "data").string()};
  testkit::ScopedEnv home{"HOME", "/home/ana"};
  testkit::FakeApp fake;
  tol::CommandTable table = tol::command_table();

  // Blocks on a promise until the dispatch callback delivers the answer, so a test reads answers
  // in sequence whether a command answers at once or from another thread.
  tol::Answer call(const std::string& name, const Json& args = Json::object()) {
    std::promise<tol::Answer> p;
    auto f = p.get_future();
    tol::dispatch(fake.app, table, name, args, [&p](tol::Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  // Creates the session folder with its passes subfolder and returns the folder's path.
  fs::path folder(const std::string& id) {
    fs::create_directories(reports / id / "passes");
    return reports / id;
  }
  // Sets the current report and its live flag. The Game activity is taken at most once per harness
  // and kept in game_held; a later call with game false does not release it.
  void set_current(const fs::path& f, bool live, bool game) {
    *tol::lock(fake.app.state->report) = tol::ReportSlot{f.string(), live};
    if (game && !game_held) game_held = testkit::occupy(fake.app.state->activity, tol::Work::Game);
  }
  tol::Held game_held;
};

// Sets both access and modification time to whole seconds, so staleness checks compare exact
// values.
void set_mtime(const fs::path& p, std::time_t secs) {
  struct timespec t[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Lines with a unix_ms of "-5" or "abc" are skipped, so their stop events do not count. Duration
// runs from the start at 1000 to the exit at 4500: 3.5 s. The exit detail loses its trailing \r.
// passes counts the .ppm and the .pgm but not the .txt, and the .dump-now file makes the report
// pending. The zip beside the folder gives zipBytes 4.
TEST(ReportInfo, FromTheFolderFiles) {
  TempDir tmp;
  const fs::path f = tmp / "reports" / "20240301-120058";
  write_file(f / "events.tsv",
             "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n"
             "u\t1000\t0\tstart\tpid=1\nu\t-5\t0\tstop\t\nu\tabc\t0\tstop\t\n"
             "u\t3000\t0\ttick\t\nu\t4500\t0\texit\tcode=0\r\n");
  write_file(f / "game.log", "12345");
  write_file(f / "passes" / "a.ppm", "1");
  write_file(f / "passes" / "b.pgm", "1");
  write_file(f / "passes" / "c.txt", "1");
  write_file(f / "shots" / "shot1.ppm", "1");
  write_file(f / "captures.txt", "capture 1\n");
  write_file(f / ".dump-now", "");
  write_file(tmp / "reports" / "tolvarinde-report-20240301-120058.zip", "zip!");
  fs::create_symlink(f / "game.log", f / "crash.ips");

  // The second argument becomes the "live" field.
  auto i = report::info(f, true);
  const std::uint64_t events_len = fs::file_size(f / "events.tsv");
  EXPECT_EQ(Json(i), Json::parse(R"({"dir":")" + f.string() + R"(","id":"20240301-120058","live":true,"debug":true,)"
                                 R"("captures":1,"pending":true,"passes":2,"bytes":)" +
                                 std::to_string(events_len + 5 + 4 + 10) +
                                 R"(,"logBytes":5,"duration":3.5,"exit":"code=0","stopped":false,"crashReport":true,"zip":")" +
                                 (tmp / "reports" / "tolvarinde-report-20240301-120058.zip").string() +
                                 R"(","zipBytes":4,"triage":null})"));
  // An empty passes/passes.txt clears pending, although .dump-now is still there.
  write_file(f / "passes" / "passes.txt", "");
  EXPECT_FALSE(report::info(f, false).pending);
  // No start, a final exit line without a detail, and a valid stop: no exit text, no duration, and
  // stopped true.
  write_file(f / "events.tsv", "u\t1\t0\texit\tcode=1\nu\t2\t0\tstop\t\nu\t3\t0\texit\n");
  auto later = report::info(f, false);
  EXPECT_EQ(later.exit, std::nullopt);
  EXPECT_TRUE(later.stopped);
  EXPECT_EQ(later.duration, std::nullopt);

  // A folder that is gone: every count 0, nothing found.
  auto gone = report::info(tmp / "reports" / "nothing", false);
  EXPECT_EQ(Json(gone), Json::parse(R"({"dir":")" + (tmp / "reports" / "nothing").string() +
                                    R"(","id":"nothing","live":false,"debug":false,"captures":0,"pending":false,)"
                                    R"("passes":0,"bytes":0,"logBytes":0,"duration":null,"exit":null,"stopped":false,)"
                                    R"("crashReport":false,"zip":null,"zipBytes":0,"triage":null})"));
}

// summarise writes triage.json from game.log. The triage is stale when game.log is newer (2000
// against 1000) and not stale at equal times. errors is read from the file as it stands, so an
// edited value of 3 shows, and a truncated file makes the triage absent rather than an error.
TEST(ReportInfo, TriageStaleness) {
  TempDir tmp;
  write_file(tmp / "game.log", "error\n");
  ASSERT_TRUE(report::summarise(tmp.path));
  set_mtime(tmp / "triage.json", 1000);
  set_mtime(tmp / "game.log", 2000);
  auto i = report::info(tmp.path, false);
  ASSERT_TRUE(i.triage);
  EXPECT_TRUE(i.triage->stale);
  EXPECT_EQ(i.triage->errors, 1u);
  set_mtime(tmp / "game.log", 1000);
  EXPECT_FALSE(report::info(tmp.path, false).triage->stale);
  write_file(tmp / "triage.json", "{\"errors\": 3}");
  EXPECT_EQ(report::info(tmp.path, false).triage->errors, 3u);
  write_file(tmp / "triage.json", "{\"errors\": 3");
  EXPECT_FALSE(report::info(tmp.path, false).triage);
}

// The game writes into its session's folder: a link it leaves at the launcher's own
// records brings nothing from elsewhere into the report's summary.
TEST(ReportInfo, LinkedRecordsAreNotRead) {
  TempDir tmp;
  const fs::path f = tmp / "reports" / "20240301-120058";
  write_file(tmp / "outside" / "events.tsv", "u\t1000\t0\tstart\t\nu\t2000\t0\texit\tcode=7\n");
  write_file(tmp / "outside" / "triage.json", "{\"errors\": 3}");
  fs::create_directories(f);
  fs::create_symlink(tmp / "outside" / "events.tsv", f / "events.tsv");
  fs::create_symlink(tmp / "outside" / "triage.json", f / "triage.json");
  // The linked records count as absent: debug is false and exit, duration and triage are empty,
  // although the targets hold valid data.
  auto i = report::info(f, false);
  EXPECT_FALSE(i.debug);
  EXPECT_EQ(i.exit, std::nullopt);
  EXPECT_EQ(i.duration, std::nullopt);
  EXPECT_FALSE(i.triage);
}

// A damaged events.tsv (lines of nothing, bytes that are no text, a file far past any
// session's length) still gives the session's start, its last time and how it ended: the
// summary reads the file's head and tail, whatever lies between.
TEST(ReportInfo, DamagedEventsKeepTheirSummary) {
  struct Case {
    std::string name;
    std::function<void(int fd)> damage;  // written between the start and the session's end
  };
  auto write_all = [](int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // The damage: 8 MiB of newlines; 1 MiB, a line with bytes 0xFF 0xFE, then 3 MiB; or a 1 GiB
  // hole.
  const std::vector<Case> cases{
      {"empty lines", [&](int fd) { write_all(fd, std::string(8u << 20, '\n')); }},
      {"bytes that are no text",
       [&](int fd) { 
         write_all(fd, std::string(1u << 20, '\n') + "u\t2000\t0\ttick\t\xff\xfe\n" + std::string(3u << 20, '\n'));
       }},
      {"a gigabyte of zero bytes",
       [&](int fd) {
         // ftruncate extends the file with a hole, lseek confirms the new end, and the newline
         // makes the following line start cleanly.
         const off_t at = ::lseek(fd, 0, SEEK_END);
         ASSERT_EQ(::ftruncate(fd, at + (off_t{1} << 30)), 0);  // sparse: no disk taken
         ASSERT_EQ(::lseek(fd, 0, SEEK_END), at + (off_t{1} << 30));
         write_all(fd, "\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path events = tmp / "events.tsv";
    write_file(events, "# utc\tunix_ms\tlog_bytes\tevent\tdetail\nu\t1000\t0\tstart\tpid=1\n");
    {
      // O_APPEND puts the damage and the closing lines after the start line already written.
      tol::UniqueFd fd(::open(events.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      ASSERT_TRUE(fd);
      c.damage(fd.get());
      // The ending lines: a stop at 9000, a tick at 9500, an exit at 10000. Duration is exit minus
      // start, (10000 - 1000) / 1000 = 9.0 s, so the exit must come from the tail whatever lies in
      // the middle.
      write_all(fd.get(), "u\t9000\t0\tstop\t\nu\t9500\t0\ttick\t\nu\t10000\t0\texit\tsignal=15\n");
    }
    const auto i = report::info(tmp.path, false);
    EXPECT_TRUE(i.debug);
    EXPECT_TRUE(i.stopped);
    EXPECT_EQ(i.exit, "signal=15");
    EXPECT_EQ(i.duration, 9.0);
  }
}

// 45 folders with consecutive ids plus one with a "-2" suffix make 46 that can be listed. The
// listing is newest first by name, so the suffixed id sorts just above its base. With a limit of
// 40, older is 46 - 40 = 6; "x-folder" and the plain file count neither as listed nor as unlisted.
TEST(ReportInfo, ListAndLookup) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  for (int i = 0; i < 45; ++i) fs::create_directories(r / ("202403" + std::to_string(10 + i) + "-000000"));
  fs::create_directories(r / "20240354-000000-2");
  fs::create_directories(r / "x-folder");
  write_file(r / "9-file", "");
  auto listed = report::list(r, 40).folders;
  ASSERT_EQ(listed.size(), 40u);
  EXPECT_EQ(listed[0], r / "20240354-000000-2");
  EXPECT_EQ(listed[1], r / "20240354-000000");
  EXPECT_EQ(listed[39], r / "20240316-000000");
  EXPECT_EQ(report::list(r, 40).unlisted, 0u);
  EXPECT_EQ(report::list(r, 40).older, 6u);
  EXPECT_EQ(report::list(r, 46).older, 0u);
  EXPECT_TRUE(report::list(tmp / "none", 40).folders.empty());

  // Only ids naming an existing plain folder resolve. A path step up, an empty or hidden name, a
  // space, an unknown id, a file and a newline are all refused, each quoted in the message; the
  // newline comes out escaped as \n.
  fs::create_directory_symlink(tmp / "outside", r / "linked");
  struct Row { std::string id; const char* error; };
  const Row rows[] = {
      {"20240310-000000", nullptr},     {"../reports/20240310-000000", R"(no report "../reports/20240310-000000")"},
      {"", R"(no report "")"},          {".hidden", R"(no report ".hidden")"},
      {"a b", R"(no report "a b")"},    {"20240399-000000", R"(no report "20240399-000000")"},
      {"9-file", R"(no report "9-file")"}, {"x\n", R"(no report "x\n")"},
  };
  for (const Row& row : rows) {
    auto got = report::by_id(r, row.id);
    if (row.error) EXPECT_EQ(got.error(), row.error) << row.id;
    else EXPECT_EQ(got.value(), r / row.id);
  }
}

// A folder is listed only under a name the page hands back as it got it, so every listed
// one can be found again; one named otherwise (a byte that is not UTF-8, the replacement
// character its text form would carry, a space) is counted instead, even newer ones.
TEST(ReportInfo, ListsOnlyFoldersItsIdsFindAgain) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  fs::create_directories(r / "20240301-120000");
  fs::create_directories(r / "7_manual-2");
  // Five folders start with a digit but have names the page could not hand back unchanged: they
  // count as unlisted. The one starting with 0xFF counts nowhere, so unlisted is 5, not 6.
  for (const char* odd : {"9\xff-odd", "9\xef\xbf\xbd-odd", "9 spaced", "9.dot", "90\xc3\xa9"})
    fs::create_directories(r / odd);
  fs::create_directories(r / "\xff-not-a-report");
  const auto listing = report::list(r, 40);
  // Newest first by name, so "7_manual-2" sorts above the id beginning with 2.
  EXPECT_EQ(listing.folders, (std::vector<fs::path>{r / "7_manual-2", r / "20240301-120000"}));
  EXPECT_EQ(listing.unlisted, 5u);
  for (const fs::path& folder : listing.folders) {
    const Json info = report::info(folder, false);
    EXPECT_EQ(report::by_id(r, info["id"].get<std::string>()).value(), folder);
  }
  // With a limit of 1 only the top folder is listed; the odd ones stay unlisted and the other
  // valid one counts as older.
  EXPECT_EQ(report::list(r, 1).folders, std::vector<fs::path>{r / "7_manual-2"});
  EXPECT_EQ(report::list(r, 1).unlisted, 5u);
  EXPECT_EQ(report::list(r, 1).older, 1u);
}

// Removing an id deletes its folder and its zip. A link inside the folder is removed without
// following it, and an id that is itself a link loses the link only; in both cases the target's
// file keeps its content.
TEST(ReportInfo, RemoveNeverLeavesTheReportsFolder) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  write_file(r / "1" / "game.log", "x");
  write_file(r / "tolvarinde-report-1.zip", "z");
  write_file(tmp / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(tmp / "outside", r / "1" / "inner-link");
  fs::create_directory_symlink(tmp / "outside", r / "2");
  ASSERT_TRUE(report::remove(r, "1"));
  ASSERT_TRUE(report::remove(r, "2"));
  EXPECT_FALSE(fs::exists(r / "1"));
  EXPECT_FALSE(fs::exists(r / "tolvarinde-report-1.zip"));
  EXPECT_FALSE(fs::is_symlink(r / "2"));
  EXPECT_EQ(read_file(tmp / "outside" / "keep.txt"), "keep");
}

// With no folders, report_info answers null and the list is empty. Once folders exist, report_info
// falls back to the newest id, not live.
TEST(ReportCommands, WithoutAnySession) {
  Harness h;
  EXPECT_EQ(h.call("report_info"), Json(nullptr));
  EXPECT_EQ(h.call("report_list"), (Json{{"sessions", Json::array()}, {"unlisted", 0}, {"older", 0}}));
  EXPECT_EQ(h.call("report_zip").error(), "no report yet: start the game in debug mode first");
  EXPECT_EQ(h.call("report_capture").error(), "the game was not started in debug mode");
  h.folder("20240301-120000");
  h.folder("20240302-120000");
  auto info = h.call("report_info").value();
  EXPECT_EQ(info["id"], "20240302-120000");
  EXPECT_EQ(info["live"], false);
}

// A live session cannot be deleted, and a path-like id is refused. An unknown id creates no zip. A
// triage without game.log reports the missing file by its full path.
TEST(ReportCommands, Errors) {
  Harness h;
  const fs::path live = h.folder("20240302-120000");
  h.folder("20240301-120000");
  h.set_current(live, true, true);
  struct Row { const char* command; Json args; std::string error; };
  const Row rows[] = {
      {"report_delete", {{"id", "20240302-120000"}}, "that session is still running"},
      {"report_delete", {{"id", "../x"}}, R"(no report "../x")"},
      {"report_zip", {{"id", "nope"}}, R"(no report "nope")"},
      {"report_triage", {{"id", "nope"}}, R"(no report "nope")"},
      {"report_triage", {{"id", "20240301-120000"}},
       (h.reports / "20240301-120000" / "game.log").string() + ": No such file or directory"},
  };
  for (const Row& row : rows) EXPECT_EQ(h.call(row.command, row.args).error(), row.error) << row.args.dump();
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(h.reports / "tolvarinde-report-nope.zip"));

  // An ended session stays current but takes no captures; neither does a non-debug game.
  h.set_current(live, false, true);
  EXPECT_EQ(h.call("report_capture").error(), "the game was not started in debug mode");
  *tol::lock(h.fake.app.state->report) = std::nullopt;
  EXPECT_EQ(h.call("report_capture").error(), "the game was not started in debug mode");
}

// Stop, pressed while a capture copies its frame, answers without waiting for the copy,
// and the capture ends as well once its files are written.
TEST(ReportCommands, StopDuringASlowCaptureAnswers) {
  Harness h;
  const fs::path live = h.folder("20240301-120000");
  // A real process in its own group, registered as the running game, so stop_game has something to
  // signal.
  auto game = tol::spawn({.program = "/bin/sleep", .args = {"30"}, .own_group = true});
  ASSERT_TRUE(game) << game.error();
  *tol::lock(h.fake.app.state->report) = tol::ReportSlot{live.string(), true};
  tol::Held held = testkit::occupy(h.fake.app.state->activity, tol::Work::Game, static_cast<std::uint32_t>(game->pid));

  // copying tells the test the copy callback has started; copied, shared with the callback, keeps
  // it waiting until released.
  std::promise<void> copying, copied;
  std::shared_future<void> go_on = copied.get_future().share();
  // capture_live runs on its own thread with a copy callback that blocks mid-copy and then reports
  // one frame.
  auto capture = std::async(std::launch::async, [&] {
    return tol::capture_live(*h.fake.app.state, [&](const fs::path&, std::string_view, std::uint64_t) {
      copying.set_value();
      go_on.wait();
      return tol::Result<std::uint32_t>(1u);
    });
  });
  copying.get_future().wait();
  // Stop runs on another thread and must finish within 10 s while the capture is still blocked.
  auto stop = std::async(std::launch::async, [&] { tol::stop_game(h.fake.app, tol::SessionOptions{}); });
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Stop waited for the capture";
  // Releasing the copy only after Stop returned shows the capture can still complete afterwards.
  copied.set_value();
  stop.get();
  auto captured = capture.get();
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_TRUE(captured->live);
  // The report slot is marked stopped, and the game ended by SIGTERM.
  EXPECT_TRUE((*tol::lock(h.fake.app.state->report))->stopped);
  auto status = game->wait_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST(ReportCommands, LiveSessionCaptureListAndDelete) {
  Harness h;
  const fs::path live = h.folder("20240301-120000");
  const fs::path old = h.folder("20240228-120000");
  fs::create_directories(live / "shots");
  write_file(live / "frame.ppm", "P6\n1 1\n255\nabc");
  h.set_current(live, true, true);
  // The capture answers with the session's info: one capture, live, and pending.
  auto captured = h.call("report_capture").value();
  EXPECT_EQ(captured["captures"], 1);
  EXPECT_EQ(captured["live"], true);
  EXPECT_EQ(captured["pending"], true);
  // The live session lists first, as both the newest and the current one.
  auto listed = h.call("report_list").value()["sessions"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["live"], true);
  EXPECT_EQ(listed[1]["live"], false);
  EXPECT_EQ(h.call("report_delete", {{"id", "20240228-120000"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(old));
  // Deleting the current folder keeps it current.
  h.set_current(live, false, false);
  EXPECT_EQ(h.call("report_delete", {{"id", "20240301-120000"}}), Json(nullptr));
  // report_info still answers for the current folder's path; with its files gone, debug is false.
  auto gone = h.call("report_info").value();
  EXPECT_EQ(gone["dir"], live.string());
  EXPECT_EQ(gone["debug"], false);
}

// Notes of whitespace only leave notes.txt as it was; other notes are trimmed and replace it. The
// zip is named after the id and sits in the reports folder. Members come sorted by name: .dump-now
// and .partial files are left out and frame.ppm becomes frame.png.
TEST(ReportCommands, ZipWritesNotesTriageAndArchive) {
  Harness h;
  const fs::path f = h.folder("20240301-120000");
  h.set_current(f, false, false);
  write_file(f / "game.log", "opened /home/ana/Library/x.log\nerror at /home/anabel\n");
  write_file(f / "data.bin", std::string("/home/ana\0\xff", 11));
  write_file(f / "frame.ppm", std::string("P6\n2 1\n255\n") + "\x0a\x14\x1e\x0f\x19\x23");
  write_file(f / ".dump-now", "");
  write_file(f / "old.partial", "x");
  write_file(f / "notes.txt", "earlier\n");

  auto blank = h.call("report_zip", {{"notes", " \n \n"}});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(read_file(f / "notes.txt"), "earlier\n");
  auto info = h.call("report_zip", {{"id", "20240301-120000"}, {"notes", "  slow menus \n"}}).value();
  EXPECT_EQ(read_file(f / "notes.txt"), "slow menus\n");
  const fs::path zip = h.reports / "tolvarinde-report-20240301-120000.zip";
  EXPECT_EQ(info["zip"], zip.string());
  EXPECT_EQ(info["zipBytes"], fs::file_size(zip));
  EXPECT_EQ(info["triage"]["errors"], 1);

  auto members = zipfile::read(zip, zipfile::kSaveArchiveLimits).value();
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "frame.png", "game.log", "notes.txt", "triage.json",
                                             "triage.md"}));
  auto text = [&](const std::string& name) {
    for (const auto& m : members)
      if (m.name == name) return std::string(m.data.begin(), m.data.end());
    return std::string();
  };
  // The home prefix is replaced with ~ only where a whole path component ends; a longer name that
  // begins alike stays. Binary data.bin is stored byte for byte.
  EXPECT_EQ(text("game.log"), "opened ~/Library/x.log\nerror at /home/anabel\n");
  EXPECT_EQ(text("data.bin"), std::string("/home/ana\0\xff", 11));
  const auto frame = png::pnm_to_png(read_file(f / "frame.ppm")).value();
  EXPECT_EQ(text("frame.png"), std::string(frame.begin(), frame.end()));
  // The triage text leaves the home path out as well.
  EXPECT_EQ(text("triage.md").find("/home/ana/"), std::string::npos);
}

// With "." as home nothing is hidden, and the 0xFF byte stays raw. With a real home, the path
// becomes ~ and the byte becomes U+FFFD. A nested zip is never packed, and a folder holding only
// .dump-now has nothing to pack.
TEST(ReportPack, HomeUnsetAndNothingToPack) {
  TempDir tmp;
  const fs::path f = tmp / "r" / "1";
  write_file(f / "game.log", "/home/ana \xff\n");
  const fs::path zip = report::zip_path(f);
  ASSERT_TRUE(report::pack(f, zip, "."));
  auto members = zipfile::read(zip, zipfile::kSaveArchiveLimits).value();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(std::string(members[0].data.begin(), members[0].data.end()), "/home/ana \xff\n");
  write_file(f / "inner.zip", "z");
  ASSERT_TRUE(report::pack(f, zip, "/home/ana"));
  members = zipfile::read(zip, zipfile::kSaveArchiveLimits).value();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(std::string(members[0].data.begin(), members[0].data.end()), "~ \xef\xbf\xbd\n");

  const fs::path only = tmp / "r" / "2";
  write_file(only / ".dump-now", "");
  EXPECT_EQ(report::pack(only, report::zip_path(only), ".").error(), only.string() + ": nothing to pack");
}

// The home folder is hidden only as a whole path where one begins, the user's name only as
// a whole word or component (/media/<user>): never a longer name that begins alike, nor
// part of another path.
TEST(ReportPack, TheHomeAndTheUserHiddenByWholeComponents) {
  struct Case {
    std::string text;
    report::Private hidden;
    std::string want;
  };
  // A trailing slash on the home still matches; "." and "_" continue a name, while ":" ends it. A
  // path that only contains the home further on is left alone. The user name is replaced only as a
  // whole word or as a media folder component, and not at all when shorter than three letters. "/"
  // and "." never count as a home.
  const Case cases[] = {
      {"/home/alice/x /home/alice-shared/y /home/alice", {"/home/alice", "alice"}, "~/x /home/alice-shared/y ~"},
      {"HOME=\"/home/al/\" /home/al/.local/share/x", {"/home/al/", "al"}, "HOME=\"~/\" ~/.local/share/x"},
      {"/home/al.bak /home/al_2 /mnt/home/al /home/al:/x", {"/home/al"}, "/home/al.bak /home/al_2 /mnt/home/al ~:/x"},
      {"/media/alice/Games/iso /run/media/alice/x user alice ok", {"/home/alice", "alice"},
       "/media/<user>/Games/iso /run/media/<user>/x user <user> ok"},
      {"/media/alicea/x malice alice2", {"/home/alice", "alice"}, "/media/alicea/x malice alice2"},
      {"/ and . are no home: /x", {"/"}, "/ and . are no home: /x"},
      {"jo /jo/x", {".", "jo"}, "jo /jo/x"},  // a name under three letters is left
  };
  for (const Case& c : cases) EXPECT_EQ(report::hide_home(c.text, c.hidden), c.want) << c.text;

  // In every text member, render.ini included.
  TempDir tmp;
  const fs::path f = tmp / "r" / "1";
  write_file(f / "render.ini", "[paths]\ncache=/home/alice/.cache/x\nshared=/home/alice-shared\n");
  write_file(f / "game.log", "disc at /media/alice/KESTRUNE\n");
  // Members come in name order: game.log before render.ini.
  ASSERT_TRUE(report::pack(f, report::zip_path(f), report::Private("/home/alice", "alice")));
  auto members = zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(std::string(members[0].data.begin(), members[0].data.end()), "disc at /media/<user>/KESTRUNE\n");
  EXPECT_EQ(std::string(members[1].data.begin(), members[1].data.end()), "[paths]\ncache=~/.cache/x\nshared=/home/alice-shared\n");
}

TEST(ReportPack, HomeHiddenInTextThatComesInPieces) {
  // Cut into three pieces at every pair of places: a home path or a character split
  // between pieces comes out as the whole text would, non-overlapping, left to right.
  struct Case {
    std::string text;
    report::Private home;
  };
  const std::vector<Case> cases = {
      {"/media/ana/x ana /home/ana/y anab", {"/home/ana", "ana"}},
      {"at /home/ana/x and /home/anabel, /home/an", "/home/ana"},
      {"aaaaa a aa", "aa"},
      {"/home/jo\xC3\xA3o/log \xFF/home/jo\xC3\xA3o\xE2\x82", "/home/jo\xC3\xA3o"},
      {"\xC3\xA3\xC3\xA3 x", "\xC3\xA3"},
      {"/h/\xEF\xBF\xBD/h/\xFF", "/h/\xEF\xBF\xBD"},  // a home with U+FFFD meets a replaced byte
  };
  // Every pair of cut points i <= j is tried, empty pieces included: (n + 1)(n + 2) / 2 splits per
  // text. The result must equal hide_home over the whole text.
  for (const Case& c : cases) {
    const std::string want = report::hide_home(tol::s(c.text), c.home);
    for (std::size_t i = 0; i <= c.text.size(); ++i) {
      for (std::size_t j = i; j <= c.text.size(); ++j) {
        // A fresh hider for each split, since a hider carries bytes over between feed calls and
        // finish flushes them.
        report::HomeHider hider(c.home);
        std::string got = hider.feed(c.text.substr(0, i));
        got += hider.feed(c.text.substr(i, j - i));
        got += hider.feed(c.text.substr(j));
        got += hider.finish();
        ASSERT_EQ(got, want) << c.home.home << " cut at " << i << " and " << j;
      }
    }
  }
}

// The sizes pack each file above 16 bytes in 7-byte pieces, picture files included, and the result
// must equal packing with the default sizes.
TEST(ReportPack, LargeFilesAreStreamedAsTheyWouldBePackedWhole) {
  // Packed with tiny sizes, so that each file is read in 7-byte pieces (home paths cut
  // between them), and with the usual ones: the same members come out.
  TempDir tmp;
  const fs::path f = tmp / "r" / "1";
  std::string log;
  for (int i = 0; i < 300; ++i) log += fmt::format("[{}] opened /home/ana/cache/{}.bin \xC3\xA9\xFF\n", i, i);
  write_file(f / "game.log", log);
  std::string noise(5000, '\0');
  std::mt19937 gen(3);
  // A fixed seed keeps the random bytes the same on every run.
  for (char& c : noise) c = static_cast<char>(gen());
  write_file(f / "data.bin", noise);
  write_file(f / "frame.ppm", std::string("P5 1 1 255\n") + "\x80");
  write_file(f / "small.txt", "/home/ana");
  auto members = [&](const report::PackSizes& sizes) {
    EXPECT_TRUE(report::pack(f, report::zip_path(f), "/home/ana", sizes));
    return zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
  };
  const auto streamed = members({.whole = 16, .piece = 7, .picture = 16});
  const auto whole = members({});
  EXPECT_EQ(streamed, whole);
  // Four members in name order: data.bin, frame.png, game.log, small.txt.
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[2].name, "game.log");
  EXPECT_EQ(std::string(whole[2].data.begin(), whole[2].data.end()), report::hide_home(tol::s(log), "/home/ana"));
  EXPECT_EQ(whole[1].name, "frame.png");
}

TEST(ReportPack, AFileSwappedAfterItWasMeasuredIsNotRead) {
  // Between measuring and reading, a log or its folder is swapped for a link to another
  // file of the same size: the archive is refused, and that file is read into nothing.
  struct Case {
    std::string member;
    std::string swapped, target;  // the name moved away and where its link leads
  };
  const std::vector<Case> cases = {
      {"game.log", "game.log", "../../other/game.log"},
      {"logs/rpcs3.log", "logs", "../../other"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path f = tmp / "r" / "1", zip = tmp / "r.zip";
    write_file(f / "game.log", "ours.....");
    write_file(f / "logs/rpcs3.log", "ours.....");
    write_file(tmp / "other/game.log", "SECRET!!!");
    write_file(tmp / "other/rpcs3.log", "SECRET!!!");
    // members() measures the files now. The swap below happens before write_from reads them, and
    // the second case swaps a folder on the path rather than the file itself.
    auto members = report::members(f, "/home/ana");
    ASSERT_TRUE(members) << members.error();
    fs::rename(f / c.swapped, tmp / "moved");
    fs::create_symlink(c.target, f / c.swapped);
    auto written = zipfile::write_from(zip, *members);
    // The write is refused with the member's path, and no zip is left behind.
    EXPECT_EQ(written, tol::err((f / c.member).string() + ": replaced while the report was being packed")) << c.member;
    EXPECT_FALSE(fs::exists(zip)) << c.member;
  }
}

TEST(ReportPack, AGameLogTooLargeForTheArchiveIsPackedCutToItsEnd) {
  // 4 GiB and a little of nothing (a sparse file), then the session's last lines: the
  // member is a line saying so and the log's last part, ending as the log ends.
  TempDir tmp;
  const fs::path f = tmp / "r" / "1";
  write_file(f / "a.txt", "first");
  write_file(f / "game.log", "");
  const std::string end = "\nerror at /home/ana/x: render thread crashed\n";
  {
    tol::UniqueFd fd(::open((f / "game.log").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), end.data(), end.size(), 4ll << 30), static_cast<ssize_t>(end.size()));
  }
  const std::uint64_t size = (4ull << 30) + end.size();
  // With tail 4096 the member is a header line giving the start offset, size - 4096, followed by
  // the log's last 4096 bytes: zeros, then the ending with its home path hidden.
  ASSERT_TRUE(report::pack(f, report::zip_path(f), "/home/ana", {.tail = 4096}));
  const auto members = zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, "game.log");
  const std::string log(members[1].data.begin(), members[1].data.end());
  const std::string head = fmt::format(
      "[launcher] game.log is too large for a report archive: what follows is its end, from byte {} on\n", size - 4096);
  const std::string cut = std::string(4096 - end.size(), '\0') + "\nerror at ~/x: render thread crashed\n";
  EXPECT_EQ(log, head + cut);

  // Cut shorter between measuring and packing: the line says where the part packed begins
  // in the log as it was read, and nothing past its end is made up.
  struct Shrunk {
    std::uint64_t to;
    std::string want;
  };
  const std::string kept = end.substr(0, end.size() - 10);  // "\nerror at /home/ana/x: render thr"
  // Cut to 4 GiB plus the kept part, the header gives the offset counted from the new end. Cut to
  // 1000 bytes, the log is packed whole with no header line.
  const Shrunk shrunk[] = {
      {(4ull << 30) + kept.size(),
       fmt::format("[launcher] game.log is too large for a report archive: what follows is its end, from byte {} on\n",
                   (4ull << 30) + kept.size() - 4096) +
           std::string(4096 - kept.size(), '\0') + report::hide_home(kept, "/home/ana")},
      {1000, std::string(1000, '\0')},
  };
  for (const auto& c : shrunk) {
    // The previous case cut the log, so the full size and its ending are restored before measuring
    // again.
    fs::resize_file(f / "game.log", size);
    {
      tol::UniqueFd fd(::open((f / "game.log").c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      ASSERT_EQ(::pwrite(fd.get(), end.data(), end.size(), 4ll << 30), static_cast<ssize_t>(end.size()));
    }
    auto measured = report::members(f, "/home/ana", {.tail = 4096});
    ASSERT_TRUE(measured) << measured.error();
    fs::resize_file(f / "game.log", c.to);
    ASSERT_TRUE(zipfile::write_from(report::zip_path(f), *measured)) << c.to;
    const auto packed = zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(std::string(packed[1].data.begin(), packed[1].data.end()), c.want) << c.to;
  }

  // Any other file as large is more than the archive can hold.
  write_file(f / "passes" / "big.bin", "");
  fs::resize_file(f / "passes" / "big.bin", 4ull << 30);
  EXPECT_EQ(report::pack(f, report::zip_path(f), "/home/ana").error(),
            "passes/big.bin: too large to pack (a zip archive holds files under 4 GiB)");
}

TEST(ReportPack, PnmToPng) {
  const std::string p6 = std::string("P6 2 1 255\n") + "\x0a\x14\x1e\x0f\x19\x23";
  // Sub filter for a 2 by 1 RGB row: filter byte 1, the first pixel as is (10, 20, 30), then the
  // second minus the first: 15 - 10, 25 - 20, 35 - 30 = 5, 5, 5.
  EXPECT_EQ(png::sub_filtered(p6.substr(11), 2, 1, 3), (std::vector<std::uint8_t>{1, 10, 20, 30, 5, 5, 5}));
  auto out = png::pnm_to_png(p6).value();
  // The 8-byte PNG signature, then IHDR with length 13, width 2, height 1, bit depth 8, colour
  // type 2 and zero compression, filter and interlace.
  const std::vector<std::uint8_t> head{137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                       0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 29), head);
  // The one IDAT holds the zlib stream of the filtered rows.
  const std::uint32_t idat_len = (out[33] << 24) | (out[34] << 16) | (out[35] << 8) | out[36];
  ASSERT_EQ(std::string(out.begin() + 37, out.begin() + 41), "IDAT");
  std::vector<std::uint8_t> raw(7);
  uLongf raw_len = raw.size();
  ASSERT_EQ(::uncompress(raw.data(), &raw_len, out.data() + 41, idat_len), Z_OK);
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{1, 10, 20, 30, 5, 5, 5}));
  // IDAT data, its 4-byte CRC and the 12-byte IEND chunk end the file.
  EXPECT_EQ(out.size(), 41u + idat_len + 4 + 12);
  const std::vector<std::uint8_t> iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 12, out.end()), iend);

  struct Row { std::string pnm; bool ok; };
  // Accepted: comments and trailing bytes. Refused: maxval 65535 or 15, width 0 or 16385, the
  // ASCII P3 form, too few pixel bytes, missing pixels, a comment without an end, a vertical tab
  // as separator and a cut magic.
  const Row rows[] = {
      {"P5\n# a comment\n1 1\n255\nx", true},
      {"P5 1 1 255 xtrailing", true},
      {"P5 1 1 65535 xx", false},
      {"P5 1 1 15 x", false},
      {"P5 0 1 255 x", false},
      {"P5 16385 1 255 x", false},
      {"P3 1 1 255 1 2 3", false},
      {"P6 2 1 255 abc", false},
      {"P5 1 1 255", false},
      {"P5 # comment without end", false},
      {"P5 1 1 255\vx", false},
      {"P", false},
  };
  for (const Row& r : rows) EXPECT_EQ(png::pnm_to_png(r.pnm).has_value(), r.ok) << r.pnm;
}

}  // namespace

TEST(DataWriters, ALinkAtTheirNameIsRefusedAndItsTargetKept) {
  // Each writer of the session and play folders, with a link at the name it writes,
  // symbolic or hard. The link's target must come out as it was; the writer answers why
  // it did not write.
  struct Case {
    const char* name;  // where the link stands, under the session folder
    std::function<std::string(Harness&, const fs::path&)> write;  // the error, "" when it wrote
  };
  const std::string id = "20240301-120000";
  // answer and result turn success into "" and a failure into its text, so every case can compare
  // strings.
  auto answer = [](const tol::Answer& a) { return a ? std::string() : a.error().text(); };
  auto result = [](const auto& r) { return r ? std::string() : r.error().text(); };
  const Case cases[] = {
      {"notes.txt", [&](Harness& h, const fs::path&) { return answer(h.call("report_zip", {{"id", id}, {"notes", "x"}})); }},
      {"triage.md", [&](Harness& h, const fs::path&) { return answer(h.call("report_triage", {{"id", id}})); }},
      {"triage.json", [&](Harness& h, const fs::path&) { return answer(h.call("report_triage", {{"id", id}})); }},
      {"system.txt", [&](Harness&, const fs::path& f) { return result(report::write(f, "system.txt", "x")); }},
      {"last.log", [&](Harness&, const fs::path& f) { return result(tol::create_game_log(tol::at(f / "last.log"))); }},
      {".dump-now", [&](Harness&, const fs::path& f) { return result(report::capture(f, "u", 1)); }},
      {"captures.txt", [&](Harness&, const fs::path& f) { return result(report::capture(f, "u", 1)); }},
      {"events.tsv", [&](Harness&, const fs::path& f) { return result(report::event(f, 1, "u", "tick", "")); }},
  };
  for (bool symbolic : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} link at {}", symbolic ? "a symbolic" : "a hard", c.name));
      Harness h;
      const fs::path f = h.folder(id);
      write_file(f / "game.log", "error: one\n");
      write_file(h.tmp / "outside", "keep");
      if (symbolic) fs::create_symlink(h.tmp / "outside", f / c.name);
      else fs::create_hard_link(h.tmp / "outside", f / c.name);
      // The error must name the link and its kind; the outside file keeps "keep", and the link
      // stays where it was.
      const std::string error = c.write(h, f);
      EXPECT_TRUE(error.ends_with(std::string(c.name) + (symbolic ? " is a link: not written through"
                                                                   : " has another name (a hard link): not written through")))
          << error;
      EXPECT_EQ(read_file(h.tmp / "outside"), "keep");
      EXPECT_EQ(fs::is_symlink(f / c.name), symbolic);
    }
}

// A session folder swapped for a link to another folder while the session runs: every
// write of the session is refused, and nothing lands where the link leads.
TEST(DataWriters, ASwappedSessionFolderGetsNothingWritten) {
  Harness h;
  const std::string id = "20240301-120000";
  const fs::path f = h.folder(id), elsewhere = h.tmp / "elsewhere";
  fs::create_directories(elsewhere / "shots");
  write_file(elsewhere / "game.log", "error: planted\n");
  write_file(elsewhere / "frame.ppm", "P6 planted");
  h.set_current(f, true, true);
  // The session's real folder moves away, and a directory link to a prepared folder takes its
  // path.
  fs::rename(f, h.tmp / "moved");
  fs::create_directory_symlink(elsewhere, f);

  const std::vector<std::pair<const char*, tol::Error>> refused = {
      {"capture", h.call("report_capture").error()},
      {"event", report::event(f, 1, "u", "tick", "").error()},
      {"system.txt", report::write(f, "system.txt", "x").error()},
      {"triage", report::summarise(f).error()},
      {"notes", h.call("report_zip", {{"notes", "x"}}).error()},  // the current session, looked up by id it is none
  };
  // Each write fails with LinkedFile naming the session folder, and the prepared folder keeps only
  // what was planted there.
  for (const auto& [what, error] : refused) {
    EXPECT_EQ(error.kind(), tol::ErrorKind::LinkedFile) << what << ": " << error;
    EXPECT_EQ(error.subject(), f.string()) << what;
  }
  EXPECT_EQ(testkit::names_in(elsewhere), (std::vector<std::string>{"frame.ppm", "game.log", "shots"}));
  EXPECT_TRUE(fs::is_empty(elsewhere / "shots"));
}

// A game.log that leads to another file, by a symbolic or a hard link: neither the triage
// nor the archive reads it, so nothing of it reaches the report the player sends.
TEST(DataWriters, ALinkedGameLogStaysOutOfTheReport) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    Harness h;
    const std::string id = "20240301-120000";
    const fs::path f = h.folder(id);
    write_file(f / "events.tsv", "# utc\n");
    write_file(h.tmp / "secret.log", "error: token=SECRET-TOKEN\n");
    if (symbolic) fs::create_symlink(h.tmp / "secret.log", f / "game.log");
    else fs::create_hard_link(h.tmp / "secret.log", f / "game.log");

    // The triage refuses the linked game.log by name. The zip still succeeds but leaves game.log
    // out, so only events.tsv and the notes are packed, and the target file is untouched.
    auto triage = h.call("report_triage", {{"id", id}});
    ASSERT_FALSE(triage);
    EXPECT_EQ(triage.error().kind(), tol::ErrorKind::LinkedFile) << triage.error();
    EXPECT_EQ(triage.error().subject(), (f / "game.log").string());
    ASSERT_TRUE(h.call("report_zip", {{"id", id}, {"notes", "slow"}}));
    const auto members = zipfile::read(report::zip_path(f), zipfile::kSaveArchiveLimits).value();
    std::vector<std::string> names;
    for (const auto& m : members) {
      names.push_back(m.name);
      EXPECT_EQ(std::string(m.data.begin(), m.data.end()).find("SECRET"), std::string::npos) << m.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"events.tsv", "notes.txt"}));
    EXPECT_EQ(read_file(h.tmp / "secret.log"), "error: token=SECRET-TOKEN\n");
  }
}

TEST(DataWriters, ALinkedSessionFolderIsNeitherListedNorPacked) {
  Harness h;
  write_file(h.tmp / "outside/secret.txt", "private");
  write_file(h.tmp / "outside/game.log", "error: one\n");
  h.folder("20240301-120000");
  fs::create_directory_symlink(h.tmp / "outside", h.reports / "20240302-120000");
  // A linked session folder is not listed, cannot be found by id, and yields no files. No zip is
  // made, and no triage is written into its target.
  EXPECT_EQ(report::list(h.reports, 40).folders, std::vector<fs::path>{h.reports / "20240301-120000"});
  EXPECT_EQ(h.call("report_zip", {{"id", "20240302-120000"}}).error(), R"(no report "20240302-120000")");
  EXPECT_TRUE(report::files(h.reports / "20240302-120000").empty());
  EXPECT_FALSE(fs::exists(h.reports / "tolvarinde-report-20240302-120000.zip"));
  EXPECT_FALSE(fs::exists(h.tmp / "outside/triage.json"));
}
