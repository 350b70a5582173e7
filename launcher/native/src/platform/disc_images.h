// Disc images, mounted volumes, the developer tools and free space: the operations behind
// the disc and prerequisite checks that differ by system. macOS uses /usr/bin/hdiutil
// (its property-list output scraped by plist_strings), /Volumes, xcode-select and /bin/df;
// Linux uses udisks2 (udisksctl, with losetup and findmnt to list what is attached),
// /media/$USER and /run/media/$USER, a compiler and git on PATH, and df. The macOS program
// runs take the program's path and, like the parsers, build and are tested everywhere.
// Every operation blocks on child processes; nothing here holds a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace platform {

// An attached disc image as the system lists it.
struct AttachedImage {
  std::string image;                      // the image file; "" when the tool named none
  std::vector<std::string> mount_points;  // in the tool's order
  std::string device;                     // the loop device (Linux); "" on macOS
  bool operator==(const AttachedImage&) const = default;
};

// ---- the operations of this system -------------------------------------------------

// Every attached image; empty when the system's tools cannot be run.
std::vector<AttachedImage> attached_images();

// Attaches an image read-only and mounts it; its mount points, in order.
tol::Result<std::vector<std::string>> attach(const std::filesystem::path& image);

// Unmounts the image mounted at `mount_point` and detaches it.
tol::Result<void> detach(const std::string& mount_point);

// The folders the system mounts volumes in: system_volumes_dirs(), unless replaced.
std::vector<std::filesystem::path> volumes_dirs();
std::vector<std::filesystem::path> system_volumes_dirs();

// Replaces volumes_dirs() for this process (tests); nullopt gives the system's back.
void set_volumes_dirs(std::optional<std::vector<std::filesystem::path>> dirs);

// Whether the path lies in one of `dirs` (compared component by component).
bool under_dirs(const std::filesystem::path& path, const std::vector<std::filesystem::path>& dirs);

// Whether the compiler and git the build needs are installed.
bool developer_tools_installed();

// Starts the system's installer of the developer tools and does not wait for it; fails
// with a text naming the way to install them when there is none to start.
tol::Result<void> start_developer_tools_installer();

// What the command-line setup says when the developer tools are missing: its progress
// record and its failure's message, after their installer was started (`installer` holds
// nothing) or could not be (`installer` holds why).
struct ToolsNeeded {
  std::string record;
  std::string message;
};
ToolsNeeded developer_tools_needed(const tol::Result<void>& installer);
// An install's refusal when they are missing.
std::string developer_tools_missing();
// The command-line setup's record while it looks for them.
std::string developer_tools_check();

// Free space at the path in whole gibibytes (rounded down); nothing when it cannot be
// measured.
std::optional<std::uint64_t> free_gb(const std::filesystem::path& path);

// ---- a tool's run, captured ----------------------------------------------------------

struct ToolRun {
  int code = -1;  // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs a program with empty input to its end (in `cwd` when given), capturing both
// outputs. When it cannot be started the text is "{label}: {system error}".
tol::Result<ToolRun> run_tool(std::string_view label, const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& cwd = std::nullopt);

// "{what}: {standard error, trimmed}" for a run that exited with a status other than 0.
std::string tool_failure(std::string_view what, const ToolRun& run);

// ---- macOS: the programs and their output --------------------------------------------

namespace mac {

inline constexpr std::string_view kHdiutil = "/usr/bin/hdiutil";
inline constexpr std::string_view kDf = "/bin/df";
inline constexpr std::string_view kVolumes = "/Volumes";

// Every string value that follows <key>{key}</key> in property-list text, entities
// &amp; &lt; &gt; decoded once each. A key followed by anything but <string> adds nothing.
std::vector<std::string> plist_strings(std::string_view text, std::string_view key);

// The images of `hdiutil info -plist` output, in its order.
std::vector<AttachedImage> hdiutil_images(std::string_view info_plist);

// hdiutil (at the given path) info / attach / detach, with the texts "hdiutil: {}",
// "hdiutil attach: {}" and "hdiutil detach: {}".
std::vector<AttachedImage> attached_images(const std::string& hdiutil);
tol::Result<std::vector<std::string>> attach(const std::string& hdiutil, const std::filesystem::path& image);
tol::Result<void> detach(const std::string& hdiutil, const std::string& mount_point);

// `xcode-select -p` names an existing folder (run on our PATH; exit status 0).
bool clt_installed();
// Starts `xcode-select --install`; "xcode-select: {}" when it cannot start.
tol::Result<void> install_clt();

inline constexpr std::string_view kToolsMissing = "Apple's Command Line Tools are not installed";
inline constexpr std::string_view kToolsCheck = "Checking Apple's Command Line Tools";
ToolsNeeded developer_tools_needed(bool installer_started);

}  // namespace mac

// Available kibibytes of `df -k` output (the fourth field of its second line) as whole
// gibibytes; nothing when that field is missing or not an unsigned decimal number.
std::optional<std::uint64_t> df_free_gb(std::string_view df_output);

// ---- Linux: udisks2, losetup and findmnt output -------------------------------------

namespace on_linux {

// Mounting an image without udisks2: what is missing and the ways round it.
inline constexpr std::string_view kUdisksMissing =
    "mounting a disc image needs udisks2, which is not installed: install it (on Debian or Ubuntu: sudo apt "
    "install udisks2), or choose the disc folder instead";

// The loop device of `udisksctl loop-setup` output ("Mapped file X as /dev/loop0.").
std::optional<std::string> udisks_loop_device(std::string_view out);

// Device and backing file of each loop device in `losetup --list --json` output.
std::vector<std::pair<std::string, std::string>> losetup_devices(std::string_view json_text);

// Source and target of each mount in `findmnt --json --list` output, in its order.
std::vector<std::pair<std::string, std::string>> findmnt_mounts(std::string_view json_text);

// What to install, by name, when a compiler or git is missing from our PATH; "" when
// both are there.
std::string missing_developer_tools();

inline constexpr std::string_view kToolsMissing = "the developer tools (a C++ compiler and git) are not installed";
inline constexpr std::string_view kToolsCheck = "Checking the developer tools (a C++ compiler and git)";
// There is no installer to start: the record asks for the tools, the message is the
// installer's text, which names what to install and how.
ToolsNeeded developer_tools_needed(const std::string& installer_text);

}  // namespace on_linux

}  // namespace platform
