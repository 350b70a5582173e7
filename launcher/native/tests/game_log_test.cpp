#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/state.h"
#include "launch/game_log.h"
#include "launch/shader_cache.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

namespace {

// A data root, a home folder and a play folder of their own in a temporary folder.
struct Place : testkit::DataRoot {
  fs::path home = tmp / "home";
  fs::path play = tmp / "games/play";
  testkit::ScopedEnv home_env{"HOME", home.string()};
  fs::path trash = tmp / "xdg-data/Trash";
  testkit::ScopedEnv xdg_env{"XDG_DATA_HOME", (tmp / "xdg-data").string()};

  Place() {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(play);
  }
  void settings(const std::string& extra_env, bool shader_cache = true, bool with_play = true) {
    Settings s;
    s.extraEnv = extra_env;
    s.shaderCache = shader_cache;
    if (with_play) s.playDir = " " + play.string() + " ";
    ASSERT_TRUE(write_settings(s));
  }
};

std::string lines(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "line " + std::to_string(i) + "\n";
  out.resize(bytes);
  return out;
}

// Bytes this process has read through read(2) so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace

TEST(LogLimit, DefaultAndClamps) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 524288}, {0, 4096}, {10, 4096}, {4096, 4096}, {100000, 100000},
      {8388608, 8388608},     {100000000, 8388608},  {UINT64_MAX, 8388608},
  };
  for (auto& [given, want] : cases) EXPECT_EQ(log_limit(given), want) << (given ? *given : 0);
}

TEST(ReadLogTail, Table) {
  testkit::TempDir dir;
  const std::string big = lines(600000);
  const std::string tail_of_big = big.substr(600000 - 524288);
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::uint64_t limit;
    bool truncated;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 524288, false, ""},
      {"larger: partial first line dropped", big, 524288, true, tail_of_big.substr(tail_of_big.find('\n') + 1)},
      {"exactly the limit: nothing dropped", lines(4096), 4096, false, lines(4096)},
      {"shorter than the limit", "one\ntwo", 4096, false, "one\ntwo"},
      {"cut without any line feed: kept whole", std::string(5000, 'x'), 4096, true, std::string(4096, 'x')},
      {"cut right after the only line feed", std::string(4095, 'x') + "\n" + "tail", 4096, true, "tail"},
      {"invalid UTF-8 replaced", "ok \xff\n", 4096, false, "ok \xEF\xBF\xBD\n"},
  };
  for (auto& c : cases) {
    fs::path p = dir / (std::to_string(&c - cases.data()) + ".log");
    if (c.content) write_file(p, *c.content);
    auto log = read_log_tail(p, c.limit);
    ASSERT_TRUE(log) << c.name;
    EXPECT_EQ(log->path, p.string()) << c.name;
    EXPECT_EQ(log->exists, c.content.has_value()) << c.name;
    EXPECT_EQ(log->size, c.content ? c.content->size() : 0) << c.name;
    EXPECT_EQ(log->modified > 0, c.content.has_value()) << c.name;
    EXPECT_EQ(log->truncated, c.truncated) << c.name;
    EXPECT_EQ(log->text, c.text) << c.name;
  }
}

