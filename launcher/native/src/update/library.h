// Libraries that few runs need, loaded by their first use so that a run that needs none
// never maps them: libcurl (by the first HTTP request) and libarchive (by a release's
// unpacking). A library is opened by its file's name (platform::kLibraries) and stays
// loaded until the process ends.
//
// Its functions come in a table with one member per function, named and typed as the
// library's header declares them. A list macro names the functions once:
//
//   #define ZIP_FUNCTIONS(F) F(zip_open) F(zip_close)
//   struct Zip { ZIP_FUNCTIONS(TOL_LIBRARY_MEMBER) };
//   Result<Zip> zip = library::load<Zip>("libzip", "libzip.so.5", [](void* l, Zip& t) {
//     return true ZIP_FUNCTIONS(TOL_LIBRARY_FOUND);
//   });
#pragma once

#include <dlfcn.h>

#include <string_view>

#include "core/expected.h"

#define TOL_LIBRARY_MEMBER(f) decltype(&::f) f = nullptr;
// Inside the fill function: its arguments are named `l` (the library) and `t` (the table).
#define TOL_LIBRARY_FOUND(f) &&::tol::library::resolve(l, #f, t.f)

namespace tol::library {

// The library, or "<what> could not be loaded: <why>".
Result<void*> open(std::string_view what, const char* file);

template <typename F>
bool resolve(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(library, name));
  return f != nullptr;
}

// The library's table, filled by `fill` (false when a function is missing).
template <typename Table>
Result<Table> load(std::string_view what, const char* file, bool (*fill)(void*, Table&)) {
  void* library = TRY(open(what, file));
  Table table{};
  if (!fill(library, table)) return err("{} could not be loaded: {} lacks a function the launcher calls", what, file);
  return table;
}

}  // namespace tol::library
