#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <tuple>
#include <functional>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/fd.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "core/times.h"
#include "testkit.h"

using namespace tol;
using testkit::TempDir;
using testkit::ScopedEnv;

namespace {

struct DataRoot {
  TempDir dir;
  ScopedEnv env{"TOL_LAUNCHER_DATA", dir.path.string()};
  std::filesystem::path file() const { return dir / "launcher.json"; }
};

}  // namespace

TEST(Settings, DefaultsFileMatchesTheLayoutByteForByte) {
  DataRoot root;
  ASSERT_TRUE(write_settings(Settings{}));
  EXPECT_EQ(testkit::read_file(root.file()), testkit::read_file(std::string(TOL_TEST_FIXTURES) + "/launcher-defaults.json"));
  // Nothing else is left beside it (each write's temporary file is renamed away).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.dir.path), {}), 1);
}

TEST(Settings, ValuesAreLaidOutAsTheFileFormatSays) {
  Settings s;
  s.sharpen = 0.85f;
  s.lutStrength = 0.005f;
  s.mods = {"hd", "ui/x"};
  s.extraEnv = "A=1\nB=\"q\"\\ \t\x01/é";
  std::string text = settings_file_text(s);
  EXPECT_NE(text.find("  \"sharpen\": 0.85,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"lutStrength\": 0.005,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"mods\": [\n    \"hd\",\n    \"ui/x\"\n  ],\n"), std::string::npos);
  EXPECT_NE(text.find("  \"extraEnv\": \"A=1\\nB=\\\"q\\\"\\\\ \\t\\u0001/é\",\n"), std::string::npos);
  // get_settings' compact form has the same values without white space.
  std::string compact = dump(settings_to_json(s));
  EXPECT_TRUE(compact.starts_with("{\"uiLang\":\"pt-BR\",\"portDir\":\"\","));
  EXPECT_NE(compact.find("\"sharpen\":0.85,"), std::string::npos);
  EXPECT_NE(compact.find("\"gamma\":1.0,"), std::string::npos);
}

