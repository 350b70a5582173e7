#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "core/fileio.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;

TEST(FileIo, ReadsWholeOrUpToALimit) {
  testkit::TempDir dir;
  const std::string big(200000, 'x');  // more than one read's worth
  ASSERT_TRUE(write_bytes(dir / "f", big));
  EXPECT_EQ(*read_bytes(dir / "f"), big);
  EXPECT_EQ(*read_bytes(dir / "f", 10), std::string(10, 'x'));
  EXPECT_EQ(*read_bytes(dir / "f", 0), "");
  ASSERT_TRUE(write_bytes(dir / "nul", std::string_view("\0\xff", 2)));
  EXPECT_EQ(*read_bytes(dir / "nul"), std::string("\0\xff", 2));
  // Files whose size the system does not know ahead are read to their end too.
  EXPECT_FALSE(read_bytes("/proc/self/status")->empty());

  EXPECT_EQ(read_bytes(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_bytes(dir.path).error(), "Is a directory");
  EXPECT_EQ(write_bytes(dir / "f" / "g", "x").error(), "Not a directory");
}

// Pieces fill the room but the last; a limit may cut a piece short; `each` stops the read.
TEST(FileIo, ReadsInPieces) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "f", "abcdefg"));
  struct Case {
    std::size_t room;
    std::uint64_t limit;
    std::size_t stop_after;  // pieces taken before `each` says stop
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {3, kNoLimit, 9, {"abc", "def", "g"}}, {7, kNoLimit, 9, {"abcdefg"}}, {8, kNoLimit, 9, {"abcdefg"}},
      {3, 4, 9, {"abc", "d"}},              {3, 6, 9, {"abc", "def"}},     {3, 0, 9, {}},
      {3, kNoLimit, 1, {"abc"}},
  };
  for (const auto& c : cases) {
    auto fd = open_file(dir / "f");
    ASSERT_TRUE(fd);
    std::string room(c.room, '\0');
    std::vector<std::string> got;
    EXPECT_EQ(read_pieces(fd->get(), room, [&](std::string_view piece) {
      got.emplace_back(piece);
      return got.size() < c.stop_after;
    }, c.limit), 0);
    EXPECT_EQ(got, c.want) << c.room << " " << c.limit;
  }
  auto folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  std::string room(3, '\0');
  EXPECT_EQ(read_pieces(folder, room, [](std::string_view) { return true; }), EISDIR);
  ::close(folder);
}

TEST(FileIo, ReadsOnlyRegularFilesWithoutBlocking) {
  testkit::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it blocking would hang here
  auto fifo = read_bytes(dir / "fifo");
  EXPECT_EQ(fifo.error(), "Invalid argument");
  EXPECT_EQ(fifo.error().code(), EINVAL);
  EXPECT_EQ(read_bytes(dir / "missing").error().code(), ENOENT);
  fs::create_symlink("/dev/zero", dir / "zero");
  EXPECT_EQ(read_bytes(dir / "zero").error().code(), EINVAL);
  EXPECT_EQ(fifo.error().kind(), ErrorKind::Other);
  // What stands at the path, by its kind and naming it, for the page's words; the text
  // stays the system's alone.
  ASSERT_TRUE(write_bytes(dir / "file", "x"));
  struct Row {
    fs::path path;
    ErrorKind kind;
    std::string text;
  };
  for (const auto& [path, kind, text] : {Row{dir / "missing", ErrorKind::NoSuchFile, "No such file or directory"},
                                         Row{dir.path, ErrorKind::IsAFolder, "Is a directory"},
                                         Row{dir / "file/inside", ErrorKind::NotAFolder, "Not a directory"}}) {
    auto opened = open_file(path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error(), Error(kind, text)) << path;
    EXPECT_EQ(opened.error().subject(), path.string());
  }
}

TEST(FileIo, LimitedReadsAndRefusedLinks) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "f", "12345"));
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(*read_limited(dir / "f", 5), "12345");
  EXPECT_EQ(read_limited(dir / "f", 4).error().code(), EFBIG);  // never a cut-off part
  EXPECT_EQ(*read_bytes(dir / "link"), "12345");
  EXPECT_EQ(read_bytes(dir / "link", kNoLimit, Links::Refuse).error().code(), ELOOP);
  EXPECT_EQ(read_limited(dir / "link", 5, Links::Refuse).error().code(), ELOOP);
  EXPECT_TRUE(is_file(dir / "link"));
  EXPECT_FALSE(is_file(dir / "link", Links::Refuse));
  EXPECT_TRUE(is_file(dir / "f", Links::Refuse));
}

TEST(FileIo, ReplaceFileByTwoWritersAtOnceLeavesOneWholeFile) {
  testkit::TempDir dir;
  const fs::path target = dir / "shared.json";
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, failed{0};
  std::thread reader([&] {
    while (!done) {
      auto now = read_bytes(target);
      if (now && *now != a && *now != b) ++torn;
    }
  });
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 20; ++i)
      if (!replace_file(target, bytes)) ++failed;
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  const std::string last = testkit::read_file(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(testkit::names_in(dir.path), std::vector<std::string>{"shared.json"});
}

