#include <string>

#include "os/env.h"
#include "text/eastasian.h"

namespace ravlo::text {

// On when the locale in force (LC_ALL, else LC_CTYPE, else LANG: the first
// one set and non-empty) is Japanese, Korean or Chinese.
bool platformEastAsianMode() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string locale = os::getEnv(name);
    if (locale.empty()) continue;
    return locale.starts_with("ja") || locale.starts_with("ko") || locale.starts_with("zh");
  }
  return false;
}

}  // namespace ravlo::text
