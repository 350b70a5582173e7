// Whether a file or folder is the player's alone, so the launcher may trust what it holds:
// keep its data there, run a program from it, let git read a checkout's repository. The
// one rule (as git's safe.directory and ssh's StrictModes have it): owned by the user (or
// root, who can change anything anyway) and writable by no other user — not by others,
// and by its group only when that group holds no one but the user (a user private group:
// named like the user, no other member, no other account's primary group); and every
// folder above it owned by the user or root and writable by no other user unless its
// sticky bit keeps others from renaming what it holds (/tmp). Links are resolved first; a
// path not there yet is judged by the folders above it. Reads the file system and
// /etc/group and /etc/passwd; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tol {

// Why a place fails the rule.
enum class Why {
  Owner,        // it belongs to another user
  AboveOwner,   // a folder holding it belongs to another user (not root)
  Everyone,     // every user may write to it
  SharedGroup,  // its group holds other users and may write to it
  Unreadable,   // it cannot be looked at
};

// Where the rule fails and why.
struct NotAlone {
  std::filesystem::path at;
  Why why = Why::Owner;
  bool operator==(const NotAlone&) const = default;
};

// The few words of a reason in the page's language ("en" or "pt-BR").
std::string why_words(Why why, std::string_view lang);

// Why `path` is not the user's alone, or none.
std::optional<NotAlone> not_alone(const std::filesystem::path& path);

// The same as an error of kind NotYours (its subject the place at fault) whose text names
// `what` (the folder the caller trusts, "the data folder"), the place and the fix.
Result<void> must_be_alone(const std::filesystem::path& path, std::string_view what);

// Why the data folder, or the deps/bin folder the launcher runs build tools from, is not
// the user's alone; checked at each start.
std::optional<NotAlone> data_not_alone();

// The words of a refusal in the page's language ("en" or "pt-BR"), naming the place and
// the fix, for a start refused before any page can word it.
std::string not_alone_message(const NotAlone& refusal, std::string_view lang);

}  // namespace tol
