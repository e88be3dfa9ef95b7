#include "client/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace ravlo {
namespace {

using Environment = std::map<std::string, std::string>;

Result<Settings> parse(const Environment& env) {
  return parseSettings([&env](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(Settings, DefaultsWhenUnsetOrEmpty) {
  for (const Environment& env : {Environment{}, Environment{{"UPLOAD_IP", ""},
                                                            {"RAVLO_IDLE_TIMEOUT", ""},
                                                            {"RAVLO_REPLY_TIMEOUT", ""},
                                                            {"RAVLO_PROGRESS", ""},
                                                            {"RAVLO_OUTPUT", ""},
                                                            {"RAVLO_STRICT", ""},
                                                            {"RAVLO_EAST_ASIAN", ""}}}) {
    auto s = parse(env);
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->ip.empty());  // the built-in default host
    EXPECT_EQ(s->idleTimeoutSeconds, 60);
    EXPECT_EQ(s->replyTimeoutSeconds, 300);
    EXPECT_EQ(s->retries, 2);
    EXPECT_TRUE(s->progress);
    EXPECT_FALSE(s->dumbTerminal);
    EXPECT_EQ(s->output, OutputMode::kText);
    EXPECT_FALSE(s->strict);
    EXPECT_EQ(s->extraCertFile, "");
  }
}

TEST(Settings, ValuesTaken) {
  auto s = parse({{"UPLOAD_IP", "10.0.0.1:81"},
                  {"RAVLO_IDLE_TIMEOUT", "007"},
                  {"RAVLO_REPLY_TIMEOUT", "0"},
                  {"RAVLO_PROGRESS", "0"},
                  {"TERM", "dumb"},
                  {"RAVLO_OUTPUT", "json"},
                  {"RAVLO_STRICT", "1"},
                  {"RAVLO_RETRIES", "5"},
                  {"SSL_CERT_FILE", "/etc/extra.pem"}});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->ip, "10.0.0.1:81");
  EXPECT_EQ(s->idleTimeoutSeconds, 7);
  EXPECT_EQ(s->replyTimeoutSeconds, 0);
  EXPECT_FALSE(s->progress);
  EXPECT_TRUE(s->dumbTerminal);
  EXPECT_EQ(s->output, OutputMode::kJson);
  EXPECT_TRUE(s->strict);
  EXPECT_EQ(s->retries, 5);
  EXPECT_EQ(s->extraCertFile, "/etc/extra.pem");

  const struct {
    const char* text;
    long want;
  } idle[] = {{"0", 0}, {"1", 1}, {"90", 90}, {"99999999999999999999999", 1000000}};
  for (const auto& c : idle) {
    auto t = parse({{"RAVLO_IDLE_TIMEOUT", c.text}});
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->idleTimeoutSeconds, c.want) << c.text;
  }
  EXPECT_EQ(parse({{"RAVLO_OUTPUT", "text"}})->output, OutputMode::kText);
  EXPECT_TRUE(parse({{"RAVLO_PROGRESS", "1"}})->progress);
  EXPECT_FALSE(parse({{"RAVLO_STRICT", "0"}})->strict);
  EXPECT_EQ(parse({{"RAVLO_RETRIES", "0"}})->retries, 0);
  EXPECT_EQ(parse({{"RAVLO_RETRIES", "999999999999"}})->retries, 100);
}

// One line naming the variable, the value as given and what it accepts.
TEST(Settings, ValuesRefused) {
  const struct {
    const char *name, *value, *error;
  } cases[] = {
      {"RAVLO_IDLE_TIMEOUT", "ten",
       "invalid RAVLO_IDLE_TIMEOUT \"ten\": accepts a whole number of seconds (0: no limit)"},
      {"RAVLO_IDLE_TIMEOUT", "-1", nullptr},
      {"RAVLO_IDLE_TIMEOUT", "1.5", nullptr},
      {"RAVLO_IDLE_TIMEOUT", " 5", nullptr},
      {"RAVLO_IDLE_TIMEOUT", "+5", nullptr},
      {"RAVLO_IDLE_TIMEOUT", "5s", nullptr},
      {"RAVLO_REPLY_TIMEOUT", "5m",
       "invalid RAVLO_REPLY_TIMEOUT \"5m\": accepts a whole number of seconds (0: no limit)"},
      {"RAVLO_RETRIES", "-1",
       "invalid RAVLO_RETRIES \"-1\": accepts a whole number of extra attempts"},
      {"RAVLO_RETRIES", "2x", nullptr},
      {"RAVLO_OUTPUT", "jsno", "invalid RAVLO_OUTPUT \"jsno\": accepts \"text\" or \"json\""},
      {"RAVLO_OUTPUT", "JSON", nullptr},
      {"RAVLO_PROGRESS", "no", "invalid RAVLO_PROGRESS \"no\": accepts \"0\" or \"1\""},
      {"RAVLO_STRICT", "true", "invalid RAVLO_STRICT \"true\": accepts \"0\" or \"1\""},
      // The value is quoted with escapes, so the line stays one line.
      {"RAVLO_STRICT", "1\n2", "invalid RAVLO_STRICT \"1\\n2\": accepts \"0\" or \"1\""},
  };
  for (const auto& c : cases) {
    auto s = parse({{c.name, c.value}});
    ASSERT_FALSE(s) << c.name << "=" << c.value;
    if (c.error) {
      EXPECT_EQ(s.error(), c.error);
    }
    EXPECT_NE(s.error().find(c.name), std::string::npos) << s.error();
  }
}

// Digests, resumable uploads and the folder of their records.
TEST(Settings, VerifyResumableAndStateFolder) {
  auto defaults = parse({{"HOME", "/home/u"}});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->verify);
  EXPECT_EQ(defaults->resumableMin, 64u << 20);
#ifndef _WIN32
  EXPECT_EQ(defaults->stateDir, "/home/u/.local/state/ravlo-upload");
  EXPECT_EQ(parse({{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/st"}})->stateDir, "/st/ravlo-upload");
  // A relative XDG_STATE_HOME does not count.
  EXPECT_EQ(parse({{"HOME", "/home/u"}, {"XDG_STATE_HOME", "st"}})->stateDir,
            "/home/u/.local/state/ravlo-upload");
  EXPECT_EQ(parse({})->stateDir, "");
#else
  EXPECT_EQ(parse({{"LOCALAPPDATA", "C:\\L"}})->stateDir, "C:\\L\\ravlo-upload");
#endif

  auto s = parse({{"RAVLO_VERIFY", "0"}, {"RAVLO_RESUMABLE_MIN", "0"}});
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->verify);
  EXPECT_EQ(s->resumableMin, 0u);
  EXPECT_EQ(parse({{"RAVLO_RESUMABLE_MIN", "1048576"}})->resumableMin, 1048576u);

  EXPECT_EQ(parse({{"RAVLO_VERIFY", "yes"}}).error(),
            "invalid RAVLO_VERIFY \"yes\": accepts \"0\" or \"1\"");
  EXPECT_EQ(parse({{"RAVLO_RESUMABLE_MIN", "64M"}}).error(),
            "invalid RAVLO_RESUMABLE_MIN \"64M\": accepts a whole number of bytes (0: never "
            "resumable)");
}

TEST(Settings, EastAsianModeForcedOrFromTheLocale) {
  const struct {
    Environment env;
    bool want;
  } cases[] = {
      {{{"RAVLO_EAST_ASIAN", "1"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"RAVLO_EAST_ASIAN", "0"}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"RAVLO_EAST_ASIAN", "yes"}, {"LANG", "ja_JP"}}, false},
      {{{"RAVLO_EAST_ASIAN", " 1"}, {"LANG", "en_US"}}, false},
#ifndef _WIN32  // Windows asks the console's code page instead of the locale.
      {{{"RAVLO_EAST_ASIAN", ""}, {"LANG", "ko_KR.UTF-8"}}, true},
      {{{"LANG", "zh_TW"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{}, false},
      // The locale is the first non-empty of LC_ALL, LC_CTYPE and LANG.
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_CTYPE", "C"}, {"LANG", "en_US"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "ko_KR"}, {"LANG", "en_US"}}, true},
      {{{"LC_CTYPE", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "zh_CN.GB18030"}}, true},
      {{{"LC_ALL", "en_US"}, {"LC_CTYPE", "zh_CN"}, {"LANG", "zh_CN"}}, false},
#endif
  };
  for (const auto& c : cases) {
    auto s = parse(c.env);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->eastAsian, c.want) << testing::PrintToString(c.env);
  }
}

TEST(Settings, ProxiesUpperCaseWinsOverLowerCase) {
  auto s = parse({{"HTTP_PROXY", "http://upper.example"},
                  {"http_proxy", "http://lower.example"},
                  {"HTTPS_PROXY", ""},
                  {"https_proxy", "http://lower-tls.example"},
                  {"no_proxy", "a.example"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->proxies.httpProxy, "http://upper.example");
  EXPECT_EQ(s->proxies.httpsProxy, "http://lower-tls.example");
  EXPECT_EQ(s->proxies.noProxy, "a.example");
}

// The token file's first line is the token, unless RAVLO_TOKEN gives one; a
// file that can't be read or starts with no token stops the program.
TEST(Settings, TokenFromTheTokenFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "ravlo-settings-token-test";
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  const std::string good = write("good", "s3cret \r\nsecond line\n");
  const std::string blank = write("blank", "\nlater\n");

  auto s = readTokenFile({.tokenFile = good});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "s3cret");
  s = readTokenFile({.token = "given", .tokenFile = good});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "given");
  s = readTokenFile({});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "");
  for (const std::string& path : {blank, (dir / "missing").string()}) {
    s = readTokenFile({.tokenFile = path});
    ASSERT_FALSE(s) << path;
    EXPECT_NE(s.error().find("RAVLO_TOKEN_FILE"), std::string::npos) << s.error();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ravlo
