/*
 * Opens a shared library eagerly and privately, turning a failure into an error carrying dlerror's
 * text.
 */
#include "update/library.h"

namespace tol::library {

Result<void*> open(std::string_view what, const char* file) {
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library) return library;
  const char* why = ::dlerror();
  return err("{} could not be loaded: {}", what, why ? why : file);
}

}  // namespace tol::library
