// URL parsing and reference resolution. The input is a URL, or a base and
// a reference split at the first line feed. Whatever parses or resolves
// serialises to a text that parses to the same parts and serialises to
// itself again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "net/url.h"

using namespace ravlo;
using net::URL;

namespace {

bool sameParts(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.userinfo == b.userinfo && a.host == b.host && a.port == b.port &&
         a.hasAuthority == b.hasAuthority && a.path == b.path && a.hasQuery == b.hasQuery &&
         a.query == b.query && a.hasFragment == b.hasFragment && a.fragment == b.fragment;
}

// The parts that escaping leaves alone.
bool sameFrame(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.userinfo == b.userinfo && a.host == b.host && a.port == b.port &&
         a.hasAuthority == b.hasAuthority && a.hasQuery == b.hasQuery &&
         a.hasFragment == b.hasFragment;
}

void checkRoundTrip(const URL& url) {
  const std::string text = net::toString(url);
  auto again = net::parseURL(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(sameFrame(url, *again));
  FUZZ_CHECK(net::toString(*again) == text);
  auto third = net::parseURL(net::toString(*again));
  FUZZ_CHECK(third.ok() && sameParts(*again, *third));
  net::displayString(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view first = input.substr(0, nl);

  auto url = net::parseURL(first);
  if (url) checkRoundTrip(*url);
  if (url && nl != std::string_view::npos) {
    if (auto resolved = net::resolveReference(*url, input.substr(nl + 1))) {
      checkRoundTrip(*resolved);
    }
  }
  return 0;
}
