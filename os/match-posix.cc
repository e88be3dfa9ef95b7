#include <fnmatch.h>
#include <locale.h>

#include <string>

#include "os/match.h"

namespace ravlo::os {

bool matchElement(std::string_view pattern, std::string_view name) {
  // fnmatch counts characters by the thread's locale: in a UTF-8 one "?"
  // is one character, not one byte, whatever locale the program runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t previous = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : nullptr;
  const bool matched =
      fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_NOESCAPE) == 0;
  if (previous != nullptr) uselocale(previous);
  return matched;
}

}  // namespace ravlo::os
