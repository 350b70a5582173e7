/*
 * Turns errno values into the system's message and into failure kinds, and builds Error values
 * from them. file_err puts the path before the message and path_err keeps the message alone; both
 * attach the path as subject only when the errno maps to a kind other than Other. error_kinds
 * lists the kinds by asking kind_name for each value until one has no name.
 */
#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "core/text.h"

namespace tol {

std::string sys_error(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may be `buf` or a static text; the text is copied
  // into the string before `buf` goes out of scope.
  const char* m = strerror_r(errnum, buf, sizeof buf);
  return m;
}

std::string file_error(const std::filesystem::path& path, int errnum) {
  return fmt::format("{}: {}", s(path), sys_error(errnum));
}

std::string file_error(const std::filesystem::path& path, const std::error_code& ec) {
  return file_error(path, ec.value());
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.text(); }

std::unexpected<Error> sys_err(int errnum) { return std::unexpected<Error>(Error(sys_error(errnum), errnum)); }

ErrorKind errno_kind(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrorKind::NoSuchFile;
    case ENOTDIR: return ErrorKind::NotAFolder;
    case EISDIR: return ErrorKind::IsAFolder;
    case ENAMETOOLONG: return ErrorKind::PathTooLong;
    default: return ErrorKind::Other;
  }
}

bool kind_from_errno(const Error& error) {
  // ENOENT with kind NoSuchFile answers true; ENOENT with a kind that code chose, or any error
  // with code 0, answers false.
  return error.code() != 0 && error.kind() != ErrorKind::Other && error.kind() == errno_kind(error.code());
}

namespace {

std::unexpected<Error> about(const std::filesystem::path& path, int errnum, std::string text) {
  Error e(errno_kind(errnum), std::move(text), errnum);
  // Only the kinds errno_kind gives take a subject; an Other error keeps none.
  if (e.kind() != ErrorKind::Other) e = std::move(e).with_subject(s(path));
  return std::unexpected<Error>(std::move(e));
}

}  // namespace

std::unexpected<Error> file_err(const std::filesystem::path& path, int errnum) {
  return about(path, errnum, file_error(path, errnum));
}

std::unexpected<Error> path_err(const std::filesystem::path& path, int errnum) {
  return about(path, errnum, sys_error(errnum));
}

std::vector<ErrorKind> error_kinds() {
  std::vector<ErrorKind> kinds;
  // The scan stops at the first value without a name, so the kinds must run on from 0 with no
  // gaps; 0xff bounds it to the enum's unsigned char.
  for (unsigned v = 0; v <= 0xff && !kind_name(static_cast<ErrorKind>(v)).empty(); ++v)
    kinds.push_back(static_cast<ErrorKind>(v));
  return kinds;
}

}  // namespace tol
