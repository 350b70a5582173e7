// The first code of the launcher's programs, run before any library's start-up code: the
// stop signals wait while the program loads (cli/stop.h). In the programs only, not in the
// library the tests link.
#include "cli/stop.h"

namespace {
void hold_while_loading(int, char**, char**) { ostrevane::hold_stop_signals(); }
}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*hold_stop_signals_first)(int, char**, char**) =
    hold_while_loading;
