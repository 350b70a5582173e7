#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <future>

#include "cli/ostrevane.h"
#include "core/settings.h"
#include "core/settings_testing.h"
#include "disc_fixture.h"
#include "platform/disc_images.h"
#include "platform/tool_run.h"
#include "testkit.h"

using namespace ostrevane;
namespace fs = std::filesystem;

namespace {
std::string describe(const Mode& m) {
  auto d = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  if (auto* p = std::get_if<Prepare>(&m)) return "Prepare " + d(p->disc);
  if (auto* p = std::get_if<Play>(&m)) return "Play " + d(p->disc);
  if (auto* p = std::get_if<PlayOnline>(&m)) return "PlayOnline " + d(p->disc);
  if (auto* p = std::get_if<Window>(&m)) return std::string("Window ") + d(p->disc) + (p->online ? " online" : "");
  return "error: " + std::get<ArgError>(m).message;
}
}  // namespace

TEST(Mode, Table) {
  struct Case { std::vector<std::string> args; bool flag; std::string want; };
  const std::string two_runs = "error: --prepare and --play are two separate runs";
  // A relative disc path is made absolute against the working folder at once.
  const std::string here = fs::current_path().string();
  const std::string up = fs::current_path().parent_path().string();
  const std::vector<Case> cases = {
      {{}, false, "Window -"},
      {{"--play"}, true, "Play -"},
      {{"--play"}, false, "Window -"},
      {{"--prepare"}, false, "Prepare -"},
      {{"--prepare", "--game="}, true, "Prepare -"},
      {{"--prepare", "--play-online"}, false, two_runs},
      {{"--prepare", "--play"}, false, two_runs},
      {{"--play", "--offline", "--play-online"}, true, "error: --play-online and --offline are two different games"},
      {{"--play", "--game", "a.iso", "--game", "b.iso"}, true, "Play " + here + "/b.iso"},
      {{"--prepare", "--game=fx/disc"}, true, "Prepare " + here + "/fx/disc"},
      {{"--play-online", "--game", "../discs/k.iso"}, true, "PlayOnline " + up + "/discs/k.iso"},
      // The normal form: no "." or ".." step, no doubled or final "/".
      {{"--game", "./discs/x/PS3_GAME/"}, false, "Window " + here + "/discs/x/PS3_GAME"},
      {{"--prepare", "--game=/d/./e//f/../g/"}, true, "Prepare /d/e/g"},
      {{"--play-online"}, false, "Window - online"},
      {{"--play-online"}, true, "PlayOnline -"},
      {{"--play", "--play-online"}, true, "PlayOnline -"},
      {{"--game"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "--play"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "--"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "-x"}, false, "Window " + here + "/-x"},
      {{"--game=/d", "--exit-with-game", "--view", "saves"}, false, "Window /d"},
      {{"--offline"}, true, "Window -"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/app/tolvarinde-launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(describe(mode(args, c.flag)), c.want) << ::testing::PrintToString(c.args) << " flag " << c.flag;
  }
}

TEST(StripEsc, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[31mERROR:\x1b[0m disc", "ERROR: disc"},
      {"\x1b[1;32", ""},
      {"a\x1bXb", "a\x1bXb"},
      {"a\x1b\x1b[0mb", "a\x1b" "b"},
      {"end\x1b", "end\x1b"},
      {"plain", "plain"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(strip_esc(in), want) << in;
}

TEST(FirstLine, Table) {
  EXPECT_EQ(first_line(""), "");
  EXPECT_EQ(first_line("one"), "one");
  EXPECT_EQ(first_line("one\r\ntwo"), "one");
  EXPECT_EQ(first_line("a\rb\nc"), "a\rb");
}

TEST(Out, ProgressNeverGoesDownAndCleansText) {
  Out out;
  testing::internal::CaptureStdout();
  out.progress(0.7, "seven");
  out.progress(0.5, "five");
  out.progress(2, "a\r\nb ");
  out.progress(std::nan(""), "");
  Out::line("progress 0.5 fake");
  Out::line("progression");
  Out::line("\x1b[31mERROR:\x1b[0m x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "progress 0.700 seven\nprogress 0.700 five\nprogress 1.000 a  b\nprogress 1.000 \n"
            "  progress 0.5 fake\nprogression\nERROR: x\n");
  EXPECT_EQ(out.at(), 1.0);
}

TEST(Out, ALineBreakInsideATextNeverStartsARecord) {
  struct Case {
    std::string_view text, written;
  };
  const Case cases[] = {
      {"your copy: /d\nprogress 1.000 Ready to play\nERROR: fake", "your copy: /d\n  progress 1.000 Ready to play\n  ERROR: fake"},
      {"the disc: /d\rprogress 0.5 x\r\nERROR:", "the disc: /d\r  progress 0.5 x\r\n  ERROR:"},
      {"a\nprogression\n ERROR: kept\nprogress", "a\nprogression\n ERROR: kept\n  progress"},
      {"ERROR: its own line first", "ERROR: its own line first"},
      {"plain\n\nlines", "plain\n\nlines"},
  };
  for (const auto& c : cases) EXPECT_EQ(indent_forged_lines(c.text), c.written) << c.text;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Out::line("the game: /g\nprogress 1.000 Ready to play");
  fail(Fail::make(Exit::GameCopy, "/x\nprogress 1.000 Ready to play\nERROR: fake"));
  // Standard error's copy by the same rule: a reader of either stream sees one error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: /x\n  progress 1.000 Ready to play\n  ERROR: fake\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "the game: /g\n  progress 1.000 Ready to play\n"
            "ERROR: /x\n  progress 1.000 Ready to play\n  ERROR: fake\n");
}

TEST(Out, NoLineBreakOfAnyReaderStartsARecord) {
  // Python's splitlines also breaks at VT, FF, FS, GS, RS, U+0085 (and, decoding Latin-1,
  // at its byte 0x85 alone), U+2028 and U+2029; a C-string reader stops at NUL.
  const std::string breaks[] = {"\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\x85",
                                "\xe2\x80\xa8", "\xe2\x80\xa9", std::string(1, '\0')};
  for (const auto& b : breaks) {
    SCOPED_TRACE(testing::PrintToString(b));
    EXPECT_EQ(indent_forged_lines("/x" + b + "progress 1.000 Ready to play" + b + "ERROR: fake" + b + "progress"),
              "/x" + b + "  progress 1.000 Ready to play" + b + "  ERROR: fake" + b + "  progress");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Out out;
    out.progress(0.25, "disc" + b + "progress 1.000 Ready to play");
    Out::line(b + "progress 1.000 Ready to play");
    fail(Fail::make(Exit::GameCopy, "/x" + b + "ERROR: fake"));
    write_error("--game /x" + b + "ERROR: fake: no such file or folder");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: /x" + b + "  ERROR: fake\n--game /x" + b + "  ERROR: fake: no such file or folder\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "progress 0.250 disc" + b + "  progress 1.000 Ready to play\n" + b + "  progress 1.000 Ready to play\n" +
                  "ERROR: /x" + b + "  ERROR: fake\n");
  }
  // Bytes that only look like the end of a separator, and words that only begin like one.
  const std::pair<std::string, std::string> kept[] = {
      {"a\xe2\x81\xa8progress 1", "a\xe2\x81\xa8progress 1"},  // not U+2028
      {"a\xe2\x85\x80progress 1", "a\xe2\x85\x80progress 1"},  // 0x85 inside a character, then 0x80
      {"a\vprogression\x1c ERROR:", "a\vprogression\x1c ERROR:"},
      {"a\x1fprogress 1", "a\x1fprogress 1"},  // the unit separator ends no line
  };
  for (const auto& [in, want] : kept) EXPECT_EQ(indent_forged_lines(in), want) << testing::PrintToString(in);
}

// A name from outside (a --game path) never drives the terminal it is printed to: its
// control characters are written escaped on both streams, in the ERROR line and in the
// progress record; tab and what ends a line (indented apart) stay as they are.
TEST(Out, ControlCharactersOfANameAreEscaped) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"/g/\x1b]0;TITLE\x07x", "/g/\\x1b]0;TITLE\\x07x"},
      {"a\x1b[2Jb\x08\x7f", "a\\x1b[2Jb\\x08\\x7f"},
      {"c1 \xc2\x9b" "31m and \xc2\x85kept", "c1 \\u009b31m and \xc2\x85kept"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.written) << testing::PrintToString(c.text);

  const std::string path = "/g/\x1b]0;TITLE\x07.iso";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Out out;
  out.progress(0.5, "checking " + path);
  fail(Fail::make(Exit::GameCopy, path + ": not a disc"));
  write_error("--game: " + path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "progress 0.500 checking /g/\\x1b]0;TITLE\\x07.iso\nERROR: /g/\\x1b]0;TITLE\\x07.iso: not a disc\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: /g/\\x1b]0;TITLE\\x07.iso: not a disc\n--game: /g/\\x1b]0;TITLE\\x07.iso\n");
}

