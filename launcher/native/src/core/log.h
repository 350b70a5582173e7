// The launcher's own lines on standard error: "[launcher] {line}", each written whole with
// one write, so the lines of threads never mix. Any thread; no locks.
#pragma once

#include <string_view>

namespace tol {

void log_line(std::string_view line);

}  // namespace tol