TEST(Settings, ReadingTheFile) {
  Settings en;
  en.uiLang = "en";
  Settings gamma1;
  gamma1.gamma = 1.0f;
  Settings gyro60;
  gyro60.gyro = 60;
  // The array form with every value of its right type: 68 read, 69 are too many.
  Json values = Json::array();
  Json en_json = settings_to_json(en);
  for (auto& [k, v] : en_json.items()) values.push_back(v);
  std::string sixty_eight = dump(values);
  values.push_back("x");
  std::string sixty_nine = dump(values);
  Json wrong_second = Json::array({"en", 5});
  // What is read, and the keys whose values were refused ("" for the whole file).
  struct Case { std::string name, text; Settings want; std::vector<std::string> refused; };
  const std::vector<Case> cases = {
      {"empty file", "", Settings{}, {""}},
      {"white space only", " \n\t\r\n", Settings{}, {""}},
      {"empty object", "{}", Settings{}, {}},
      {"one key", R"({"uiLang":"en"})", en, {}},
      {"unknown member skipped", R"({"uiLang":"en","theme":{"a":[1,2]}})", en, {}},
      {"trailing line breaks", "{\"uiLang\":\"en\"}\n\n", en, {}},
      {"duplicate key, the last wins", R"({"uiLang":"pt-BR","uiLang":"en"})", en, {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"uiLang\":\"en\"}", en, {}},
      {"second value", R"({"uiLang":"en"}{})", Settings{}, {""}},
      {"stray characters", R"({"uiLang":"en"} x)", Settings{}, {""}},
      {"comment", "{\"uiLang\":\"en\"} // c", Settings{}, {""}},
      {"trailing comma", R"({"uiLang":"en",})", Settings{}, {""}},
      {"array of one", R"(["en"])", en, {}},
      {"array of 68 values", sixty_eight, en, {}},
      {"array of 69 values", sixty_nine, Settings{}, {""}},
      {"array with a wrong value", dump(wrong_second), en, {"portDir"}},
      // A value of the wrong type costs its own key only.
      {"text for unsigned", R"({"uiLang":"en","jobs":"4"})", en, {"jobs"}},
      {"negative unsigned", R"({"uiLang":"en","jobs":-1})", en, {"jobs"}},
      {"fraction for unsigned", R"({"uiLang":"en","jobs":1.5})", en, {"jobs"}},
      {"1.0 for unsigned", R"({"uiLang":"en","jobs":1.0})", en, {"jobs"}},
      {"exponent for unsigned", R"({"uiLang":"en","jobs":1e3})", en, {"jobs"}},
      {"unsigned too big", R"({"uiLang":"en","jobs":4294967296})", en, {"jobs"}},
      {"text for flag", R"({"vsync":"yes","uiLang":"en"})", en, {"vsync"}},
      {"null list", R"({"uiLang":"en","mods":null})", en, {"mods"}},
      {"null text", R"({"uiLang":"en","portDir":null})", en, {"portDir"}},
      {"float beyond 32 bits", R"({"uiLang":"en","gamma":1e39})", en, {"gamma"}},
      {"two wrong values", R"({"jobs":true,"uiLang":"en","gyro":"x"})", en, {"jobs", "gyro"}},
      // A path edited in is held to the rule of a typed one.
      {"relative path", R"({"uiLang":"en","playDir":"fx/play"})", en, {"playDir"}},
      {"NUL in a path", R"({"uiLang":"en","discImage":"/discs/k.iso\u0000.txt"})", en, {"discImage"}},
      {"integer for float", R"({"gamma":1})", gamma1, {}},
      {"not an object", "42", Settings{}, {""}},
      {"invalid UTF-8 in a value", "{\"uiLang\":\"\xff\",\"gyro\":60}", gyro60, {"uiLang"}},
      {"invalid UTF-8 in a list", "{\"mods\":[\"a\",\"\xff\"],\"gyro\":60}", gyro60, {"mods"}},
      {"invalid UTF-8 in an unknown member", "{\"\xff\":\"\xfe\",\"uiLang\":\"en\"}", en, {}},
      {"invalid UTF-8 in the array form", "[\"\xff\"]", Settings{}, {""}},
      // Nesting past the reader's bound costs the member that holds it only.
      {"unknown member nested 100000 deep", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"uiLang\":\"en\"}",
       en, {}},
      {"known member nested 100000 deep", "{\"mods\": [\"a\"," + std::string(100000, '[') + std::string(100000, ']') + "], \"uiLang\":\"en\"}",
       en, {"mods"}},
      {"array form nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), Settings{}, {""}},
      {"NUL after the value", std::string("{\"uiLang\":\"en\"}\0{garbage", 24), Settings{}, {""}},
  };
  for (const auto& c : cases) {
    DataRoot root;
    testkit::write_file(root.file(), c.text);
    LoadedSettings got = read_settings_file();
    EXPECT_EQ(got.settings, c.want) << c.name;
    std::vector<std::string> keys;
    for (const auto& r : got.refused) keys.push_back(r.key);
    EXPECT_EQ(keys, c.refused) << c.name;
    EXPECT_EQ(load_settings_file(), c.want) << c.name;
    EXPECT_EQ(testkit::read_file(root.file()), c.text) << c.name << ": reading changed the file";
  }
}

// A hand-edited file with one wrong value: the player's other settings survive the next
// save, which stores the key's default in its place (the file as it was is kept aside).
TEST(Settings, OneWrongValueInTheFileCostsThatKeyOnly) {
  DataRoot root;
  testkit::ScopedEnv home("HOME", "/home/ana");
  testkit::write_file(root.file(), R"({"uiLang":"en","jobs":"4","playDir":"~/play","gyro":160})");
  LoadedSettings got = read_settings_file();
  ASSERT_EQ(got.refused.size(), 1u);
  const std::string text = got.refused[0].error.text();
  EXPECT_EQ(got.refused[0], (SettingRefusal{"jobs", Error(ErrorKind::BadSetting, text).with_subject("jobs")}));
  EXPECT_NE(text.find("jobs"), std::string::npos) << text;
  EXPECT_EQ(got.settings.playDir, "/home/ana/play");

  testkit::FakeApp fake;
  auto answer = testkit::call_main(fake, "save_settings",
                                   Json{{"settings", settings_to_json(got.settings)}, {"changed", {"vsync"}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["refused"][0]["kind"], "kept-aside") << answer->dump();
  LoadedSettings after = read_settings_file();
  EXPECT_TRUE(after.refused.empty());
  EXPECT_EQ(after.settings.uiLang, "en");
  EXPECT_EQ(after.settings.gyro, 160u);
  EXPECT_EQ(after.settings.jobs, 0u);
}

// Files a player's editor or an unlucky write leaves. One save of one key by the page: every
// other setting the file held is still there, or the file as it was is kept aside whole
// (and the answer names the copy); a value that could not be used keeps its default.
TEST(Settings, AFileReadInPartLosesNothingOnTheNextSave) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Row {
    std::string name, text;
    bool kept;                  // the file is kept aside before the save
    std::string ui, image;      // what the file's uiLang and discImage read as
    std::uint32_t gyro;
  };
  const Row rows[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"uiLang\":\"en\",\"discImage\":\"/d/k.iso\",\"gyro\":160}", false, "en", "/d/k.iso", 160},
      {"duplicate key, the last wins", R"({"uiLang":"pt-BR","gyro":160,"discImage":"/d/k.iso","uiLang":"en"})", false, "en", "/d/k.iso", 160},
      {"unknown member nested deep", R"({"uiLang":"en","theme":)" + deep + R"(,"discImage":"/d/k.iso","gyro":160})", false, "en", "/d/k.iso", 160},
      {"invalid UTF-8 in one text", "{\"uiLang\":\"en\",\"discImage\":\"/d/caf\xE9.iso\",\"gyro\":160}", true, "en", "", 160},
      {"known member nested deep", R"({"uiLang":"en","mods":)" + deep + R"(,"discImage":"/d/k.iso","gyro":160})", true, "en", "/d/k.iso", 160},
      {"wrong type", R"({"uiLang":"en","discImage":7,"gyro":160})", true, "en", "", 160},
      {"cut short", R"({"uiLang":"en","discImage":"/d/k.iso","gyro":16)", true, "pt-BR", "", 0},
      {"no record", R"("en")", true, "pt-BR", "", 0},
      {"array nested deep", deep, true, "pt-BR", "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    DataRoot root;
    testkit::write_file(root.file(), r.text);
    Settings page = load_settings_file();
    EXPECT_EQ(page.uiLang, r.ui);
    EXPECT_EQ(page.discImage, r.image);
    EXPECT_EQ(page.gyro, r.gyro);
    page.vsync = false;

    testkit::FakeApp fake;
    auto answer = testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(page)}, {"changed", {"vsync"}}});
    ASSERT_TRUE(answer) << answer.error();
    Settings want = page;
    EXPECT_EQ(load_settings_file(), want);
    std::vector<std::filesystem::path> beside;
    for (const auto& e : std::filesystem::directory_iterator(root.dir.path))
      if (e.path() != root.file()) beside.push_back(e.path());
    if (!r.kept) {
      EXPECT_EQ(*answer, Json(nullptr));
      EXPECT_TRUE(beside.empty());
      continue;
    }
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(beside[0].filename().string().starts_with("launcher.json.unreadable-")) << beside[0];
    EXPECT_EQ(testkit::read_file(beside[0]), r.text);
    ASSERT_TRUE(answer->contains("refused")) << answer->dump();
    EXPECT_EQ((*answer)["refused"].back(),
              (Json{{"err", "launcher.json could not be read whole: it is kept as " + beside[0].string()},
                    {"kind", "kept-aside"},
                    {"subject", beside[0].string()},
                    {"key", ""}}));
    // The file is whole now: the next save keeps nothing aside.
    ASSERT_TRUE(testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(page)}, {"changed", {"gyro"}}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.dir.path), {}), 2);
  }
}

