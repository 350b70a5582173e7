#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/command_table.h"
#include "core/app_config.h"
#include "core/commands.h"
#include "core/text.h"
#include "install/ports.h"
#include "platform/system_facts.h"
#include "reports/system_info.h"
#include "testkit.h"

using tol::Json;
using testkit::TempDir;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// The expected order puts the first output marked spaudio_yes first, with its name trimmed. The
// rest follow in input order, and a repeated name appears once. The input-only, newline-bearing
// and nameless entries are gone. Display stays in place: its null output field does not drop it,
// and its plain "yes" flag does not move it forward.
TEST(SystemFacts, MacAudioOutputs) {
  const std::string profiler = R"({"SPAudioDataType":[{"_name":"group"},{"_items":[
    {"_name":"MacBook Pro Speakers","coreaudio_device_output":2},
    {"_name":"Microphone","coreaudio_device_input":1},
    {"_name":"  USB Audio  ","coreaudio_device_output":2,"coreaudio_default_audio_output_device":"spaudio_yes"},
    {"_name":"Twin","coreaudio_device_output":2},
    {"_name":"Twin","coreaudio_device_output":2,"coreaudio_default_audio_output_device":"spaudio_yes"},
    {"_name":"Bad\nName","coreaudio_device_output":2},
    {"coreaudio_device_output":2},
    {"_name":"Display","coreaudio_device_output":null,"coreaudio_default_audio_output_device":"yes"}]}]})";
  struct Row { std::string in; Names out; };
  // Input that is not JSON, or lacks the SPAudioDataType array, gives an empty list rather than an
  // error.
  const Row rows[] = {
      {profiler, {"USB Audio", "MacBook Pro Speakers", "Twin", "Display"}},
      {R"({"other":[]})", {}},
      {R"({"SPAudioDataType":{}})", {}},
      {"not json", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::parse_audio_outputs(r.in), r.out) << r.in;
}

// Unlike audio outputs, screen names keep duplicates. The surrounding whitespace and newline are
// tolerated, and any array holding non-strings yields nothing.
TEST(SystemFacts, MacScreensAndDisplays) {
  struct Row { std::string in; Names out; };
  const Row rows[] = {
      {" [\"Built-in Retina Display\",\"DELL U2720Q\",\"DELL U2720Q\"]\n",
       {"Built-in Retina Display", "DELL U2720Q", "DELL U2720Q"}},
      {"[]", {}}, {"[1,2]", {}}, {"{}", {}}, {"", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::parse_screen_names(r.in), r.out) << r.in;
  // Entries without sppci_model are skipped, and the other models keep their order.
  EXPECT_EQ(platform::parse_display_models(
                R"({"SPDisplaysDataType":[{"sppci_model":"Apple M1"},{"x":1},{"sppci_model":"Radeon Pro"}]})"),
            (Names{"Apple M1", "Radeon Pro"}));
  EXPECT_EQ(platform::parse_display_models("{}"), Names{});
  // A leading '+' is accepted, and the value does not fit in 32 bits (16 × 2^30). Empty text, or
  // text followed by a unit, gives nullopt.
  EXPECT_EQ(platform::parse_unsigned("+17179869184"), 17179869184u);
  EXPECT_EQ(platform::parse_unsigned(""), std::nullopt);
  EXPECT_EQ(platform::parse_unsigned("16 GB"), std::nullopt);
}

// PRETTY_NAME wins over NAME, and an unquoted NAME is used when it is the only one.
TEST(SystemFacts, LinuxSources) {
  EXPECT_EQ(platform::os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(platform::os_release_name("NAME=Arch\n"), "Arch");
  // Only the first "model name" line counts.
  EXPECT_EQ(platform::cpuinfo_model("processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X\nmodel name\t: other\n"),
            "AMD Ryzen 7 5800X");
  // The meminfo value is in kB, so the total is 16318008 × 1024 bytes. Without MemTotal the total
  // is nullopt, never 0.
  EXPECT_EQ(platform::meminfo_total("MemTotal:       16318008 kB\nMemFree: 1 kB\n"), 16318008ull * 1024);
  EXPECT_EQ(platform::meminfo_total("MemFree: 1 kB\n"), std::nullopt);
  // VGA and 3D controller lines are kept with the text after their class. The audio device line is
  // dropped.
  EXPECT_EQ(platform::lspci_displays("00:02.0 VGA compatible controller: Intel Corporation UHD 630\n"
                                     "00:1f.3 Audio device: Intel Corporation Cannon Lake\n"
                                     "01:00.0 3D controller: NVIDIA Corporation TU117M\n"),
            (Names{"Intel Corporation UHD 630", "NVIDIA Corporation TU117M"}));
  // Each monitor line gives its last field, with no flags or geometry. A display error gives an
  // empty list.
  EXPECT_EQ(platform::parse_xrandr_monitors("Monitors: 2\n 0: +*eDP-1 1920/344x1080/194+0+0  eDP-1\n"
                                            " 1: +HDMI-1 2560/597x1440/336+1920+0  HDMI-1\n"),
            (Names{"eDP-1", "HDMI-1"}));
  EXPECT_EQ(platform::parse_xrandr_monitors("Can't open display\n"), Names{});
  // The default sink is named by its name but listed by its trimmed description, and it goes
  // first. A sink without a description is dropped.
  const std::string sinks = R"([{"name":"alsa_output.pci.analog","description":"Built-in Audio Analog Stereo"},
    {"name":"bluez_output.headset","description":"  WH-1000XM4 "},{"name":"x"}])";
  EXPECT_EQ(platform::parse_pactl_sinks(sinks, "bluez_output.headset"),
            (Names{"WH-1000XM4", "Built-in Audio Analog Stereo"}));
  // A real empty JSON array is an empty list; only non-array output below becomes nullopt.
  EXPECT_EQ(platform::parse_pactl_sinks("[]", ""), Names{});
  // What no sound server answered (pactl's error on standard error, nothing on standard
  // output) lists nothing, which is not an empty list.
  for (const char* out : {"nope", "", "{}"}) EXPECT_EQ(platform::parse_pactl_sinks(out, ""), std::nullopt) << out;
}

