// The look at a port folder's repository before any git runs there (git_policy: the walk
// of its .git and the listing of its own settings), once. Prints nothing on success, the
// refusal on failure (exit 1), so that scripts/bench/git-look.sh times it beside `git
// status` of the same folder.
// Usage: git_look_bench PORT
#include <cstdio>

#include "core/git.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: git_look_bench PORT\n");
    return 2;
  }
  auto policy = tol::git_policy(argv[1]);
  if (!policy) {
    std::fprintf(stderr, "%s\n", policy.error().text().c_str());
    return 1;
  }
  return 0;
}
