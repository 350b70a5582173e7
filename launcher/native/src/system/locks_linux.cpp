/*
 * Takes and queries open-file-description write locks through fcntl; set retries on signals and
 * reports any conflict as EAGAIN.
 */
#include "system/locks.h"

#include <fcntl.h>

#include <cerrno>

namespace tol::sys {

namespace {

struct flock span_of(short type, off_t start, off_t length) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;  // 0: to the end of the file and past it
  return l;
}

int set(int fd, struct flock l) {
  while (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    if (errno == EINTR) continue;
    // fcntl may report a conflicting lock as either EACCES or EAGAIN.
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

int lock_span(int fd, unsigned span) {
  if (int e = set(fd, span_of(F_WRLCK, 0, static_cast<off_t>(span)))) return e;
  // Unlocking from span onward shrinks a longer hold: a span of 3 after 5 releases bytes 3 and 4.
  return set(fd, span_of(F_UNLCK, static_cast<off_t>(span), 0));
}

unsigned locked_span(int fd) {
  struct flock l = span_of(F_WRLCK, 0, 1);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type == F_UNLCK || l.l_start != 0) return 0;
  return l.l_len > 0 ? static_cast<unsigned>(l.l_len) : 1;
}

}  // namespace tol::sys