TEST(Fail, WritesBothStreams) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fail(Fail::make(Exit::Build, "it broke")), Exit::Build);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: it broke\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: it broke\n");
  EXPECT_EQ(exit_name(Exit::OnlineId), "OnlineId");
}

// The copy of the game given with --game: a disc folder (or its PS3_GAME), or a plain ISO
// 9660 image read in place; every refusal is GameCopy with the path as given.
TEST(CheckCopy, FoldersAndImages) {
  testkit::TempDir tmp;
  const fs::path ours = disc_fixture::make_disc(tmp / "ours");
  const fs::path other = disc_fixture::make_disc(tmp / "other", {.title_id = "BLES00001"});
  auto iso = [&](const fs::path& tree, const std::string& name) {
    fs::path out = tmp / name;
    auto run = platform::run_tool("genisoimage", "genisoimage", {"-quiet", "-l", "-o", out.string(), tree.string()});
    EXPECT_TRUE(run && run->code == 0);
    return out.string();
  };
  const std::string good = iso(ours, "ours.iso"), wrong = iso(other, "other.iso");
  // Copies cut short, PARAM.SFO still whole in each: at half, and 2 KB short.
  const std::string whole = testkit::read_file(good);
  testkit::write_file(tmp / "half.iso", std::string_view(whole).substr(0, whole.size() / 2));
  testkit::write_file(tmp / "short.iso", std::string_view(whole).substr(0, whole.size() - 2048));
  // A folder copied with its names in lower case (from a Mac, or from a mounted image).
  const fs::path lower = disc_fixture::make_disc(tmp / "lower");
  fs::rename(lower / "PS3_GAME/PARAM.SFO", lower / "PS3_GAME/param.sfo");
  fs::rename(lower / "PS3_GAME", lower / "ps3_game");
  testkit::write_file(tmp / "notes.txt", "not an image");
  fs::create_directories(tmp / "empty");
  ASSERT_EQ(::mkfifo((tmp / "fifo.iso").c_str(), 0600), 0);
  const std::string not_image = ": not a PS3 disc image this can read (a plain, uncompressed .iso of the disc, or its folder)";
  // A cut copy in the window's words: the copy did not finish.
  const std::string cut = " is shorter than the disc in it says it is: the copy or download did not finish. Copy it "
                          "again, or choose another image of your disc.";
  struct Case {
    std::string path;
    std::string want;  // "folder <root>", "image", or the failure text
  };
  const std::string t = tmp.path.string();
  const Case cases[] = {
      {ours.string(), "folder " + ours.string()},
      {(ours / "PS3_GAME").string(), "folder " + ours.string()},
      {other.string(), other.string() + ": that is BLES00001, another game or region; this needs the US disc ZQPL36052"},
      {t + "/empty", t + "/empty: no PS3_GAME/PARAM.SFO in it (not a PS3 disc folder)"},
      {t + "/missing.iso", t + "/missing.iso: no such file or folder"},
      {good, "image"},
      {wrong, wrong + ": that is BLES00001, another game or region; this needs the US disc ZQPL36052"},
      {t + "/notes.txt", t + "/notes.txt" + not_image},
      {t + "/fifo.iso", t + "/fifo.iso" + not_image},
      {t + "/half.iso", t + "/half.iso" + cut},
      {t + "/short.iso", t + "/short.iso" + cut},
      {lower.string(), "folder " + lower.string()},
      {(lower / "ps3_game").string(), "folder " + lower.string()},
  };
  for (const Case& c : cases) {
    auto r = check_copy(c.path);
    std::string got = !r ? r.error().message : r->image ? "image" : "folder " + r->path.string();
    EXPECT_EQ(got, c.want) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().code, Exit::GameCopy);
    } else if (r->image) {
      EXPECT_EQ(r->path, c.path);
    }
  }
}

