/*
 * Checks parsing, its error texts, reference resolution and percent decoding, largely through
 * tables of input and expected text. Parsed and resolved URLs are turned back into text with
 * toString, so a wrong split and a wrong join both show.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace ravlo::net {
namespace {

TEST(ParseURL, SplitsTheParts) {
  auto url = parseURL("HTTPS://user@Host.example:8443/a/b%20c?x=1&y#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->userinfo, "user");
  EXPECT_EQ(url->host, "Host.example");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/a/b%20c");
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(hostName(*url), "host.example");
  EXPECT_EQ(toString(*url), "https://user@Host.example:8443/a/b%20c?x=1&y#frag");

  // The colons inside the brackets must not be taken for the one before the port.
  auto v6 = parseURL("http://[::1]:81");
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(hostName(*v6), "::1");
  EXPECT_EQ(portOrDefault(*v6), "81");
  EXPECT_EQ(portOrDefault(*parseURL("https://h/")), "443");
  EXPECT_EQ(portOrDefault(*parseURL("http://h/")), "80");
}

TEST(ParseURL, RejectsMalformedText) {
  const struct {
    std::string in, reason;
  } cases[] = {
      {"a b://h/file-server", "first path segment in URL cannot contain colon"},
      {"://h/file-server", "missing protocol scheme"},
      {"http://h st/", "invalid character \" \" in host name"},
      {"http://h:8x/", "invalid port \":8x\" after host"},
      {"http://[::1/", "missing ']' in host"},
      // Outside brackets a colon only starts the port.
      {"http://a:b:/x", "invalid character \":\" in host name"},
      {"http://::/x", "invalid character \":\" in host name"},
      {"http://h/a\nb", "invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto url = parseURL(c.in);
    // Stops here if parsing succeeded, before error() is read from a result that holds none.
    ASSERT_FALSE(url) << c.in;
    EXPECT_EQ(url.error(), "parse " + quote(c.in) + ": " + c.reason);
  }
}

TEST(ParseURL, AcceptsReferencesWithoutScheme) {
  // Relative references parse; a client then refuses them for lack of a scheme.
  for (const char* text : {"httpd.conf", "http_server.log", "photos/a.png", "host/a://b"}) {
    auto url = parseURL(text);
    ASSERT_TRUE(url) << text << ": " << url.error();
    EXPECT_EQ(url->scheme, "") << text;
    // The text must come back unchanged, as none of these inputs holds a byte that toString
    // escapes.
    EXPECT_EQ(toString(*url), text);
  }
}

TEST(ResolveReference, ResolvesLikeABrowser) {
  // Port and query are set to show what survives: references that stay on "h" keep the port, and
  // only the empty one keeps the query.
  const URL base = *parseURL("http://h:1/a/b/c?q=1");
  const struct {
    std::string ref, want;
  } cases[] = {
      {"/x", "http://h:1/x"},
      {"d", "http://h:1/a/b/d"},
      {"../d", "http://h:1/a/d"},
      {"./", "http://h:1/a/b/"},
      {"../../../../x", "http://h:1/x"},
      {"?y=2", "http://h:1/a/b/c?y=2"},
      {"", "http://h:1/a/b/c?q=1"},
      {"//other/p", "http://other/p"},
      {"https://o/./p/../q", "https://o/q"},
      {"/a b/ü?k=a b", "http://h:1/a%20b/%C3%BC?k=a%20b"},
      // A path left starting with "//" must not turn into an authority.
      {"http:/.//other.example/x", "http:/.//other.example/x"},
  };
  for (const auto& c : cases) {
    auto url = resolveReference(base, c.ref);
    ASSERT_TRUE(url) << c.ref << ": " << url.error();
    EXPECT_EQ(toString(*url), c.want) << c.ref;
  }
  // The base has an empty path, so the merge puts "/" before "x".
  EXPECT_EQ(toString(*resolveReference(*parseURL("http://h"), "x")), "http://h/x");
  // The space in the reference's host makes parseURL fail, and resolveReference hands that error
  // on.
  EXPECT_FALSE(resolveReference(base, "http://bad host/"));
  // Base path "a" has no "/", so ".//b" merges to "/.//b". Dropping "." leaves "//b", and
  // finishPath puts "/." in front.
  EXPECT_EQ(toString(*resolveReference(*parseURL("x:a"), ".//b")), "x:/.//b");
}

}  // namespace
}  // namespace ravlo::net

namespace ravlo::net {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsStrayPercents) {
  EXPECT_EQ(percentDecode("a%20b%2Fc%e5%a4%a7"), "a b/c\xe5\xa4\xa7");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%4"), "%4");
  // "%zz" is kept and the scan goes on one character later, so "%41" is still found.
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
}

}  // namespace
}  // namespace ravlo::net
