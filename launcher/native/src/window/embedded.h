// The files the build embeds in the executable (made by embed_files): the page's files,
// served to the web view, and the bundle icons, shown as the window's default icon.
#pragma once

#include "core/page_assets.h"

namespace embedded {
extern const tol::EmbeddedFiles page_files;
extern const tol::EmbeddedFiles icon_files;
}  // namespace embedded
