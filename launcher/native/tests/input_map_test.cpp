/*
 * Tests the input-map file handling: parse splits a TOML-like text into keyboard, mouse-button and
 * controller bindings, the kept text of every other section, and a flag for a mouse section.
 * render writes that back under a fixed header, and validate checks control and input names. The
 * command tests run get_input_map, save_input_map and reset_input_map against a temporary data
 * folder holding input.toml. input_env reports that file's path and mouse flag. One fixture table
 * feeds both the parse test and the render round-trip test.
 */
#include <gtest/gtest.h>

#include "core/paths.h"
#include "launch/input_file.h"
#include "formats/input_map.h"
#include "testkit.h"

using namespace tol;
using namespace input_map;
namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

namespace {

// The header, written out here on its own so that a change to it shows.
const std::string kHeaderText =
    "# Tolvarinde recomp: controls, read by the game through PS3_INPUT_MAP.\n"
    "# Written by the launcher (Controls); hand edits are fine, but comments in\n"
    "# [keyboard], [mouse_buttons] and [controller] are not kept. A control left\n"
    "# out keeps its default, \"\" unbinds it. Names: launcher/README.md, \"Controls\".\n";

// One parse fixture: the text, the bindings it should give, the other sections as parse keeps
// them, and whether a mouse section was seen.
struct ParseCase {
  std::string name;
  std::string text;
  Bindings want;
  // Kept text is normalised: LF line ends, trailing spaces trimmed, one blank line added between
  // sections that had none, a final newline.
  std::string other;
  bool mouse;
};

// A function-local static, so the parse table test and the render fixed-point test check one
// shared table, built once.
const std::vector<ParseCase>& parse_cases() {
  static const std::vector<ParseCase> cases = {
      {"empty file", "", {}, "", false},
      {"[Keys] with mixed quotes", "[Keys]\nUp = 'W', \"Up\"\n", {.keyboard = {{"up", {"W", "Up"}}}}, "", false},
      {"none and nothing unbind", "[keyboard]\ncross = none\ncircle =\nsquare = NONE, ,\n",
       {.keyboard = {{"circle", {}}, {"cross", {}}, {"square", {}}}}, "", false},
      {"# inside quotes is an input", "[keyboard]\nsquare = \"#\"  # comment\n", {.keyboard = {{"square", {"#"}}}}, "", false},
      {"an unclosed quote runs to the end", "[keyboard]\nup = \"W;#\n", {.keyboard = {{"up", {"W;#"}}}}, "", false},
      {"[mouse] first keeps its lines",
       "# before any section\nup = dropped\n[mouse]\n# sensitivity\nsens = 2 ; fast   \n\n[keyboard]\n# gone\nup = W\n",
       {.keyboard = {{"up", {"W"}}}}, "[mouse]\n# sensitivity\nsens = 2 ; fast\n", true},
      {"[MOUSE ] counts as mouse", "[MOUSE ]\nx=1", {}, "[MOUSE ]\nx=1\n", true},
      {"the later line wins across repeated headers",
       "[keyboard]\nup = W\n[controller]\ncross = a\n[keyboard]\nUP = I\n",
       {.keyboard = {{"up", {"I"}}}, .controller = {{"cross", {"a"}}}}, "", false},
      {"a header without its closing bracket", "[keyboard\nup = W", {.keyboard = {{"up", {"W"}}}}, "", false},
      {"section aliases and array values",
       "[mouse.buttons]\nl2 = [\"Right\"]\n[gamepad]\n\"L1\" = ['Q', \"E\"]\n[pad]\nr1 = b\n[mouse_buttons]\nr2 = Left\n",
       {.mouse_buttons = {{"l2", {"Right"}}, {"r2", {"Left"}}}, .controller = {{"l1", {"Q", "E"}}, {"r1", {"b"}}}}, "", false},
      {"other sections get one blank line between them", "[a]\nx = 1\n[b]\ny = 2\n\n\n", {}, "[a]\nx = 1\n\n[b]\ny = 2\n", false},
      {"blank lines already there are kept", "[a]\n\n\n[b]", {}, "[a]\n\n\n[b]\n", false},
      {"CRLF line ends", "[keyboard]\r\nup = W\r\n[m]\r\nx = 1 \r\n", {.keyboard = {{"up", {"W"}}}}, "[m]\nx = 1\n", false},
      // As an editor saves it: a byte-order mark before the first header, CRLF to the last line.
      {"a byte-order mark and CRLF", "\xEF\xBB\xBF[mouse]\r\nsens = 2\r\ninvert = true\r\n[keyboard]\r\nup = W\r",
       {.keyboard = {{"up", {"W"}}}}, "[mouse]\nsens = 2\ninvert = true\n", true},
      {"lines without a key are dropped", "[keyboard]\njunk\n = W\n\"\" = X\n", {}, "", false},
      {"the empty section name is another section", "[]\n[keyboard]\nup = W\n", {.keyboard = {{"up", {"W"}}}}, "[]\n", false},
  };
  return cases;
}

}  // namespace

