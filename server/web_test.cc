/*
 * Checks the page built from parsed command lines: where it is rooted, which paths count as its
 * own, and how its text and tags follow the settings. The tests use the files embedded in the
 * build, so they rely on an "app.js" and on the page's meta tags.
 */
#include "server/web.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

// Finds a file by its full decoded path; the page itself is found under the root alone, since its
// own path is empty.
const WebPage::File* fileAt(const WebPage& page, std::string_view path) {
  for (const auto& f : page.files) {
    if (page.root + f.path == path) return &f;
  }
  return nullptr;
}

TEST(WebPageTest, ServedBesideTheApiUnlessOff) {
  struct Case {
    std::vector<std::string> args;
    std::string root;  // empty: no page
  } cases[] = {
      {{}, "/"},
      {{"--base", "/api/file-server"}, "/api/"},
      {{"--base", "/"}, ""},  // the API holds "/"
      {{"--no-web"}, ""},
  };
  for (const auto& c : cases) {
    auto settings = parseSettings(c.args);
    ASSERT_TRUE(settings) << settings.error();
    WebPage page = webPage(*settings);
    EXPECT_EQ(page.root, c.root);
    EXPECT_EQ(isWebPath(page, c.root), !c.root.empty());
    EXPECT_EQ(isWebPath(page, c.root + "app.js"), !c.root.empty());
    EXPECT_FALSE(isWebPath(page, c.root + "files/app.js"));
    // The API's path must stay outside the page, or the page would answer for it.
    EXPECT_FALSE(isWebPath(page, settings->base));
  }
  // The page's folder without its slash is the page's too (redirected).
  auto prefixed = parseSettings({"--base", "/api/file-server"});
  EXPECT_TRUE(isWebPath(webPage(*prefixed), "/api"));
  EXPECT_FALSE(isWebPath(webPage(*prefixed), "/"));
}

TEST(WebPageTest, PageNamesItsApiAndItsTagFollows) {
  // The last element, <files>", must arrive in the page as %3Cfiles%3E%22, so that its quote can't
  // end the attribute.
  auto plain = parseSettings({"--base", "/a b/<files>\""});
  auto secret = parseSettings({"--base", "/a b/<files>\"", "--token-file", "t", "--private-files"});
  ASSERT_TRUE(plain && secret);
  WebPage open = webPage(*plain), closed = webPage(*secret);
  const WebPage::File* page = fileAt(open, "/a b/");
  const WebPage::File* other = fileAt(closed, "/a b/");
  ASSERT_TRUE(page && other);
  EXPECT_NE(page->body.find("content=\"%3Cfiles%3E%22\""), std::string::npos);
  EXPECT_NE(page->body.find("name=\"ravlo-private-files\" content=\"0\""), std::string::npos);
  EXPECT_NE(other->body.find("name=\"ravlo-private-files\" content=\"1\""), std::string::npos);
  EXPECT_EQ(page->body.find("{{"), std::string::npos);
  EXPECT_NE(page->etag, other->etag);
  EXPECT_EQ(page->type, "text/html; charset=utf-8");
  // Strong tags: quoted, without a quote or a blank inside.
  for (const auto& f : open.files) {
    ASSERT_GE(f.etag.size(), 3u);
    EXPECT_EQ(f.etag.front(), '"');
    EXPECT_EQ(f.etag.back(), '"');
    // Searching from index 1 skips the opening quote; the first hit must then be the closing one.
    EXPECT_EQ(f.etag.find_first_of("\" ", 1), f.etag.size() - 1) << f.etag;
  }
}

}  // namespace
}  // namespace ravlo::server
