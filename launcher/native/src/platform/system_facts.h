// What the machine is and has, for system.txt and the settings' audio and screen choices.
// The macOS sources (sw_vers, sysctl, the system profiler's JSON, osascript listing the
// screens) are pure parsers over the programs' output; Linux reads /etc/os-release,
// uname, /proc and the DMI names, lspci, pactl and xrandr. Programs named without a
// folder are looked up on our PATH. No state, no locks; may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The processor family the launcher was built for: "aarch64", "x86_64" or "unknown".
#if defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

// The system lines of system.txt before the launcher's own.
struct SystemFacts {
  std::string os_key;      // "macos" or "linux": the system's name and the key of its version line
  std::string os_version;  // "{product} ({build})" / "{distribution} ({kernel})"
  std::string model;
  std::string cpu;
  std::optional<std::uint64_t> memory_bytes;
  std::vector<std::string> gpus;
};

SystemFacts system_facts();

// ---- macOS ---------------------------------------------------------------------------
// An unsigned decimal with an optional leading "+" (sysctl hw.memsize); nothing otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// "sppci_model" texts of SPDisplaysDataType, in order.
std::vector<std::string> parse_display_models(std::string_view profiler_json);
// Output device names of SPAudioDataType, the default output first.
std::vector<std::string> parse_audio_outputs(std::string_view profiler_json);
// The JSON array of screen names osascript prints; empty unless it is an array of texts.
std::vector<std::string> parse_screen_names(std::string_view output);

// ---- Linux ---------------------------------------------------------------------------
// PRETTY_NAME of an os-release file (quotes removed), else NAME.
std::string os_release_name(std::string_view text);
// The first "model name" of /proc/cpuinfo.
std::string cpuinfo_model(std::string_view text);
// MemTotal of /proc/meminfo in bytes.
std::optional<std::uint64_t> meminfo_total(std::string_view text);
// The device names of lspci's display controllers, in order.
std::vector<std::string> lspci_displays(std::string_view text);
// Sink descriptions of `pactl -f json list sinks`, the one named `default_sink` first;
// nothing when the output is no JSON array.
std::optional<std::vector<std::string>> parse_pactl_sinks(std::string_view json, std::string_view default_sink);
// Monitor names of `xrandr --listmonitors`, in its order.
std::vector<std::string> parse_xrandr_monitors(std::string_view text);

// The machine's audio outputs; nothing when they cannot be listed (no pactl, no sound
// server answering it).
std::optional<std::vector<std::string>> audio_outputs();
// The machine's screens; empty on any failure. On Linux the window's own list serves the
// page (App::screens); this one only where no window runs.
std::vector<std::string> screens();

}  // namespace platform
