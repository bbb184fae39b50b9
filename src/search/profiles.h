#pragma once
// The user's own company, kept once under the settings key `company`: identity and contacts,
// what it does with its own staff and machines, licences, signer, bank details and a target
// margin. The company page and the first-run wizard edit it; the banner, the works breakdown,
// the bid package and the AI prompts read it.

#include <string>
#include <vector>

#include "core/util.h"

namespace profiles {

// The 17 fields in their stored order with their defaults.
extern const Json COMPANY_DEFAULTS;
// Fields holding a list of texts; a text given for one is split into entries.
extern const std::vector<std::string> LIST_FIELDS;

struct CompanyProfile;
// The list field of a profile named by one of LIST_FIELDS (the equipment list for any other name).
const std::vector<std::string>& list_field(const CompanyProfile& p, const std::string& key);

struct CompanyProfile
{
    std::string name;
    std::string edrpou;
    bool vat_payer = true;
    std::string region;
    std::string contact_person;
    std::string phone;
    std::string email;
    std::vector<std::string> capabilities;
    std::vector<std::string> licenses;
    std::vector<std::string> staff;
    std::vector<std::string> equipment;
    double self_margin_pct = 15.0;
    std::string legal_address;
    std::string director;
    std::string director_position = "Директор";
    std::string iban;
    std::string bank;
    Json extra = Json::object(); // stored keys beyond the 17, kept as stored
};

void to_json(Json& j, const CompanyProfile& p);
void from_json(const Json& j, CompanyProfile& p);

// Splits a text at every run of line breaks and semicolons; entries trimmed, empty ones dropped.
std::vector<std::string> split_list(const std::string& text);

CompanyProfile get_company();
// Merges the given key-value pairs into the stored profile, stores the whole map and returns it.
CompanyProfile save_company(const Json& values);

// True when the name is set and the company lists at least one capability or licence.
bool company_filled();
bool company_filled(const CompanyProfile& profile);

// The company in a few lines for AI prompts.
std::string company_brief();
std::string company_brief(const CompanyProfile& profile);

} // namespace profiles
