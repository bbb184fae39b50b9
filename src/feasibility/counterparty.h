#pragma once
// Checks of a Ukrainian company (EDRPOU, 8 digits) or sole proprietor (IPN, 10 digits) in the
// business registries: the Opendatabot card with the user's key, then the YouScore card with its
// express analysis, and without a key (or when every keyed source failed) Opendatabot's public
// status. A result gives a risk level with the registry's flags, the head, debts, court cases and
// sanctions, and links to public pages about the firm. Results are kept in table `counterparty`
// for `cache_days`; errors and results with a warning are never kept.
//
// Keys travel in the query (`apiKey`, as both registries expect): every message a check gives
// masks them, so no key reaches a label, a note, the error journal or the store.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace counterparty {

namespace keys {
inline const settings_table::Text OPENDATABOT_KEY{"opendatabot_key", ""};
inline const settings_table::Text YOUCONTROL_KEY{"youcontrol_key", ""};
inline const settings_table::Number CACHE_DAYS{"cache_days", 7, true};
} // namespace keys

extern const settings_table::Section CP_SETTINGS;
extern const Json CP_DEFAULTS; // CP_SETTINGS.defaults()

// A registered legal entity the key checks look up.
inline const std::string TEST_CODE = "00032129";
// Each registry query waits at most this long.
inline constexpr double TIMEOUT_S = 25;
// The pause after a check that asked the registries, in a batch.
inline constexpr int PAUSE_MS = 150;

// Weight of a flag's indicator; any other indicator weighs 1.
int level_weight(const std::string& indicator);
// The label of a level; "❔" for an unlisted one.
std::string level_label(const std::string& level);
// The Opendatabot factor types that are critical whatever indicator the registry gives.
extern const std::vector<std::string> CRITICAL_TYPES;

// Section `counterparty` over CP_DEFAULTS, the keys read from the credential store.
Json cp_cfg();
// Public pages about a code, label → address, in order.
Json public_links(const std::string& code);

// The single sources; each throws util::Error with a message in which keys are masked.
Json _odb_keyed(const std::string& code, const std::string& key);
Json _parse_odb_full(const Json& answer, const std::string& code);
Json _youcontrol(const std::string& code, const std::string& key);
Json _odb_public(const std::string& code);

// One code, with the store as cache; never throws for a registry failure.
Json check_counterparty(const std::string& code, bool use_cache = true);
// One lookup with the given key, without the store: (works, message).
std::pair<bool, std::string> verify_key(const std::string& provider, const std::string& key,
                                        const std::string& code = TEST_CODE);
// Checks codes one after another (empty and repeated ones dropped), keyed as the caller wrote
// them; a cancel returns the codes checked so far.
std::map<std::string, Json> check_many(const std::vector<std::string>& codes, const util::Job& job = {});

// One table cell: the level's label and the number of critical and warning flags.
std::string short_label(const Json& result);
// The card as HTML; every registry text escaped.
std::string detail_html(const Json& result);

} // namespace counterparty