// Temporary files named as a killed writer leaves them: those of dead processes go with the
// next write of the same file; a live writer's, and other files', stay.
TEST(FileIo, ReplaceFileRemovesDeadWritersTemporaryFiles) {
  testkit::TempDir dir;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(alive, 0);
  auto temp = [](std::string name, pid_t pid, int n) { return fmt::format(".{}.{}-{}.tmp", name, pid, n); };
  const std::vector<std::string> kept = {temp("launcher.json", ::getpid(), 99), temp("launcher.json", alive, 0),
                                         temp("other.json", dead, 0), ".launcher.json.x-0.tmp", "launcher.json"};
  for (const auto& name : kept) testkit::write_file(dir / name, "k");
  testkit::write_file(dir / temp("launcher.json", dead, 0), "partial");
  testkit::write_file(dir / temp("launcher.json", dead, 12), "partial");
  ASSERT_TRUE(replace_file(dir / "launcher.json", "new"));
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  auto want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testkit::names_in(dir.path), want);
  EXPECT_EQ(testkit::read_file(dir / "launcher.json"), "new");
}

// A file is settled more than two seconds after its last change, whichever of its two
// times that is; a time in the future (a clock set back) is no change long past.
TEST(FileStamp, SettledTwoSecondsAfterTheLastChange) {
  using std::chrono::nanoseconds, std::chrono::seconds;
  const FileStamp::Time at{seconds(1'700'000'000)};
  const std::int64_t t = 1'700'000'000'000'000'000, s = 1'000'000'000;
  struct {
    std::int64_t mtime, ctime;
    FileStamp::Time now;
    bool settled;
  } cases[] = {
      {t, t, at + seconds(2), false},
      {t, t, at + seconds(2) + nanoseconds(1), true},
      {t - 60 * s, t, at + seconds(1), false},  // the change time is the later one
      {t, t - 60 * s, at + seconds(1), false},  // the modification time is
      {t - 60 * s, t - 60 * s, at, true},
      {t + 60 * s, t, at + seconds(3), false},
  };
  for (const auto& c : cases) {
    FileStamp stamp{.mtime_ns = c.mtime, .ctime_ns = c.ctime};
    EXPECT_EQ(stamp.settled(c.now), c.settled) << c.mtime << " " << c.ctime << " " << c.now.time_since_epoch().count();
  }

  // A real file's times, read from the system: new now, settled a few seconds on.
  testkit::TempDir dir;
  testkit::write_file(dir / "f", "x");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  const auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(FileStamp::of(st).settled(now));
  EXPECT_TRUE(FileStamp::of(st).settled(now + seconds(3)));
}

TEST(FileIo, ReplaceFileFailuresLeaveTheTargetAndNoTemporaryFile) {
  testkit::TempDir dir;
  const fs::path target = dir / "entry.desktop";
  ASSERT_TRUE(replace_file(target, "old", {.mode = 0755}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  {  // The write itself fails: files may not grow past 4 bytes for a moment.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = replace_file(target, "much longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File too large");
    EXPECT_EQ(r.error().code(), EFBIG);
  }
  EXPECT_EQ(testkit::read_file(target), "old");
  EXPECT_EQ(testkit::names_in(dir.path), std::vector<std::string>{"entry.desktop"});

  // A folder in the file's place: the rename fails and the temporary file goes.
  testkit::write_file(dir / "taken" / "inside", "x");
  EXPECT_EQ(replace_file(dir / "taken", "x").error(), "Is a directory");
  EXPECT_EQ(testkit::names_in(dir.path), (std::vector<std::string>{"entry.desktop", "taken"}));
  // No folder: nothing is made.
  EXPECT_EQ(replace_file(dir / "none" / "f", "x").error(), "No such file or directory");
}

TEST(FileIo, WalkFollowingListsEachFolderOnce) {
  // Twelve links to "." and a link back up: each folder is listed once, so each entry is
  // met once; with no depth to go down, only the top's entries.
  testkit::TempDir tmp;
  testkit::write_file(tmp / "top/f.txt", "");
  testkit::write_file(tmp / "top/sub/g.txt", "");
  for (int i = 0; i < 12; ++i) fs::create_symlink(".", tmp / "top" / fmt::format("l{:02}", i));
  fs::create_symlink("..", tmp / "top/sub/up");
  UniqueFd top(::open((tmp / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(top);
  for (unsigned max_depth : {0u, 6u}) {
    std::vector<std::string> met;
    walk_following(top.get(), max_depth, [&](const WalkEntry& e) {
      met.push_back(fmt::format("{}:{}{}", e.depth, e.name, e.folder ? "/" : ""));
      return true;
    });
    std::sort(met.begin(), met.end());
    std::vector<std::string> want{"0:f.txt", "0:sub/"};
    for (int i = 0; i < 12; ++i) want.push_back(fmt::format("0:l{:02}/", i));
    if (max_depth > 0) want.insert(want.end(), {"1:g.txt", "1:up/"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(met, want) << max_depth;
  }
}
