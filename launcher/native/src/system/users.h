// The users the system knows: what its password database says of a user id. Like
// processes.h this includes nothing of the launcher's own, so core uses it. May run on
// any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tol::sys {

// The home folder the password database names for `uid` (getpwuid_r), whatever HOME
// says; nothing when it names none.
std::optional<std::string> user_home(uid_t uid);

}  // namespace tol::sys