// A reader following the log asks from the mark of its last read: it gets what came since,
// its unfinished last line again whole, even more than the limit (long lines written at
// once), and the whole tail when the file is no longer the one it followed (made anew,
// shorter) or grew by more than the most a read takes.
TEST(ReadLogTail, FollowsFromTheMarkOfTheLastRead) {
  testkit::TempDir dir;
  fs::path p = dir / "game.log";
  auto append = [&](const std::string& more) {
    std::ofstream(p, std::ios::app | std::ios::binary) << more;
  };
  append("one\ntwo\nthr");
  auto first = read_log_tail(p, 4096);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "one\ntwo\nthr");
  EXPECT_EQ(first->from, 0u);
  EXPECT_EQ(first->next, 8u);
  const LogMark mark{first->file, first->next};

  append("ee\nfour \xC3");  // a character half written
  auto grown = read_log_tail(p, 4096, mark);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->from, 8u);
  EXPECT_EQ(grown->text, "three\nfour \xEF\xBF\xBD");
  EXPECT_EQ(grown->next, 14u);
  append("\xA9\n");
  auto finished = read_log_tail(p, 4096, LogMark{grown->file, grown->next});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->text, "four \xC3\xA9\n");
  EXPECT_EQ(finished->next, finished->size);
  auto still = read_log_tail(p, 4096, LogMark{finished->file, finished->next});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->text, "");
  EXPECT_EQ(still->from, still->size);

  struct Case {
    std::string name;
    LogMark mark;
  };
  const std::vector<Case> whole = {
      {"another file's mark", {"0:0", 8}},
      {"a mark past the end", {mark.file, 1000}},
  };
  for (auto& c : whole) {
    auto log = read_log_tail(p, 4096, c.mark);
    ASSERT_TRUE(log) << c.name;
    EXPECT_EQ(log->from, 0u) << c.name;
    EXPECT_EQ(log->text, "one\ntwo\nthree\nfour \xC3\xA9\n") << c.name;
  }
  const auto before = finished->size;
  const std::string longer = std::string(10000, 'x') + "\n" + std::string(10000, 'y') + "\nlast\n";
  append(longer);
  auto followed = read_log_tail(p, 4096, LogMark{mark.file, before});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->from, before);
  EXPECT_EQ(followed->text, longer);
  const auto after = followed->next;
  append(std::string(kLogLimitMax, 'z') + "\n" + lines(5000));
  auto far = read_log_tail(p, 4096, LogMark{mark.file, after});
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->truncated);
  EXPECT_GT(far->from, before);
  EXPECT_EQ(far->from + far->text.size(), far->size);
  EXPECT_EQ(far->text.front(), 'l');  // from a line's start
  // A file made anew at the same path, which may take the old one's inode: read whole while
  // the mark is past its end or follows no line feed in it.
  fs::remove(p);
  append("new\n");
  const std::string file = read_log_tail(p, 4096)->file;
  append("a longer line\n");
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> marks = {{far->next, 0}, {6, 0}, {4, 4}, {0, 0}};
  for (auto [next, from] : marks) {
    auto anew = read_log_tail(p, 4096, LogMark{file, next});
    ASSERT_TRUE(anew) << next;
    EXPECT_EQ(anew->from, from) << next;
    EXPECT_EQ(anew->text, std::string("new\na longer line\n").substr(from)) << next;
  }
}

TEST(ReadLogTail, FailureAfterOpeningIsTheSystemText) {
  testkit::TempDir dir;
  auto log = read_log_tail(dir.path, 4096);  // a folder opens, but cannot be read
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), "Is a directory");
}

TEST(ReadLogTail, AMultiGibibyteLogCostsTheLimitNotTheFile) {
  testkit::TempDir dir;
  fs::path p = dir / "huge.log";
  const std::uint64_t size = 6ull << 30;  // sparse: no disk space is used
  const std::string end = "first\nsecond\n";
  {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - end.size())), 0);
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())), static_cast<ssize_t>(end.size()));
    ::close(fd);
  }
  std::uint64_t before = bytes_read_so_far();
  auto log = read_log_tail(p, log_limit(std::nullopt));
  std::uint64_t read = bytes_read_so_far() - before;
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size, size);
  EXPECT_TRUE(log->truncated);
  EXPECT_EQ(log->text, "second\n");  // the zeros and "first" line before the first line feed are dropped
  EXPECT_LE(read, kLogLimitDefault + 4096);
}

TEST(GameLogPath, TheSlotElseLastLogInThePlayFolder) {
  Place place;
  EXPECT_EQ(game_log_path(*place.fake.app.state, load_settings_file()), place.data / "last.log");
  place.settings("");
  EXPECT_EQ(game_log_path(*place.fake.app.state, load_settings_file()), place.play / "last.log");
  *lock(place.fake.app.state->game_log) = (place.tmp / "report/game.log").string();
  EXPECT_EQ(game_log_path(*place.fake.app.state, load_settings_file()), place.tmp / "report/game.log");
}

