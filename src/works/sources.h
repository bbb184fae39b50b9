#pragma once
// The executor sources' settings and helpers: the settings section `sources` (keys, the OLX login,
// the capture receiver), the region codes the business-registry source asks for, and the ready
// search links the user opens in the browser. The table of the sources themselves (ids, labels,
// tips, key hints, in display order) is sources::SOURCE_INFO of the search area.

#include <string>
#include <string_view>
#include <vector>

#include "core/util.h"
#include "search/sources.h"

namespace sources {

// The section's keys over their defaults.
Json defaults();
// The section over its defaults; the first read makes the capture token and stores it at once.
Json cfg();
// Merges the given keys into the section; other keys stay.
void save(const Json& values);
// Whether the capture receiver starts with the program: read from the stored section alone, so
// the window's start never waits for the credential store.
bool capture_autostart();
// The source's label in the registry, or the id itself when it has none.
std::string label_of(std::string_view id);
// A source is on unless the `enabled` map names it false.
bool enabled(const std::string& id);
// 16 lower-case hexadecimal digits from 8 secure random bytes.
std::string new_token();

// Region key (config::region_key) → the region's first-level KATOTTG code.
extern const std::vector<std::pair<std::string, std::string>> KATOTTG;
// The key's own code, then its neighbours' codes, each only when known.
std::vector<std::string> katottg_for(const std::string& region_key);

struct BrowserLink
{
    std::string site;
    std::string url;
};
// Percent-encodes UTF-8, leaving Latin letters, digits and "-._~/" as they are.
std::string encode(const std::string& text);
// The seven ready search links: OLX services, Google Maps, the construction directory, the
// marketplace, the two job sites, Google web search.
std::vector<BrowserLink> browser_links(const std::string& query, const std::string& city = "",
                                       const std::string& profession = "");

} // namespace sources
