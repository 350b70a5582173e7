// The page's native dialogs: open a file or a folder, choose a file to save (both
// GtkFileChooserNative, so a desktop portal serves them where there is one), and a
// question with two buttons. Main thread; each answers once, when the dialog closes, and
// gives the keyboard focus back to its window.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "core/bridge.h"

namespace window {

// Open and save answer the chosen path or null (cancelled), and refuse a path that is not
// UTF-8 (core/dialog_plan.h); ask answers true for its first button (Yes, or the first
// label given).
void show_dialog(GtkWindow* parent, tol::DialogRequest request, std::function<void(tol::Answer)> answer);

}  // namespace window