// A file that is not JSON is named where it lies (behind a link, the file it leads to)
// with the line and column where it stops being JSON, as values the page words.
TEST(Settings, AFileThatIsNotJsonIsNamedWithItsPlace) {
  DataRoot root;
  TempDir dotfiles;
  testkit::write_file(dotfiles / "launcher.json", "{\n  \"uiLang\": \"en\",\n  \"discImage\": /d/k.iso\n}");
  std::filesystem::create_symlink(dotfiles / "launcher.json", root.file());
  LoadedSettings got = read_settings_file();
  ASSERT_EQ(got.refused.size(), 1u);
  const std::string file = (dotfiles / "launcher.json").string();
  EXPECT_EQ(got.refused[0], (SettingRefusal{"", Error(ErrorKind::NotJson, file + " is not valid JSON at line 3, column 16")
                                                    .with_subjects({file, "3", "16"})}));
  EXPECT_EQ(got.settings, Settings{});
}

// Unreadable saves in a row keep a few copies aside, the newest, however many come in one
// second; no save is refused for want of a name.
TEST(Settings, CopiesKeptAsideAreBounded) {
  DataRoot root;
  // Names the copies of this very second might take already stand (a hundred saves in it).
  const std::string stamp = utc_stamp(now_secs());
  testkit::write_file(root.dir / ("launcher.json.unreadable-" + stamp), "old 1");
  for (int n = 2; n <= 100; ++n)
    testkit::write_file(root.dir / fmt::format("launcher.json.unreadable-{}-{}", stamp, n), fmt::format("old {}", n));
  testkit::write_file(root.dir / "launcher.json.unreadable-notes", "not a copy");
  std::vector<std::string> written;
  for (int i = 0; i < 30; ++i) {
    written.push_back(fmt::format("{{\"uiLang\": \"en\", save {}", i));
    testkit::write_file(root.file(), written.back());
    Settings page;
    page.vsync = false;
    auto changed = change_settings(page, std::vector<std::string>{"vsync"});
    ASSERT_TRUE(changed) << i << ": " << changed.error();
  }
  std::vector<std::string> kept;
  for (const auto& name : testkit::names_in(root.dir.path))
    if (name.starts_with("launcher.json.unreadable-") && name != "launcher.json.unreadable-notes")
      kept.push_back(testkit::read_file(root.dir / name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, std::vector<std::string>(written.end() - 5, written.end()));
  EXPECT_EQ(testkit::read_file(root.dir / "launcher.json.unreadable-notes"), "not a copy");
}

// A file that cannot be kept aside is not written over: the file a link leads to, which
// has to be copied, cannot be read.
TEST(Settings, AFileThatCannotBeKeptAsideIsNotWrittenOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  DataRoot root;
  TempDir dotfiles;
  testkit::write_file(dotfiles / "launcher.json", R"({"uiLang":"en")");
  std::filesystem::create_symlink(dotfiles / "launcher.json", root.file());
  ::chmod((dotfiles / "launcher.json").c_str(), 0);
  testkit::FakeApp fake;
  auto answer = testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(Settings{})}, {"changed", {"vsync"}}});
  ::chmod((dotfiles / "launcher.json").c_str(), 0600);
  ASSERT_FALSE(answer);
  const std::string file = (dotfiles / "launcher.json").string();
  EXPECT_EQ(answer.error(), file + " could not be read whole and could not be kept aside, so nothing was saved: " +
                                file + ": Permission denied");
  EXPECT_EQ(testkit::read_file(dotfiles / "launcher.json"), R"({"uiLang":"en")");
  EXPECT_EQ(testkit::names_in(root.dir.path), std::vector<std::string>{"launcher.json"});
}

namespace {

// change_settings in a child whose files may not grow past `limit` bytes (SIGXFSZ ignored,
// so a write past it fails with EFBIG): its error text, or "" when it saved.
std::string change_with_file_limit(rlim_t limit) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Settings page;
    page.vsync = false;
    auto changed = change_settings(page, std::vector<std::string>{"vsync"});
    const std::string text = changed ? "" : changed.error().text();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? text : "the child did not end";
}

std::vector<std::string> aside_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : testkit::names_in(dir))
    if (name != "launcher.json") out.push_back(name);
  return out;
}

}  // namespace

// An unreadable file of 2 MB where files may grow to 1 MiB only: launcher.json itself is
// kept aside under a second name, which takes no room, and the save goes on; the file a
// link leads to would have to be copied, and a copy that cannot be written whole leaves
// nothing behind and nothing replaced.
TEST(Settings, AFileKeptAsideIsKeptWholeOrNothingIsReplaced) {
  std::string big = "{\"uiLang\":\"en\",\"extraEnv\":\"" + std::string(2'000'000, 'x');  // cut short
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "launcher.json itself");
    DataRoot root;
    TempDir dotfiles;
    const std::filesystem::path file = linked ? dotfiles / "launcher.json" : root.file();
    testkit::write_file(file, big);
    if (linked) std::filesystem::create_symlink(file, root.file());
    const std::string error = change_with_file_limit(1u << 20);
    if (!linked) {
      EXPECT_EQ(error, "");
      const auto aside = aside_names(root.dir.path);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(testkit::read_file(root.dir / aside[0]), big);
      EXPECT_FALSE(load_settings_file().vsync);
      continue;
    }
    EXPECT_TRUE(error.starts_with(file.string() + " could not be read whole and could not be kept aside")) << error;
    EXPECT_TRUE(error.ends_with(": File too large")) << error;
    EXPECT_EQ(testkit::read_file(file), big);
    EXPECT_EQ(aside_names(root.dir.path), std::vector<std::string>{});
    EXPECT_EQ(testkit::names_in(dotfiles.path), std::vector<std::string>{"launcher.json"});
  }
}