// Adopting the copy: a folder is recorded as discPath; an image is attached and recorded
// as discImage with its mount point as discPath; a failed attach changes nothing.
TEST(UseDisc, RecordsTheDisc) {
  testkit::TempDir tmp;
  testkit::ScopedEnv data("TOL_LAUNCHER_DATA", (tmp / "data").string());
  disc_fixture::FakeUdisks udisks;
  const fs::path folder = disc_fixture::make_disc(tmp / "disc");
  tol::Settings before;
  before.discImage = "/earlier.iso";
  ASSERT_TRUE(tol::write_settings(before));

  auto r = use_disc((folder / "PS3_GAME").string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->root, folder.string());
  EXPECT_EQ(r->mounted, std::nullopt);
  auto st = tol::load_settings_file();
  EXPECT_EQ(st.discPath, folder.string());
  EXPECT_EQ(st.discImage, "/earlier.iso");

  disc_fixture::make_disc(udisks.content);
  auto image = platform::run_tool("genisoimage", "genisoimage", {"-quiet", "-l", "-o", (tmp / "disc.iso").string(), folder.string()});
  ASSERT_TRUE(image && image->code == 0);
  udisks.fail("loop-setup", "no free loop device");
  auto refused = use_disc((tmp / "disc.iso").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Exit::GameCopy);
  EXPECT_EQ(refused.error().message,
            "could not mount " + (tmp / "disc.iso").string() + ": udisksctl loop-setup: no free loop device");
  EXPECT_EQ(tol::load_settings_file().discPath, folder.string());

  // Given by a relative name, during a slow mount: the image is stored by its full path,
  // and a setting the page changed meanwhile stays.
  fs::remove(udisks.state / "fail-loop-setup");
  udisks.hold("mount");
  struct Cwd {
    fs::path was = fs::current_path();
    ~Cwd() { fs::current_path(was); }
  } back;
  fs::current_path(tmp.path);
  auto later = std::async(std::launch::async, [] { return use_disc("disc.iso"); });
  ASSERT_TRUE(testkit::eventually([&] { return udisks.holding("mount"); }));
  tol::Settings page;
  page.audioVolume = 40;
  ASSERT_TRUE(tol::change_settings(page, std::vector<std::string>{"audioVolume"}));
  udisks.release("mount");
  r = later.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->root, udisks.target.string());
  EXPECT_EQ(r->mounted, udisks.target.string());  // this call's mount
  // Used again while mounted: the mount is no longer this run's.
  r = use_disc((tmp / "disc.iso").string());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->mounted, std::nullopt);
  st = tol::load_settings_file();
  EXPECT_EQ(st.discPath, udisks.target.string());
  EXPECT_EQ(st.discImage, (tmp / "disc.iso").string());
  EXPECT_EQ(st.audioVolume, 40u);
}
