/*
 * Reads an XML document into a tree of elements and escapes text on its way into one. parseXml
 * drives expat, whose callbacks share one Tree: a start tag pushes an element, text goes to the
 * innermost open one, and an end tag pops it into its parent or, for the outermost, into root. The
 * lookups then search direct children only.
 */
#include "server/object_xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <type_traits>

namespace ravlo::server {
namespace {

// The elements open while parsing; the first is the root once it is done.
struct Tree {
  std::vector<XmlElement> open;
  std::optional<XmlElement> root;
};

void onStart(void* user, const XML_Char* name, const XML_Char**) {
  auto& tree = *static_cast<Tree*>(user);
  tree.open.push_back(XmlElement{name, {}, {}});
}

void onEnd(void* user, const XML_Char*) {
  auto& tree = *static_cast<Tree*>(user);
  // Moved out before pop_back destroys the slot it sits in.
  XmlElement done = std::move(tree.open.back());
  tree.open.pop_back();
  if (tree.open.empty()) {
    tree.root = std::move(done);
  } else {
    tree.open.back().children.push_back(std::move(done));
  }
}

void onText(void* user, const XML_Char* text, int length) {
  auto& tree = *static_cast<Tree*>(user);
  // Appended, since expat may hand over one run of text in several calls.
  if (!tree.open.empty()) tree.open.back().text.append(text, static_cast<std::size_t>(length));
}

struct FreeParser {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

const XmlElement* XmlElement::child(std::string_view childName) const {
  for (const XmlElement& c : children) {
    if (c.name == childName) return &c;
  }
  return nullptr;
}

std::string XmlElement::childText(std::string_view childName) const {
  const XmlElement* c = child(childName);
  return c != nullptr ? c->text : std::string();
}

Result<XmlElement> parseXml(std::string_view document) {
  // A blank document gives npos, which min turns into its size, so the view ends up empty. Expat
  // takes an XML declaration only at the very start, hence the trimming.
  document.remove_prefix(std::min(document.find_first_not_of(" \t\r\n"), document.size()));
  // XML_Parse takes the length as an int.
  if (document.size() > INT_MAX) return Error{"XML: document too large"};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeParser> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return Error{"XML: out of memory"};
  Tree tree;
  XML_SetUserData(parser.get(), &tree);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  // The last argument marks this chunk as the final one, which makes an element still open an
  // error.
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), 1) !=
      XML_STATUS_OK) {
    return Error{std::string("XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get())) +
                 " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()))};
  }
  if (!tree.root) return Error{"XML: no element"};
  return std::move(*tree.root);
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ravlo::server
