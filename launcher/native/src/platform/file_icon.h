// A file or bundle's custom icon in the file manager. On macOS the workspace sets it from
// PNG bytes (none removes it) and answers whether it did; Linux file managers keep no such
// icon inside a folder, so there it never changes anything. Main thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

bool set_file_icon(const std::string& path, const std::optional<std::string>& png);

}  // namespace platform