// A sparse launcher.json of 1 GiB (too large to read, so kept aside) takes no more room
// aside than it took in place, whether it gets a second name or is copied from a link.
TEST(Settings, ASparseFileKeptAsideTakesNoMoreRoom) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "launcher.json itself");
    DataRoot root;
    TempDir dotfiles;
    const std::filesystem::path file = linked ? dotfiles / "launcher.json" : root.file();
    testkit::write_file(file, "{\"uiLang\":\"en\",");
    {
      UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      ASSERT_EQ(::pwrite(fd.get(), "}", 1, (1ll << 30) - 1), 1);
    }
    if (linked) std::filesystem::create_symlink(file, root.file());
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    Settings page;
    page.vsync = false;
    ASSERT_TRUE(change_settings(page, std::vector<std::string>{"vsync"}));
    const auto aside = aside_names(root.dir.path);
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::stat((root.dir / aside[0]).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_size, was.st_size);
    EXPECT_LE(kept.st_blocks, was.st_blocks);
    std::string ends(2, '\0');
    UniqueFd fd(::open((root.dir / aside[0]).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pread(fd.get(), ends.data(), 1, 0), 1);
    ASSERT_EQ(::pread(fd.get(), ends.data() + 1, 1, (1ll << 30) - 1), 1);
    EXPECT_EQ(ends, "{}");
  }
}

// A save keeps the file's permission bits (and the owner's reading: the launcher reads what
// it wrote); a new file gets what the file-creation mask leaves of 0666.
TEST(Settings, ASaveKeepsTheFilesMode) {
  const struct {
    std::optional<mode_t> before;
    mode_t after;
  } rows[] = {{0600, 0600}, {0640, 0640}, {0444, 0444}, {0200, 0600}, {std::nullopt, 0644}};
  const mode_t mask = ::umask(022);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.before ? fmt::format("{:o}", *r.before) : "new");
    DataRoot root;
    if (r.before) {
      ASSERT_TRUE(write_settings(Settings{}));
      ASSERT_EQ(::chmod(root.file().c_str(), *r.before), 0);
    }
    Settings page;
    page.vsync = false;
    ASSERT_TRUE(change_settings(page, std::vector<std::string>{"vsync"}));
    struct stat st {};
    ASSERT_EQ(::stat(root.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.after);
  }
  ::umask(mask);
}

// A save that cannot write names the file it could not write (the link's target).
TEST(Settings, AFailedSaveNamesTheFile) {
  DataRoot root;
  TempDir dotfiles;
  std::filesystem::create_symlink(dotfiles / "gone" / "launcher.json", root.file());
  Settings page;
  page.vsync = false;
  auto changed = change_settings(page, std::vector<std::string>{"vsync"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), (dotfiles / "gone" / "launcher.json").string() + ": No such file or directory");
  EXPECT_EQ(changed.error().code(), ENOENT);
  if (::geteuid() == 0) return;  // root writes in any folder
  std::filesystem::create_directory(dotfiles / "gone");
  ASSERT_EQ(::chmod((dotfiles / "gone").c_str(), 0500), 0);
  changed = change_settings(page, std::vector<std::string>{"vsync"});
  ::chmod((dotfiles / "gone").c_str(), 0700);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), (dotfiles / "gone" / "launcher.json").string() + ": Permission denied");
}

// launcher.json may be a link (to a folder of dotfiles): a save writes the link's target,
// and the link stays; a broken link's target is created.
TEST(Settings, ALinkedFileIsWrittenThrough) {
  DataRoot root;
  TempDir dotfiles;
  testkit::write_file(dotfiles / "launcher.json", R"({"uiLang":"en","gyro":160})");
  std::filesystem::create_symlink(dotfiles / "launcher.json", root.dir / "middle.json");
  std::filesystem::create_symlink("middle.json", root.file());
  Settings page = load_settings_file();
  ASSERT_EQ(page.gyro, 160u);
  page.vsync = false;
  testkit::FakeApp fake;
  ASSERT_TRUE(testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(page)}, {"changed", {"vsync"}}}));
  EXPECT_TRUE(std::filesystem::is_symlink(root.file()));
  EXPECT_TRUE(std::filesystem::is_symlink(root.dir / "middle.json"));
  EXPECT_EQ(testkit::read_file(dotfiles / "launcher.json"), settings_file_text(page));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dotfiles.path), {}), 1);

  std::filesystem::remove(dotfiles / "launcher.json");
  ASSERT_TRUE(testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(page)}}));
  EXPECT_EQ(testkit::read_file(dotfiles / "launcher.json"), settings_file_text(page));
}

