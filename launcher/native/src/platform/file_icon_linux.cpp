#include "platform/file_icon.h"

namespace platform {

bool set_file_icon(const std::string&, const std::optional<std::string>&) { return false; }

}  // namespace platform
