#include "window/window.h"

#include <cstdio>

namespace window {

int run(tol::WindowStart) {
  std::fputs("[launcher] the window is not part of this build yet\n", stderr);
  return 1;
}

}  // namespace window
