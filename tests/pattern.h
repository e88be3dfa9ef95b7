// Regular expressions for the tests (std::regex's ECMAScript grammar),
// compiled in one support file: std::regex's templates cost seconds of
// compile time in every file that uses them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravlo::test {

class Pattern {
 public:
  explicit Pattern(const std::string& regex);
  Pattern(Pattern&&) noexcept;
  ~Pattern();

  // Whether the whole of TEXT matches.
  bool matches(const std::string& text) const;
  // Whether TEXT starts with a match.
  bool matchesStartOf(const std::string& text) const;
  // The first match in TEXT and its groups after it, or nothing.
  std::optional<std::vector<std::string>> search(const std::string& text) const;
  // How many matches TEXT holds, one after the other.
  std::size_t count(const std::string& text) const;
  // TEXT with every match replaced by WITH.
  std::string replace(const std::string& text, const std::string& with) const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};

}  // namespace ravlo::test