// Each fixture is checked on all three outputs; a bindings mismatch also prints the parsed
// bindings as JSON beside the case name.
TEST(InputMapParse, Table) {
  for (auto& c : parse_cases()) {
    InputFile f = parse(c.text);
    EXPECT_EQ(f.bindings, c.want) << c.name << "\n" << Json(f.bindings).dump();
    EXPECT_EQ(f.other, c.other) << c.name;
    EXPECT_EQ(f.mouse, c.mouse) << c.name;
  }
}

// Compares the whole rendered text byte for byte, so any change to layout, order or quoting fails
// here.
TEST(InputMapRender, GoldenBytes) {
  // Pins the header length, so an edit to kHeaderText itself fails before the render comparisons
  // do.
  ASSERT_EQ(kHeaderText.size(), 301u);
  EXPECT_EQ(render({}), kHeaderText);
  InputFile f;
  // The expected output shows the layout. Names are padded to eight columns, then " = ": "cross"
  // takes 3 spaces. The two-byte "é" counts as one column and takes 7. "aaa_custom", at 10, gets
  // no padding. Inputs are joined by ", " in one quoted string, and an empty list writes "". The
  // empty mouse_buttons section is left out.
  f.bindings.keyboard = {{"zoom", {"Z"}}, {"up", {"W", "Up"}}, {"cross", {}}, {"aaa_custom", {"X"}},
                         {"rs_right", {"L"}}, {"\xC3\xA9", {"E"}}};
  f.bindings.controller = {{"cross", {"a"}}};
  f.other = "[mouse]\nsens = 2\n";
  EXPECT_EQ(render(f), kHeaderText +
                           "\n[keyboard]\n"
                           "cross    = \"\"\n"
                           "up       = \"W, Up\"\n"
                           "rs_right = \"L\"\n"
                           "aaa_custom = \"X\"\n"
                           "zoom     = \"Z\"\n"
                           "\xC3\xA9        = \"E\"\n"
                           "\n[controller]\n"
                           "cross    = \"a\"\n"
                           "\n[mouse]\nsens = 2\n");
}

// render(parse(x)) is a fixed point. Parsing and rendering the output again gives the same bytes,
// and the mouse flag survives because the mouse section travels in the kept text.
TEST(InputMapRender, RenderingIsAFixedPointOverTheFixtures) {
  for (auto& c : parse_cases()) {
    std::string once = render(parse(c.text));
    EXPECT_EQ(render(parse(once)), once) << c.name;
    EXPECT_EQ(parse(once).mouse, c.mouse) << c.name;
  }
}

TEST(InputMapRender, OddNamesReadBackAsTheyWereAndStartNoSection) {
  // Names a player's file may quote: one that would read as a section header, one with a
  // comment sign, one with a space. Written bare, the first turned the file into one with
  // a [mouse] section and the next into a cut name.
  const InputFile file = parse("[keyboard]\n\"[mouse] x\" = \"5\"\n\"a#b\" = \"q\"\n\"two words\" = \"w\"\n");
  // Asserts that all three quoted names were read, so the round-trip comparison below is not
  // between two empty maps.
  ASSERT_EQ(file.bindings.keyboard.size(), 3u);
  const InputFile again = parse(render(file));
  // Had a name been written bare, the first would read back as a [mouse] header and set this flag.
  EXPECT_FALSE(again.mouse);
  EXPECT_EQ(again.bindings.keyboard, file.bindings.keyboard);
}

