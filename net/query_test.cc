#include "net/query.h"

#include <gtest/gtest.h>

namespace ravlo::net {
namespace {

TEST(QueryEscape, KeepsUnreservedAndEscapesEverythingElse) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"a b.png", "a+b.png"},
      {"a&b=c.txt", "a%26b%3Dc.txt"},
      {"x+y.png", "x%2By.png"},
      {"报告.pdf", "%E6%8A%A5%E5%91%8A.pdf"},
      {"a%20b.png", "a%2520b.png"},  // already escaped text is escaped again
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"/?#'*!\x7f", "%2F%3F%23%27%2A%21%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryEscape(c.in), c.want) << c.in;
}

TEST(EncodeQuery, SortsKeysByBytesAndWritesOnePairPerValue) {
  EXPECT_EQ(encodeQuery({{"page_size", {"45"}}, {"page", {"1"}}}), "page=1&page_size=45");
  EXPECT_EQ(encodeQuery({{"b", {"2", "1"}}, {"a b", {"x"}}, {"B", {"y"}}, {"é", {"z"}}}),
            "B=y&a+b=x&b=2&b=1&%C3%A9=z");
  EXPECT_EQ(encodeQuery({{"filename", {"a&b=c.txt"}}}), "filename=a%26b%3Dc.txt");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"k", {}}}), "");
}

}  // namespace
}  // namespace ravlo::net
