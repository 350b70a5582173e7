/*
 * Turns the settings into the game's start. launch_env walks the settings in a fixed order and
 * adds a named variable for each one that passes its test, clamped to its range: the disc root and
 * play folder paths, the FFmpeg library paths, the input map, then the extraEnv lines last.
 * launch_argv builds the host command and fails on the first missing build item. launch_preview
 * finds the port and the disc, then joins a cd, the quoted variables, the command and a redirect
 * to last.log into one shell line. Its command runs on the blocking pool with the settings passed
 * in its arguments.
 */
#include "launch/game_env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "install/discs.h"
#include "install/ports.h"
#include "install/prereqs.h"
#include "launch/shader_cache.h"
#include "platform/keep_awake.h"

namespace fs = std::filesystem;

namespace tol {

namespace {

// fmt rounds to two places: 0.456 prints as "0.46".
std::string two_decimals(float v) { return fmt::format("{:.2f}", v); }

// Keeps a value that goes into the environment or the preview on one line.
bool no_line_break(std::string_view t) { return t.find_first_of("\r\n") == std::string_view::npos; }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// One to eight ASCII letters, digits or hyphens: "en-US" passes, while "" and "en_US" fail.
bool game_lang_ok(std::string_view t) {
  return !t.empty() && t.size() <= 8 && std::all_of(t.begin(), t.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

// "off" or exactly six hex digits, such as "ff8800".
bool pad_light_ok(std::string_view t) {
  return t == "off" || (t.size() == 6 && std::all_of(t.begin(), t.end(), tol::is_hex_digit));
}

// A whole text as a 32-bit float: an optional '+' or '-', then a decimal or exponent form
// (or inf/nan, which no range below admits).
std::optional<float> parse_float(std::string_view t) {
  // from_chars takes no leading '+', so it is stripped here; "+-1" would then parse as -1, so it
  // is refused.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "1.5x" stops at 'x' and fails.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Digits with an optional leading '+', fitting in 32 bits.
std::optional<std::uint32_t> parse_dim(std::string_view t) {
  // from_chars for an unsigned type takes no sign, so a '+' is stripped first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Overflow fails here: "4294967296" gives result_out_of_range.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Splits at the first lowercase 'x'. "1920x1080" passes; "100x100" is under the 320 minimum;
// "1920X1080" has no 'x' and fails.
bool window_size_ok(std::string_view t) {
  auto x = t.find('x');
  if (x == std::string_view::npos) return false;
  auto w = parse_dim(t.substr(0, x));
  auto h = parse_dim(t.substr(x + 1));
  return w && h && *w >= 320 && *w <= 8192 && *h >= 180 && *h <= 8192;
}

}  // namespace

// Keeps first-appearance order: "a", " a ", ".hidden" and "x/y" give just ["a"]. Dropping commas
// lets the list be joined with ',' later.
std::vector<std::string> pack_list(const std::vector<std::string>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) {
    std::string t = trim(m);
    if (t.empty() || t.front() == '.' || t.find_first_of(",/\\") != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<fs::path> ffmpeg_libs(const std::vector<fs::path>& folders, std::string_view setting,
                                    std::string_view base, LibraryIn in) {
  // A set path is returned as it is, without checking that it exists.
  if (std::string t = trim(setting); !t.empty()) return fs::path(t);
  for (const auto& folder : folders)
    if (auto found = in(folder, base)) return found;
  return std::nullopt;
}

EnvList launch_env(const Settings& st, const fs::path& disc_root, const fs::path& play, const InputEnv& input) {
  EnvList env;
  auto add = [&env](std::string_view name, std::string value) { env.emplace_back(std::string(name), std::move(value)); };
  auto num = [](std::uint32_t v) { return std::to_string(v); };
  auto flag = [](bool on) { return std::string(on ? "1" : "0"); };

  add("PS3_VFS_ROOT", s(disc_root));
  add("PS3_HDD0_ROOT", s(play / "dev_hdd0"));
  add("PS3_HDD1_ROOT", s(play / "dev_hdd1"));
  add("PS3_OVERLAY_INI", s(play / "overlay.ini"));

  // With video off, no library folder is searched.
  if (!st.video) {
    add("PS3RECOMP_FFMPEG", "0");
  } else {
    // The folders are listed only when a library is not configured.
    std::vector<fs::path> folders;
    // Built on first use: the deps lib folder first, then the platform's folders.
    auto lib_folders = [&]() -> const std::vector<fs::path>& {
      if (folders.empty()) {
        folders = {deps_dir() / "lib"};
        for (auto& f : platform::library_folders()) folders.push_back(std::move(f));
      }
      return folders;
    };
    auto lookup = [&](std::string_view setting, std::string_view base) {
      // With a setting, the empty folder list means ffmpeg_libs just returns the trimmed setting.
      return trim(setting).empty() ? ffmpeg_libs(lib_folders(), setting, base) : ffmpeg_libs({}, setting, base);
    };
    if (auto p = lookup(st.ffmpegAvcodec, "libavcodec")) add("PS3RECOMP_FFMPEG_AVCODEC", s(*p));
    if (auto p = lookup(st.ffmpegAvutil, "libavutil")) add("PS3RECOMP_FFMPEG_AVUTIL", s(*p));
  }

  if (st.campaign == "100") add("TOL_GAME_VERSION", "100");
  if (std::string t = trim(st.gameLang); game_lang_ok(t)) add("PS3_LANG", t);
  if (st.aa == "fxaa" || st.aa == "smaa") add("PS3_AA", st.aa);
  // The 0.005 floors drop values that would print as "0.00"; sharpen 1.3 is clamped and prints
  // "1.00".
  if (st.sharpen >= 0.005f) add("PS3_SHARPEN", two_decimals(std::min(st.sharpen, 1.0f)));
  if (st.aniso >= 2) add("PS3_ANISO", num(std::min<std::uint32_t>(st.aniso, 16)));
  if (st.gammaOverride) add("PS3_DISPLAY_GAMMA", two_decimals(std::clamp(st.gamma, 0.5f, 1.5f)));
  if (std::fabs(st.vibrance) >= 0.005f) add("PS3_VIBRANCE", two_decimals(std::clamp(st.vibrance, -1.0f, 1.0f)));
  // A contrast of zero or below is left out, and so is any value that would print as "1.00".
  if (st.contrast > 0 && std::fabs(st.contrast - 1.0f) >= 0.005f)
    add("PS3_CONTRAST", two_decimals(std::clamp(st.contrast, 0.5f, 1.5f)));
  if (st.vignette >= 0.005f) add("PS3_VIGNETTE", two_decimals(std::min(st.vignette, 1.0f)));
  if (st.grain >= 0.005f) add("PS3_GRAIN", two_decimals(std::min(st.grain, 1.0f)));
  if (std::string lut = trim(st.lutPath); !lut.empty()) {
    add("PS3_LUT", lut);
    // Below 0.995 the strength would not print as "1.00"; a negative value is clamped to "0.00".
    if (st.lutStrength < 0.995f) add("PS3_LUT_STRENGTH", two_decimals(std::max(st.lutStrength, 0.0f)));
  }
  // Only scales above 1 and up to 4 are kept, rounded to the nearest quarter: "1.6" gives
  // round(6.4)/4 = 1.5, which prints as "1.5".
  if (auto x = parse_float(trim(st.resScale)); x && *x > 1.0f && *x <= 4.0f)
    add("PS3_RES_SCALE", fmt::format("{}", std::round(*x * 4.0f) / 4.0f));
  if (auto packs = pack_list(st.mods); !packs.empty()) {
    add("PS3_MODS_DIR", s(data_root() / "mods"));
    add("PS3_MODS", fmt::format("{}", fmt::join(packs, ",")));
  }
  if (st.modsDump) add("PS3_MODS_DUMP", s(data_root() / "texture-dump"));
  if (st.windowMode == "fullscreen" || st.windowMode == "borderless") add("PS3_WINDOW_MODE", st.windowMode);
  if (std::string t = trim(st.display); !t.empty() && no_line_break(t)) add("PS3_DISPLAY", t);
  if (!st.vsync) add("PS3_VSYNC", "0");
  if (st.upscale == "metalfx") add("PS3_UPSCALE", "metalfx");
  if (input.path) add("PS3_INPUT_MAP", *input.path);
  if (st.inputMode == "keyboard" || st.inputMode == "controller") add("PS3_INPUT_MODE", st.inputMode);

  if (!st.mouse) {
    add("PS3_MOUSE", "0");
  } else {
    // With a mouse section in input.toml, every mouse value is written. Without one, only values
    // that differ from 1.0 sensitivity, no inversion, deadzone 30 and capture on are written.
    const bool section = input.mouse;
    if (section) add("PS3_MOUSE", "1");
    if (section || std::fabs(st.mouseSens - 1.0f) > 0.001f)
      add("PS3_MOUSE_SENS", two_decimals(std::clamp(st.mouseSens, 0.05f, 10.0f)));
    if (section || st.mouseInvertY) add("PS3_MOUSE_INVERT_Y", flag(st.mouseInvertY));
    if (section || st.mouseInvertX) add("PS3_MOUSE_INVERT_X", flag(st.mouseInvertX));
    if (section || st.mouseDeadzone != 30) add("PS3_MOUSE_DEADZONE", num(std::min<std::uint32_t>(st.mouseDeadzone, 120)));
    if (section || !st.mouseCapture) add("PS3_MOUSE_CAPTURE", flag(st.mouseCapture));
    // Written whenever the mouse is on, whether or not there is a section.
    if (st.mouseDirect) add("TOL_MOUSE_LOOK", "1");
  }

  if (!st.rumble) add("PS3_RUMBLE", "0");
  else if (st.rumbleStrength != 100) add("PS3_RUMBLE_STRENGTH", num(std::min<std::uint32_t>(st.rumbleStrength, 200)));
  if (!st.adaptiveTriggers) add("PS3_PAD_ADAPTIVE", "0");
  if (std::string t = trim(st.padLight); pad_light_ok(t)) add("PS3_PAD_LIGHT", t);
  if (!st.padLightHit) add("PS3_PAD_LIGHT_HIT", "0");
  // A gyro of 0 adds neither variable; the mode is written only with a nonzero gyro.
  if (st.gyro != 0) {
    add("PS3_PAD_GYRO", num(std::min<std::uint32_t>(st.gyro, 400)));
    if (st.gyroAlways) add("PS3_PAD_GYRO_MODE", "always");
  }
  if (st.audioMute) add("PS3_AUDIO_MUTE", "1");
  else if (st.audioVolume < 100) add("PS3_AUDIO_VOLUME", num(st.audioVolume));
  if (std::string t = trim(st.audioDevice); !t.empty() && no_line_break(t)) add("PS3_AUDIO_DEVICE", t);
  // Either setting turns on both variables.
  if (st.unlockFps || st.menu60fps) {
    add("TOL_UNLOCK_FPS", "1");
    add("TOL_MENU_60FPS", "1");
  }
  // Kept only within 0.1..4.0 and more than 0.001 away from 1.
  if (auto x = parse_float(trim(st.fov)); x && *x >= 0.1f && *x <= 4.0f && std::fabs(*x - 1.0f) > 0.001f)
    add("TOL_FOV", two_decimals(*x));
  if (st.showFps) add("PS3RECOMP_METAL_FPS", "1");
  if (!st.vertexCache) add("PS3RECOMP_ENG_VCACHE", "0");
  else if (!st.vertexCacheSplit) add("PS3RECOMP_ENG_VCACHE_SPLIT", "0");
  if (!st.bindChangedOnly) add("PS3RECOMP_METAL_BIND_ALL", "1");
  if (auto dir = shader_cache_dir(st)) add("PS3_SHADER_CACHE", s(*dir));
  if (st.shaderAsync) add("PS3_SHADER_ASYNC", "1");
  // Values of 0 and 1000 are left out; others are clamped, so 100 becomes 250.
  if (st.frameClockUs != 0 && st.frameClockUs != 1000)
    add("PS3_FRAMECLOCK_US", num(std::clamp<std::uint32_t>(st.frameClockUs, 250, 16000)));
  if (st.quietLog) add("PS3_VERBOSE", "0");

  // The extraEnv lines come last so that each overrides the table's value for its name.
  for (auto& pair : parse_env_lines(st.extraEnv)) env.push_back(std::move(pair));
  return env;
}

Result<std::vector<std::string>> launch_argv(const Settings& st, const Builds& b) {
  auto missing = [&b](std::string_view item) {
    return std::unexpected(fmt::format("{} is missing in {} (Advanced > Install / rebuild)", item, s(b.root)));
  };
  // Checked in this order; the first item found missing is the only one named.
  if (!b.eboot) return missing("the EBOOT build");
  if (!b.ebootElf) return missing("game/ZQPL36052/EBOOT.elf");
  if (!b.host) return missing("the window host build/ZQPL36052/Tolvarinde");
  std::vector<std::string> argv;
  // The keep-awake words come first, so the host runs as their argument.
  if (st.keepAwake) argv = platform::keep_awake_words();
  argv.push_back(s(*b.host));
  // A size that fails its test is dropped without an error.
  if (window_size_ok(st.windowSize)) {
    argv.push_back("--size");
    argv.push_back(st.windowSize);
  }
  // Separates the host's own options from the two game paths.
  argv.push_back("--");
  argv.push_back(s(*b.eboot));
  argv.push_back(s(*b.ebootElf));
  return argv;
}

Result<std::string> launch_preview(const Settings& st) {
  auto port = port_root(st);
  if (!port) return std::unexpected(Error(ErrorKind::NotInstalled, "no port folder yet (Advanced > Install / rebuild)"));
  Builds builds = resolve_builds(*port);
  fs::path disc;
  // A disc path that disc_root_of does not resolve falls through to the mounted discs.
  if (std::string t = trim(st.discPath); !t.empty())
    if (auto root = disc_root_of(t)) disc = *root;
  if (disc.empty()) {
    auto mounted = mounted_discs();
    // The first mounted disc is used, else the placeholder text.
    disc = mounted.empty() ? fs::path(std::string(kDiscPlaceholder)) : mounted.front();
  }
  fs::path play = play_dir(st);
  EnvList env = launch_env(st, disc, play, input_env());

  std::vector<std::string> words;
  words.push_back(fmt::format("cd {} &&", shell_quote(s(play))));
  for (const auto& [name, value] : env) words.push_back(fmt::format("{}={}", name, shell_quote(value)));
  if (auto argv = launch_argv(st, builds)) {
    for (const auto& a : *argv) words.push_back(shell_quote(a));
  } else {
    // On failure, the error text with a leading '#' is quoted as one word in place of the
    // command's words, so the preview still succeeds.
    words.push_back(shell_quote("# " + argv.error().text()));
  }
  // Output goes to last.log in the play folder, the same file game_log_path falls back to.
  words.push_back(fmt::format("> {} 2>&1", shell_quote(s(play / "last.log"))));
  return fmt::format("{}", fmt::join(words, " "));
}

void register_game_env_commands(CommandTable& t) {
  add_command(t, "launch_preview", RunOn::Pool, [](App&, const Json& args) -> Answer {
    auto st = TRY(arg<Settings>(args, "launch_preview", "settings"));
    return Json(TRY(launch_preview(st)));
  });
}

}  // namespace tol