// The accepted and rejected cases show a 32-character limit on control names: 32 'a's pass, 33
// fail. Hyphens are rejected. The first bad name found is reported in quotes, escaped.
TEST(InputMapValidate, Table) {
  const std::string name33(33, 'a');
  struct Case { Bindings b; std::optional<std::string> error; };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{.keyboard = {{std::string(32, 'a'), {"Key_9"}}, {"zoom", {}}}}, std::nullopt},
      {{.keyboard = {{name33, {"W"}}}}, "\"" + name33 + "\": not a control name"},
      {{.keyboard = {{"up-left", {"W"}}}}, "\"up-left\": not a control name"},
      {{.keyboard = {{"", {"W"}}}}, "\"\": not a control name"},
      {{.keyboard = {{"up", {""}}}}, "\"\": not an input name"},
      {{.keyboard = {{"square", {"#"}}}}, "\"#\": not an input name"},
      {{.keyboard = {{"up", {"a\"b\\c\n\t\x1b\x7f"}}}}, "\"a\\\"b\\\\c\\n\\t\\u{1b}\\u{7f}\": not an input name"},
      // Keyboard first, then control names in byte order, the name before its inputs.
      {{.keyboard = {{"b-", {"ok"}}, {"a", {"x y"}}}, .controller = {{"c-", {}}}}, "\"x y\": not an input name"},
      {{.mouse_buttons = {{"m-", {}}}, .controller = {{"c-", {}}}}, "\"m-\": not a control name"},
  };
  for (auto& c : cases) {
    auto r = validate(c.b);
    // Turns the expected-style result into an optional error string, so success and each failure
    // compare against one column.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.error) << Json(c.b).dump();
  }
}

namespace {
// Test fixture over a temporary data root; toml is the input.toml path inside its data folder.
struct Place : testkit::DataRoot {
  fs::path toml = data / "input.toml";
};
// get_input_map always answers all three maps, even when empty; the mouse-button map is named
// mouseButtons.
const Json kEmptyBindings = {{"keyboard", Json::object()}, {"mouseButtons", Json::object()}, {"controller", Json::object()}};
}  // namespace

// A missing file and a file that is not UTF-8 both answer exists false with empty bindings. An
// empty file answers exists true.
TEST(InputMapCommands, GetAnswersTheParsedBindingsOrExistsFalse) {
  Place p;
  const Json missing = {{"path", p.toml.string()}, {"exists", false}, {"bindings", kEmptyBindings}};
  EXPECT_EQ(p.call("get_input_map"), missing);
  write_file(p.toml, "[keyboard]\nup = W\n\xff\n");
  EXPECT_EQ(p.call("get_input_map"), missing);  // not UTF-8
  write_file(p.toml, "");
  EXPECT_EQ(p.call("get_input_map"), Json({{"path", p.toml.string()}, {"exists", true}, {"bindings", kEmptyBindings}}));
  write_file(p.toml, "[controller]\nzoom = r3\ncross = a, b\n[mouse]\nx = 1\n");
  // Compared as a dump so key order is pinned. Controller entries come out in byte order, cross
  // before zoom, though the file listed zoom first. The [mouse] section does not appear.
  EXPECT_EQ(p.call("get_input_map")->dump(),
            R"({"path":")" + p.toml.string() +
                R"(","exists":true,"bindings":{"keyboard":{},"mouseButtons":{},"controller":{"cross":["a","b"],"zoom":["r3"]}}})");
}

