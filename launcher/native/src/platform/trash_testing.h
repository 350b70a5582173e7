// Test entry of platform/trash.h: the move with its two Trash places given, the home
// Trash and the top of the item's file system, so a test keeps both in its own folder.
#pragma once

#include "platform/trash.h"

namespace platform::testing {

tol::Result<std::filesystem::path> move_to_trash_in(const std::filesystem::path& item, std::optional<FileId> same,
                                                    const std::filesystem::path& home_trash,
                                                    const std::filesystem::path& top);

}  // namespace platform::testing
