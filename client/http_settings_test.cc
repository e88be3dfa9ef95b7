#include "client/http_settings.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Timeout, WholeSecondsOrTheDefault) {
  const struct {
    const char* text;
    long want;
  } cases[] = {
      {nullptr, 60},
      {"", 60},
      {"0", 0},
      {"1", 1},
      {"007", 7},
      {"90", 90},
      {"-1", 60},
      {"1.5", 60},
      {" 5", 60},
      {"5s", 60},
      {"+5", 60},
      {"x", 60},
      {"99999999999999999999999", 1000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTimeout(c.text, 60), c.want) << (c.text ? c.text : "(unset)");
  }
}

TEST(Retries, WholeNumberOrTheDefault) {
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {nullptr, 2}, {"", 2}, {"0", 0}, {"5", 5}, {"-1", 2}, {"2x", 2}, {"999999999999", 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRetries(c.text), c.want) << (c.text ? c.text : "(unset)");
  }
}

}  // namespace
}  // namespace ravlo
