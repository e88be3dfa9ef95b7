/*
 * Checks proxyFor() from its inputs to its result: a hand-filled ProxyEnvironment and a target URL
 * go in, a proxy URL or "" comes out. proxyOf() takes the cases that must succeed through
 * parseURL() and proxyFor() and returns a plain string to compare. The refusal test calls
 * proxyFor() directly, as it needs the error and not a value.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

namespace ravlo::net {
namespace {

std::string proxyOf(const ProxyEnvironment& env, const std::string& target) {
  auto url = parseURL(target);
  EXPECT_TRUE(url) << url.error();
  auto proxy = proxyFor(env, *url);
  EXPECT_TRUE(proxy) << proxy.error();
  // A failure gives "<error>", not "", which would pass for a direct connection in the cases that
  // expect one.
  return proxy ? *proxy : "<error>";
}

TEST(ProxyFor, PicksTheVariableOfTheScheme) {
  const ProxyEnvironment env{"http://plain.example:8080", "http://secure.example:8443", ""};
  EXPECT_EQ(proxyOf(env, "http://files.example/x"), "http://plain.example:8080");
  EXPECT_EQ(proxyOf(env, "https://files.example/x"), "http://secure.example:8443");
  // One variable does not stand in for the other: with only httpProxy set, an https target is
  // reached directly.
  EXPECT_EQ(proxyOf({"http://plain.example:8080", "", ""}, "https://files.example/"), "");
  EXPECT_EQ(proxyOf({}, "http://files.example/"), "");
  // A proxy without a scheme is an http proxy.
  EXPECT_EQ(proxyOf({"proxy.example:3128", "", ""}, "http://f.example/"),
            "http://proxy.example:3128");
  EXPECT_EQ(proxyOf({"127.0.0.1:3128", "", ""}, "http://f.example/"), "http://127.0.0.1:3128");
  EXPECT_EQ(proxyOf({"socks5://127.0.0.1:1080", "", ""}, "http://f.example/"),
            "socks5://127.0.0.1:1080");
}

TEST(ProxyFor, NoProxyEntriesBypassTheProxy) {
  const struct {
    std::string noProxy, target;
    bool direct;
  } cases[] = {
      {"*", "http://anything.example/", true},
      {"example.com", "http://example.com/", true},
      {"example.com", "http://files.example.com/", true},
      {"example.com", "http://badexample.com/", false},
      {".example.com", "http://example.com/", false},
      {".example.com", "http://a.example.com/", true},
      {"*.example.com", "http://a.b.example.com/", true},
      {" other.org , Example.COM ", "http://EXAMPLE.com/", true},
      {"example.com:8080", "http://example.com:8080/", true},
      {"example.com:8080", "http://example.com/", false},
      {"example.com:443", "https://example.com/", true},
      {"192.0.2.0/24", "http://192.0.2.7/", true},
      {"192.0.2.0/24", "http://192.0.3.7/", false},
      {"192.0.2.9", "http://192.0.2.9:81/", true},
      {"[2001:db8::1]:81", "http://[2001:db8::1]:81/", true},
      {"127.0.0.1", "http://127.0.0.1:5000/", true},
      {"", "http://127.0.0.1:5000/", false},
  };
  for (const auto& c : cases) {
    const ProxyEnvironment env{"http://p.example:1", "http://p.example:1", c.noProxy};
    EXPECT_EQ(proxyOf(env, c.target), c.direct ? "" : "http://p.example:1")
        << "NO_PROXY=" << c.noProxy << " " << c.target;
  }
}

TEST(ProxyFor, RefusesAnUnusableProxy) {
  auto url = parseURL("http://f.example/");
  auto proxy = proxyFor({"ftp://p.example", "", ""}, *url);
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error(),
            "invalid proxy address \"ftp://p.example\": unsupported proxy scheme \"ftp\"");
  // The scheme is a supported one here; the space in the host makes the address unusable.
  EXPECT_FALSE(proxyFor({"http://p ex", "", ""}, *url));
}

}  // namespace
}  // namespace ravlo::net
