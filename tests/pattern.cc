/*
 * Wraps one std::regex, compiled once in the constructor and only read afterwards, behind a
 * pointer to a type defined here, so that users of the header never instantiate the regex
 * templates.
 */
#include "tests/pattern.h"

#include <iterator>
#include <regex>

namespace ravlo::test {

struct Pattern::Compiled {
  std::regex regex;
};

// A malformed expression throws std::regex_error here, not at the first match.
Pattern::Pattern(const std::string& regex) : compiled_(new Compiled{std::regex(regex)}) {}
// Defaulted here because unique_ptr can delete Compiled only where the type is complete. A
// moved-from Pattern holds null and must not be matched with.
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

bool Pattern::matches(const std::string& text) const {
  return std::regex_match(text, compiled_->regex);
}

bool Pattern::matchesStartOf(const std::string& text) const {
  return std::regex_search(text, compiled_->regex, std::regex_constants::match_continuous);
}

std::optional<std::vector<std::string>> Pattern::search(const std::string& text) const {
  std::smatch m;
  if (!std::regex_search(text, m, compiled_->regex)) return std::nullopt;
  std::vector<std::string> found;
  // Entry 0 is the whole match; a group that took no part gives an empty string, so indices stay
  // those of the groups.
  for (const auto& group : m) found.push_back(group.str());
  return found;
}

std::size_t Pattern::count(const std::string& text) const {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), compiled_->regex),
                       std::sregex_iterator());
}

std::string Pattern::replace(const std::string& text, const std::string& with) const {
  // WITH is a format: $1 or $& in it expands.
  return std::regex_replace(text, compiled_->regex, with);
}

}  // namespace ravlo::test
