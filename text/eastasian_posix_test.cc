/*
 * Drives the detection through real environment variables, one table row at a time, with a guard
 * putting the old values back after each. The last test covers the cached mode, which no guard can
 * undo.
 */
#include "text/eastasian.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace ravlo::text {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const char* value) {
    // Only the first change of a name saves the old value; a second would otherwise record the
    // test's own.
    if (!saved_.contains(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Building a std::string from null is undefined, so an unset variable gets a label.
std::string show(const char* value) {
  return value ? value : "(unset)";
}

TEST(EastAsian, OverrideVariableDecidesWhenNonEmpty) {
  struct Case {
    const char* override;
    const char* lang;
    bool want;
  } cases[] = {
      {"1", "en_US.UTF-8", true}, {"0", "zh_CN.UTF-8", false}, {"yes", "ja_JP", false},
      {"true", "en_US", false},   {"", "ko_KR.UTF-8", true},   {nullptr, "zh_TW", true},
      {"", "en_US.UTF-8", false}, {" 1", "en_US", false},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set(kEastAsianVariable, c.override);
    // Both outrank LANG, so a value from the host would hide the row's.
    env.set("LC_ALL", nullptr);
    env.set("LC_CTYPE", nullptr);
    env.set("LANG", c.lang);
    EXPECT_EQ(detectEastAsianMode(), c.want) << show(c.override) << " / " << c.lang;
  }
}

// "C.UTF-8" in LC_CTYPE is non-empty, so it wins over "zh_CN.UTF-8" in LANG and that row expects
// false.
TEST(EastAsian, LocaleIsTheFirstNonEmptyOfLcAllLcCtypeLang) {
  struct Case {
    const char *all, *ctype, *lang;
    bool want;
  } cases[] = {
      {"ja_JP.UTF-8", "C", "en_US", true},        {"", "ko_KR", "en_US", true},
      {nullptr, "C.UTF-8", "zh_CN.UTF-8", false}, {"", "", "zh_CN.GB18030", true},
      {nullptr, nullptr, nullptr, false},         {"C", nullptr, nullptr, false},
      {"en_US", "zh_CN", "zh_CN", false},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set(kEastAsianVariable, nullptr);
    env.set("LC_ALL", c.all);
    env.set("LC_CTYPE", c.ctype);
    env.set("LANG", c.lang);
    EXPECT_EQ(platformEastAsianMode(), c.want)
        << show(c.all) << " " << show(c.ctype) << " " << show(c.lang);
    EXPECT_EQ(detectEastAsianMode(), c.want);
  }
}

// Needs the process's first call of eastAsianMode: an earlier one would already have fixed the
// mode, and the true stays for later callers.
TEST(EastAsian, ModeIsFixedAtFirstUse) {
  EnvGuard env;
  env.set(kEastAsianVariable, "1");
  ASSERT_TRUE(eastAsianMode());
  env.set(kEastAsianVariable, "0");
  EXPECT_TRUE(eastAsianMode());
}

}  // namespace
}  // namespace ravlo::text
