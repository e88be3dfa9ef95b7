// Query strings as HTML forms write them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo::net {

// Query keys, each with one or more values.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// TEXT escaped as a query component: ASCII letters, digits and "-_.~" stay,
// a space becomes "+", every other byte becomes "%" and two uppercase hex
// digits.
std::string queryEscape(std::string_view text);

// The query for VALUES: keys in ascending byte order, one "key=value" pair
// per value, pairs joined by "&", keys and values escaped by queryEscape.
std::string encodeQuery(const QueryValues& values);

}  // namespace ravlo::net
