#include "client/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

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
      {"RAVLO_TRANSFERS", "0",
       "invalid RAVLO_TRANSFERS \"0\": accepts a whole number from 1 to 32"},
      {"RAVLO_TRANSFERS", "33", nullptr},
      {"RAVLO_TRANSFERS", "99999999999999999999999", nullptr},
      {"RAVLO_TRANSFERS", "-1", nullptr},
      {"RAVLO_TRANSFERS", "8 ", nullptr},
      {"RAVLO_DRY_RUN", "yes", "invalid RAVLO_DRY_RUN \"yes\": accepts \"0\" or \"1\""},
      {"RAVLO_EXCLUDE", "build\\",
       "invalid RAVLO_EXCLUDE \"build\\\\\": accepts patterns separated by \";\" (pattern "
       "\"build\\\\\" holds a backslash: write \"/\" between path elements)"},
      {"RAVLO_EXCLUDE", "a//b", nullptr},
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

// Values that reach a request line or header can't carry bytes of their own
// into it, and a token is never shown.
TEST(Settings, RequestValuesRefused) {
  const char* const kNames[] = {"RAVLO_TOKEN", "UPLOAD_IP", "HTTP_PROXY", "HTTPS_PROXY",
                                "NO_PROXY"};
  const std::string kBad[] = {"\r", "\n", std::string(1, '\0'), "\x7f", "\x01"};
  for (const char* name : kNames) {
    for (const std::string& bad : kBad) {
      const std::string value = "abc" + bad + "X-Injected: 1";
      auto s = parse({{name, value}});
      ASSERT_FALSE(s) << name << " " << int(bad[0]);
      EXPECT_TRUE(s.error().starts_with(std::string("invalid ") + name)) << s.error();
      EXPECT_EQ(s.error().find('\n'), std::string::npos) << s.error();
      EXPECT_EQ(s.error().find('\r'), std::string::npos) << s.error();
      if (std::string(name) == "RAVLO_TOKEN") {
        EXPECT_EQ(s.error().find("abc"), std::string::npos) << s.error();
      }
    }
  }
  const struct {
    const char *name, *value, *error;
  } cases[] = {
      {"RAVLO_TOKEN", "abc def",
       "invalid RAVLO_TOKEN: accepts visible ASCII characters only (the token is not shown)"},
      {"RAVLO_TOKEN", "t\xc3\xa9", nullptr},
      {"UPLOAD_IP", "http://", nullptr},
      {"UPLOAD_IP", "https://:8080/x", nullptr},
      {"UPLOAD_IP", "h:0", nullptr},
      {"UPLOAD_IP", "h:65536", nullptr},
      {"UPLOAD_IP", "ftp://h", nullptr},
      {"UPLOAD_IP", "h /x", nullptr},
      {"UPLOAD_IP", "http://u:pw@h:99999",
       "invalid UPLOAD_IP \"http://u:***@h:99999\": accepts a host, host:port or "
       "http(s)://host[:port]/path, without spaces or control characters"},
      {"HTTP_PROXY", "http://a b", nullptr},
      {"https_proxy", "ftp://p:1", nullptr},
      {"HTTPS_PROXY", "http://u:pw@[::1", nullptr},
  };
  for (const auto& c : cases) {
    auto s = parse({{c.name, c.value}});
    ASSERT_FALSE(s) << c.name << "=" << c.value;
    if (c.error) {
      EXPECT_EQ(s.error(), c.error);
    }
    std::string named = c.name;
    for (char& ch : named) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_NE(s.error().find("invalid " + named), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("pw"), std::string::npos) << s.error();
  }
  for (const char* ip : {"h", "h:1", "h:65535/", "HTTP://h/api/", "https://u:p@[::1]:8/x"}) {
    EXPECT_TRUE(parse({{"UPLOAD_IP", ip}})) << ip;
  }
  EXPECT_TRUE(parse({{"RAVLO_TOKEN", "a.b-c_d~e+f/g="}, {"HTTPS_PROXY", "p:3128"}}));
}