// A pipe or a folder at launcher.json: the reader and a save name the file at once (no
// wait on the pipe), and it stays as it is.
TEST(Settings, APipeOrFolderInTheFilesPlaceIsNamed) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
      {"a pipe (FIFO)", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    DataRoot root;
    make(root.file());
    const std::string text = root.file().string() + " is " + what +
                             ", not a file: the settings can be neither read nor saved there until it is moved away";
    LoadedSettings got = read_settings_file();
    EXPECT_EQ(got.refused,
              (std::vector<SettingRefusal>{{"", Error(ErrorKind::NotAFile, text).with_subject(root.file().string())}}));
    testkit::FakeApp fake;
    auto answer = testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(Settings{})}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), text);
    EXPECT_EQ(answer.error().kind(), ErrorKind::NotAFile);
    EXPECT_EQ(answer.error().subject(), root.file().string());
    EXPECT_EQ(std::filesystem::symlink_status(root.file()).type(),
              what == "a folder" ? std::filesystem::file_type::directory : std::filesystem::file_type::fifo);
  }
}

// What stands at the file's place when it is not a file: each gives the defaults at once,
// without blocking, reading a device or following a link elsewhere.
TEST(Settings, HostileFilesGiveDefaults) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases = {
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"oversized", [](const auto& p) {
         testkit::write_file(p, "{\"uiLang\":\"en\"}" + std::string(kSettingsFileLimit, ' '));
       }},
  };
  for (const auto& [name, make] : cases) {
    DataRoot root;
    make(root.file());
    EXPECT_EQ(load_settings_file(), Settings{}) << name;
  }
}

TEST(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  DataRoot root;
  EXPECT_EQ(load_settings_file(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(root.file()));
}

TEST(Settings, IntegerGammaIsWrittenBackAsFloatAndUnknownMembersAreDropped) {
  DataRoot root;
  testkit::write_file(root.file(), R"({"gamma":1,"theme":"dark","uiLang":"en"})");
  ASSERT_TRUE(write_settings(load_settings_file()));
  std::string text = testkit::read_file(root.file());
  EXPECT_NE(text.find("\"gamma\": 1.0,"), std::string::npos);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_EQ(load_settings_file().uiLang, "en");
}

TEST(Settings, RoundTripKeepsEveryValue) {
  DataRoot root;
  Settings s;
  s.uiLang = "en";
  s.vibrance = -0.3f;
  s.mouseSens = 2.75f;
  s.audioVolume = 4294967295u;
  s.rebuildSteps = {"a", "b"};
  s.autoUpdateCheck = false;
  ASSERT_TRUE(write_settings(s));
  EXPECT_EQ(load_settings_file(), s);
}

// The window runs in the player's locale (GTK enters it), where the decimal separator
// may be a comma and 'I' may not fold to 'i': from the file through get_settings, the
// page's save of one switch and the gamma slider's, to the file again, every fraction
// stays whole.
TEST(Settings, FractionsStayWholeInEveryLocale) {
  struct Value {
    const char* key;
    double value;
    const char* text;  // as the file holds it
  };
  const Value values[] = {{"gamma", 1.25, "1.25"},    {"sharpen", 0.45, "0.45"},  {"mouseSens", 2.5, "2.5"},
                          {"contrast", 1.15, "1.15"}, {"vignette", 0.35, "0.35"}, {"lutStrength", 0.75, "0.75"},
                          {"vibrance", -0.3, "-0.3"}, {"grain", 0.05, "0.05"}};
  // The number a key holds in the file's text, as written.
  auto stored = [](const std::string& text, std::string_view key) {
    const std::string at = fmt::format("\n  \"{}\": ", key);
    const auto from = text.find(at);
    if (from == std::string::npos) return std::string("(missing)");
    const auto start = from + at.size();
    return text.substr(start, text.find_first_of(",\n", start) - start);
  };
  for (const char* locale : testkit::kPlayerLocales) {
    SCOPED_TRACE(locale);
    testkit::ScopedLocale in(locale);
    DataRoot root;
    Json file{{"uiLang", "en"}};
    for (const auto& v : values) file[v.key] = v.value;
    testkit::write_file(root.file(), file.dump());

    testkit::FakeApp fake;
    auto got = testkit::call_main(fake, "get_settings");
    ASSERT_TRUE(got) << got.error();
    for (const auto& v : values) EXPECT_EQ((*got)[v.key], Json(v.value)) << v.key;

    Json page = *got;
    page["vsync"] = !page["vsync"].get<bool>();
    auto saved = testkit::call_main(fake, "save_settings", Json{{"settings", page}, {"changed", {"vsync"}}});
    ASSERT_TRUE(saved) << saved.error();
    std::string text = testkit::read_file(root.file());
    for (const auto& v : values) EXPECT_EQ(stored(text, v.key), v.text) << v.key;

    page["gamma"] = 1.2;
    saved = testkit::call_main(fake, "save_settings", Json{{"settings", page}, {"changed", {"gamma"}}});
    ASSERT_TRUE(saved) << saved.error();
    text = testkit::read_file(root.file());
    EXPECT_EQ(stored(text, "gamma"), "1.2");
    EXPECT_EQ(stored(text, "sharpen"), "0.45");
    EXPECT_EQ(load_settings_file().gamma, 1.2f);
  }
}

TEST(Settings, WriteCreatesTheFolderAndFailsNamingIt) {
  TempDir dir;
  {
    ScopedEnv env("TOL_LAUNCHER_DATA", (dir / "a/b").string());
    ASSERT_TRUE(write_settings(Settings{}));
    EXPECT_TRUE(std::filesystem::exists(dir / "a/b/launcher.json"));
  }
  // A file where the data folder must be: the write fails, naming the folder.
  testkit::write_file(dir / "blocked", "x");
  ScopedEnv env("TOL_LAUNCHER_DATA", (dir / "blocked/sub").string());
  auto r = write_settings(Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir / "blocked/sub").string() + ": Not a directory");
}

