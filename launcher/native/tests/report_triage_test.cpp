#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/fileio.h"
#include "reports/triage.h"
#include "testkit.h"

using report::Issue;
using report::Triage;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
namespace fs = std::filesystem;

namespace report {
inline void PrintTo(const Triage& t, std::ostream* os) { *os << tol::Json(t).dump(); }
}  // namespace report

namespace {

// The triage of a log in a folder of its own.
Triage triage_of(const std::string& log) {
  TempDir tmp;
  write_file(tmp / "game.log", log);
  return report::summarise(tmp.path).value();
}

TEST(Triage, Normalise) {
  struct Row { std::string in, out; };
  const Row rows[] = {
      {"texture 0x1A2B failed (12 tries)", "texture # failed (# tries)"},
      {"v1.2.3", "v#.#.#"},
      {"load 0x", "load #"},
      {"10x1f", "##"},
      {"  padded 7  ", "padded #"},
      {std::string(500, 'a'), std::string(200, 'a')},
      {std::string(250, 'e') + "\xc3\xa9", std::string(200, 'e')},
      {std::string(199, 'e') + "\xc3\xa9\xc3\xa9", std::string(199, 'e') + "\xc3\xa9"},
  };
  for (const Row& r : rows) EXPECT_EQ(report::normalise(r.in), r.out) << r.in;
}

struct LogCase {
  const char* what;
  std::string log;
  std::string json;  // the expected triage.json with the md path left out ("md": "")
  std::string md;    // the expected triage.md after its heading, or "" to skip
};

TEST(Triage, Summarise) {
  const LogCase cases[] = {
      {"empty log", "", R"({"errors":0,"warnings":0,"lines":0,"fpsAvg":null,"fpsMin":null,"stale":false,"md":"","top":[]})",
       "- log lines: 0\n- error lines: 0\n- warning lines: 0\n\n| severity | count | first line | message |\n|---|---|---|---|\n"},
      {"classes, grouping and frame rate",
       "boot\r\nError: missing texture 42\r\nwarning: stub called 3 times\nFAILED to open file\n"
       "warning: stub called 17 times\nunresolved symbol 0x1f\nunresolved symbol 0xab\n"
       "[RSX FPS] display=60 fps error\n[RSX FPS] display=30\n[RSX FPS] display=0.2\n[RSX FPS] display=0.5\n"
       "[RSX FPS] display=59.9fps\nsee a|b and `x` error\n",
       R"({"errors":3,"warnings":4,"lines":13,"fpsAvg":45.0,"fpsMin":30.0,"stale":false,"md":"","top":[)"
       R"({"severity":"error","title":"Error: missing texture #","count":1,"firstLine":2},)"
       R"({"severity":"error","title":"FAILED to open file","count":1,"firstLine":4},)"
       R"({"severity":"error","title":"see a|b and `x` error","count":1,"firstLine":13},)"
       R"({"severity":"warning","title":"warning: stub called # times","count":2,"firstLine":3},)"
       R"({"severity":"warning","title":"unresolved symbol #","count":2,"firstLine":6}]})",
       "- log lines: 13\n- error lines: 3\n- warning lines: 4\n"
       "- frame rate: 45.0 fps on average, 30.0 at the lowest (2 samples)\n\n"
       "| severity | count | first line | message |\n|---|---|---|---|\n"
       "| error | 1 | 2 | `Error: missing texture #` |\n| error | 1 | 4 | `FAILED to open file` |\n"
       "| error | 1 | 13 | `see a\\|b and 'x' error` |\n"
       "| warning | 2 | 3 | `warning: stub called # times` |\n| warning | 2 | 6 | `unresolved symbol #` |\n"},
      {"an issue keeps the class of its first line", "x missing\nx error\nx error\nx missing 7\nx missing 8\n",
       R"({"errors":2,"warnings":3,"lines":5,"fpsAvg":null,"fpsMin":null,"stale":false,"md":"","top":[)"
       R"({"severity":"error","title":"x error","count":2,"firstLine":2},)"
       R"({"severity":"warning","title":"x missing #","count":2,"firstLine":4},)"
       R"({"severity":"warning","title":"x missing","count":1,"firstLine":1}]})",
       ""},
      {"a keyword past 200 characters still counts", std::string(300, 'a') + " crash",
       R"({"errors":1,"warnings":0,"lines":1,"fpsAvg":null,"fpsMin":null,"stale":false,"md":"","top":[)"
       R"({"severity":"error","title":")" + std::string(200, 'a') + R"(","count":1,"firstLine":1}]})",
       ""},
  };
  for (const LogCase& c : cases) {
    TempDir tmp;
    const fs::path f = tmp / "20240301-120058";
    write_file(f / "game.log", c.log);
    auto t = report::summarise(f);
    ASSERT_TRUE(t) << c.what << ": " << t.error();
    EXPECT_EQ(t->md, (f / "triage.md").string());
    tol::Json stored = tol::Json::parse(read_file(f / "triage.json"));
    EXPECT_EQ(stored, tol::Json(*t)) << c.what;
    stored["md"] = "";
    EXPECT_EQ(stored.dump(), c.json) << c.what;
    if (!c.md.empty()) EXPECT_EQ(read_file(f / "triage.md"), "# Session 20240301-120058\n\n" + c.md) << c.what;
  }
}

TEST(Triage, TopKeepsThirtyErrorsFirst) {
  TempDir tmp;
  std::string log;
  for (int i = 0; i < 31; ++i) log += "error kind " + std::string(1, static_cast<char>('a' + i % 26)) +
                                      std::string(static_cast<std::size_t>(i / 26 + 1), 'z') + "\n";
  for (int i = 0; i < 5; ++i) log += "warn kind " + std::string(static_cast<std::size_t>(i + 1), 'w') + "\n";
  write_file(tmp / "game.log", log);
  auto t = report::summarise(tmp.path).value();
  EXPECT_EQ(t.errors, 31u);
  EXPECT_EQ(t.warnings, 5u);
  ASSERT_EQ(t.top.size(), 30u);
  for (const Issue& i : t.top) EXPECT_EQ(i.severity, "error");
  EXPECT_EQ(t.top.back().firstLine, 30u);
}

// More distinct warnings than the triage tracks, then the crash: the crash still leads
// the list, with its count and its first line.
TEST(Triage, AnErrorPastAFloodOfWarningsLeadsTheList) {
  std::string log;
  const std::size_t warnings = report::kMaxTrackedIssues + 10;
  for (std::size_t i = 0; i < warnings; ++i) {
    std::string word;  // digits would all read as "#": the titles differ by letters
    for (std::size_t n = i; word.empty() || n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    log += "warning: stub " + word + "\n";
  }
  for (int i = 0; i < 50; ++i) log += "FATAL: render thread crashed\n";
  const Triage t = triage_of(log);
  EXPECT_EQ(t.warnings, warnings);
  EXPECT_EQ(t.errors, 50u);
  ASSERT_FALSE(t.top.empty());
  EXPECT_EQ(t.top[0], (Issue{"error", "FATAL: render thread crashed", 50, warnings + 1}));
  EXPECT_EQ(t.top[1].severity, "warning");
}

TEST(Triage, JsonLayoutAndReadBack) {
  Triage t;
  t.errors = 1;
  t.fpsAvg = 59.94;
  t.fpsMin = 60;
  t.top = {Issue{"error", "x", 1, 1}};
  EXPECT_TRUE(tol::dump(tol::Json(t), 2).starts_with(
      "{\n  \"errors\": 1,\n  \"warnings\": 0,\n  \"lines\": 0,\n  \"fpsAvg\": 59.94,\n  \"fpsMin\": 60.0,\n"))
      << tol::dump(tol::Json(t), 2);
  EXPECT_EQ(report::parse_triage(tol::Json(t).dump()).value(), t);
  Triage three;
  three.errors = 3;
  EXPECT_EQ(report::parse_triage(R"({"errors":3,"other":[1]})").value(), three);
  EXPECT_EQ(report::parse_triage(R"({"errors":3,"errors":4})").error(), "duplicate field `errors`");
  EXPECT_FALSE(report::parse_triage(R"({"errors":"3"})"));
  EXPECT_FALSE(report::parse_triage("[]"));
  // A count is a whole number from 0 up: anything else is no triage.
  for (const char* bad : {R"({"errors":-3})", R"({"warnings":3.0})", R"({"lines":1e3})", R"({"lines":-0.5})",
                          R"({"errors":18446744073709551616})", R"({"top":[{"count":-1}]})",
                          R"({"top":[{"firstLine":2.5}]})"})
    EXPECT_FALSE(report::parse_triage(bad)) << bad;
  EXPECT_EQ(report::parse_triage(R"({"lines":18446744073709551615})").value().lines, 18446744073709551615u);
}

TEST(Triage, Errors) {
  TempDir tmp;
  EXPECT_EQ(report::summarise(tmp.path).error(), (tmp / "game.log").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "triage.md"));
  write_file(tmp / "game.log", "error\n");
  fs::create_directory(tmp / "triage.md");  // a folder where the page should go
  EXPECT_EQ(report::summarise(tmp.path).error(), "Is a directory");
  EXPECT_FALSE(fs::exists(tmp / "triage.json"));
}

TEST(Triage, FrameRateSamples) {
  struct Row { std::string log; std::optional<double> avg, min; };
  const Row rows[] = {
      {"[RSX FPS] display=+60\n[RSX FPS] display=  30.5 x\n", 45.25, 30.5},
      {"[RSX FPS] display=+-60\n[RSX FPS] display=\n[RSX FPS] display=nan\n[RSX FPS] display=inf\n[rsx fps] display=60\n", {}, {}},
      {"[RSX FPS] display=1e2\n", 100.0, 100.0},
  };
  for (const Row& r : rows) {
    auto t = triage_of(r.log);
    EXPECT_EQ(t.fpsAvg, r.avg) << r.log;
    EXPECT_EQ(t.fpsMin, r.min) << r.log;
  }
}

TEST(Triage, LongLinesAreReadWhole) {
  // The log is read in 1 MiB blocks: these lines cross block boundaries, one inside a
  // character.
  const std::size_t block = 1 << 20;
  struct Row {
    const char* what;
    std::string log;
    std::uint64_t lines, errors, warnings;
    std::vector<std::string> titles;
    std::optional<double> fps;
  };
  const Row rows[] = {
      {"a word after byte 70,000", std::string(70000, 'x') + " error\nwarn\n", 2, 1, 1, {std::string(200, 'x'), "warn"}, {}},
      {"a word after 3 MiB", std::string(3 * block, 'z') + " missing", 1, 0, 1, {std::string(200, 'z')}, {}},
      {"a title after 70,000 blanks", std::string(70000, ' ') + "fatal 0x1f after 42 tries  \n", 1, 1, 0,
       {"fatal # after # tries"}, {}},
      {"blanks inside the title's 200 characters stay when more follows",
       std::string(150, 'e') + std::string(60, ' ') + std::string(3 * block, '7') + " crash", 1, 1, 0,
       {std::string(150, 'e') + std::string(50, ' ')}, {}},
      {"blanks alone after the title", "error " + std::string(3 * block, ' ') + "\n", 1, 1, 0, {"error"}, {}},
      {"a character split by the block's end", std::string(block - 1, ' ') + "\xc3\xa9 error\n", 1, 1, 0,
       {"\xc3\xa9 error"}, {}},
      {"a frame-rate marker far out makes a sample line",
       "error " + std::string(block, 'q') + " [RSX FPS] display=" + std::string(block, ' ') + "60 fps\n", 1, 0, 0, {}, 60.0},
  };
  for (const Row& r : rows) {
    auto t = triage_of(r.log);
    EXPECT_EQ(t.lines, r.lines) << r.what;
    EXPECT_EQ(t.errors, r.errors) << r.what;
    EXPECT_EQ(t.warnings, r.warnings) << r.what;
    EXPECT_EQ(t.fpsAvg, r.fps) << r.what;
    std::vector<std::string> titles;
    for (const Issue& i : t.top) titles.push_back(i.title);
    EXPECT_EQ(titles, r.titles) << r.what;
  }
}

namespace {
std::uint64_t peak_kb() {
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}
}  // namespace

TEST(Triage, ALongLineCostsBoundedMemory) {
  // One line of 64 MiB, twice the bound below, with its error word at the end: the triage
  // finds the word without holding the line.
  TempDir tmp;
  {
    std::ofstream log(tmp / "game.log", std::ios::binary);
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 64; ++i) log << chunk;
    log << "error\n";
  }
  const std::uint64_t before = peak_kb();
  auto t = report::summarise(tmp.path).value();
  EXPECT_EQ(t.errors, 1u);
  EXPECT_LT(peak_kb() - before, 32u * 1024) << "kB more at the peak";
}

}  // namespace
