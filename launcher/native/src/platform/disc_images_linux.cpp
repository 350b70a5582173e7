// Linux disc images through udisks2, as the desktop itself attaches them: `udisksctl
// loop-setup --read-only` makes a loop device of the image and `udisksctl mount` mounts
// it under /media/$USER (or /run/media/$USER); ejecting unmounts and deletes the loop
// device. What is attached comes from losetup (loop devices and their files) and findmnt
// (where each is mounted). Programs are looked up on our PATH.
#if !defined(__APPLE__)

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/json.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/disc_images.h"
#include "platform/tool_run.h"

namespace platform {

namespace fs = std::filesystem;

namespace on_linux {

std::optional<std::string> udisks_loop_device(std::string_view out) {
  auto at = out.rfind(" as ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string device = tol::trim(out.substr(at + 4));
  if (device.ends_with('.')) device.pop_back();
  if (!device.starts_with("/dev/") || tol::has_unicode_space(device)) return std::nullopt;
  return device;
}

namespace {
// The string members `a` and `b` of each object in the array `list` of a JSON document.
std::vector<std::pair<std::string, std::string>> pairs_of(std::string_view json_text, const char* list, const char* a,
                                                          const char* b) {
  std::vector<std::pair<std::string, std::string>> out;
  auto doc = tol::Json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains(list) || !doc[list].is_array()) return out;
  for (const auto& item : doc[list]) {
    if (!item.is_object() || !item.contains(a) || !item.contains(b)) continue;
    if (!item[a].is_string() || !item[b].is_string()) continue;
    out.emplace_back(item[a].get<std::string>(), item[b].get<std::string>());
  }
  return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> losetup_devices(std::string_view json_text) {
  auto devices = pairs_of(json_text, "loopdevices", "name", "back-file");
  std::erase_if(devices, [](const auto& d) { return d.second.empty(); });
  return devices;
}

std::vector<std::pair<std::string, std::string>> findmnt_mounts(std::string_view json_text) {
  return pairs_of(json_text, "filesystems", "source", "target");
}

}  // namespace on_linux

namespace {

// losetup lives in sbin, which an ordinary user's PATH may leave out.
std::string sbin_path() {
  const char* path = std::getenv("PATH");
  return (path && *path ? std::string(path) + ":" : std::string()) + "/usr/sbin:/sbin";
}

std::vector<std::pair<std::string, std::string>> mounts() {
  auto out = tol::command_stdout({.program = "findmnt", .args = {"--json", "--list", "--output", "SOURCE,TARGET"}});
  return out ? on_linux::findmnt_mounts(*out) : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::string> mount_points_of(const std::string& device) {
  std::vector<std::string> points;
  for (auto& [source, target] : mounts())
    if (source == device) points.push_back(target);
  return points;
}

bool loop_attached(const std::string& device) {
  for (const auto& image : attached_images())
    if (image.device == device) return true;
  return false;
}

// The mount point of `udisksctl mount` output ("Mounted /dev/loop0 at /media/u/DISC").
std::optional<std::string> mounted_at(const std::string& out) {
  auto at = out.find(" at ");
  if (at == std::string::npos) return std::nullopt;
  std::string point = tol::trim(std::string_view(out).substr(at + 4));
  struct stat st {};
  if (point.ends_with('.') && ::stat(point.c_str(), &st) != 0) point.pop_back();  // older udisks ends with "."
  return point;
}

tol::Result<ToolRun> udisksctl(const std::vector<std::string>& args, std::stop_token stop = {}) {
  // Without udisks2 the system's own "No such file or directory" tells the player nothing.
  if (!tol::find_in_path("udisksctl")) return std::unexpected(tol::Error(tol::ErrorKind::NoUdisks, std::string(on_linux::kUdisksMissing)));
  return run_tool("udisksctl", "udisksctl", args, std::nullopt, std::move(stop));
}

// The loop devices backed by `image` (the system lists the file by its canonical path).
std::vector<AttachedImage> loops_of(const fs::path& image) {
  std::error_code ec;
  const std::string file = fs::canonical(image, ec).string();
  std::vector<AttachedImage> loops = attached_images();
  std::erase_if(loops, [&](const AttachedImage& a) { return ec || a.image != file; });
  return loops;
}

}  // namespace

std::vector<AttachedImage> attached_images() {
  auto out = tol::command_stdout(
      {.program = "losetup", .args = {"--list", "--json", "--output", "NAME,BACK-FILE"}, .path_for_lookup = sbin_path()});
  if (!out) return {};
  auto devices = on_linux::losetup_devices(*out);
  if (devices.empty()) return {};
  auto mounted = mounts();
  std::vector<AttachedImage> images;
  for (auto& [device, file] : devices) {
    AttachedImage image{file, {}, device};
    for (auto& [source, target] : mounted)
      if (source == device) image.mount_points.push_back(target);
    images.push_back(std::move(image));
  }
  return images;
}

tol::Result<std::vector<std::string>> attach(const fs::path& image, std::stop_token stop, const std::string& options) {
  // What udisks said when it could not: the page words the kind, this text is the detail.
  auto failed = [](std::string text) { return std::unexpected(tol::Error(tol::ErrorKind::MountFailed, std::move(text))); };
  const std::vector<AttachedImage> before = stop.stop_possible() ? loops_of(image) : std::vector<AttachedImage>{};
  auto setup = udisksctl({"loop-setup", "--read-only", "-f", image.string()}, stop);
  if (!setup && setup.error().kind() == tol::ErrorKind::StartStopped) {
    // udisks may have made the device before its client was killed: a new one, not
    // mounted, goes again.
    for (const auto& loop : loops_of(image))
      if (loop.mount_points.empty() && std::ranges::find(before, loop) == before.end())
        (void)udisksctl({"loop-delete", "-b", loop.device});
  }
  if (!setup) return std::unexpected(std::move(setup.error()));
  if (setup->code != 0) return std::unexpected(tool_failure("udisksctl loop-setup", *setup, tol::ErrorKind::MountFailed));
  auto device = on_linux::udisks_loop_device(tol::s(setup->out));
  if (!device) return failed("udisksctl loop-setup: no loop device in its answer: " + tol::trim(tol::s(setup->out)));
  std::vector<std::string> mount_args{"mount", "-b", *device};
  if (!options.empty()) mount_args.insert(mount_args.end(), {"--options", options});
  auto mount = udisksctl(mount_args, stop);
  if (mount && mount->code == 0) {
    auto points = mount_points_of(*device);
    if (points.empty())
      if (auto at = mounted_at(tol::s(mount->out))) points.push_back(*at);
    return points;
  }
  // The desktop may have mounted the new device first (or udisks finished a stopped mount);
  // then it is mounted all the same, and answered so: a stopped start says it stays.
  if (auto points = mount_points_of(*device); !points.empty()) return points;
  // Otherwise nothing stays attached by a failed or stopped attach.
  (void)udisksctl({"loop-delete", "-b", *device});
  if (!mount) return std::unexpected(mount.error());
  return std::unexpected(tool_failure("udisksctl mount", *mount, tol::ErrorKind::MountFailed));
}

void detach_unmounted(const fs::path& image) {
  for (const auto& loop : loops_of(image))
    if (loop.mount_points.empty()) (void)udisksctl({"loop-delete", "-b", loop.device});
}

tol::Result<void> detach(const std::string& mount_point) {
  std::string device;
  for (const auto& image : attached_images())
    for (const auto& point : image.mount_points)
      if (point == mount_point && device.empty()) device = image.device;
  if (device.empty()) return tol::err("{}: not a mounted disc image", mount_point);
  auto unmount = TRY(udisksctl({"unmount", "-b", device}));
  if (unmount.code != 0) return std::unexpected(tool_failure("udisksctl unmount", unmount));
  // A device set to clear itself is gone once unmounted.
  if (!loop_attached(device)) return {};
  auto del = TRY(udisksctl({"loop-delete", "-b", device}));
  if (del.code != 0) return std::unexpected(tool_failure("udisksctl loop-delete", del));
  return {};
}

}  // namespace platform

#endif
