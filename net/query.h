// Query strings as HTML forms write them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ravlo::net {

// Query keys, each with one or more values.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// The query for VALUES: keys in ascending byte order, one "key=value" pair
// per value, pairs joined by "&", keys and values percent-escaped with a
// space as "+".
std::string encodeQuery(const QueryValues& values);

}  // namespace ravlo::net
