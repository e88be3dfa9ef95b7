/*
 * Checks clamped 64-bit arithmetic and the page calculations against tables of operands and
 * expected results, with most rows chosen at the edges of the signed range.
 */
#include "client/pages.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Each row runs in both operand orders. The last two rows straddle the limit: 3037000500 squared
// just exceeds kMax and clamps, while 3037000499 squared still fits, so its negated product must
// come back exact.
TEST(Pages, ClampedArithmetic) {
  const struct {
    std::int64_t a, b, sum, product;
  } cases[] = {
      {2, 3, 5, 6},
      {-2, 3, 1, -6},
      {0, kMin, kMin, 0},
      {kMax, 1, kMax, kMax},
      {kMax, kMax, kMax, kMax},
      {kMin, -1, kMin, kMax},
      {kMin, kMin, kMin, kMax},
      {kMin, 1, kMin + 1, kMin},
      {kMax, -1, kMax - 1, -kMax},
      {kMax, kMin, -1, kMin},
      {kMin / 2, 2, kMin / 2 + 2, kMin},
      {kMax / 2 + 1, 2, kMax / 2 + 3, kMax},
      {-(kMax / 2) - 2, 2, -(kMax / 2), kMin},
      {3037000500, 3037000500, 6074001000, kMax},
      {3037000499, -3037000499, 0, -9223372030926249001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addClamped(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(addClamped(c.b, c.a), c.sum) << c.b << " + " << c.a;
    EXPECT_EQ(mulClamped(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(mulClamped(c.b, c.a), c.product) << c.b << " * " << c.a;
  }
}

// A partly filled page counts as a whole one, so 50 items at 20 a page make 3. Negative totals
// truncate toward zero: (-100 + 44) / 45 gives -1.
TEST(Pages, CountAndStart) {
  const struct {
    std::int64_t total, size, pages;
  } counts[] = {{0, 45, 0},     {1, 45, 1},      {45, 45, 1},
                {46, 45, 2},    {50, 20, 3},     {-5, 45, 0},
                {-100, 45, -1}, {kMin, 1, kMin}, {kMax, 45, kMax / 45 + 1},
                {kMax, 1, kMax}};
  for (const auto& c : counts) EXPECT_EQ(pageCount(c.total, c.size), c.pages) << c.total;
  EXPECT_EQ(pageStart(1, 45), 0);
  EXPECT_EQ(pageStart(2, 20), 20);
  EXPECT_EQ(pageStart(3, kMax), kMax) << "saturates instead of overflowing";
}

}  // namespace
}  // namespace ravlo
