#include <gtest/gtest.h>

#include <cmath>

#include "launch/ostrevane.h"

using namespace ostrevane;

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
  const std::vector<Case> cases = {
      {{}, false, "Window -"},
      {{"--play"}, true, "Play -"},
      {{"--play"}, false, "Window -"},
      {{"--prepare"}, false, "Prepare -"},
      {{"--prepare", "--game="}, true, "Prepare -"},
      {{"--prepare", "--play-online"}, false, two_runs},
      {{"--prepare", "--play"}, false, two_runs},
      {{"--play", "--offline", "--play-online"}, true, "error: --play-online and --offline are two different games"},
      {{"--play", "--game", "a.iso", "--game", "b.iso"}, true, "Play b.iso"},
      {{"--play-online"}, false, "Window - online"},
      {{"--play-online"}, true, "PlayOnline -"},
      {{"--play", "--play-online"}, true, "PlayOnline -"},
      {{"--game"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "--play"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "--"}, false, "error: --game needs the path of your disc (.iso or folder)"},
      {{"--game", "-x"}, false, "Window -x"},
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

TEST(Fail, WritesBothStreams) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fail(Fail::make(Exit::Build, "it broke")), Exit::Build);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: it broke\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: it broke\n");
  EXPECT_EQ(exit_name(Exit::OnlineId), "OnlineId");
}
