/*
 * Checks the UTC formatters against known instants, leap days and a century included, and what
 * mtime gives for missing and fresh files.
 */
#include <gtest/gtest.h>

#include "core/times.h"
#include "testkit.h"

using namespace tol;

TEST(UtcText, Table) {
  EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00");
  // 2000 is a leap year by the 400-year rule.
  EXPECT_EQ(utc_text(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(utc_text(1709251199), "2024-02-29 23:59:59");
  EXPECT_EQ(utc_stamp(1709251199), "20240229-235959");
  EXPECT_EQ(utc_text(4102444800), "2100-01-01 00:00:00");
}

TEST(Mtime, MissingFileIsZero) {
  testkit::TempDir dir;
  EXPECT_EQ(mtime(dir / "missing"), 0u);
  testkit::write_file(dir / "f", "x");
  EXPECT_GT(mtime(dir / "f"), 1600000000u);
}