TEST(Settings, SaveSettingsCommand) {
  DataRoot root;
  testkit::FakeApp fake;
  auto call = [&](const Json& args) { return testkit::call_main(fake, "save_settings", args); };
  auto bad = call(Json{{"settings", Json::array({"en", 1})}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a string "
            "for element 1 (`portDir`) of struct Settings");
  EXPECT_FALSE(std::filesystem::exists(root.file()));

  *lock(fake.app.state->icon_key) = "an icon applied earlier";
  auto ok = call(Json{{"settings", Json::array({"en"})}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(load_settings_file().uiLang, "en");
  // A successful save refreshes the icon (on its own thread, applied on the main thread):
  // with gameIcon off the window gets its own icon back.
  EXPECT_TRUE(testkit::eventually([&] { fake.drain(); return !fake.icons().empty(); }));

  auto got = testkit::call_main(fake, "get_settings");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["uiLang"], "en");
  EXPECT_EQ((*got).size(), kSettingsKeys);
}

// The page names the keys it changed: those are merged into the file as it is now, so a
// change another process made meanwhile (the outside setup tool's --prepare --game)
// survives the page's next save of the record it loaded before.
TEST(Settings, ASaveKeepsWhatAnotherWriterStoredMeanwhile) {
  DataRoot root;
  testkit::FakeApp fake;
  Settings loaded;  // what the page loaded at its start
  loaded.uiLang = "en";
  ASSERT_TRUE(write_settings(loaded));
  Settings elsewhere = loaded;  // the other process's write
  elsewhere.discPath = "/media/ana/ZQPL36052";
  elsewhere.discImage = "/home/ana/k.iso";
  ASSERT_TRUE(write_settings(elsewhere));

  Settings page = loaded;
  page.vsync = false;
  page.uiLang = "pt-BR";
  auto answer = testkit::call_main(fake, "save_settings",
                                   Json{{"settings", settings_to_json(page)}, {"changed", {"vsync", "uiLang", "nope"}}});
  ASSERT_TRUE(answer) << answer.error();
  Settings want = elsewhere;
  want.vsync = false;
  want.uiLang = "pt-BR";
  EXPECT_EQ(load_settings_file(), want);

  // Without the keys named the page's whole record is stored, as Reset and older callers
  // send it.
  ASSERT_TRUE(testkit::call_main(fake, "save_settings", Json{{"settings", settings_to_json(page)}}));
  EXPECT_EQ(load_settings_file(), page);
}

// Nothing the reader would refuse is written: a value too long for the file is refused as
// that key alone (the rest stored), and a record over the file's limit as a whole.
TEST(Settings, AValueTooLongIsRefusedAndTheFileStaysReadable) {
  DataRoot root;
  testkit::FakeApp fake;
  Settings page;
  page.uiLang = "en";
  page.extraEnv = std::string(5 << 20, 'x');
  page.mods = {std::string(kSettingsValueLimit, 'm')};
  page.gyro = 100;
  auto answer = testkit::call_main(fake, "save_settings",
                                   Json{{"settings", settings_to_json(page)}, {"changed", {"uiLang", "extraEnv", "mods", "gyro"}}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->contains("refused")) << answer->dump();
  std::vector<std::string> keys, kinds;
  for (const auto& r : (*answer)["refused"]) {
    keys.push_back(r["key"]);
    kinds.push_back(r["kind"]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"mods", "extraEnv"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"too-large", "too-large"}));
  LoadedSettings stored = read_settings_file();
  EXPECT_TRUE(stored.refused.empty());
  EXPECT_EQ(stored.settings.uiLang, "en");
  EXPECT_EQ(stored.settings.gyro, 100u);
  EXPECT_EQ(stored.settings.extraEnv, "");

  // Many values each within their own limit, together over the file's: nothing written.
  std::string before = testkit::read_file(root.file());
  Settings big;
  for (int i = 0; i < 2200; ++i) big.mods.push_back(std::string(2000, 'p'));
  auto r = write_settings(big);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("nothing was saved"), std::string::npos) << r.error();
  EXPECT_EQ(testkit::read_file(root.file()), before);
}

// The paths a player types: "~" names the home folder; a relative path, which would name
// a place that depends on the launcher's working folder, and a path holding a control
// character, which the system would cut short at a NUL, are refused.
TEST(Settings, TypedPathsAreFullPaths) {
  struct Row {
    std::string typed;
    std::string stored;  // or the refusal's text
    ErrorKind kind = ErrorKind::Other;  // Other when stored
  };
  const std::string refusal = " is not a full path: give the whole path, beginning with / or ~";
  const std::string control = " holds a control character, which no path may hold";
  const Row rows[] = {
      {"~/play", "/home/ana/play"},
      {"~", "/home/ana"},
      {"/media/ana/ZQPL36052", "/media/ana/ZQPL36052"},
      {" /media/ana/x ", "/media/ana/x"},
      {"", "", ErrorKind::Other},
      {"~ana/play", "\"~ana/play\"" + refusal, ErrorKind::RelativePath},
      {"play", "\"play\"" + refusal, ErrorKind::RelativePath},
      {" fx/port ", "\"fx/port\"" + refusal, ErrorKind::RelativePath},
      {"./libavcodec.so", "\"./libavcodec.so\"" + refusal, ErrorKind::RelativePath},
      {std::string("/discs/k.iso\0.txt", 17), "\"/discs/k.iso\\x00.txt\"" + control, ErrorKind::ControlCharacter},
      {"/play\ndir", "\"/play\\x0adir\"" + control, ErrorKind::ControlCharacter},
      {"/play\x7f", "\"/play\\x7f\"" + control, ErrorKind::ControlCharacter},
      {"\t/play", "\"\\x09/play\"" + control, ErrorKind::ControlCharacter},
  };
  for (const auto& r : rows) {
    auto got = full_path(r.typed, "/home/ana");
    ASSERT_EQ(got.has_value(), r.kind == ErrorKind::Other) << r.typed;
    EXPECT_EQ(got ? *got : got.error().error.text(), r.stored) << r.typed;
    if (!got) {
      EXPECT_EQ(got.error().error.kind(), r.kind) << r.typed;
    }
  }
  EXPECT_FALSE(full_path("~/play", std::nullopt)) << "no home to expand";

  // Through the command: each refused path keeps the value stored before and is named;
  // every other change is stored.
  DataRoot root;
  testkit::ScopedEnv home("HOME", "/home/ana");
  testkit::FakeApp fake;
  Settings before;
  before.playDir = "/home/ana/games";
  ASSERT_TRUE(write_settings(before));
  Settings page = before;
  page.playDir = "fx/play";
  page.ffmpegAvutil = std::string("/usr/lib/libavutil.so\0x", 23);
  page.lutPath = "~/lut.png";
  page.vsync = false;
  page.uiLang = "en";
  auto answer = testkit::call_main(
      fake, "save_settings",
      Json{{"settings", settings_to_json(page)}, {"changed", {"playDir", "ffmpegAvutil", "lutPath", "vsync", "uiLang"}}});
  ASSERT_TRUE(answer) << answer.error();
  // Each as every failure crosses, with its key: the relative path names what was typed.
  EXPECT_EQ(*answer, (Json{{"refused",
                            {{{"err", "\"fx/play\"" + refusal}, {"kind", "relative-path"}, {"subject", "fx/play"},
                              {"key", "playDir"}},
                             {{"err", "\"/usr/lib/libavutil.so\\x00x\"" + control},
                              {"kind", "control-character"},
                              {"key", "ffmpegAvutil"}}}}}));
  Settings want = before;
  want.lutPath = "/home/ana/lut.png";
  want.vsync = false;
  want.uiLang = "en";
  EXPECT_EQ(load_settings_file(), want);
}

// What a writer gives is looked at on the disk before it is stored: a folder's key
// refuses a file there (or a file among its folders), a file's key a folder, every path
// the system would refuse for its length; nothing there yet is stored. Each refusal names
// the path, and the settings keep what they held.
TEST(Settings, WrittenPathsAreCheckedAgainstWhatStandsThere) {
  TempDir tmp;
  const std::string dir = tmp.path.string();
  testkit::write_file(tmp.path / "a file.txt", "x");
  std::filesystem::create_directory(tmp.path / "lib");
  const std::string file = dir + "/a file.txt";
  const std::string longest = "/" + std::string(NAME_MAX, 'n');
  std::string whole = dir;
  while (whole.size() + longest.size() < PATH_MAX) whole += longest;
  struct Row {
    std::string key, path;
    ErrorKind kind;  // Other: stored
  };
  const Row rows[] = {
      {"playDir", dir, ErrorKind::Other},
      {"playDir", dir + "/not there yet/play", ErrorKind::Other},
      {"playDir", file, ErrorKind::NotAFolder},
      {"portDir", file, ErrorKind::NotAFolder},
      {"playDir", file + "/play", ErrorKind::NotAFolder},
      {"ffmpegAvcodec", file, ErrorKind::Other},
      {"ffmpegAvcodec", dir + "/lib", ErrorKind::IsAFolder},
      {"ffmpegAvutil", dir + "/lib", ErrorKind::IsAFolder},
      {"lutPath", dir, ErrorKind::IsAFolder},
      {"ffmpegAvcodec", dir + "/lib/libavcodec.so.59", ErrorKind::Other},
      {"playDir", dir + longest, ErrorKind::Other},
      {"playDir", dir + longest + "n", ErrorKind::PathTooLong},
      {"ffmpegAvcodec", whole.substr(0, PATH_MAX - 1), ErrorKind::Other},
      {"ffmpegAvcodec", whole.substr(0, PATH_MAX - 1) + "n", ErrorKind::PathTooLong},
      {"discImage", dir, ErrorKind::Other},
      {"playDir", "", ErrorKind::Other},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key + " " + r.path.substr(0, 80) + " (" + std::to_string(r.path.size()) + " bytes)");
    auto refused = check_written(r.key, r.path);
    ASSERT_EQ(refused.has_value(), r.kind != ErrorKind::Other);
    if (!refused) continue;
    EXPECT_EQ(refused->key, r.key);
    EXPECT_EQ(refused->error.kind(), r.kind);
    EXPECT_EQ(refused->error.subject(), r.path);
  }

  // Through the command: each refused value keeps what was stored, named at its key with
  // its kind and path; the rest is stored.
  DataRoot root;
  testkit::FakeApp fake;
  Settings before;
  before.playDir = dir;
  ASSERT_TRUE(write_settings(before));
  Settings page = before;
  page.playDir = file;
  page.ffmpegAvcodec = dir + "/lib";
  page.extraEnv = "DXVK_HUD=1\n\n# a note\nNOT A VAR\nexport MESA_GL=1";
  page.vsync = false;
  auto answer = testkit::call_main(
      fake, "save_settings",
      Json{{"settings", settings_to_json(page)}, {"changed", {"playDir", "ffmpegAvcodec", "extraEnv", "vsync"}}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& r : answer->at("refused")) got.emplace_back(r.at("key"), r.at("kind"), r.at("subject"));
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"playDir", "not-a-folder", file}, {"ffmpegAvcodec", "is-a-folder", dir + "/lib"},
                     {"extraEnv", "not-a-variable", "NOT A VAR"}}));
  Settings want = before;
  want.vsync = false;
  EXPECT_EQ(load_settings_file(), want);
}

