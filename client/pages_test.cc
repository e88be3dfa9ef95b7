#include "client/pages.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Pages, CountAndStart) {
  const struct {
    std::int64_t total, size, pages;
  } counts[] = {{0, 45, 0},
                {1, 45, 1},
                {45, 45, 1},
                {46, 45, 2},
                {50, 20, 3},
                {-5, 45, 0},
                {kMax, 45, kMax / 45 + 1},
                {kMax, 1, kMax}};
  for (const auto& c : counts) EXPECT_EQ(pageCount(c.total, c.size), c.pages) << c.total;
  EXPECT_EQ(pageStart(1, 45), 0);
  EXPECT_EQ(pageStart(2, 20), 20);
  EXPECT_EQ(pageStart(3, kMax), kMax) << "saturates instead of overflowing";
}

}  // namespace
}  // namespace ravlo
