// URLs as the HTTP clients need them: parsing, reference resolution for
// redirects, and the text sent on the wire and shown in error texts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlo::net {

struct URL {
  std::string scheme;    // lower case; empty for a relative reference
  std::string userinfo;  // as written, without "@"
  std::string host;      // as written, with brackets around an IPv6 address
  std::string port;      // digits only; empty when not given
  bool hasAuthority = false;
  std::string path;  // as written, percent escapes kept
  bool hasQuery = false;
  std::string query;  // without "?"
  bool hasFragment = false;
  std::string fragment;  // without "#"
};

// Parses TEXT as an absolute URL or a relative reference. Errors read
// `parse "TEXT": reason`.
Result<URL> parseURL(std::string_view text);

// REF resolved against BASE as a browser resolves a link.
Result<URL> resolveReference(const URL& base, std::string_view ref);

// The URL's text; bytes that may not appear in a URL (spaces, quotes,
// non-ASCII, ...) in the path, query and fragment are percent-escaped.
std::string toString(const URL& url);

// URL as text for messages: a password in it shows as "***".
std::string displayString(std::string_view url);

// The host without brackets, in lower case.
std::string hostName(const URL& url);

// The port given, or the scheme's default ("80" for http, "443" for https).
std::string portOrDefault(const URL& url);

// TEXT with each "%" and two hex digits replaced by the byte they stand
// for; any other "%" stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace ravlo::net