TEST(ReadGameLogCommand, AnswersTheRecordOfTheGameLog) {
  Place place;
  place.settings("");
  auto none = place.call("read_game_log");
  EXPECT_EQ(none, Json({{"path", (place.play / "last.log").string()}, {"exists", false}, {"size", 0},
                        {"modified", 0}, {"text", ""}, {"truncated", false}, {"file", ""}, {"from", 0},
                        {"next", 0}}));

  write_file(place.play / "last.log", lines(5000));
  auto cut = place.call("read_game_log", {{"maxBytes", 10}});  // clamped to 4096
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["size"], 5000);
  EXPECT_EQ((*cut)["truncated"], true);
  std::string tail = lines(5000).substr(5000 - 4096);
  EXPECT_EQ((*cut)["text"], tail.substr(tail.find('\n') + 1));
  std::vector<std::string> keys;
  for (auto& [k, v] : cut->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "exists", "size", "modified", "text", "truncated", "file",
                                            "from", "next"}));
  // Following: from the mark the last answer gave.
  std::ofstream(place.play / "last.log", std::ios::app) << "more\n";
  auto since = place.call("read_game_log", {{"file", (*cut)["file"]}, {"next", (*cut)["next"]}});
  ASSERT_TRUE(since);
  const std::string all = lines(5000) + "more\n";
  const auto next = (*cut)["next"].get<std::size_t>();
  EXPECT_EQ((*since)["from"], next);
  EXPECT_EQ((*since)["text"], all.substr(next));
}

// The answer's record takes the tail over: its megabytes are never copied on the way (each
// copy of an 8 MiB tail costs more than reading it).
TEST(ReadGameLogCommand, TheTailIsMovedIntoTheAnswerNotCopied) {
  GameLog log{.path = "/x/last.log", .exists = true, .size = 1 << 20, .text = std::string(1 << 20, 'x'), .file = "1:2"};
  const char* bytes = log.text.data();
  const Json j(std::move(log));
  EXPECT_EQ(j["text"].get_ref<const std::string&>().data(), bytes);
  EXPECT_EQ(j["text"].get_ref<const std::string&>().size(), std::size_t{1} << 20);
}

TEST(LogPaths, FiveKeysInByteOrder) {
  Place place;
  place.settings("PS3_GAMEDATA_ROOT=/elsewhere/gd");
  auto paths = place.call("log_paths");
  EXPECT_EQ(paths->dump(), Json({{"data", place.data.string()},
                                 {"game", (place.play / "last.log").string()},
                                 {"install", (place.data / "install.log").string()},
                                 {"play", place.play.string()},
                                 {"saves", "/elsewhere/gd/dev_hdd0/home/00000001/savedata"}})
                               .dump());
  place.settings("", true, false);
  EXPECT_EQ((*place.call("log_paths"))["saves"],
            (place.data / "gamedata/dev_hdd0/home/00000001/savedata").string());
  place.settings("PS3_GAMEDATA_ROOT=");  // empty: unset
  EXPECT_EQ((*place.call("log_paths"))["saves"], (place.play / "gamedata/dev_hdd0/home/00000001/savedata").string());
}

TEST(ShaderCacheDir, Table) {
  Place place;
  struct Case { std::string extra_env; bool shader_cache; std::optional<fs::path> want; };
  const std::vector<Case> cases = {
      {"", true, place.data / "shader-cache"},
      {"", false, std::nullopt},
      {"PS3_SHADER_CACHE=0", true, std::nullopt},
      {"PS3_SHADER_CACHE=", true, std::nullopt},
      {"PS3_SHADER_CACHE=/fast/cache", false, fs::path("/fast/cache")},
      {"PS3_SHADER_CACHE=/a\nPS3_SHADER_CACHE=0", true, std::nullopt},
      // The game resolves a relative value in its working folder, the play folder.
      {"PS3_SHADER_CACHE=rel/cache", true, place.play / "rel/cache"},
  };
  for (auto& c : cases) {
    Settings s;
    s.playDir = place.play.string();
    s.extraEnv = c.extra_env;
    s.shaderCache = c.shader_cache;
    EXPECT_EQ(shader_cache_dir(s), c.want) << c.extra_env << " " << c.shader_cache;
  }
}

