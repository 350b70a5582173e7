/*
 * Turns a native dialog request into what the chooser is given and what it answers. Button labels
 * get GTK mnemonic markup, a file chooser gets the folder, file or name it opens with, and a
 * chosen path becomes the JSON answer or a NotText failure. The functions share no state; only
 * dialog_start looks at the filesystem.
 */
#include "core/dialog_plan.h"

#include <set>

#include <fmt/format.h>

#include "core/text.h"

namespace tol {

namespace fs = std::filesystem;

namespace {

// The position in `text` of its mnemonic: a word's first letter, then any letter, that
// `taken` does not hold; npos when none is free.
std::size_t pick(const std::string& text, const std::set<char>& taken) {
  // A position is free when it holds an ASCII letter or digit whose lowercase no earlier label
  // took. For "Save As" with 's' taken, the first loop skips 'S' and picks 'A' at 5.
  auto free = [&](std::size_t i) {
    return is_ascii_alnum(text[i]) && !taken.contains(ascii_lower(text[i]));
  };
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((i == 0 || text[i - 1] == ' ') && free(i)) return i;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (free(i)) return i;
  return std::string::npos;
}

}  // namespace

std::vector<std::string> mnemonic_labels(const std::vector<std::string>& labels) {
  std::set<char> taken;
  std::vector<std::string> out;
  for (const auto& text : labels) {
    std::size_t at = pick(text, taken);
    // Only a picked letter is recorded, so a label with no free letter leaves the set unchanged
    // for the labels after it.
    if (at != std::string::npos) taken.insert(ascii_lower(text[at]));
    std::string marked;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == at) marked += '_';
      marked += text[i];
      // The label's own underscores are doubled so GTK does not read them as markers: "a_b" with
      // `at` 0 becomes "_a__b".
      if (text[i] == '_') marked += '_';
    }
    out.push_back(std::move(marked));
  }
  return out;
}

DialogStart dialog_start(const DialogRequest& r, const fs::path& home) {
  DialogStart start{home, std::nullopt, std::nullopt};
  // An absent or empty path keeps `home`, with nothing selected or proposed.
  if (!r.default_path || r.default_path->empty()) return start;
  fs::path p(*r.default_path);
  std::error_code ec;
  // `ec` takes filesystem errors, so a parent that cannot be read counts as no folder instead of
  // throwing.
  const bool parent_is_folder = p.has_parent_path() && fs::is_directory(p.parent_path(), ec);
  if (r.kind == DialogKind::Save) {
    if (parent_is_folder) start.folder = p.parent_path();
    if (p.has_filename()) start.name = p.filename().string();
  } else if (fs::is_directory(p, ec)) {
    start.folder = p;
  } else if (fs::exists(p, ec)) {
    start.folder = p.parent_path();
    start.file = p;
  } else if (parent_is_folder) {
    start.folder = p.parent_path();
  }
  return start;
}

Answer chosen_path(const char* name) {
  // A null name means nothing was chosen, answered as JSON null.
  if (!name) return Json(nullptr);
  if (valid_utf8(name)) return Json(std::string(name));
  // The same text becomes the message and the subject.
  const std::string text = s(name);
  return std::unexpected(
      Error(ErrorKind::NotText, fmt::format("{}: its name is not UTF-8 text, which the launcher cannot pass on", text))
          .with_subject(text));
}

}  // namespace tol
