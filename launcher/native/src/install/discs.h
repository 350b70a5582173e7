// The player's disc: which disc root the launcher uses (a folder copy, a mounted volume or
// an attached image), what it is by its PS3_GAME/PARAM.SFO, attaching an image read-only
// (reusing one already attached) and ejecting it, and the disc commands. Called by the
// page's commands, the prerequisite checks, the install and rebuild, the launches, the
// command line and the status. Every operation blocks (files, child processes) and holds
// no lock; eject_disc is a turn of the game slot (a change to the game's files,
// core/activity.h), held until the image is detached.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/expected.h"
#include "core/json.h"
#include "platform/disc_images.h"

namespace tol {

struct AppState;
struct Settings;

// The disc the launcher would use, made fresh on every call.
struct DiscInfo {
  std::optional<std::string> root;
  std::string title;     // TITLE of the root's PARAM.SFO; "" when absent or unreadable
  std::string title_id;  // TITLE_ID
  std::string app_ver;   // APP_VER, else VERSION, else ""
  std::optional<std::string> image;  // the image attached at root, looked up for volumes only
  bool ours = false;                 // title_id is the supported disc's
  std::vector<std::string> mounted;  // every supported disc among the volumes
  bool image_gone = false;           // the remembered image (discImage) is no file any more (a stat, no read)
  // Why the remembered image, with no disc found, cannot be the disc (check_image, or a
  // refusal of its plain names seen in this run); nothing when it can or there is none.
  std::optional<Error> image_refused;
  bool operator==(const DiscInfo&) const = default;
};

void to_json(Json& j, const DiscInfo& info);

// The path of `rel` ("PS3_GAME/PARAM.SFO") below a disc root, each name found whatever the
// case of its letters (a copy made on a Mac, or an image whose names the system shows in
// lower case): the name as written when it is there, else the first entry of the folder
// that differs from it only in case, else the name as written (a path that is not there).
std::filesystem::path on_disc(const std::filesystem::path& root, std::string_view rel);

// The path when it holds PS3_GAME/PARAM.SFO; its parent when it is such a PS3_GAME folder.
// Both names are found whatever their case (on_disc).
std::optional<std::filesystem::path> disc_root_of(const std::filesystem::path& path);

// TITLE_ID of <root>/PS3_GAME/PARAM.SFO; nothing when missing, unreadable or absent.
std::optional<std::string> disc_title_id(const std::filesystem::path& root);

// What a direct read of an image file finds, before anything attaches it: the one look
// the window and the command line both take at an image.
struct ImageRead {
  enum class What { Gone, NotADisc, Cut, Disc };  // Gone: no regular file there
  What what = What::Gone;
  // Disc: TITLE_ID of its PS3_GAME/PARAM.SFO; nothing when the file has none.
  std::optional<std::string> title_id;
};
ImageRead read_image(const std::filesystem::path& image);

// Nothing when the image file holds the supported disc (read_image), else why not, its
// path the subject: ImageGone, ImageCut (shorter than its volume descriptor says),
// NotPs3Image (no ISO 9660 image holding PS3_GAME/PARAM.SFO with a TITLE_ID), WrongDisc
// (another game's: the subjects are the path and the title ID).
Result<void> check_image(const std::filesystem::path& image);

// Every entry of the volumes folders, as the system lists them.
std::vector<std::filesystem::path> volume_roots();

// The volumes holding the supported disc (with PS3_GAME/USRDIR/game.self), by path.
std::vector<std::filesystem::path> mounted_discs();

// The discPath setting's disc root, else the first mounted supported disc.
std::optional<std::filesystem::path> find_disc(const Settings& settings);

// Never fails.
DiscInfo disc_info(const Settings& settings);

// The attached images; empty when the system's tool cannot be run.
std::vector<platform::AttachedImage> attached_images();

// The image file of the first attached image mounted exactly at the root.
std::optional<std::string> image_of(const std::filesystem::path& root);

// The lock that keeps this user's attaches and the tidy of what a stopped one left
// (detach_strays) apart, whatever data folder each launcher has: loop devices are the
// machine's. disc.lock in user_lock_dir (core/paths.h), its folder made when missing.
std::filesystem::path attaches_lock();

// Attaches the image read-only, or reuses it when it is attached already; the disc root.
// An image check_image refuses is never attached. Every refusal after the attach (no
// disc on it, another game's disc, names udisks will not mount for the game) leaves it
// unmounted and detached. Ends at once, failing with stopped_error(), when `stop` is asked to stop (platform::attach).
// While it attaches it holds attaches_lock shared (attaches run side by side, in every
// launcher of this user), so detach_strays leaves what it makes alone.
Result<std::filesystem::path> attach_image(const std::filesystem::path& image, std::stop_token stop = {});

// Undoes what a stopped attach left: udisks may attach the image after its client was
// killed (a password prompt answered late). Every device of the remembered image
// (discImage) that is attached and not mounted is detached, unless an attach runs, here
// or in another launcher of this user on any data folder (attaches_lock held shared):
// what it made is asked for. Called before
// a Play attaches, and on the pool after a Stop and at the window's start. Blocks on the
// system's tools; never fails.
void detach_strays(const Settings& settings);

// The commands' bodies.
Result<DiscInfo> mount_image(const std::string& path);
Turn<Result<DiscInfo>> eject_disc(Settings settings);

void register_discs_commands(CommandTable& table);

}  // namespace tol