TEST(DirUsage, CountsEveryNonFolderWithoutFollowingLinks) {
  testkit::TempDir dir;
  write_file(dir / "c/a.bin", std::string(100, 'a'));
  write_file(dir / "c/sub/deeper/b.bin", std::string(20, 'b'));
  write_file(dir / "elsewhere/big.bin", std::string(5000, 'x'));
  fs::create_directories(dir / "c/empty");
  fs::create_symlink(dir / "elsewhere", dir / "c/link");  // one file of the link's own size
  auto u = dir_usage(dir / "c");
  EXPECT_EQ(u.files, 3u);
  EXPECT_EQ(u.bytes, 120u + (dir / "elsewhere").string().size());
  auto none = dir_usage(dir / "missing");
  EXPECT_EQ(none.files, 0u);
  EXPECT_EQ(none.bytes, 0u);
}

TEST(ShaderCacheInfo, PathAndUsageOrNull) {
  Place place;
  place.settings("PS3_SHADER_CACHE=0");
  EXPECT_EQ(place.call("shader_cache_info"),
            Json({{"path", nullptr}, {"bytes", 0}, {"files", 0}, {"own", false}, {"refused", nullptr}}));
  place.settings("");
  write_file(place.data / "shader-cache/x.bin", "12345");
  EXPECT_EQ(place.call("shader_cache_info"),
            Json({{"path", (place.data / "shader-cache").string()}, {"bytes", 5}, {"files", 1}, {"own", true}, {"refused", nullptr}}));
}

const std::string kRunning = "the game is running: close it before clearing the shader cache";

// The clear once no game process runs on this machine (another test may run a stand-in
// of the game for a moment).
Result<Json> clear(Place& place) {
  Result<Json> r;
  testkit::eventually([&] {
    r = place.call("shader_cache_clear");
    return r || r.error() != kRunning;
  });
  return r;
}

