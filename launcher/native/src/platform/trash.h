// The desktop's Trash, in the freedesktop.org layout that file managers share, so the
// file manager lists what was moved there and can put it back. The home Trash
// ($XDG_DATA_HOME/Trash, ~/.local/share/Trash by default) takes what lies on its own file
// system; what lies on another goes to that drive's own Trash: $top/.Trash/<uid> where the
// drive's owner made a shared .Trash (a folder with the sticky bit, no link), else
// $top/.Trash-<uid>. Nothing is copied across file systems: where neither Trash can take
// the item, the move fails with kind NoTrash and the item stays where it was.
// Called from the blocking pool; the move itself is one rename.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.h"

namespace platform {

// A file or folder as the system knows it, whatever its name.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// The home Trash: $XDG_DATA_HOME/Trash; none (empty) when no home folder is known.
std::filesystem::path home_trash();

// A folder name a drive's Trash goes by: ".Trash" (shared) or ".Trash-<uid>".
bool drive_trash_name(const std::filesystem::path& name);

// The names this user's Trash goes by at a drive's top: the shared ".Trash" (holding a
// folder per user) and ".Trash-<uid>" of this user.
struct DriveTrashNames {
  std::string shared, own;
};
DriveTrashNames drive_trash_names();

// Moves `item` (a full path) into a Trash, with its .trashinfo record; answers where it
// went. With `same`, the item is moved only while its name still is that file or folder.
tol::Result<std::filesystem::path> move_to_trash(const std::filesystem::path& item,
                                                 std::optional<FileId> same = std::nullopt);

}  // namespace platform
