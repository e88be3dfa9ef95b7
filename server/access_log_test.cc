/*
 * Checks that query values are masked while the path, keys and separators stay, both alone and in
 * a whole log line.
 */
#include "server/access_log.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(AccessLog, QueryValuesAreNotLogged) {
  const struct {
    const char *target, *logged;
  } cases[] = {
      {"/file-server", "/file-server"},
      {"/file-server?", "/file-server?"},
      {"/file-server?access_token=s3cret&page=2", "/file-server?access_token=…&page=…"},
      {"/file-server?s3cret", "/file-server?…"},
      {"/file-server?a=&&b=x=y", "/file-server?a=…&&b=…"},
      {"/f?x=s3cret#frag", "/f?x=…"},
  };
  // "#frag" disappears because it counts as part of the last element's value.
  for (const auto& c : cases) EXPECT_EQ(loggedTarget(c.target), c.logged) << c.target;
  EXPECT_EQ(accessLogLine("GET", "/a b?t=s3cret", 401, 12, 3), "GET \"/a b?t=…\" 401 12 3ms\n");
}

}  // namespace
}  // namespace ravlo::server