// Every row must leave the home, data and play folders as they were; the rows that name a
// folder of their own remove exactly that folder.
TEST(ShaderCacheClear, RefusesFoldersThatHoldThePlayersFiles) {
  Place place;
  fs::create_symlink(place.home, place.tmp / "home-link");
  // links/tosub/.. is the home folder to the system, links/ to a lexical reading.
  fs::create_directories(place.home / "sub");
  fs::create_directories(place.tmp / "links");
  fs::create_symlink(place.home / "sub", place.tmp / "links/tosub");
  fs::create_directories(place.data / "save-backups");
  fs::create_symlink(place.data / "save-backups", place.tmp / "to-backups");
  const std::string home_text = "your home folder",
                    data_text = "the launcher's data folder", play_text = "the play folder",
                    backups_text = "the save backups", saves_text = "the port's saves",
                    online_text = "the online folder", launcher_text = "the launcher's data",
                    game_text = "the game's data";
  struct Case { std::string value; std::optional<std::string> refused; std::optional<fs::path> removed; };
  const std::vector<Case> cases = {
      {place.home.string(), home_text, std::nullopt},
      {place.home.string() + "/", home_text, std::nullopt},
      {place.home.string() + "/sub/..", home_text, std::nullopt},
      {place.tmp.path.string(), home_text, std::nullopt},  // an ancestor of the home folder
      {(place.tmp / "home-link").string(), home_text, std::nullopt},
      {(place.tmp / "links/tosub/..").string(), home_text, std::nullopt},
      {(place.data / "save-backups").string(), backups_text, std::nullopt},
      {(place.data / "save-backups/ZQPL36052-1").string(), backups_text, std::nullopt},
      {(place.tmp / "to-backups").string(), backups_text, std::nullopt},
      {(place.data / "deps").string(), launcher_text, std::nullopt},
      {(place.data / "launcher.json").string(), launcher_text, std::nullopt},
      {"gamedata", saves_text, std::nullopt},
      {"gamedata/dev_hdd0/home/00000001/savedata/ZQPL36052-A", saves_text, std::nullopt},
      {"dev_hdd0/game/ZQPL36052/USRDIR/cache", saves_text, std::nullopt},
      {"dev_hdd1", game_text, std::nullopt},
      {"online", online_text, std::nullopt},
      {"online/shaders", online_text, std::nullopt},
      {(place.data / "shader-cache/sub").string(), std::nullopt, place.data / "shader-cache/sub"},
      {place.data.string(), data_text, std::nullopt},
      {place.play.string(), play_text, std::nullopt},
      {".", play_text, std::nullopt},
      {"..", play_text, std::nullopt},
      {"~", std::nullopt, place.play / "~"},  // no tilde expansion: a folder in the play folder
      {"cache", std::nullopt, place.play / "cache"},
      {(place.home / "caches/tol").string(), std::nullopt, place.home / "caches/tol"},
  };
  for (auto& c : cases) {
    place.settings("PS3_SHADER_CACHE=" + c.value);
    write_file(place.home / "keep.txt", "home");
    write_file(place.data / "keep.txt", "data");
    write_file(place.play / "keep.txt", "play");
    if (c.removed) write_file(*c.removed / "shader.bin", "s");
    auto r = clear(place);
    if (c.refused) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_TRUE(r.error().text().ends_with(": not cleared: clearing it would remove " + *c.refused +
                                      "; point PS3_SHADER_CACHE at a folder of its own"))
          << c.value << " -> " << r.error();
    } else {
      ASSERT_TRUE(r) << c.value << " -> " << r.error();
      EXPECT_EQ(*r, Json({{"path", c.removed->string()}, {"bytes", 0}, {"files", 0}, {"own", false}, {"refused", nullptr}})) << c.value;
      EXPECT_FALSE(fs::exists(*c.removed)) << c.value;
      // Named by PS3_SHADER_CACHE: moved to the Trash, never removed.
      EXPECT_EQ(read_file(place.trash / "files" / c.removed->filename() / "shader.bin"), "s") << c.value;
      fs::remove_all(place.trash);
    }
    for (auto& dir : {place.home, place.data, place.play})
      EXPECT_TRUE(fs::exists(dir / "keep.txt")) << c.value << " removed " << dir;
    EXPECT_TRUE(fs::exists(place.home / "sub")) << c.value;
    EXPECT_TRUE(fs::exists(place.data / "save-backups")) << c.value;
  }
}

// A folder PS3_SHADER_CACHE names may hold the player's own files: the clear moves it to
// the desktop's Trash whole, where the player gets it back; the launcher's own cache is
// removed. Where no Trash can take the folder it stays (ShaderCacheClear is told NoTrash:
// platform's trash_test lays out the drives' Trashes).
TEST(ShaderCacheClear, MovesAFolderOfThePlayersToTheTrash) {
  Place place;
  const fs::path documents = place.home / "Documents";
  write_file(documents / "thesis.odt", "years of work");
  write_file(documents / "shaders/a.bin", "s");
  place.settings("PS3_SHADER_CACHE=" + documents.string());
  auto info = place.call("shader_cache_info");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["own"], false);
  auto r = clear(place);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(documents));
  EXPECT_EQ(read_file(place.trash / "files/Documents/thesis.odt"), "years of work");
  EXPECT_EQ(read_file(place.trash / "files/Documents/shaders/a.bin"), "s");
  const std::string record = read_file(place.trash / "info/Documents.trashinfo");
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + documents.string() + "\nDeletionDate=")) << record;

  // The launcher's own cache: removed, not kept in the Trash.
  place.settings("");
  write_file(place.data / "shader-cache/x.bin", "x");
  ASSERT_TRUE(clear(place));
  EXPECT_FALSE(fs::exists(place.data / "shader-cache"));
  EXPECT_FALSE(fs::exists(place.trash / "files/shader-cache"));
}

