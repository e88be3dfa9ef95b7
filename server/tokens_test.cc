/*
 * Checks how token text is split and how an Authorization header is judged, with the tokens set
 * directly so that no file is read.
 */
#include "server/tokens.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(TokensTest, ParseSkipsBlankLinesAndComments) {
  // Covers a CRLF ending, blanks around a token, a line of blanks and a last line without a
  // newline.
  EXPECT_EQ(parseTokens("# team tokens\r\n\nalpha\r\n  beta-2  \n\t\n#gamma\nlast"),
            (std::vector<std::string>{"alpha", "beta-2", "last"}));
  EXPECT_TRUE(parseTokens("\n# none\n").empty());
}

TEST(TokensTest, OnlyABearerWithAListedTokenIsGranted) {
  AccessTokens access;
  access.tokens =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"alpha", "beta-2"});
  // "Beareralpha" lacks the blank after the scheme, so it counts as missing, not wrong; "alph" and
  // "alphaa" differ from a listed token in length alone.
  struct Case {
    const char* header;
    Access access;
  } cases[] = {
      {nullptr, Access::kMissing},          {"", Access::kMissing},
      {"Bearer", Access::kMissing},         {"Bearer   ", Access::kMissing},
      {"Basic YWxwaGE=", Access::kMissing}, {"Beareralpha", Access::kMissing},
      {"Bearer alpha", Access::kGranted},   {"bearer  beta-2 ", Access::kGranted},
      {"Bearer alph", Access::kWrong},      {"Bearer alphaa", Access::kWrong},
      {"Bearer ALPHA", Access::kWrong},     {"Bearer beta-2x", Access::kWrong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkAccess(access, c.header), c.access) << (c.header ? c.header : "(none)");
  }
}

}  // namespace
}  // namespace ravlo::server