// The commands through stand-in programs first on PATH.
TEST(SystemFacts, ListCommandsThroughStandIns) {
  // PATH is first prefixed with the bin folder, then set to that folder alone, so no real pactl or
  // xrandr can answer.
  TempDir tmp;
  testkit::PathFirst first(tmp / "bin");
  testkit::FakeApp fake;
  const auto table = tol::command_table();
  // The promise turns dispatch's callback into a blocking call. Nothing here drains FakeApp's main
  // queue, so this lambda works only for commands that answer without it.
  auto call = [&](const std::string& name) {
    std::promise<tol::Answer> p;
    auto f = p.get_future();
    tol::dispatch(fake.app, table, name, Json::object(), [&p](tol::Answer a) { p.set_value(std::move(a)); });
    return f.get();
  };
  // No programs at all: no screens, and audio outputs that cannot be listed, said so.
  testkit::ScopedEnv path("PATH", (tmp / "bin").string());
  // With no pactl at all, the audio list is an error kind. A missing xrandr instead gives an empty
  // screen list.
  EXPECT_EQ(call("list_audio_outputs"), tol::Answer(tol::err_kind(tol::ErrorKind::NoAudioList)));
  EXPECT_EQ(call("list_screens"), Json::array());
  // A pactl that fails with text on standard error only is treated the same as no pactl.
  testkit::write_script(tmp / "bin", "pactl", "#!/bin/sh\necho 'Connection failure: Connection refused' >&2\nexit 1\n");
  EXPECT_EQ(call("list_audio_outputs"), tol::Answer(tol::err_kind(tol::ErrorKind::NoAudioList)));
  testkit::write_script(tmp / "bin", "pactl",
                        "#!/bin/sh\nif [ \"$1\" = get-default-sink ]; then echo b; exit 0; fi\n"
                        "[ \"$*\" = '-f json list sinks' ] || exit 1\n"
                        "echo '[{\"name\":\"a\",\"description\":\"Speakers\"},{\"name\":\"b\",\"description\":\"Headset\"}]'\n");
  testkit::write_script(tmp / "bin", "xrandr",
                        "#!/bin/sh\n[ \"$1\" = --listmonitors ] || exit 1\nprintf 'Monitors: 1\\n 0: +*DP-1 1/1x1/1+0+0  DP-1\\n'\n");
  EXPECT_EQ(call("list_audio_outputs"), Json({"Headset", "Speakers"}));
  EXPECT_EQ(call("list_screens"), Json({"DP-1"}));
  // Output that is not readable text gives an empty screen list, not an error.
  testkit::write_script(tmp / "bin", "xrandr", "#!/bin/sh\nprintf '\\377'\n");
  EXPECT_EQ(call("list_screens"), Json::array());
}

// Where the window gives the desktop's own monitor list, the screens are that list, asked
// on the main thread, whatever xrandr says.
TEST(SystemFacts, ScreensFromTheWindowsList) {
  TempDir tmp;
  testkit::PathFirst first(tmp / "bin");
  testkit::write_script(tmp / "bin", "xrandr",
                        "#!/bin/sh\nprintf 'Monitors: 1\\n 0: +*DP-1 1/1x1/1+0+0  DP-1\\n'\n");
  testkit::FakeApp fake;
  std::optional<std::thread::id> asked_on;
  // The lambda records which thread asked. call_main drains the main queue on this test thread, so
  // that thread's id is the expected one.
  fake.app.screens = [&] {
    asked_on = std::this_thread::get_id();
    return std::vector<std::string>{"eDP-1", "DELL U2415"};
  };
  const auto got = testkit::call_main(fake, "list_screens");
  EXPECT_EQ(got, tol::Result<Json>(Json({"eDP-1", "DELL U2415"})));
  EXPECT_EQ(asked_on, std::this_thread::get_id()) << "the list is the main thread's";
}

