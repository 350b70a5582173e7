#include <cstdint>
#include <optional>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <climits>
#include <cstdlib>
#include <string>
#else
#include "system/processes.h"
#endif
#include "platform/bundle.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::optional<std::filesystem::path> read_own_program() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::nullopt;
  return std::filesystem::path(real);
#else
  return tol::sys::own_exe();
#endif
}

}  // namespace

std::optional<std::filesystem::path> own_program() {
  static const auto& program = *new const std::optional<std::filesystem::path>(read_own_program());  // never destroyed
  return program;
}

std::optional<std::filesystem::path> own_bundle() {
  auto exe = own_program();
  if (!exe) return std::nullopt;
  return bundle_of(*exe);
}

std::filesystem::path running_program() {
#if defined(__APPLE__)
  return own_program().value_or(std::filesystem::path());
#else
  return "/proc/self/exe";
#endif
}

}  // namespace platform
