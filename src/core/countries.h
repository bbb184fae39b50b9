#pragma once
// Ukrainian names of the countries offers come from, for every area that shows an origin.

#include <string>
#include <utility>
#include <vector>

namespace countries {

extern const std::vector<std::pair<std::string, std::string>> COUNTRY_NAMES;
// The name of a two-letter code (any case); the code itself without a row, "?" for none.
std::string label(const std::string& cc);

} // namespace countries