// The extra variables are stored only when every line sets one (or is blank, or a
// comment); the first line that does not is named.
TEST(EnvLines, OnlyVariablesAreStored) {
  struct Case {
    std::string text;
    std::string refused;  // the line named, or "" when stored
  };
  const Case cases[] = {
      {"", ""},
      {"FOO=1\n  \n# note\nexport BAR=\"a b\"\r\n", ""},
      {"NOT A VAR", "NOT A VAR"},
      {"FOO=1\n  noequals  \nBAR", "noequals"},
      {"=x", "=x"},
      {"FOO BAR=1", "FOO BAR=1"},
      {"FÖO=1", "FÖO=1"},
      {"export\tFOO=1", "export\tFOO=1"},
  };
  for (const auto& c : cases) {
    auto refused = check_written("extraEnv", c.text);
    ASSERT_EQ(refused.has_value(), !c.refused.empty()) << c.text;
    if (refused) {
      EXPECT_EQ(refused->error.subject(), c.refused) << c.text;
    }
  }
}

TEST(EnvLines, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case { std::string text; Pairs want; };
  const std::vector<Case> cases = {
      {"export FOO=1", {{"FOO", "1"}}},
      {"EXPORT FOO=1", {}},
      {"exportFOO=1", {{"exportFOO", "1"}}},
      {"export\tFOO=1", {}},
      {"   # FOO=1", {}},
      {"FOO=1 # note", {{"FOO", "1 # note"}}},
      {"FOO = \"a b\"", {{"FOO", "a b"}}},
      {"FOO=\"\"a b\"\"", {{"FOO", "a b"}}},
      {"FOO='a b'", {{"FOO", "'a b'"}}},
      {"FOO=a=b", {{"FOO", "a=b"}}},
      {"=x\nFOO BAR=1\nFOO-BAR=1\nFÖO=1\nnoequals", {}},
      {"1FOO=x", {{"1FOO", "x"}}},
      {"FOO=", {{"FOO", ""}}},
      {"FOO=1\nFOO=2", {{"FOO", "1"}, {"FOO", "2"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"\xC2\xA0 A=$HOME\\x \xC2\xA0\n\n", {{"A", "$HOME\\x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_lines(c.text), c.want) << c.text;
  EXPECT_EQ(extra_var("FOO=1\nFOO=2", "FOO"), "2");
  EXPECT_EQ(extra_var("FOO=", "FOO"), "");
  EXPECT_EQ(extra_var("foo=1", "FOO"), std::nullopt);
}

// What the page's fields hold unstored: noted in the data folder (only texts of settings
// keys, each within one setting's size), replaced as it changes and removed once none is
// left, taken by the next start once; a record that cannot be read gives nothing and goes
// too.
TEST(Settings, TextsNotKeptAtACloseAreTakenOnceByTheNextStart) {
  testkit::DataRoot root;
  const std::filesystem::path record = root.data / "unkept-texts.json";
  EXPECT_EQ(root.call("take_unkept_texts"), Json::object()) << "none noted";
  const std::string too_long(kSettingsValueLimit + 1, 'x');
  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", {{"playDir", "fx/play"}, {"jobs", "99"}, {"portDir", ""},
                                                             {"lutPath", too_long}, {"notAKey", "x"}, {"vsync", 1}}}}));
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the player's typing is theirs alone";
  const Json kept = {{"playDir", "fx/play"}, {"jobs", "99"}, {"portDir", ""}};
  EXPECT_EQ(root.call("take_unkept_texts"), kept);
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(root.call("take_unkept_texts"), Json::object()) << "told once";

  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", Json::object()}}));
  EXPECT_FALSE(std::filesystem::exists(record)) << "nothing to note writes nothing";
  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", {{"saveBackupsKeep", "2"}}}}));
  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", {{"saveBackupsKeep", "25"}, {"jobs", "99"}}}}));
  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", {{"jobs", "99"}}}}));
  EXPECT_EQ(Json::parse(testkit::read_file(record)), (Json{{"jobs", "99"}})) << "each note replaces the last";
  ASSERT_TRUE(root.call("note_unkept_texts", Json{{"texts", {{"notAKey", "x"}}}}));
  EXPECT_FALSE(std::filesystem::exists(record)) << "a note of nothing removes the last";

  // Numbered notes: one older than the last written is dropped, whether it writes or
  // removes; the next start's take numbers them anew.
  const auto note = [&](const Json& texts, int seq) { return root.call("note_unkept_texts", Json{{"texts", texts}, {"seq", seq}}); };
  ASSERT_TRUE(note({{"saveBackupsKeep", "25"}}, 2));
  ASSERT_TRUE(note({{"saveBackupsKeep", "2"}}, 1));
  ASSERT_TRUE(note(Json::object(), 2));
  EXPECT_EQ(Json::parse(testkit::read_file(record)), (Json{{"saveBackupsKeep", "25"}})) << "the newest note stands";
  EXPECT_EQ(root.call("take_unkept_texts"), (Json{{"saveBackupsKeep", "25"}}));
  ASSERT_TRUE(note({{"jobs", "99"}}, 1));
  EXPECT_EQ(root.call("take_unkept_texts"), (Json{{"jobs", "99"}})) << "numbered anew after a start";
  EXPECT_FALSE(root.call("note_unkept_texts", Json{{"texts", Json::object()}, {"seq", "2"}})) << "a number that is not one";
  EXPECT_FALSE(root.call("note_unkept_texts", Json::object())) << "no texts";

  testkit::write_file(record, "{\"playDir\": ");
  EXPECT_EQ(root.call("take_unkept_texts"), Json::object());
  EXPECT_FALSE(std::filesystem::exists(record));
}
