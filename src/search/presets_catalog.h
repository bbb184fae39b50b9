#pragma once
// The fixed catalog of ready-made directions, grouped by category: the search phrases, CPV codes,
// exclusion words and work types of the common lines of public procurement, with the counts of
// active tenders each code found when the catalog was measured. Data only; the directions module
// turns a template into a direction.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"

namespace presets_catalog {

// Active tenders found by one code on the day of measurement.
struct CpvStat
{
    std::string code;
    int exact = 0;    // tenders carrying exactly this code
    int with_sub = 0; // tenders carrying the code or any of its subcodes
};

struct DirectionTemplate
{
    std::string category;
    std::string name;
    std::vector<std::string> phrases;
    std::vector<std::string> cpvs;
    std::vector<std::string> exclude;
    std::vector<std::string> work_types;
    int active = 0; // tenders found by all codes with their subcodes in one request
    std::optional<std::vector<std::string>> licenses;
    std::optional<std::vector<std::string>> kved;
    std::optional<std::vector<std::string>> sources;
    std::vector<CpvStat> cpv_stats;        // one per code, in the order of `cpvs`
    std::vector<std::string> cpv_standard; // standard codes that found nothing on that day
};

// Fields in the order above; `cpv_stats` as code → [exact, with subcodes]; the optional lists
// only when the template carries them.
void to_json(Json& j, const DirectionTemplate& t);

// The 13 category names in display order.
extern const std::vector<std::string> CATEGORIES;
// Every template, grouped by category in the order of CATEGORIES.
extern const util::Lazy<std::vector<DirectionTemplate>> TEMPLATES;

} // namespace presets_catalog
