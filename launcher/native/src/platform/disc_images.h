// Disc images: which are attached, attaching one read-only and detaching it. macOS uses
// /usr/bin/hdiutil (its property-list output scraped by plist_strings); Linux uses
// udisks2 (udisksctl, with losetup and findmnt to list what is attached). The macOS
// program runs take the program's path and, like the parsers, build and are tested
// everywhere. Every operation blocks on child processes; nothing here holds a lock. An
// attach given a stop token ends as soon as the stop is asked for: its tool is killed and
// what it attached without mounting is detached again.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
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

// Attaches an image read-only and mounts it; its mount points, in order. When the
// system's tool refuses, fails with kind MountFailed and the tool's own words
// ("udisksctl loop-setup: ..."); without udisks2, with kind NoUdisks; stopped, with
// tol::stopped_error(), leaving no device of its own that is attached and not mounted.
// A mount that finished before the stop (or that the system completed after it) is
// answered with its mount points: the caller sees the stop and says the image stays.
// `options` are the file system's mount options to ask for ("check=relaxed"); Linux hands
// them to udisks, which refuses one it does not allow (OptionNotPermitted, in its words);
// macOS has none to give.
tol::Result<std::vector<std::string>> attach(const std::filesystem::path& image, std::stop_token stop = {},
                                             const std::string& options = {});

// Unmounts the image mounted at `mount_point` and detaches it.
tol::Result<void> detach(const std::string& mount_point);

// Detaches every device of `image` that is attached and not mounted (what an attach whose
// tool was killed can leave, made after the kill); failures are left be. macOS mounts
// every image it attaches: nothing to do there.
void detach_unmounted(const std::filesystem::path& image);

// ---- macOS: the programs and their output --------------------------------------------

namespace mac {

inline constexpr std::string_view kHdiutil = "/usr/bin/hdiutil";

// Every string value that follows <key>{key}</key> in property-list text, entities
// &amp; &lt; &gt; decoded once each. A key followed by anything but <string> adds nothing.
std::vector<std::string> plist_strings(std::string_view text, std::string_view key);

// The images of `hdiutil info -plist` output, in its order.
std::vector<AttachedImage> hdiutil_images(std::string_view info_plist);

// hdiutil (at the given path) info / attach / detach, with the texts "hdiutil: {}",
// "hdiutil attach: {}" and "hdiutil detach: {}".
std::vector<AttachedImage> attached_images(const std::string& hdiutil);
tol::Result<std::vector<std::string>> attach(const std::string& hdiutil, const std::filesystem::path& image,
                                             std::stop_token stop = {});
tol::Result<void> detach(const std::string& hdiutil, const std::string& mount_point);

}  // namespace mac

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

}  // namespace on_linux

}  // namespace platform
