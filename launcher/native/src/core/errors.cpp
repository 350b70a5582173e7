#include "core/errors.h"

#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "core/text.h"

namespace tol {

std::string sys_error(int errnum) {
  char buf[256];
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

std::unexpected<Error> file_err(const std::filesystem::path& path, int errnum) {
  return std::unexpected<Error>(Error(file_error(path, errnum), errnum));
}

std::vector<ErrorKind> error_kinds() {
  std::vector<ErrorKind> kinds;
  for (unsigned v = 0; v <= 0xff && !kind_name(static_cast<ErrorKind>(v)).empty(); ++v)
    kinds.push_back(static_cast<ErrorKind>(v));
  return kinds;
}

}  // namespace tol
