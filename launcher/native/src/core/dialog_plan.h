// What the window's native dialogs add to the page's words: a mnemonic for each button,
// the folder a file chooser opens on, and what a choice answers. Pure decisions;
// window/dialogs.cpp applies them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"

namespace tol {

// The labels in GTK's mnemonic markup: each label's own underscores doubled and one "_"
// before its mnemonic, the first ASCII letter or digit that no earlier label took
// (without regard to case), the first letters of its words before the others. Alt and a
// letter then answers exactly one button; a label with no free letter gets none.
std::vector<std::string> mnemonic_labels(const std::vector<std::string>& labels);

// Where a file chooser opens: on `folder`, with `file` selected, or with `name` proposed
// (save). The request's path decides where it names a usable place; else the chooser
// opens on `home`, never on an empty list of recent files.
struct DialogStart {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> name;
};
DialogStart dialog_start(const DialogRequest& request, const std::filesystem::path& home);

// What a file chooser answers for the path chosen (`name`, null when nothing was): null,
// the path as text, or, for a path that is not UTF-8, a NotText failure whose subject is
// the path with its bad bytes replaced. Text with U+FFFD in place of those bytes names no
// file, so every command given it would act on a path that is not there.
Answer chosen_path(const char* name);

}  // namespace tol
