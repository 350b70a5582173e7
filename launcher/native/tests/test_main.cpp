// The start of every test program: a test program is also the child that makes its own
// HTTP requests (update/http.h), which ends without running a test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "update/http.h"

int main(int argc, char** argv) {
  if (auto code = tol::http::serve_if_child(std::vector<std::string>(argv, argv + argc))) std::_Exit(*code);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
