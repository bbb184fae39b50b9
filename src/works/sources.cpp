/*
 * Keeps the executor sources' settings and builds web addresses from search words. The settings
 * calls share one storage section: cfg and enabled lay the stored keys over the defaults, while
 * capture_autostart reads the stored value directly. Reading through cfg can also write, since it
 * creates a missing token. For links, browser_links tidies the words, passes them through encode
 * and appends them to site addresses from config; katottg_for answers from a fixed table.
 */
#include "works/sources.h"

#include <initializer_list>
#include <string_view>

#include <QRandomGenerator>

#include "core/config.h"
#include "core/storage.h"

namespace sources {

namespace {

const char* const SECTION = "sources";

} // namespace

std::string label_of(std::string_view id)
{
    for (const auto& info : SOURCE_INFO)
        if (info.id == id)
            return std::string(info.label);
    return std::string(id);
}

Json defaults()
{
    return Json{{"enabled", Json::object()}, {"google_key", ""},         {"olx_client_id", ""},
                {"olx_client_secret", ""},   {"olx_access", ""},         {"olx_refresh", ""},
                {"olx_expires", 0.0},        {"olx_user", ""},           {"capture_port", 8765},
                {"capture_token", ""},       {"capture_autostart", true}};
}

// Digits are taken from the highest four bits down, with shifts from 60 to 0, so leading zeros are
// kept and the length is always 16.
std::string new_token()
{
    static const char* const HEX = "0123456789abcdef";
    std::string token;
    const quint64 bits = QRandomGenerator::system()->generate64();
    for (int i = 15; i >= 0; --i)
        token += HEX[(bits >> (i * 4)) & 0xF];
    return token;
}

Json cfg()
{
    Json section = storage::get_section(SECTION, defaults());
    // An absent, non-text or empty token is replaced. Only that key is written back, so the
    // defaults merged into the section do not become stored values.
    const Json& token = section["capture_token"];
    if (!token.is_string() || token.get<std::string>().empty()) {
        section["capture_token"] = new_token();
        storage::update_section(SECTION, Json{{"capture_token", section["capture_token"]}});
    }
    return section;
}

void save(const Json& values)
{
    storage::update_section(SECTION, values);
}

// Only a stored false turns it off; a missing key or a value of another type counts as on.
bool capture_autostart()
{
    const Json stored = storage::get_setting(SECTION, Json::object());
    const Json& flag = util::field(stored, "capture_autostart");
    return !flag.is_boolean() || flag.get<bool>();
}

bool enabled(const std::string& id)
{
    const Json map = storage::get_section(SECTION, defaults()).value("enabled", Json::object());
    // This check comes before map[id], which on a non-const JSON object would insert a null for an
    // unknown id.
    if (!map.is_object() || !map.contains(id))
        return true;
    const Json& flag = map[id];
    return !(flag.is_boolean() && !flag.get<bool>());
}

const std::vector<std::pair<std::string, std::string>> KATOTTG{
    {"крим", "UA01000000000013043"},
    {"вінницька", "UA05000000000010236"},
    {"волинська", "UA07000000000024379"},
    {"дніпропетровська", "UA12000000000090473"},
    {"донецька", "UA14000000000091971"},
    {"житомирська", "UA18000000000041385"},
    {"закарпатська", "UA21000000000011690"},
    {"запорізька", "UA23000000000064947"},
    {"івано-франківська", "UA26000000000069363"},
    {"київська", "UA32000000000030281"},
    {"кіровоградська", "UA35000000000016081"},
    {"луганська", "UA44000000000018893"},
    {"львівська", "UA46000000000026241"},
    {"миколаївська", "UA48000000000039575"},
    {"одеська", "UA51000000000030770"},
    {"полтавська", "UA53000000000028050"},
    {"рівненська", "UA56000000000066151"},
    {"сумська", "UA59000000000057109"},
    {"тернопільська", "UA61000000000060328"},
    {"харківська", "UA63000000000041885"},
    {"херсонська", "UA65000000000030969"},
    {"хмельницька", "UA68000000000099709"},
    {"черкаська", "UA71000000000010357"},
    {"чернівецька", "UA73000000000044923"},
    {"чернігівська", "UA74000000000025378"},
    {"київ", "UA80000000000093317"},
};

std::vector<std::string> katottg_for(const std::string& region_key)
{
    std::vector<std::string> keys{region_key};
    if (region_key == "київ")
        keys.push_back("київська");
    else if (region_key == "київська")
        keys.push_back("київ");
    std::vector<std::string> codes;
    // The keys form the outer loop so that the asked region's code comes first: "київ" gives its
    // own code and then that of "київська", though the table lists them the other way round.
    for (const auto& key : keys)
        for (const auto& [k, code] : KATOTTG)
            if (k == key)
                codes.push_back(code);
    return codes;
}

std::string encode(const std::string& text)
{
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned, since a negative char would index outside HEX. A space
    // becomes %20, and "П", the bytes D0 9F, becomes %D0%9F.
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

std::vector<BrowserLink> browser_links(const std::string& query, const std::string& city,
                                       const std::string& profession)
{
    const std::string q = util::collapse_ws(query);
    const std::string qc = util::trim(q + " " + city);
    // The two job sites search by profession, and by the query when no profession is given.
    const std::string prof = util::trim(profession).empty() ? q : util::collapse_ws(profession);
    const std::string google = config::base_url("web_search");
    // Built by appending: GCC 12 warns falsely on chains of + over temporaries.
    auto link = [](std::string site, std::initializer_list<std::string_view> parts) {
        // The views can point to temporary strings, such as the base_url results passed below.
        // Those live until the calling statement ends, so their text is copied into url here.
        std::string url;
        for (const auto part : parts)
            url.append(part);
        return BrowserLink{std::move(site), std::move(url)};
    };
    // Spaces become hyphens before encoding; encode leaves a hyphen as it is, so the words stay
    // joined by it in the path.
    const std::string olx_q = encode(util::replace_all(q, " ", "-"));
    const std::string work_q = encode(util::replace_all(prof, " ", "+"));
    const std::string robota_q = encode(util::replace_all(prof, " ", "-"));
    const std::string olx = config::base_url("olx");
    const std::string workua = config::base_url("workua");
    const std::string eq = encode(q);
    // Only Google Maps and the web search get the city; the other links carry the query or
    // profession alone.
    const std::string eqc = encode(qc);
    const std::string google_q = encode(qc + " підрядник ТОВ ФОП телефон");
    std::vector<BrowserLink> links;
    links.push_back(link("OLX послуги", {olx, "/uk/uslugi/q-", olx_q, "/"}));
    links.push_back(link("Google Maps", {google, "/maps/search/", eqc}));
    links.push_back(link("Budport", {config::base_url("budport"), "/search/?q=", eq}));
    links.push_back(link("Prom.ua", {config::base_url("prom"), "/ua/search?search_term=", eq}));
    links.push_back(link(label_of(WORKUA), {workua, "/jobs-", work_q, "/"}));
    links.push_back(
        link(label_of(ROBOTA), {config::base_url("robota_site"), "/zapros/", robota_q, "/ukraine"}));
    links.push_back(link("Google", {google, "/search?q=", google_q}));
    return links;
}

} // namespace sources
