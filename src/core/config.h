#pragma once
// Program identity, the data folder and resource paths, the outside endpoints and the constants
// several subsystems share. `load()` runs once on the main thread before any other thread starts;
// tests call it again after pointing ZT_DATA_DIR at a fresh folder.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace config {

inline const std::string APP_VERSION = "6.1.2";
inline const std::string APP_NAME = "Корвелін";
inline const std::string APP_NAME_LATIN = "Korvelin";
inline const std::string APP_TITLE = APP_NAME + " " + APP_VERSION;
inline const std::string DATA_SOURCES_NOTE = "дані: публічне API Prozorro · AI: xAI";
inline const std::string MIGRATION_MARK = "migrated_from_Quorvane.txt";

// Legacy file names of earlier versions, read once by the store's import.
inline const std::string AI_KEY_FILE = "ai_key.json";
inline const std::string CACHE_TENDERS_FILE = "cache_tenders.json";
inline const std::string REGIONS_FILE = "regions.json";
inline const std::string DIRECTIONS_FILE = "directions.json";
inline const std::string PARTICIPANTS_FILE = "participants_cache.json";

inline const std::vector<std::string> GROK_MODELS = {"grok-4.7",
                                                     "grok-4.6",
                                                     "grok-4.5",
                                                     "grok-4.3",
                                                     "grok-4.20-0309-non-reasoning",
                                                     "grok-4.20-0309-reasoning"};
inline const std::string DEFAULT_GROK_MODEL = "grok-4.7";
inline const std::string DEFAULT_CHEAP_MODEL = "grok-4.20-0309-non-reasoning";

inline constexpr double MIN_DEFAULT_AMOUNT = 50000;
inline constexpr double DEFAULT_USD_RATE = 41.5;
inline constexpr int SEARCH_PAGE_SIZE = 20;
inline constexpr int PARTICIPANT_TTL_DAYS = 7;
// A CPV code in text: group 1 the eight digits, group 2 the optional check part.
inline const std::string CPV_RE = R"(\b(\d{8})(-\d)?(?!\d))";

extern const std::vector<std::string> DEFAULT_REGIONS;
extern const std::vector<std::pair<std::string, std::string>> STATUS_LABELS;
// The Ukrainian label of a tender status, or the status itself when it has none.
std::string status_label(const std::string& status);

// Resolved by load().
extern bool FROZEN;
extern std::string APP_DIR;
extern std::string APPDATA_DIR;
extern std::string OLD_APPDATA_DIR;
extern std::string DATA_DIR;
extern std::string DB_PATH;
extern std::string DOCS_DIR;
extern std::string RESOURCE_DIR;
extern std::string LEGACY_DIR;
extern std::string V4_DB;

// The copy of the former-name folder did not finish. what() is the finished Ukrainian message;
// the paths are resolved, but the data folder and its database are left as they were, so the
// next start copies again.
class MigrationFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Resolves every path above in order, runs the one-time migration of the former-name folder in
// an installed build and creates the data folder. `frozen` overrides the detection of an
// installed build. Throws MigrationFailed when the migration was needed and did not finish, and
// std::runtime_error when the data folder cannot be created.
void load(std::optional<bool> frozen = std::nullopt);

// Copies the former-name folder (with file modification times) into the new one once; true when
// a copy took place. When a needed copy fails, false with the reason in Ukrainian in `error`
// (left empty when no copy was needed).
bool migrate_old_appdata(const std::string& old_dir, const std::string& new_dir,
                         std::string* error = nullptr);

// The comparable key of a region name: "м. Київ" → "київ", "Київська обл." → "київська".
std::string region_key(const std::string& name);

// Base addresses of the outside services. Each has a default, is overridden by the environment
// variable ZT_BASE_<NAME> (upper case) at load, and by set_base_url (tests).
// Names: prozorro_api, portal, xai, xai_mgmt, telegram, opendatabot, youscore, opendatabot_site,
// youcontrol_site, minjust, olx, places, robota, robota_site, workua, budport, prom,
// construction_register, dsns, labour_service, interior_ministry, open_data, nbu, wits, update,
// web_search, and official_domain, which holds a domain suffix in place of an address.
std::string base_url(const std::string& service);
void set_base_url(const std::string& service, const std::string& url);

// Full addresses built from the base addresses.
std::string prozorro_api();              // .../api/2.5
std::string prozorro_search();           // .../api/search/tenders
std::string prozorro_search_contracts(); // .../api/search/contracts
std::string prozorro_summary(const std::string& tid);
std::string tender_page(const std::string& id);
std::string portal_host(); // host of the configured portal, for messages
std::string xai_url();
std::string xai_responses_url();
std::string official_domain(); // "gov.ua": the suffix shared by the official sites of state bodies
std::string web_search_page(); // the search page of the manual search links
std::string host_of(const std::string& url);

} // namespace config
