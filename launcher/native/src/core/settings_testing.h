// For the tests and benchmarks only: laying a whole record down as launcher.json. The
// launcher itself writes only through change_settings (core/settings.h): a writer that
// stored a record it loaded earlier would undo what others changed meanwhile.
#pragma once

#include "core/expected.h"
#include "core/settings.h"

namespace tol {

// Stores the whole record over launcher.json, through a link at its place to the link's
// target. On failure the text names the file ("{path}: {system error}"), or NotAFile names
// it when a folder, pipe or device stands there. Each write has a temporary name of its
// own, so two writers never tear each other's file. A record whose text is over
// kSettingsFileLimit is refused and nothing is written.
Result<void> write_settings(const Settings& s);

}  // namespace tol
