/*
 * Keeps one company record in the settings store and renders it as a short text. from_json reads
 * each field leniently and collects unknown keys in `extra`; to_json writes the fixed fields first
 * and those keys after them. save_company passes through both, so the stored map is complete and
 * normalised whatever was given. The overloads without a profile read the store first, then call
 * the ones that do the work.
 */
#include "search/profiles.h"

#include <algorithm>
#include <utility>

#include "core/storage.h"

namespace profiles {

// In this file the map serves as the list of known keys; the defaults in effect come from the
// struct's initialisers, so the two must agree. A field handled in the converters but absent here
// would also land in `extra`, and its old copy there would overwrite the field in to_json.
const Json COMPANY_DEFAULTS = {
    {"name", ""},
    {"edrpou", ""},
    {"vat_payer", true},
    {"region", ""},
    {"contact_person", ""},
    {"phone", ""},
    {"email", ""},
    {"capabilities", Json::array()},
    {"licenses", Json::array()},
    {"staff", Json::array()},
    {"equipment", Json::array()},
    {"self_margin_pct", 15.0},
    {"legal_address", ""},
    {"director", ""},
    {"director_position", "Директор"},
    {"iban", ""},
    {"bank", ""},
};

// Drives both reading and the splitting of given texts. A name added here also needs a branch in
// list_field, or its entries would replace the equipment list.
const std::vector<std::string> LIST_FIELDS = {"capabilities", "licenses", "staff", "equipment"};

const std::vector<std::string>& list_field(const CompanyProfile& p, const std::string& key)
{
    if (key == "capabilities")
        return p.capabilities;
    if (key == "licenses")
        return p.licenses;
    if (key == "staff")
        return p.staff;
    return p.equipment;
}

namespace {

const char* const SETTING_KEY = "company";

// Labels of the list fields in the brief, in the brief's order.
const std::vector<std::pair<std::string, std::string>> BRIEF_LABELS = {
    {"capabilities", "Виконуємо самі"},
    {"licenses", "Наші ліцензії"},
    {"staff", "Персонал"},
    {"equipment", "Техніка/обладнання"},
};

// Applies to each list separately, so four full lists give at most 120 entries.
constexpr std::size_t BRIEF_MAX_ENTRIES = 30;

bool is_list_field(const std::string& key)
{
    for (const auto& f : LIST_FIELDS)
        if (f == key)
            return true;
    return false;
}

// Stored values are read leniently: a text field holding a number keeps its digits, anything
// else that is not text falls back to the default.
using util::text_of;

// Array entries are taken as they are, neither trimmed nor split: ["a; b", 5, true, null] gives
// "a; b", "5" and "true". Null, objects and nested arrays are skipped.
std::vector<std::string> list_of(const Json& v)
{
    if (v.is_string())
        return split_list(v.get<std::string>());
    std::vector<std::string> out;
    if (!v.is_array())
        return out;
    for (const auto& e : v) {
        if (e.is_string())
            out.push_back(e.get<std::string>());
        else if (e.is_number() || e.is_boolean())
            out.push_back(e.dump());
    }
    return out;
}

std::vector<std::string>& list_ref(CompanyProfile& p, const std::string& key)
{
    // Reuses the name lookup of list_field. Casting const away is valid because the profile
    // arrives here as a non-const reference.
    return const_cast<std::vector<std::string>&>(list_field(std::as_const(p), key));
}

} // namespace

std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        std::string t = util::trim(cur);
        if (!t.empty())
            out.push_back(std::move(t));
        cur.clear();
    };
    // Going byte by byte is enough: the separators are ASCII and cannot occur inside a multi-byte
    // UTF-8 character.
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ';')
            flush();
        else
            cur += c;
    }
    // The last entry has no separator after it: in "a; b\r\n;c" the loop adds a and b, this call
    // adds c. Empty pieces between adjacent separators were dropped on the way.
    flush();
    return out;
}