// Fixed inputs give a fully predictable report. The memory of 17179869184 bytes is 16 × 2^30 and
// prints as "16 GB". Paths under home print with "~", and a built_at of 0 prints the zero time.
TEST(SystemInfo, Text) {
  tol::SystemInputs in;
  in.facts = {"macos", "14.4 (23E214)", "Mac14,2", "Apple M2", 17179869184ull, {"Apple M2", "Radeon"}};
  in.disc = {{"TITLE_ID", "ZQPL36052"}, {"TITLE", "Tolvarinde"}, {"APP_VER", "01.00"}};
  in.port_root = "/Users/ann/ports/x";
  in.built_at = 0;
  in.v17 = true;
  in.commit = "abc1234";
  // Some variables print their value, with the home folder shortened to "~". Others, here PATHS
  // and the password and token names, print only that they are set.
  in.env = {{"PS3_VERBOSE", "1"}, {"PATHS", "/Users/ann/a b"}, {"PS3_SHADER_CACHE", "/Users/ann/cache"},
            {"RPCN_PASSWORD", "hunter2"}, {"GITHUB_TOKEN", "ghp_x"}, {"TOL_FOV", "1.20"}};
  // A command argument with a space is single-quoted; the plain one is not.
  in.command = {"/a b/game", "--x"};
  in.start = 1709294458;
  in.home = "/Users/ann";
  in.user = "ann";
  const std::string head = "report: 2024-03-01 12:00:58\nlauncher: " + std::string(tol::app_config::kVersion) + "\n";
  const std::string text = tol::system_text(in);
  EXPECT_TRUE(text.starts_with(head)) << text;
  // The comparison starts at the "macos: " line, since the lines above it hold the report time and
  // the version.
  const std::string rest = text.substr(text.find("macos: "));
  EXPECT_EQ(rest,
            "macos: 14.4 (23E214)\nmodel: Mac14,2\ncpu: Apple M2\nmemory: 16 GB\ngpu: Apple M2, Radeon\n"
            "disc: ZQPL36052 Tolvarinde 01.00\nport folder: ~/ports/x\nbuilt: 1970-01-01 00:00:00\ncommit: abc1234\n"
            "campaign v1.7 build: yes\n\ncommand:\n  '/a b/game' --x\n\nenvironment:\n  PS3_VERBOSE=1\n"
            "  PATHS (set; its value is not in the report)\n  PS3_SHADER_CACHE=~/cache\n"
            "  RPCN_PASSWORD (set; its value is not in the report)\n  GITHUB_TOKEN (set; its value is not in the report)\n"
            "  TOL_FOV=1.20\n");
  // A hidden value must appear nowhere in the text, not only in its own line.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // With empty fields, the model, cpu, gpu, port folder and commit lines vanish, while the macos,
  // disc and command lines stay with blanks. 1610612736 bytes (1.5 × 2^30) prints as "1 GB", so
  // the size is cut down, not rounded.
  tol::SystemInputs bare;
  bare.facts = {"macos", " ()", "", "", 1610612736ull, {}};
  const std::string b = tol::system_text(bare);
  EXPECT_NE(b.find("\nmacos:  ()\nmemory: 1 GB\ndisc:   \nbuilt: 1970-01-01 00:00:00\ncampaign v1.7 build: no\n"
                   "\ncommand:\n  \n\nenvironment:\n"),
            std::string::npos)
      << b;
  EXPECT_TRUE(b.ends_with("environment:\n"));
  // Unknown memory drops the memory line entirely.
  bare.facts.memory_bytes = std::nullopt;
  EXPECT_EQ(tol::system_text(bare).find("memory"), std::string::npos);
}

TEST(SystemInfo, GathersFromTheMachine) {
  TempDir tmp;
  // With HOME unset, nothing is shortened to "~", so the port folder appears as its full path.
  testkit::ScopedEnv home("HOME", std::nullopt);
  tol::Builds b;
  b.root = tmp / "port";  // not a git checkout: no commit line
  fs::create_directories(b.root);
  // The variable A is not one of the shown ones, so only its name is printed.
  const std::string text = tol::system_info(b, tmp / "disc", {{"A", "x y"}}, {"/g"}, 0);
  EXPECT_NE(text.find("\nlinux: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nport folder: " + b.root.string() + "\n"), std::string::npos);
  EXPECT_EQ(text.find("commit:"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\ncommand:\n  /g\n\nenvironment:\n  A (set; its value is not in the report)\n")) << text;
}

}  // namespace
