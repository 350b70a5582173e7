#include <gtest/gtest.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/expected.h"

using namespace tol;

// An error passed up and given its place keeps what code decides on: its kind and errno.
TEST(Error, KindAndErrnoSurviveRewording) {
  auto read = []() -> Result<int> { return file_err("/saves/slot", ENOENT); };
  auto load = [&]() -> Result<int> { return TRY(read()) + 1; };
  Error e = err_at("the backup", load().error()).error();
  EXPECT_EQ(e, "the backup: /saves/slot: No such file or directory");
  EXPECT_EQ(e.code(), ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Other);

  Error disc = err_at("play", err_kind(ErrorKind::NoDisc).error()).error();
  EXPECT_EQ(disc.kind(), ErrorKind::NoDisc);
  EXPECT_EQ(fmt::format("[{}]", disc), "[play: no-disc]");
  EXPECT_NE(disc, Error("play: no-disc")) << "equal texts of different kinds are different errors";
}