void to_json(Json& j, const CompanyProfile& p)
{
    j = Json::object();
    j["name"] = p.name;
    j["edrpou"] = p.edrpou;
    j["vat_payer"] = p.vat_payer;
    j["region"] = p.region;
    j["contact_person"] = p.contact_person;
    j["phone"] = p.phone;
    j["email"] = p.email;
    j["capabilities"] = p.capabilities;
    j["licenses"] = p.licenses;
    j["staff"] = p.staff;
    j["equipment"] = p.equipment;
    j["self_margin_pct"] = p.self_margin_pct;
    j["legal_address"] = p.legal_address;
    j["director"] = p.director;
    j["director_position"] = p.director_position;
    j["iban"] = p.iban;
    j["bank"] = p.bank;
    // Known keys are skipped so that an entry in `extra` cannot overwrite a typed field.
    for (const auto& [k, v] : p.extra.items())
        if (!COMPANY_DEFAULTS.contains(k))
            j[k] = v;
}

void from_json(const Json& j, CompanyProfile& p)
{
    // Resetting first means a reused object carries nothing over, and input that is not a map
    // yields the plain defaults.
    p = CompanyProfile{};
    if (!j.is_object())
        return;
    // The field's current value, still the default after the reset, is passed as the fallback.
    auto text = [&](const char* key, std::string& field) {
        if (j.contains(key))
            field = text_of(j.at(key), field);
    };
    text("name", p.name);
    text("edrpou", p.edrpou);
    text("region", p.region);
    text("contact_person", p.contact_person);
    text("phone", p.phone);
    text("email", p.email);
    text("legal_address", p.legal_address);
    text("director", p.director);
    text("director_position", p.director_position);
    text("iban", p.iban);
    text("bank", p.bank);
    if (j.contains("vat_payer"))
        p.vat_payer = util::bool_of(j.at("vat_payer"), p.vat_payer);
    if (j.contains("self_margin_pct"))
        p.self_margin_pct = util::to_number(j.at("self_margin_pct")).value_or(p.self_margin_pct);
    // An absent list keeps its default, while one stored as null becomes empty.
    for (const auto& key : LIST_FIELDS)
        if (j.contains(key))
            list_ref(p, key) = list_of(j.at(key));
    for (const auto& [k, v] : j.items())
        if (!COMPANY_DEFAULTS.contains(k))
            p.extra[k] = v;
}

CompanyProfile get_company()
{
    // A stored value that is not a map counts as nothing stored.
    Json stored = storage::get_setting(SETTING_KEY, Json::object());
    return stored.is_object() ? stored.get<CompanyProfile>() : CompanyProfile{};
}

CompanyProfile save_company(const Json& values)
{
    // Starts from the full stored profile, so keys missing from `values` keep what was stored.
    Json merged = get_company();
    if (values.is_object()) {
        for (const auto& [k, v] : values.items()) {
            if (is_list_field(k) && v.is_string())
                merged[k] = split_list(v.get<std::string>());
            else
                merged[k] = v;
        }
    }
    // The round trip through the struct cleans the given values. A value that cannot be read falls
    // back to the field's default, not to the stored one: an unreadable margin gives 15 even if 20
    // was stored.
    CompanyProfile profile = merged.get<CompanyProfile>();
    storage::set_setting(SETTING_KEY, Json(profile));
    return profile;
}

bool company_filled()
{
    return company_filled(get_company());
}

bool company_filled(const CompanyProfile& profile)
{
    // Staff and equipment do not count here: a profile with a name and only those two is still
    // unfilled.
    return !profile.name.empty() && (!profile.capabilities.empty() || !profile.licenses.empty());
}

std::string company_brief()
{
    return company_brief(get_company());
}

// Only the name, the region and the four lists enter the text; contacts, bank details and the
// margin stay out.
std::string company_brief(const CompanyProfile& profile)
{
    // An unfilled profile gives one fixed sentence telling the reader to assume no own
    // capabilities, even when some fields are set.
    if (!company_filled(profile))
        return "Профіль компанії не заповнено — вважай, що власних можливостей немає.";
    std::string head = "Компанія: " + profile.name;
    if (!profile.region.empty())
        head += ", регіон " + profile.region;
    std::vector<std::string> lines = {head};
    for (const auto& [key, label] : BRIEF_LABELS) {
        const auto& entries = list_field(profile, key);
        if (entries.empty())
            continue;
        // Taking the smaller of size and limit keeps the end iterator inside a shorter list: 12
        // entries give 12, 45 give the first 30.
        std::vector<std::string> first(entries.begin(),
                                       entries.begin() + std::min(entries.size(), BRIEF_MAX_ENTRIES));
        lines.push_back(label + ": " + util::join(first, "; "));
    }
    return util::join(lines, "\n");
}

} // namespace profiles
