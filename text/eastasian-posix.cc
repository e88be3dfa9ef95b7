/*
 * Matches by prefix, so "ja_JP.UTF-8" and plain "ja" both count.
 */
#include "text/eastasian.h"

namespace ravlo::text {

bool platformEastAsianMode(std::string_view locale) {
  return locale.starts_with("ja") || locale.starts_with("ko") || locale.starts_with("zh");
}

}  // namespace ravlo::text
