#pragma once
// Ukrainian import duty for a goods code (UKTZED / HS) and a country of origin, and why: in this
// order, Ukrainian origin, the user's own rates (table `customs_overrides`), the free-trade
// agreements (chapters 25-97 only), a table of applied MFN rates per six-digit HS code
// ("uktzed_mfn_hs6.json": a refreshed copy in the data folder, else a shipped copy among the
// resources, when there is one), and averages over shorter code prefixes. The table can be
// refreshed from the WITS tariff service (SDMX); the program ships no table of its own, so until
// a refresh only the first three sources answer.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace customs {

inline const std::string TABLE_FILE = "uktzed_mfn_hs6.json";
inline constexpr std::size_t MIN_REFRESH_CODES = 1000;

// Origins with a free-trade agreement and the agreement's label.
extern const std::vector<std::pair<std::string, std::string>> FTA_ZERO;
// HS2022 six-digit codes looked up under their HS2017 code when the table lacks them.
extern const std::vector<std::pair<std::string, std::string>> HS2022_TO_2017;

struct DutyInfo
{
    double rate = 0;    // percent of the customs value
    std::string source; // Ukrainian text naming where the rate comes from
    std::string basis;  // "UA", "user", "FTA", "MFN", "MFN~"
    std::string hs;     // the code the answer is about
    std::optional<std::pair<double, double>> range; // lowest, highest of the subcodes when they differ
    bool exact = false;
};

// The code's digits, every other character dropped, cut to 10.
std::string normalize_hs(const std::string& code);
// Nothing when the code has fewer than 2 digits or nothing matches.
std::optional<DutyInfo> duty_rate(const std::string& hs_code, const std::string& origin_cc = {});
std::size_t table_size();
std::string table_source();
// True when a duty table is loaded (shipped or refreshed); the settings page says so plainly.
bool table_installed();
// A problem met while loading the table (an unreadable refreshed copy), "" when none.
std::string table_problem();

// Own rates: {prefix, origin, rate, note}, ordered by prefix, then origin.
std::vector<Json> get_overrides();
void set_override(const std::string& prefix, const std::string& origin, double rate, const std::string& note = {});
void delete_override(const std::string& prefix, const std::string& origin);

// Loads the newest year the service has (or the given one) and installs it; {year, codes}.
// Throws util::Error "Не вдалося оновити ставки з WITS: ..." when no year could be loaded.
Json refresh_from_wits(std::optional<int> year = std::nullopt, double timeout = 60, const util::Job& job = {});
// Six-digit code → [average, lowest, highest] of an SDMX answer; throws on XML that is not well formed.
Json parse_wits_xml(const std::string& content);

// Tests: forget the loaded table so the next look-up reads the files again.
void reset_table();

} // namespace customs
