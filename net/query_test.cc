/*
 * Compares encodeQuery() with whole expected strings for key order, repeated values, escaping and
 * empty input.
 */
#include "net/query.h"

#include <gtest/gtest.h>

namespace ravlo::net {
namespace {

TEST(EncodeQuery, SortsKeysByBytesAndWritesOnePairPerValue) {
  EXPECT_EQ(encodeQuery({{"page_size", {"45"}}, {"page", {"1"}}}), "page=1&page_size=45");
  // "B" (0x42) sorts before "a" (0x61) and "é" (0xC3 first) last; values keep their given order,
  // so 2 precedes 1.
  EXPECT_EQ(encodeQuery({{"b", {"2", "1"}}, {"a b", {"x"}}, {"B", {"y"}}, {"é", {"z"}}}),
            "B=y&a+b=x&b=2&b=1&%C3%A9=z");
  EXPECT_EQ(encodeQuery({{"filename", {"a&b=c.txt"}}}), "filename=a%26b%3Dc.txt");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"k", {}}}), "");
}

}  // namespace
}  // namespace ravlo::net
