#pragma once
// The executor sources: one adapter per source turns one work of a tender into candidate rows
// for the executor search (executors::search_executors). Some sources give firms (the partners
// database, captured pages, firms of similar tenders, Google Places, Opendatabot by activity code,
// OLX respondents, employers of the job site, the AI web search); the others only give links that
// the user opens in the browser (`link_only` rows: licence registries, the second job site, ready
// search links).
//
// An adapter throws executors::SourceBlocked when its key or setting is missing or the outside
// service refuses the key; its other errors reach the engine unchanged and become notes there.
// Outside answers are cached in `web_cache` for a day (the job site's city dictionary for 30
// days), so a repeated search for the same tender and work asks those services nothing.
//
// `register_all` puts every adapter under its source id; the works area calls it at start.

#include <set>
#include <string>
#include <vector>

#include "core/util.h"
#include "works/engine.h"
#include "works/works.h"

namespace adapters {

// ---- shared pieces -----------------------------------------------------------------------------

// The buyer's locality, else its region, with every "м." removed and trimmed.
std::string _tender_city(const Json& tender);
// The region key of the buyer's region ("м. Київ" → "київ").
std::string _region_key(const Json& tender);
// The word tokens of a query: in the lower-cased text, every run of at least four Cyrillic (а…я,
// і, ї, є, ґ) or Latin letters and apostrophes, cut to its first five characters.
std::set<std::string> _word_tokens(const std::string& query);
// Whether `text` (lower-cased) holds any of the tokens.
bool _has_token(const std::string& text, const std::set<std::string>& tokens);

// ---- licence registries ------------------------------------------------------------------------

struct LicenseRegistry
{
    std::vector<std::string> stems; // matched as substrings of the lower-cased licence text
    std::string name;
    std::string service; // config::base_url name of its home page
};
extern const std::vector<LicenseRegistry> LICENSE_REGISTRIES;

struct LicenseLink
{
    std::string license;
    std::string registry;
    std::string url;
};
// For every licence text, a link to each registry one of whose stems it holds, or else one link
// to the open-data portal's dataset search for the text.
std::vector<LicenseLink> license_links(const std::vector<std::string>& licenses);

// ---- the AI web search ---------------------------------------------------------------------------

// The strict schema of the AI answer: {companies: [{name, edrpou, city, website, email, phone,
// what_they_do, source_url}]}.
extern const util::Lazy<Json> EXEC_SCHEMA;
extern const std::string EXEC_SYSTEM;
// The most companies asked of the AI.
inline constexpr int AI_COMPANIES = 8;
// The user prompt of the AI search for a work.
std::string exec_prompt(const Json& tender, const works::WorkItem& work, int n = AI_COMPANIES);

// ---- the adapters --------------------------------------------------------------------------------

using executors::SourceRows;

SourceRows src_partners(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                        const util::Job& job);
SourceRows src_capture(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                       const util::Job& job);
SourceRows src_prozorro(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                        const util::Job& job);
SourceRows src_licenses(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                        const util::Job& job);
SourceRows src_places(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                      const util::Job& job);
SourceRows src_odb_kved(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                        const util::Job& job);
SourceRows src_olx(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                   const util::Job& job);
SourceRows src_robota(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                      const util::Job& job);
SourceRows src_workua(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                      const util::Job& job);
SourceRows src_browser(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                       const util::Job& job);
SourceRows src_ai_web(const Json& t, const works::WorkItem& work, const std::vector<std::string>& kved,
                      const util::Job& job);

// The job site's city id for the tender's buyer region (0: the whole country).
long long _robota_city(const Json& tender);

// Registers every adapter above under its source id (executors::set_source_func).
void register_all();

} // namespace adapters
