#include <cstdlib>
#include <string_view>

#include "text/eastasian.h"

namespace ravlo::text {

// On when the locale in force (LC_ALL, else LC_CTYPE, else LANG: the first
// one set and non-empty) is Japanese, Korean or Chinese.
bool platformEastAsianMode() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view locale(value);
    return locale.starts_with("ja") || locale.starts_with("ko") || locale.starts_with("zh");
  }
  return false;
}

}  // namespace ravlo::text
