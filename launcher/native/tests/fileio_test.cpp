#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/fileio.h"
#include "testkit.h"

using namespace tol;

TEST(FileIo, ReadsWholeOrUpToALimit) {
  testkit::TempDir dir;
  const std::string big(200000, 'x');  // more than one read's worth
  ASSERT_TRUE(write_bytes(dir / "f", big));
  EXPECT_EQ(*read_bytes(dir / "f"), big);
  EXPECT_EQ(*read_bytes(dir / "f", 10), std::string(10, 'x'));
  EXPECT_EQ(*read_bytes(dir / "f", 0), "");
  ASSERT_TRUE(write_bytes(dir / "nul", std::string_view("\0\xff", 2)));
  EXPECT_EQ(*read_bytes(dir / "nul"), std::string("\0\xff", 2));
  // Files whose size the system does not know ahead are read to their end too.
  EXPECT_FALSE(read_bytes("/proc/self/status")->empty());

  EXPECT_EQ(read_bytes(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_bytes(dir.path).error(), "Is a directory");
  EXPECT_EQ(write_bytes(dir / "f" / "g", "x").error(), "Not a directory");
}

TEST(FileIo, AnOutsideFileIsReadOnlyWhenItIsARegularFile) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "f", "user dirs"));
  EXPECT_EQ(*read_outside_file(dir / "f", 4), "user");
  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_outside_file(dir / "fifo", 100).error(), "not a regular file");
  EXPECT_EQ(read_outside_file(dir.path, 100).error(), "not a regular file");
  EXPECT_EQ(read_outside_file(dir / "missing", 100).error(), "No such file or directory");
}
