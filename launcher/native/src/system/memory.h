// The process's heaps. The C library gives each thread that allocates while another holds
// the heap a heap of its own, up to eight a processor, and keeps what a thread freed in
// that thread's heap: the pools' threads and an archive's helpers, each holding a little
// here and there, once left tens of MiB free but held in dozens of heaps, more with every
// archive. Like locks.h this includes nothing of the launcher's own.
#pragma once

namespace tol::sys {

// Two heaps at most, and blocks of a MiB or more mapped apart and handed back when freed
// (not the C library's own threshold, which rises to the largest block freed, an
// archive's, and keeps every smaller one in the heaps after it). Called once at the
// start, before any thread.
void set_up_heaps();

// Hands the free memory of every heap back to the system, after a burst of work; nothing
// where the C library gives it back by itself. Any thread may call it.
void give_back_free_memory();

}  // namespace tol::sys
