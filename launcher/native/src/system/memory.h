// The process's heap after a burst of work. The C library keeps what a thread freed in that
// thread's own heap, and an archive written or read on several threads leaves tens of MiB
// free but held, more with every archive. Like locks.h this includes nothing of the
// launcher's own. Any thread may call it.
#pragma once

namespace tol::sys {

// Hands the free memory of every heap back to the system; nothing where the C library
// gives it back by itself.
void give_back_free_memory();

}  // namespace tol::sys
