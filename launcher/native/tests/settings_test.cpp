#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "app/command_table.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/settings.h"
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
  // The array form with every value of its right type: 68 read, 69 are too many.
  Json values = Json::array();
  Json en_json = settings_to_json(en);
  for (auto& [k, v] : en_json.items()) values.push_back(v);
  std::string sixty_eight = dump(values);
  values.push_back("x");
  std::string sixty_nine = dump(values);
  struct Case { std::string name, text; Settings want; };
  const std::vector<Case> cases = {
      {"empty file", "", Settings{}},
      {"white space only", " \n\t\r\n", Settings{}},
      {"empty object", "{}", Settings{}},
      {"one key", R"({"uiLang":"en"})", en},
      {"unknown member skipped", R"({"uiLang":"en","theme":{"a":[1,2]}})", en},
      {"trailing line breaks", "{\"uiLang\":\"en\"}\n\n", en},
      {"duplicate key, same value", R"({"uiLang":"en","uiLang":"en"})", Settings{}},
      {"byte-order mark", "\xEF\xBB\xBF{\"uiLang\":\"en\"}", Settings{}},
      {"second value", R"({"uiLang":"en"}{})", Settings{}},
      {"stray characters", R"({"uiLang":"en"} x)", Settings{}},
      {"comment", "{\"uiLang\":\"en\"} // c", Settings{}},
      {"trailing comma", R"({"uiLang":"en",})", Settings{}},
      {"array of one", R"(["en"])", en},
      {"array of 68 values", sixty_eight, en},
      {"array of 69 values", sixty_nine, Settings{}},
      {"negative unsigned", R"({"uiLang":"en","jobs":-1})", Settings{}},
      {"fraction for unsigned", R"({"uiLang":"en","jobs":1.5})", Settings{}},
      {"1.0 for unsigned", R"({"uiLang":"en","jobs":1.0})", Settings{}},
      {"exponent for unsigned", R"({"uiLang":"en","jobs":1e3})", Settings{}},
      {"unsigned too big", R"({"uiLang":"en","jobs":4294967296})", Settings{}},
      {"text for flag", R"({"uiLang":"en","vsync":"yes"})", Settings{}},
      {"null list", R"({"uiLang":"en","mods":null})", Settings{}},
      {"null text", R"({"uiLang":"en","portDir":null})", Settings{}},
      {"float beyond 32 bits", R"({"uiLang":"en","gamma":1e39})", Settings{}},
      {"integer for float", R"({"gamma":1})", gamma1},
      {"not an object", "42", Settings{}},
      {"invalid UTF-8", "{\"uiLang\":\"\xff\"}", Settings{}},
      {"nested 100000 deep", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"uiLang\":\"en\"}",
       Settings{}},
      {"NUL after the value", std::string("{\"uiLang\":\"en\"}\0{garbage", 24), Settings{}},
  };
  for (const auto& c : cases) {
    DataRoot root;
    testkit::write_file(root.file(), c.text);
    EXPECT_EQ(load_settings_file(), c.want) << c.name;
    EXPECT_EQ(testkit::read_file(root.file()), c.text) << c.name << ": reading changed the file";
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

TEST(Settings, WriteCreatesTheFolderAndFailsWithTheSystemText) {
  TempDir dir;
  {
    ScopedEnv env("TOL_LAUNCHER_DATA", (dir / "a/b").string());
    ASSERT_TRUE(write_settings(Settings{}));
    EXPECT_TRUE(std::filesystem::exists(dir / "a/b/launcher.json"));
  }
  // A file where the data folder must be: the write fails, with the system's text alone.
  testkit::write_file(dir / "blocked", "x");
  ScopedEnv env("TOL_LAUNCHER_DATA", (dir / "blocked/sub").string());
  auto r = write_settings(Settings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
}

TEST(Settings, SaveSettingsCommand) {
  DataRoot root;
  testkit::FakeApp fake;
  auto table = command_table();
  auto call = [&](const Json& args) {
    std::optional<Answer> got;
    dispatch(fake.app, table, "save_settings", args, [&](Answer a) { got = std::move(a); });
    return *got;
  };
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

  std::optional<Answer> got;
  dispatch(fake.app, table, "get_settings", Json::object(), [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(*got);
  EXPECT_EQ((**got)["uiLang"], "en");
  EXPECT_EQ((**got).size(), kSettingsKeys);
}

// The paths a player types: "~" names the home folder; a relative path, which would name
// a place that depends on the launcher's working folder, is refused and nothing is stored.
TEST(Settings, TypedPathsAreFullPaths) {
  using Field = std::string Settings::*;
  struct Row {
    Field field;
    std::string typed;
    std::string stored;  // or the refusal
    bool ok;
  };
  const std::string refusal = " is not a full path: give the whole path, beginning with / or ~";
  const Row rows[] = {
      {&Settings::playDir, "~/play", "/home/ana/play", true},
      {&Settings::portDir, "~", "/home/ana", true},
      {&Settings::discPath, "/media/ana/ZQPL36052", "/media/ana/ZQPL36052", true},
      {&Settings::lutPath, "", "", true},
      {&Settings::playDir, "~ana/play", "\"~ana/play\"" + refusal, false},
      {&Settings::playDir, "play", "\"play\"" + refusal, false},
      {&Settings::portDir, " fx/port ", "\"fx/port\"" + refusal, false},
      {&Settings::discImage, "discs/k.iso", "\"discs/k.iso\"" + refusal, false},
      {&Settings::ffmpegAvcodec, "./libavcodec.so", "\"./libavcodec.so\"" + refusal, false},
  };
  for (const auto& r : rows) {
    Settings s;
    s.*r.field = r.typed;
    auto got = typed_paths(s, "/home/ana");
    ASSERT_EQ(got.has_value(), r.ok) << r.typed;
    EXPECT_EQ(r.ok ? (*got).*r.field : got.error(), r.stored) << r.typed;
  }
  Settings tilde;
  tilde.playDir = "~/play";
  EXPECT_FALSE(typed_paths(tilde, std::nullopt)) << "no home to expand";

  // Through the command: refused before anything is written.
  DataRoot root;
  testkit::FakeApp fake;
  std::optional<Answer> got;
  Settings relative;
  relative.playDir = "fx/play";
  Json record = settings_to_json(relative);
  dispatch(fake.app, command_table(), "save_settings", Json{{"settings", record}}, [&](Answer a) { got = std::move(a); });
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error(), "\"fx/play\"" + refusal);
  EXPECT_FALSE(std::filesystem::exists(root.file()));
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