// What a clear takes is a folder the player named, never what stands for one: a file, a
// link (the link would go, its folder stay full), the Trash's own folders or one holding
// the Trash. Each is refused, before the page asks (the info carries it) and by the clear,
// and nothing is moved or removed.
TEST(ShaderCacheClear, RefusesFilesLinksAndTheTrash) {
  Place place;
  write_file(place.home / "notes.txt", "mine");
  write_file(place.home / "games-cache/a.bin", "s");
  fs::create_symlink(place.home / "notes.txt", place.home / "to-notes");
  fs::create_symlink(place.home / "games-cache", place.home / "to-cache");
  write_file(place.trash / "files/old.txt", "trashed");
  write_file(place.trash / "info/old.txt.trashinfo", "[Trash Info]\nPath=/old.txt\n");
  const fs::path drive_trash = place.tmp / ("drive/.Trash-" + std::to_string(::getuid()));
  write_file(drive_trash / "files/x/a.bin", "s");
  struct Case { fs::path named; ErrorKind kind; std::string subject; };
  const Case cases[] = {
      {place.home / "notes.txt", ErrorKind::CacheNotFolder, "file"},
      {place.home / "to-notes", ErrorKind::CacheNotFolder, "link"},
      {place.home / "to-cache", ErrorKind::CacheNotFolder, "link"},
      {place.home / "to-cache/", ErrorKind::CacheNotFolder, "link"},
      {place.trash / "files/old.txt", ErrorKind::CacheNeeded, "trash"},
      {place.trash / "info", ErrorKind::CacheNeeded, "trash"},
      {place.trash / "files", ErrorKind::CacheNeeded, "trash"},
      {place.trash, ErrorKind::CacheNeeded, "trash"},
      {place.trash.parent_path(), ErrorKind::CacheNeeded, "trash"},  // ~/.local/share, holding it
      {drive_trash / "files", ErrorKind::CacheNeeded, "trash"},
      {place.tmp / "drive", ErrorKind::CacheNeeded, "trash"},  // a drive's top, holding its Trash
  };
  for (const Case& c : cases) {
    place.settings("PS3_SHADER_CACHE=" + c.named.string());
    auto info = place.call("shader_cache_info");
    ASSERT_TRUE(info) << c.named;
    auto r = clear(place);
    ASSERT_FALSE(r) << c.named << " was cleared";
    EXPECT_EQ(r.error().kind(), c.kind) << c.named << ": " << r.error();
    EXPECT_EQ(r.error().subject(), c.subject) << c.named;
    EXPECT_TRUE(r.error().text().starts_with(c.named.string() + ": not cleared: ")) << r.error();
    EXPECT_EQ((*info)["refused"], error_json(r.error())) << c.named;
    EXPECT_EQ(read_file(place.home / "notes.txt"), "mine") << c.named;
    EXPECT_EQ(read_file(place.home / "games-cache/a.bin"), "s") << c.named;
    EXPECT_TRUE(fs::is_symlink(place.home / "to-notes")) << c.named;
    EXPECT_TRUE(fs::is_symlink(place.home / "to-cache")) << c.named;
    EXPECT_EQ(read_file(place.trash / "files/old.txt"), "trashed") << c.named;
    EXPECT_TRUE(fs::exists(place.trash / "info/old.txt.trashinfo")) << c.named;
    EXPECT_FALSE(fs::exists(place.trash / "files/info")) << c.named;
    EXPECT_TRUE(fs::exists(drive_trash / "files/x/a.bin")) << c.named;
  }
}

