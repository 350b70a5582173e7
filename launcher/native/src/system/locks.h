// Record locks of a file's first bytes held per open file (Linux's open-file-description
// locks): two opens of one file conflict whether in one process or two, closing the
// descriptor (an exec with close-on-exec among it) lets go, and another open can ask what
// is held without taking it. A holder says what it holds a lock file for by how many
// bytes it locks. Like processes.h this includes nothing of the launcher's own, so core
// uses it. Every function may run on any thread.
#pragma once

namespace tol::sys {

// Locks the first `span` bytes (1 or more) of the file open as `fd` for writing, never
// waiting, and lets go of any byte after them that this open held; holding a span
// already, the change is one step with no moment unlocked. 0 when taken, EAGAIN when
// another open holds a byte of it, else the errno.
int lock_span(int fd, unsigned span);

// How many first bytes another open file holds locked of the file open as `fd` (read
// only will do); 0 when none.
unsigned locked_span(int fd);

}  // namespace tol::sys
