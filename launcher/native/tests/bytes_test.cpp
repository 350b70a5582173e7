#include <gtest/gtest.h>

#include "core/bytes.h"
#include "testkit.h"

using namespace tol;
using testkit::unhex;

TEST(Bytes, WriterAndReaderAgreeOnLittleEndian) {
  Bytes b;
  ByteWriter(b).u8(0x01).u16(0x0302).u32(0x07060504).u64(0x0F0E0D0C0B0A0908).i32(-2).bytes("ab").zeros(2);
  EXPECT_EQ(b, unhex("01 0203 04050607 08090a0b0c0d0e0f feffffff 6162 0000"));

  ByteReader r(b);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x0302);
  EXPECT_EQ(r.u32(), 0x07060504u);
  EXPECT_EQ(r.u64(), 0x0F0E0D0C0B0A0908u);
  EXPECT_EQ(r.i32(), -2);
  EXPECT_EQ(r.find('b'), 20u);
  EXPECT_EQ(as_chars(r.take(2)), "ab");
  EXPECT_EQ(r.find('b'), ByteReader::npos);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.left(), 2u);

  // PNG's numbers: most significant byte first.
  Bytes be;
  ByteWriter(be).u32be(0x89504E47).u32be(0x0000000D);
  EXPECT_EQ(be, unhex("89504e47 0000000d"));
  ByteReader rb(be);
  EXPECT_EQ(rb.u32be(), 0x89504E47u);
  EXPECT_EQ(rb.u32be(), 0x0000000Du);
  EXPECT_EQ(rb.u32be(), 0u);  // past the end: refused like any read
  EXPECT_FALSE(rb.ok());
}

TEST(Bytes, ReaderFailsWithoutMovingAndStaysFailed) {
  const Bytes b = unhex("010203");
  ByteReader r(b, 1);
  EXPECT_EQ(r.u32(), 0u);  // 2 bytes left: refused, position kept
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.pos(), 1u);
  EXPECT_EQ(r.u16(), 0x0302);  // a read that fits still reads, but the failure stays
  EXPECT_FALSE(r.ok());

  EXPECT_FALSE(ByteReader(b, 4).ok());  // past the end
  EXPECT_TRUE(ByteReader(b, 3).ok());   // at the end
  ByteReader s(b);
  EXPECT_FALSE(s.skip(UINT64_MAX));     // no wrap-around
  EXPECT_TRUE(s.take(UINT64_MAX).empty());
  EXPECT_EQ(s.pos(), 0u);
}

// Standard Base 64 with padding; encodings appended in whole 3-byte groups join.
TEST(Bytes, Base64) {
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},
      {times("foo", 40000) + "fo", times("Zm9v", 40000) + "Zm8="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << bytes.size();
  std::string joined = "data:image/png;base64,";
  append_base64(joined, "foo");
  append_base64(joined, "bar!");
  EXPECT_EQ(joined, "data:image/png;base64,Zm9vYmFyIQ==");
}
