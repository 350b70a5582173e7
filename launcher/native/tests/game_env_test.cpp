/*
 * Tests how settings become the game's environment list (`launch_env`), how ffmpeg libraries are
 * found, and how the argv and the shell preview line are built. Each case builds a `Place`, which
 * points TOL_DEPS, HOME and the system root into a fresh temporary folder. Expected rows are
 * written with '@' in place of that folder, and `expect` swaps in the real path. Most cases list
 * only the rows between the fixed head and tail; `rows` adds those two around them. Cases that
 * change the head or tail spell out the whole list instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "install/ports.h"
#include "launch/game_env.h"
#include "system/places.h"
#include "system_tree.h"
#include "testkit.h"

using namespace tol;
namespace fs = std::filesystem;
using testkit::write_file;

namespace {

// A data root, a deps folder without libraries and a home of their own; "@" in expected
// values stands for the temporary folder.
struct Place : testkit::DataRoot {
  // Fields are initialised in declaration order, so `deps` and `play` must stay above the
  // ScopedEnv members that read them; moving them below would pass an unset path into the
  // environment.
  fs::path deps = tmp / "deps";
  fs::path play = tmp / "play";
  testkit::ScopedEnv deps_env{"TOL_DEPS", deps.string()};
  testkit::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  // The system root lies under the temporary folder, so the test can create system library folders
  // such as tmp/system/usr/lib without touching the real system.
  testkit::ScopedSystemRoot system_root{tmp / "system"};

  // The search restarts just past the text it inserted, so any '@' inside the temporary path
  // itself is never replaced again. For example, with tmp "/t", "@/play/@" becomes "/t/play//t".
  std::string at(std::string text) const {
    for (auto p = text.find('@'); p != std::string::npos; p = text.find('@', p + tmp.path.string().size()))
      text.replace(p, 1, tmp.path.string());
    return text;
  }
  // Only values carry '@'; keys are copied unchanged.
  EnvList expect(const EnvList& rows) const {
    EnvList out;
    for (auto& [k, v] : rows) out.emplace_back(k, at(v));
    return out;
  }
};

// The rows default settings give first: the disc argument as given, and the two hdd roots and the
// overlay file under the play folder.
const EnvList kHead = {{"PS3_VFS_ROOT", "/disc"},
                       {"PS3_HDD0_ROOT", "@/play/dev_hdd0"},
                       {"PS3_HDD1_ROOT", "@/play/dev_hdd1"},
                       {"PS3_OVERLAY_INI", "@/play/overlay.ini"}};
// The rows default settings give last. Cases whose settings drop any of these spell out the full
// list instead of calling `rows`.
const EnvList kTail = {{"PS3RECOMP_METAL_FPS", "1"}, {"PS3_SHADER_CACHE", "@/data/shader-cache"}, {"PS3_VERBOSE", "0"}};

// The order head, middle, tail matches the order `launch_env` emits when a case changes only rows
// between the two fixed blocks.
EnvList rows(EnvList middle) {
  EnvList out = kHead;
  out.insert(out.end(), middle.begin(), middle.end());
  out.insert(out.end(), kTail.begin(), kTail.end());
  return out;
}

// `set` changes a default-constructed Settings; `expected` is the complete list, still holding '@'
// placeholders.
struct Case {
  const char* name;
  std::function<void(Settings&)> set;
  InputEnv input;
  EnvList expected;  // the whole list
};

TEST(LaunchEnv, TableOfSettings) {
  const InputEnv none{};
  const InputEnv mouse_file{"/d/input.toml", true};
  const InputEnv plain_file{"/d/input.toml", false};
  const std::vector<Case> cases = {
      {"defaults", [](Settings&) {}, none, rows({})},
      {"input.toml with a mouse section", [](Settings&) {}, mouse_file,
       rows({{"PS3_INPUT_MAP", "/d/input.toml"},
             {"PS3_MOUSE", "1"},
             {"PS3_MOUSE_SENS", "1.00"},
             {"PS3_MOUSE_INVERT_Y", "0"},
             {"PS3_MOUSE_INVERT_X", "0"},
             {"PS3_MOUSE_DEADZONE", "30"},
             {"PS3_MOUSE_CAPTURE", "1"}})},
      {"mouse off hides every other mouse row",
       [](Settings& s) { s.mouse = false, s.mouseDirect = true, s.mouseSens = 3; }, mouse_file,
       rows({{"PS3_INPUT_MAP", "/d/input.toml"}, {"PS3_MOUSE", "0"}})},
      {"mouse settings without a section, clamped",
       [](Settings& s) {
         // Without a [mouse] section, PS3_MOUSE is absent and only mouse settings that differ from
         // their defaults appear. Out-of-range values are clamped: sensitivity 20 gives "10.00"
         // and deadzone 500 gives "120"; mouseDirect gives TOL_MOUSE_LOOK.
         s.mouseSens = 20, s.mouseInvertY = true, s.mouseDeadzone = 500, s.mouseCapture = false, s.mouseDirect = true;
       },
       plain_file,
       rows({{"PS3_INPUT_MAP", "/d/input.toml"},
             {"PS3_MOUSE_SENS", "10.00"},
             {"PS3_MOUSE_INVERT_Y", "1"},
             {"PS3_MOUSE_DEADZONE", "120"},
             {"PS3_MOUSE_CAPTURE", "0"},
             {"TOL_MOUSE_LOOK", "1"}})},
      {"mouse sensitivity within 0.001 of 1 is left out", [](Settings& s) { s.mouseSens = 1.0005f; }, none, rows({})},
      {"every other row switched on, in table order",
       [](Settings& s) {
         // Text values are trimmed (" pt-BR " gives "pt-BR"), and numbers are clamped to their
         // ranges: sharpen 3 gives "1.00", aniso 64 gives "16", gamma 0.2 gives "0.50" once
         // overridden, and contrast 2 gives "1.50".
         s.video = false, s.campaign = "100", s.gameLang = " pt-BR ", s.aa = "smaa", s.sharpen = 3, s.aniso = 64;
         s.gammaOverride = true, s.gamma = 0.2f, s.vibrance = -2, s.contrast = 2, s.vignette = 0.5f, s.grain = 0.25f;
         s.lutPath = " /l.cube ", s.lutStrength = -1, s.resScale = " 1.625 ", s.mods = {"b"}, s.modsDump = true;
         s.windowMode = "borderless", s.display = " DP-1 ", s.vsync = false, s.upscale = "metalfx";
         // More clamps in this case: gyro 500 gives "400", lutStrength -1 gives "0.00", frame
         // clock 100 us gives "250", and resScale 1.625 rounds to "1.75".
         s.inputMode = "keyboard", s.rumble = false, s.adaptiveTriggers = false, s.padLight = " off ";
         s.padLightHit = false, s.gyro = 500, s.gyroAlways = true, s.audioMute = true, s.audioVolume = 5;
         s.audioDevice = " Speakers ", s.menu60fps = true, s.fov = "4", s.showFps = false, s.vertexCache = false;
         s.vertexCacheSplit = false, s.bindChangedOnly = false, s.shaderCache = false, s.shaderAsync = true;
         s.frameClockUs = 100, s.quietLog = false;
       },
       none,
       {{"PS3_VFS_ROOT", "/disc"},
        {"PS3_HDD0_ROOT", "@/play/dev_hdd0"},
        {"PS3_HDD1_ROOT", "@/play/dev_hdd1"},
        {"PS3_OVERLAY_INI", "@/play/overlay.ini"},
        {"PS3RECOMP_FFMPEG", "0"},
        {"TOL_GAME_VERSION", "100"},
        {"PS3_LANG", "pt-BR"},
        {"PS3_AA", "smaa"},
        {"PS3_SHARPEN", "1.00"},
        {"PS3_ANISO", "16"},
        {"PS3_DISPLAY_GAMMA", "0.50"},
        {"PS3_VIBRANCE", "-1.00"},
        {"PS3_CONTRAST", "1.50"},
        {"PS3_VIGNETTE", "0.50"},
        {"PS3_GRAIN", "0.25"},
        {"PS3_LUT", "/l.cube"},
        {"PS3_LUT_STRENGTH", "0.00"},
        {"PS3_RES_SCALE", "1.75"},
        {"PS3_MODS_DIR", "@/data/mods"},
        {"PS3_MODS", "b"},
        {"PS3_MODS_DUMP", "@/data/texture-dump"},
        {"PS3_WINDOW_MODE", "borderless"},
        {"PS3_DISPLAY", "DP-1"},
        {"PS3_VSYNC", "0"},
        {"PS3_UPSCALE", "metalfx"},
        {"PS3_INPUT_MODE", "keyboard"},
        {"PS3_RUMBLE", "0"},
        {"PS3_PAD_ADAPTIVE", "0"},
        {"PS3_PAD_LIGHT", "off"},
        {"PS3_PAD_LIGHT_HIT", "0"},
        {"PS3_PAD_GYRO", "400"},
        {"PS3_PAD_GYRO_MODE", "always"},
        {"PS3_AUDIO_MUTE", "1"},
        {"PS3_AUDIO_DEVICE", "Speakers"},
        {"TOL_UNLOCK_FPS", "1"},
        {"TOL_MENU_60FPS", "1"},
        {"TOL_FOV", "4.00"},
        {"PS3RECOMP_ENG_VCACHE", "0"},
        {"PS3RECOMP_METAL_BIND_ALL", "1"},
        {"PS3_SHADER_ASYNC", "1"},
        {"PS3_FRAMECLOCK_US", "250"}}},
      {"second forms: strengths, volume, split cache, clocks",
       [](Settings& s) {
         // Upper clamps: rumble strength 300 gives "200" and frame clock 20000 us gives "16000". A
         // six-character hex light such as "A1b2C3" is passed as written.
         s.rumbleStrength = 300, s.audioVolume = 50, s.vertexCacheSplit = false, s.frameClockUs = 20000;
         s.gyro = 20, s.gyroAlways = false, s.vibrance = 0.3f, s.padLight = "A1b2C3", s.unlockFps = true;
       },
       none,
       {{"PS3_VFS_ROOT", "/disc"},
        {"PS3_HDD0_ROOT", "@/play/dev_hdd0"},
        {"PS3_HDD1_ROOT", "@/play/dev_hdd1"},
        {"PS3_OVERLAY_INI", "@/play/overlay.ini"},
        {"PS3_VIBRANCE", "0.30"},
        {"PS3_RUMBLE_STRENGTH", "200"},
        {"PS3_PAD_LIGHT", "A1b2C3"},
        {"PS3_PAD_GYRO", "20"},
        {"PS3_AUDIO_VOLUME", "50"},
        {"TOL_UNLOCK_FPS", "1"},
        {"TOL_MENU_60FPS", "1"},
        {"PS3RECOMP_METAL_FPS", "1"},
        {"PS3RECOMP_ENG_VCACHE_SPLIT", "0"},
        {"PS3_SHADER_CACHE", "@/data/shader-cache"},
        {"PS3_FRAMECLOCK_US", "16000"},
        {"PS3_VERBOSE", "0"}}},
      {"values just outside their tests give nothing",
       [](Settings& s) {
         // Every value here falls just outside its test, so no row appears. Numbers within the
         // small margin of their default count as unchanged, "pt_BR" and "A1b2G3" fail their
         // formats, and values equal to their defaults (volume 100, "windowed") add nothing.
         s.contrast = 1.004f, s.sharpen = 0.004f, s.aniso = 1, s.gamma = 2, s.vibrance = -0.004f, s.grain = 0.004f;
         s.gameLang = "pt_BR", s.padLight = "A1b2G3", s.frameClockUs = 1000, s.fov = "1.0005", s.resScale = "1";
         s.display = "DP-1\nx", s.audioDevice = " ", s.aa = "FXAA", s.windowMode = "windowed", s.upscale = "fsr";
         s.inputMode = "both", s.campaign = "auto", s.lutStrength = 0.5f, s.audioVolume = 100, s.rumbleStrength = 100;
       },
       none, rows({})},
      {"contrast 0, nine-letter language, frame clock 0, far fields",
       [](Settings& s) {
         // Values past a bound are dropped rather than clamped: contrast 0, a nine-letter
         // language, frame clock 0, fov 4.01, scale 4.5 and a seven-character light.
         s.contrast = 0, s.gameLang = "abcdefghi", s.frameClockUs = 0, s.fov = "4.01", s.resScale = "4.5";
         s.padLight = "abcdef0";
       },
       none, rows({})},
      {"fov 0.05 and a light of five digits", [](Settings& s) { s.fov = "0.05", s.padLight = "abcde"; }, none,
       rows({})},
      {"lut at full strength gives the path only", [](Settings& s) { s.lutPath = "/l", s.lutStrength = 1; }, none,
       rows({{"PS3_LUT", "/l"}})},
      {"pack list: trimmed, each once, odd names dropped",
       [](Settings& s) { s.mods = {" a ", "a", ".hidden", "x/y", "p,q", "b\\c", "", "z"}; }, none,
       rows({{"PS3_MODS_DIR", "@/data/mods"}, {"PS3_MODS", "a,z"}})},
      {"no usable pack gives no mods rows", [](Settings& s) { s.mods = {" ", ".x"}; }, none, rows({})},
      {"configured libraries are passed unchecked",
       [](Settings& s) { s.ffmpegAvcodec = " /no/such/libavcodec.dylib ", s.ffmpegAvutil = "/u.dylib"; }, none,
       [] {
         // The offset of 4 puts the library rows right after the four rows of kHead, before the
         // tail.
         EnvList r = rows({});
         r.insert(r.begin() + 4, {{"PS3RECOMP_FFMPEG_AVCODEC", "/no/such/libavcodec.dylib"},
                                  {"PS3RECOMP_FFMPEG_AVUTIL", "/u.dylib"}});
         return r;
       }()},
      {"extraEnv pairs come last, duplicates kept",
       [](Settings& s) { s.extraEnv = "PS3_VERBOSE=1\nNEW=a b\nPS3_VERBOSE=2\n"; }, none,
       [] {
         // extraEnv pairs come after the tail in the order written, so a later PS3_VERBOSE follows
         // the default "0" instead of replacing it.
         EnvList r = rows({});
         r.insert(r.end(), {{"PS3_VERBOSE", "1"}, {"NEW", "a b"}, {"PS3_VERBOSE", "2"}});
         return r;
       }()},
  };
  // A fresh Place for each case keeps files and environment changes from one case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place place;
    Settings s;
    c.set(s);
    EXPECT_EQ(launch_env(s, "/disc", place.play, c.input), place.expect(c.expected));
  }
}

// A launcher.json carried over from a Mac: the values whose controls only macOS shows
// read as this system's defaults, so none reaches the game; the other keys stay.
TEST(LaunchEnv, MacOnlySettingsAreInertElsewhere) {
  struct Case {
    const char* file;
    EnvList middle;
  };
  // Each file sets only keys whose controls macOS alone shows, except "vsync", which must still
  // reach the game.
  const Case cases[] = {
      {R"({"upscale": "metalfx"})", {}},
      {R"({"bindChangedOnly": false})", {}},
      {R"({"upscale": "metalfx", "bindChangedOnly": false, "vsync": false})", {{"PS3_VSYNC", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Place place;
    write_file(place.data / "launcher.json", c.file);
    const LoadedSettings read = read_settings_file();
    EXPECT_TRUE(read.refused.empty());
    // On macOS these keys are real settings, so only the refusal check applies there; the default
    // comparisons below hold on other systems.
    if constexpr (sys::kMacOS) continue;
    EXPECT_EQ(read.settings.upscale, Settings{}.upscale);
    EXPECT_EQ(read.settings.bindChangedOnly, Settings{}.bindChangedOnly);
    // load_settings_file reads the same launcher.json, so the list shows what an actual launch
    // would pass.
    EXPECT_EQ(launch_env(load_settings_file(), "/disc", place.play, InputEnv{}), place.expect(rows(c.middle)));
  }
}

TEST(LaunchEnv, ResolutionScaleRoundsToQuarters) {
  // Scales round to the nearest quarter, with halves going up: 3.875 gives "4" and 1.6 gives
  // "1.5". The 1.0 check uses the parsed value, not the rounded one: "1.1" still yields "1", while
  // "1" yields no row. Values past 4 and text with trailing characters give no row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.1", "1"}, {"1.625", "1.75"}, {"1.6", "1.5"}, {"+2", "2"}, {"3.874", "3.75"}, {"3.875", "4"},
      {"4", "4"},   {"1", ""},         {"4.5", ""},   {"x", ""},   {"nan", ""},      {"1.5x", ""}};
  Place place;
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Settings s;
    s.resScale = text;
    std::string got;
    for (auto& [k, v] : launch_env(s, "/disc", place.play, {}))
      if (k == "PS3_RES_SCALE") got = v;
    EXPECT_EQ(got, want);
  }
}

TEST(LaunchEnv, LibrariesFoundInTheDepsFolderThenTheSystemFolders) {
  Place place;
  using Pair = std::pair<std::string, std::string>;
  // Keeps only the ffmpeg library rows, so the other settings rows don't affect the comparison.
  auto ffmpeg = [&] {
    std::vector<Pair> out;
    for (auto& [k, v] : launch_env(Settings{}, "/disc", place.play, {}))
      if (k.starts_with("PS3RECOMP_FFMPEG")) out.emplace_back(k, v);
    return out;
  };
  EXPECT_EQ(ffmpeg(), std::vector<Pair>{});
  write_file(place.tmp / "system/usr/lib/libavcodec.so.59.37.100", "");
  write_file(place.tmp / "system/usr/lib/libavcodec.so.59", "");
  write_file(place.tmp / "system/usr/lib/libavutil.so.57", "");
  // Of the avcodec files, the soname with only a major version wins over the fully versioned file
  // beside it.
  EXPECT_EQ(ffmpeg(), (std::vector<Pair>{{"PS3RECOMP_FFMPEG_AVCODEC", (place.tmp / "system/usr/lib/libavcodec.so.59").string()},
                                         {"PS3RECOMP_FFMPEG_AVUTIL", (place.tmp / "system/usr/lib/libavutil.so.57").string()}}));
  // The port's own build tools come first.
  write_file(place.deps / "lib/libavcodec.so.60", "");
  // The deps folder's lib is searched before the system folders, so its avcodec takes first place.
  EXPECT_EQ(ffmpeg().front(), Pair("PS3RECOMP_FFMPEG_AVCODEC", (place.deps / "lib/libavcodec.so.60").string()));
}

// The same tree of folders searched with each system's library names.
TEST(FfmpegLibs, LookupOrder) {
  struct Step {
    std::vector<std::string> add;  // files (under the temporary folder) added before the lookup
    std::string setting;
    const char* base;
    const char* want;  // relative to the temporary folder, or an absolute path; "" for nothing
  };
  struct Naming {
    const char* what;
    LibraryIn in;
    std::vector<Step> steps;
  };
  const Naming namings[] = {
      {"macOS",
       platform::mac::dylib_in,
       {// Greatest versioned name when the plain one is absent; a missing folder lists nothing.
        {{"two/libavcodec.61.dylib", "two/libavcodec.61.19.100.dylib", "two/libavcodec.60.dylib", "two/libavcodecx.dylib",
          "two/libavcodec.dylib.bak"},
         "", "libavcodec", "two/libavcodec.61.dylib"},
        // The plain name wins in its folder, and an earlier folder wins over a later one.
        {{"two/libavcodec.dylib"}, "  ", "libavcodec", "two/libavcodec.dylib"},
        {{"one/libavcodec.58.dylib"}, "", "libavcodec", "one/libavcodec.58.dylib"},
        // A configured path is taken trimmed, unchecked, without looking at the folders.
        {{}, " /x/lib.dylib ", "libavcodec", "/x/lib.dylib"}}},
      {"Linux",
       platform::on_linux::so_in,
       {// The greatest major by number (100 after 61), its soname before its full version;
        // names that are not a version, or end elsewhere, are not libraries.
        {{"two/libavcodec.so.61.19.100", "two/libavcodec.so.61", "two/libavcodec.so.100.1", "two/libavcodec.so.100.1.2",
          "two/libavcodec.so.7x", "two/libavcodec.so.", "two/libavcodecx.so.99", "two/libavcodec.so.99.bak"},
         "", "libavcodec", "two/libavcodec.so.100.1"},
        {{"two/libavcodec.so"}, "  ", "libavcodec", "two/libavcodec.so"},
        {{"one/libavcodec.so.58"}, "", "libavcodec", "one/libavcodec.so.58"},
        {{}, " /x/libavcodec.so.59 ", "libavcodec", "/x/libavcodec.so.59"}}},
  };
  // Each naming gets its own temporary folder. Within a naming the steps add files cumulatively,
  // so each step's result depends on the files left by earlier steps. "two" exists only once a
  // file is written into it, and "missing" never exists.
  for (const auto& naming : namings) {
    testkit::TempDir tmp;
    const fs::path one = tmp / "one", two = tmp / "two";
    fs::create_directories(one);
    for (const auto& step : naming.steps) {
      SCOPED_TRACE(std::string(naming.what) + " " + step.want);
      for (const auto& f : step.add) write_file(tmp / f, "");
      std::optional<fs::path> want;
      // An empty `want` means no library is expected; a relative `want` is resolved under the
      // temporary folder.
      if (*step.want) want = fs::path(step.want).is_absolute() ? fs::path(step.want) : tmp / step.want;
      // Folders are searched in the order given: missing, then one, then two.
      EXPECT_EQ(ffmpeg_libs({tmp / "missing", one, two}, step.setting, step.base, naming.in), want);
    }
    // A dangling link is not a library.
    fs::create_symlink(tmp / "gone", one / (naming.in == platform::mac::dylib_in ? "libavutil.dylib" : "libavutil.so"));
    fs::create_symlink(tmp / "gone", one / "libavutil.so.57");
    EXPECT_EQ(ffmpeg_libs({one}, "", "libavutil", naming.in), std::nullopt) << naming.what;
  }
}

TEST(LaunchArgv, ItemsAndWindowSize) {
  Builds b;
  b.root = "/port";
  // Missing items are reported one at a time, in the order eboot, EBOOT.elf, host; each error
  // names the first item still missing.
  EXPECT_EQ(launch_argv(Settings{}, b).error(),
            "the EBOOT build is missing in /port (Advanced > Install / rebuild)");
  b.eboot = "/port/build/ZQPL36052/TolvarindeRecomp";
  EXPECT_EQ(launch_argv(Settings{}, b).error(),
            "game/ZQPL36052/EBOOT.elf is missing in /port (Advanced > Install / rebuild)");
  b.ebootElf = "/port/game/ZQPL36052/EBOOT.elf";
  EXPECT_EQ(launch_argv(Settings{}, b).error(),
            "the window host build/ZQPL36052/Tolvarinde is missing in /port (Advanced > Install / rebuild)");
  b.host = "/port/build/ZQPL36052/Tolvarinde";
  // Accepted sizes run from 320x180 up to 8192x8192, with a lowercase 'x' and no surrounding
  // space; a leading '+' is accepted. 4294967616 is 2^32 + 320, so it is rejected even though it
  // would wrap to a valid width in 32 bits.
  const std::vector<std::pair<std::string, bool>> sizes = {
      {"1280x720", true},  {"+1280x+720", true}, {"320x180", true},   {"8192x8192", true},
      {"319x720", false},  {"1280X720", false},  {" 1280x720", false}, {"1280x", false},
      {"-1x720", false},   {"1280x179", false},  {"4294967616x720", false}, {"", false}};
  for (const auto& [size, passed] : sizes) {
    SCOPED_TRACE(size);
    Settings s;
    // With keepAwake off, the expected argv begins with the host itself.
    s.keepAwake = false;
    s.windowSize = size;
    std::vector<std::string> want = {*b.host};
    if (passed) want.insert(want.end(), {"--size", size});
    // The eboot and elf paths always follow "--", with or without a size.
    want.insert(want.end(), {"--", b.eboot->string(), b.ebootElf->string()});
    EXPECT_EQ(launch_argv(s, b), want);
  }
}

TEST(LaunchPreview, GoldenLine) {
  Place place;
  const fs::path port = place.tmp / "port";
  Settings s;
  // Without a port folder there is no line at all; the error carries NotInstalled.
  EXPECT_EQ(launch_preview(s).error(), "no port folder yet (Advanced > Install / rebuild)");
  EXPECT_EQ(launch_preview(s).error().kind(), ErrorKind::NotInstalled);
  s.portDir = port.string();
  s.keepAwake = false;
  s.playDir = (place.tmp / "my play").string();
  s.windowSize = "1280x720";
  // Single quotes in values are shell-escaped as '\'' inside a quoted word, as the first expected
  // line shows.
  s.extraEnv = "PS3_VERBOSE=it's";
  // Without builds the line names the first missing item where the command would be.
  EXPECT_EQ(*launch_preview(s),
            place.at("cd '@/my play' && PS3_VFS_ROOT='<your mounted disc>' PS3_HDD0_ROOT='@/my play/dev_hdd0' "
                     "PS3_HDD1_ROOT='@/my play/dev_hdd1' PS3_OVERLAY_INI='@/my play/overlay.ini' "
                     "PS3RECOMP_METAL_FPS=1 PS3_SHADER_CACHE=@/data/shader-cache PS3_VERBOSE=0 "
                     "PS3_VERBOSE='it'\\''s' '# the EBOOT build is missing in @/port (Advanced > Install / rebuild)' "
                     "> '@/my play/last.log' 2>&1"));
  // Creating the three build files lets the real command replace the comment naming the missing
  // item. The [mouse] section adds the mouse rows, and PS3_GAME/PARAM.SFO lets the disc folder be
  // used as PS3_VFS_ROOT instead of the placeholder.
  write_file(port / "build/ZQPL36052/Tolvarinde", "");
  write_file(port / "build/ZQPL36052/TolvarindeRecomp", "");
  write_file(port / "game/ZQPL36052/EBOOT.elf", "");
  write_file(place.data / "input.toml", "[mouse]\nsens = 2\n");
  write_file(place.tmp / "disc/PS3_GAME/PARAM.SFO", "");
  s.discPath = (place.tmp / "disc").string();
  s.extraEnv = "";
  EXPECT_EQ(*launch_preview(s),
            place.at("cd '@/my play' && PS3_VFS_ROOT=@/disc PS3_HDD0_ROOT='@/my play/dev_hdd0' "
                     "PS3_HDD1_ROOT='@/my play/dev_hdd1' PS3_OVERLAY_INI='@/my play/overlay.ini' "
                     "PS3_INPUT_MAP=@/data/input.toml PS3_MOUSE=1 PS3_MOUSE_SENS=1.00 PS3_MOUSE_INVERT_Y=0 "
                     "PS3_MOUSE_INVERT_X=0 PS3_MOUSE_DEADZONE=30 PS3_MOUSE_CAPTURE=1 "
                     "PS3RECOMP_METAL_FPS=1 PS3_SHADER_CACHE=@/data/shader-cache PS3_VERBOSE=0 "
                     "@/port/build/ZQPL36052/Tolvarinde --size 1280x720 -- @/port/build/ZQPL36052/TolvarindeRecomp "
                     "@/port/game/ZQPL36052/EBOOT.elf > '@/my play/last.log' 2>&1"));
}

TEST(LaunchPreview, Command) {
  Place place;
  Settings s;
  s.portDir = (place.tmp / "port").string();
  s.playDir = (place.tmp / "p").string();
  // The command's answer must match a direct call with the same settings. A request without
  // settings fails.
  auto answer = place.call("launch_preview", Json{{"settings", settings_to_json(s)}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(*launch_preview(s)));
  EXPECT_FALSE(place.call("launch_preview", Json::object()));
}

}  // namespace