// The port folder, the disc image's folder and the disc folder are no cache folder, nor is
// a folder above or inside one of them: the clear refuses, naming which for the page to
// word, and removes nothing.
TEST(ShaderCacheClear, RefusesThePortAndTheDiscsFolders) {
  Place place;
  const fs::path port = place.tmp / "lib/port", images = place.tmp / "isos/ps3", disc = place.tmp / "discs/ZQPL36052";
  const fs::path kept[] = {port / "build/ZQPL36052/Tolvarinde", images / "Kestrune.iso", disc / "PS3_GAME/PARAM.SFO"};
  for (const fs::path& file : kept) write_file(file, "keep");
  struct Case { fs::path cache; std::string needed; };
  const Case cases[] = {
      {port, "port"},           {port.parent_path(), "port"},     {port / "build/cache", "port"},
      {images, "discImage"},    {images.parent_path(), "discImage"}, {images / "cache", "discImage"},
      {disc, "disc"},           {disc.parent_path(), "disc"},     {disc / "PS3_GAME/cache", "disc"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.playDir = place.play.string();
    s.portDir = port.string();
    s.discImage = " " + (images / "Kestrune.iso").string() + " ";
    s.discPath = disc.string();
    s.extraEnv = "PS3_SHADER_CACHE=" + c.cache.string();
    ASSERT_TRUE(write_settings(s));
    write_file(c.cache / "shader.bin", "s");
    // The page is told before it asks the player: the info carries the clear's refusal.
    auto info = place.call("shader_cache_info");
    ASSERT_TRUE(info) << c.cache;
    auto r = clear(place);
    ASSERT_FALSE(r) << c.cache << " was cleared";
    EXPECT_EQ(r.error().kind(), ErrorKind::CacheNeeded) << c.cache << ": " << r.error();
    EXPECT_EQ(r.error().subject(), c.needed) << c.cache;
    EXPECT_EQ((*info)["refused"], error_json(r.error())) << c.cache;
    EXPECT_TRUE(fs::exists(c.cache / "shader.bin")) << c.cache;
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << c.cache << " removed " << file;
  }
}

// Folders outside the test's own are only asked about, never given to the clear.
TEST(ShaderCacheClear, RefusalsOutsideTheTestsFolder) {
  Place place;
  Settings s;
  s.playDir = place.play.string();
  auto refused = [&](const fs::path& p) {
    auto why = shader_cache_refusal(p, s);
    return why ? why->text() : std::string();
  };
  EXPECT_EQ(refused("/"), "/: not cleared: clearing it would remove the whole file system; point PS3_SHADER_CACHE at a folder of its own");
  EXPECT_NE(refused("/.").find("the whole file system"), std::string::npos);
  EXPECT_NE(refused("/tmp/.."), "");
  // The account's home folder counts even when HOME names another.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && std::string(pw->pw_dir) != "/") {
    EXPECT_NE(refused(pw->pw_dir).find("your home folder"), std::string::npos) << pw->pw_dir;
  }
  EXPECT_EQ(shader_cache_refusal(place.tmp / "games/cache", s), std::nullopt);
}

TEST(ShaderCacheClear, RefusedWhileTheGameRuns) {
  Place place;
  place.settings("");
  write_file(place.data / "shader-cache/x.bin", "x");

  {
    Held game = testkit::occupy(place.fake.app.state->activity, Work::Game);
    EXPECT_EQ(place.call("shader_cache_clear"), Result<Json>(err_kind(ErrorKind::GameRunning, "{}", kRunning)));
  }

  // A game started outside the launcher, under any of the game's names.
  Activity& activity = place.fake.app.state->activity;
  for (std::string_view name : kGameNames) {
    testkit::NamedProcess game{std::string(name)};
    EXPECT_EQ(run_now(activity, shader_cache_clear(load_settings_file())),
              Result<ShaderCacheInfo>(err_kind(ErrorKind::GameRunning, "{}", kRunning)))
        << name;
    EXPECT_TRUE(fs::exists(place.data / "shader-cache/x.bin"));
  }

  auto cleared = run_now(activity, shader_cache_clear(load_settings_file()));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(Json(*cleared), Json({{"path", (place.data / "shader-cache").string()}, {"bytes", 0}, {"files", 0}, {"own", true}, {"refused", nullptr}}));
  EXPECT_FALSE(fs::exists(place.data / "shader-cache"));

  // A cache folder that does not exist is not an error.
  EXPECT_EQ(clear(place), Json(*cleared));
}
