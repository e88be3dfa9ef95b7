// The XML documents the object store answers with, read into a tree of
// elements: each one's name, its own text and its child elements.
// Attributes are left out, and names keep no namespace.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlo::server {

struct XmlElement {
  std::string name;
  std::string text;  // the element's own character data, its children's left out
  std::vector<XmlElement> children;

  // The first child named NAME, or null.
  const XmlElement* child(std::string_view childName) const;
  // The text of the first child named NAME; "" when there is none.
  std::string childText(std::string_view childName) const;
};

// The root element of DOCUMENT. White space before the document is allowed:
// a store may send some while it works out a long answer.
Result<XmlElement> parseXml(std::string_view document);

// TEXT with the characters that XML gives a meaning escaped.
std::string xmlEscape(std::string_view text);

}  // namespace ravlo::server