// Exclusions, the dry run and the transfers in flight: opt-in, checked at start.
TEST(Settings, ExcludeDryRunAndTransfers) {
  auto s = parse({{"RAVLO_EXCLUDE", ""}, {"RAVLO_DRY_RUN", ""}, {"RAVLO_TRANSFERS", ""}});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->exclude.empty());
  EXPECT_FALSE(s->dryRun);
  EXPECT_EQ(s->transfers, 5u);

  s = parse({{"RAVLO_EXCLUDE", "Thumbs.db;.git/;my, file"},
             {"RAVLO_DRY_RUN", "1"},
             {"RAVLO_TRANSFERS", "032"}});
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->exclude.size(), 3u);
  EXPECT_TRUE(s->exclude[1].directory);
  EXPECT_EQ(s->exclude[2].elements, std::vector<std::string>{"my, file"});
  EXPECT_TRUE(s->dryRun);
  EXPECT_EQ(s->transfers, 32u);
  EXPECT_EQ(parse({{"RAVLO_TRANSFERS", "1"}})->transfers, 1u);
  EXPECT_FALSE(parse({{"RAVLO_DRY_RUN", "0"}})->dryRun);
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
  const test::TempDir dir;
  const std::string good = dir.write("good", "s3cret \r\nsecond line\n");
  const std::string blank = dir.write("blank", "\nlater\n");
  const std::string control = dir.write("control", "s3c\x7fret\n");

  auto s = readTokenFile({.tokenFile = good});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "s3cret");
  s = readTokenFile({.token = "given", .tokenFile = good});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "given");
  s = readTokenFile({});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "");
  for (const std::string& path : {blank, control, dir.file("missing")}) {
    s = readTokenFile({.tokenFile = path});
    ASSERT_FALSE(s) << path;
    EXPECT_NE(s.error().find("RAVLO_TOKEN_FILE"), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("s3c"), std::string::npos) << s.error();
  }
}

// SSL_CERT_FILE must name a readable file that holds a certificate.
TEST(Settings, CertFileChecked) {
  const test::TempDir dir;
  const std::string pem =
      dir.write("ca.pem", "x\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  const std::string empty = dir.write("empty.pem", "");
  const std::string key = dir.write("key.pem", "-----BEGIN PRIVATE KEY-----\n");
  EXPECT_TRUE(checkCertFile({}));
  EXPECT_TRUE(checkCertFile({.extraCertFile = pem}));
  for (const std::string& path : {empty, key, dir.file("missing"), dir.path}) {
    Status ok = checkCertFile({.extraCertFile = path});
    ASSERT_FALSE(ok) << path;
    EXPECT_NE(ok.error().find("SSL_CERT_FILE"), std::string::npos) << ok.error();
  }
}

// RAVLO_MAX_RATE is bytes per second with k, M or G as powers of 1024, and
// RAVLO_TABLE a layout; unset, neither changes anything.
TEST(Settings, RateCapAndTableLayout) {
  auto unset = parse({});
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->maxRate, 0u);
  EXPECT_EQ(unset->table, TableLayout::kFixed);

  const struct {
    const char* value;
    std::uint64_t want;
  } rates[] = {{"0", 0},          {"1", 1},
               {"1000", 1000},    {"64k", 64 << 10},
               {"64K", 64 << 10}, {"10M", 10 << 20},
               {"10m", 10 << 20}, {"2G", std::uint64_t{2} << 30},
               {"0k", 0},         {"99999999999999999999999G", std::uint64_t{1} << 50}};
  for (const auto& c : rates) {
    auto s = parse({{"RAVLO_MAX_RATE", c.value}});
    ASSERT_TRUE(s) << c.value << ": " << s.error();
    EXPECT_EQ(s->maxRate, c.want) << c.value;
  }
  for (const char* bad : {"k", "1.5M", "10MB", "10 M", "-1", "1T", "M10", "ten"}) {
    auto s = parse({{"RAVLO_MAX_RATE", bad}});
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error(), "invalid RAVLO_MAX_RATE \"" + std::string(bad) +
                             "\": accepts bytes per second, a whole number with an optional k, "
                             "M or G (0: no cap)");
  }

  EXPECT_EQ(parse({{"RAVLO_TABLE", "fit"}})->table, TableLayout::kFit);
  EXPECT_EQ(parse({{"RAVLO_TABLE", "fixed"}})->table, TableLayout::kFixed);
  for (const char* bad : {"Fit", "wide", " fit"}) {
    auto s = parse({{"RAVLO_TABLE", bad}});
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error(),
              "invalid RAVLO_TABLE \"" + std::string(bad) + "\": accepts \"fixed\" or \"fit\"");
  }
}

}  // namespace
}  // namespace ravlo
