/*
 * Checks parseXml on a typical store listing and on malformed input, then passes escaped text back
 * through the parser.
 */
#include "server/object_xml.h"

#include <gtest/gtest.h>

namespace ravlo::server {
namespace {

TEST(ObjectXmlTest, ReadsElementsAndTheirText) {
  // White space before the declaration, as a store sends while it works.
  auto doc = parseXml(
      "  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Contents><Key>a &amp; b/\xc3\xa9</Key><Size>3</Size></Contents>"
      "<Contents><Key>c</Key></Contents><IsTruncated>false</IsTruncated>"
      "</ListBucketResult>");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->name, "ListBucketResult");
  ASSERT_EQ(doc->children.size(), 3u);
  // The entity can split the text into several callbacks, so this also covers the joining of the
  // pieces.
  EXPECT_EQ(doc->children[0].childText("Key"), "a & b/\xc3\xa9");
  EXPECT_EQ(doc->children[0].childText("Size"), "3");
  EXPECT_EQ(doc->children[1].childText("Size"), "");
  // Two children share this name; comparing addresses shows that the first is returned, not a
  // copy.
  EXPECT_EQ(doc->child("Contents"), &doc->children[0]);
  EXPECT_EQ(doc->child("Missing"), nullptr);

  // Nothing at all, an unclosed element, mismatched tags, two roots, and text without an element.
  for (const char* bad : {"", "<a>", "<a></b>", "<a/><b/>", "text"}) {
    EXPECT_FALSE(parseXml(bad)) << bad;
  }
  auto escaped = parseXml("<e>" + xmlEscape("\"q\" <&>") + "</e>");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->text, "\"q\" <&>");
}

}  // namespace
}  // namespace ravlo::server