TEST(InputMapCommands, SaveKeepsTheGamesSectionsAndWritesThroughATemporaryFile) {
  Place p;
  write_file(p.toml, "# mine\n[mouse]\nsens = 2 # fast\n[keyboard]\n# lost\nup = W\n");
  Json bindings = {{"keyboard", {{"zoom", {"Z"}}, {"up", {"I", "Up"}}}}, {"controller", {{"cross", Json::array()}}}};
  EXPECT_EQ(p.call("save_input_map", {{"bindings", bindings}}), Json(p.toml.string()));
  // After a save, the file's own top comment and the comments in [keyboard] are gone. The [mouse]
  // section is kept as written, its inline comment included, after the binding sections. An empty
  // array becomes "".
  EXPECT_EQ(read_file(p.toml), kHeaderText +
                                   "\n[keyboard]\nup       = \"I, Up\"\nzoom     = \"Z\"\n"
                                   "\n[controller]\ncross    = \"\"\n"
                                   "\n[mouse]\nsens = 2 # fast\n");
  // Only input.toml remains, so the temporary file used for the write was renamed into place.
  EXPECT_EQ(testkit::names_in(p.tmp / "data"), std::vector<std::string>{"input.toml"});  // no temporary file left
  // input_env reads the saved file and sees its [mouse] section.
  EXPECT_TRUE(input_env().mouse);

  // A file an editor saved with a byte-order mark and CRLF keeps its first section.
  write_file(p.toml, "\xEF\xBB\xBF[mouse]\r\nsens = 2\r\ninvert = true\r\n\r\n[keyboard]\r\nup = W\r\n");
  EXPECT_TRUE(p.call("save_input_map", {{"bindings", {{"keyboard", {{"up", {"I"}}}}}}}));
  // The blank CRLF line before [keyboard] does not survive in the kept [mouse] text.
  EXPECT_EQ(read_file(p.toml), kHeaderText + "\n[keyboard]\nup       = \"I\"\n\n[mouse]\nsens = 2\ninvert = true\n");
  EXPECT_TRUE(input_env().mouse);

  // Three empty maps over an empty file: the header alone.
  write_file(p.toml, "");
  // A bindings object naming none of the three maps is accepted as three empty maps.
  EXPECT_TRUE(p.call("save_input_map", {{"bindings", Json::object()}}));
  EXPECT_EQ(read_file(p.toml), kHeaderText);

  // A file that is not UTF-8 is replaced whole.
  write_file(p.toml, "[mouse]\n\xff\n");
  EXPECT_TRUE(p.call("save_input_map", {{"bindings", {{"keyboard", {{"up", {"W"}}}}}}}));
  EXPECT_EQ(read_file(p.toml), kHeaderText + "\n[keyboard]\nup       = \"W\"\n");
}

// Every rejected save, whether from validation or from argument decoding, leaves the existing file
// byte for byte as it was.
TEST(InputMapCommands, SaveFailuresChangeNothing) {
  Place p;
  write_file(p.toml, "[keyboard]\nup = W\n");
  struct Case { Json args; std::string error; };
  const std::vector<Case> cases = {
      {{{"bindings", {{"keyboard", {{"up-left", {"W"}}}}}}}, "\"up-left\": not a control name"},
      {{{"bindings", {{"controller", {{"cross", {""}}}}}}}, "\"\": not an input name"},
      {Json::object(), "invalid args `bindings` for command `save_input_map`: command save_input_map missing required key bindings"},
      {{{"bindings", {{"keyboard", nullptr}}}},
       "invalid args `bindings` for command `save_input_map`: invalid type: null, expected a map for key `keyboard` in struct Bindings"},
      {{{"bindings", {{"keyboard", {{"up", "W"}}}}}},
       "invalid args `bindings` for command `save_input_map`: invalid type: string \"W\", expected a sequence for key `keyboard` in struct Bindings"},
      {{{"bindings", {{"mouseButtons", {{"up", {1}}}}}}},
       "invalid args `bindings` for command `save_input_map`: invalid type: integer `1`, expected a string for key `mouseButtons` in struct Bindings"},
      {{{"bindings", Json::array({Json::object(), Json::object(), Json::object(), Json::object()})}},
       "invalid args `bindings` for command `save_input_map`: invalid length 4, expected struct Bindings with 3 elements"},
      {{{"bindings", "x"}}, "invalid args `bindings` for command `save_input_map`: invalid type: string \"x\", expected struct Bindings"},
  };
  // Argument errors carry the prefix "invalid args `bindings` for command `save_input_map`:"
  // before the decoder's message; validation errors come bare.
  for (auto& c : cases) {
    EXPECT_EQ(p.call("save_input_map", c.args), Result<Json>(err(c.error))) << c.args.dump();
    EXPECT_EQ(read_file(p.toml), "[keyboard]\nup = W\n");
  }
  // The new file cannot take the place of what stands there: the system's text alone.
  fs::remove(p.toml);
  // A non-empty directory now stands at the file's path, so the final rename cannot replace it.
  fs::create_directories(p.toml / "x");
  EXPECT_EQ(p.call("save_input_map", {{"bindings", Json::object()}}), Result<Json>(err("Is a directory")));
  // The failed save also removes its temporary file.
  EXPECT_EQ(testkit::names_in(p.tmp / "data"), std::vector<std::string>{"input.toml"});  // nothing left beside it
}

