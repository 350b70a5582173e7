/*
 * Builds "[launcher] " + line + newline as one string, then hands it whole to write_all on
 * standard error; a failed write is ignored.
 */
#include "core/log.h"

#include <unistd.h>

#include <string>

#include "core/fileio.h"

namespace tol {

void log_line(std::string_view line) {
  std::string text = "[launcher] ";
  text.append(line);
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace tol
