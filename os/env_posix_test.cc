/*
 * Checks that non-ASCII values and empty arguments arrive unchanged and that an unset variable
 * reads as empty.
 */
#include "os/env.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace ravlo::os {
namespace {

TEST(Environment, GetEnv) {
  setenv("RAVLO_ENV_TEST", "值", 1);
  EXPECT_EQ(getEnv("RAVLO_ENV_TEST"), "值");
  unsetenv("RAVLO_ENV_TEST");
  EXPECT_EQ(getEnv("RAVLO_ENV_TEST"), "");
}

TEST(Environment, ArgumentsAsGiven) {
  char prog[] = "ravlo-upload", a[] = "名字.png", b[] = "";
  char* argv[] = {prog, a, b, nullptr};
  EXPECT_EQ(programArguments(3, argv), (std::vector<std::string>{"ravlo-upload", "名字.png", ""}));
  // argv + 3 points at the closing null, so no argument may be read here.
  EXPECT_TRUE(programArguments(0, argv + 3).empty());
}

}  // namespace
}  // namespace ravlo::os