// The data folder would sit below a regular file, so creating it fails, and the error kind is
// NotAFolder.
TEST(InputMapCommands, SaveWhereTheDataFolderCannotBeMade) {
  testkit::TempDir tmp;
  write_file(tmp / "file", "x");
  testkit::ScopedEnv data_env{"TOL_LAUNCHER_DATA", (tmp / "file/data").string()};
  testkit::FakeApp fake;
  // Runs the command through call_main with a fake app, since no data root can be made here.
  EXPECT_EQ(testkit::call_main(fake, "save_input_map", {{"bindings", Json::object()}}),
            Result<Json>(std::unexpected(Error(ErrorKind::NotAFolder, "Not a directory"))));
}

// An array is read by position as keyboard, mouseButtons, controller. With two elements, the
// controller map comes back empty.
TEST(InputMapCommands, BindingsAlsoReadAsAnArrayInKeyOrder) {
  Place p;
  Json arr = Json::array({{{"up", {"W"}}}, {{"l2", {"Right"}}}});
  EXPECT_TRUE(p.call("save_input_map", {{"bindings", arr}}));
  EXPECT_EQ((*p.call("get_input_map"))["bindings"],
            Json({{"keyboard", {{"up", {"W"}}}}, {"mouseButtons", {{"l2", {"Right"}}}}, {"controller", Json::object()}}));
}

// Reset renames input.toml to input.toml.bak, overwriting an older backup, and answers null.
TEST(InputMapCommands, ResetSetsTheFileAside) {
  Place p;
  // With no file there, reset still answers null and creates no backup.
  EXPECT_EQ(p.call("reset_input_map"), Json(nullptr));  // nothing to do
  EXPECT_FALSE(fs::exists(p.tmp / "data/input.toml.bak"));

  write_file(p.tmp / "data/input.toml.bak", "older");
  write_file(p.toml, "[mouse]\n");
  EXPECT_EQ(p.call("reset_input_map"), Json(nullptr));
  EXPECT_FALSE(fs::exists(p.toml));
  EXPECT_EQ(read_file(p.tmp / "data/input.toml.bak"), "[mouse]\n");
  EXPECT_EQ((*p.call("get_input_map"))["exists"], false);

  // A directory at the path is not moved and still gets null.
  fs::create_directories(p.toml);  // not a regular file: left alone
  EXPECT_EQ(p.call("reset_input_map"), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(p.toml));
}

// input_env gives a path only when the file exists and is UTF-8; the mouse flag ignores the
// header's case.
TEST(InputEnv, PathWhenReadableAndTheMouseSection) {
  Place p;
  auto none = input_env();
  EXPECT_EQ(none.path, std::nullopt);
  EXPECT_FALSE(none.mouse);
  write_file(p.toml, "[keyboard]\nup = W\n");
  EXPECT_EQ(input_env().path, p.toml.string());
  EXPECT_FALSE(input_env().mouse);
  write_file(p.toml, "[Mouse]\n");
  EXPECT_TRUE(input_env().mouse);
  write_file(p.toml, "[mouse]\n\xfe");
  EXPECT_EQ(input_env().path, std::nullopt);
}
