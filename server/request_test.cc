#include "server/request.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(RequestTest, ByteRanges) {
  using R = ByteRange;
  struct Case {
    const char* header;
    std::uint64_t size;
    R::Kind kind;
    std::uint64_t first, length;
  } cases[] = {
      {"", 100, R::kWhole, 0, 0},
      {"bytes=10-19", 100, R::kPart, 10, 10},
      {"bytes=0-0", 100, R::kPart, 0, 1},
      {"bytes=90-", 100, R::kPart, 90, 10},
      {"bytes=90-500", 100, R::kPart, 90, 10},
      {"bytes=99-99", 100, R::kPart, 99, 1},
      {"bytes=-5", 100, R::kPart, 95, 5},
      {"bytes=-500", 100, R::kPart, 0, 100},
      {"bytes=100-", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=200-300", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, R::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, R::kUnsatisfiable, 0, 0},
      // Malformed or multiple ranges: the whole file.
      {"bytes=19-10", 100, R::kWhole, 0, 0},
      {"bytes=0-1,5-6", 100, R::kWhole, 0, 0},
      {"bytes=a-b", 100, R::kWhole, 0, 0},
      {"bytes=-", 100, R::kWhole, 0, 0},
      {"bytes=+1-2", 100, R::kWhole, 0, 0},
      {"bytes=18446744073709551616-", 100, R::kWhole, 0, 0},
      {"items=1-2", 100, R::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    R r = byteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == R::kPart) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

TEST(RequestTest, PathAndQuery) {
  EXPECT_EQ(targetPath("/files/a%20b%2Fc%00d?x=1"), std::string("/files/a b/c\0d", 14));
  EXPECT_EQ(targetPath("/files/100%+x%2"), "/files/100%+x%2");
  const char* target = "/file-server?page=2&filename=a+b%2Bc%26.txt&empty=&bare&page=9";
  EXPECT_EQ(queryValue(target, "filename"), "a b+c&.txt");
  EXPECT_EQ(queryValue(target, "page"), "2");
  EXPECT_EQ(queryValue(target, "empty"), "");
  EXPECT_EQ(queryValue(target, "bare"), "");
  EXPECT_EQ(queryValue(target, "missing"), std::nullopt);
  EXPECT_EQ(queryValue("/file-server", "page"), std::nullopt);
  EXPECT_EQ(queryValue("/?filename=a%00b", "filename"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace ravlo::server
