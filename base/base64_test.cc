/*
 * Checks base64 in both directions against known pairs, then that malformed text decodes to
 * nothing.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace ravlo {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformed) {
  const struct {
    std::string data, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {std::string("\xff\xfe\x00", 3), "//4A"},
               {"大文件.iso", "5aSn5paH5Lu2Lmlzbw=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.data), c.text);
    EXPECT_EQ(base64Decode(c.text), c.data) << c.text;
  }
  // The rows include wrong lengths, stray final bits ("Zh=="), the URL-safe alphabet ("-_8A") and
  // padding before the end ("Zm8=Zm8=").
  for (const char* bad :
       {"Zg=", "Zh==", "Z===", "Zm9v!", "-_8A", "Zm8", "Zm=8", "Zm8*", "Zm8=Zm8="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace ravlo
