/*
 * Turns tender JSON into distinct parties, winners' discounts and a cached participation history
 * per party. classify_party gives the code by which the other functions match a party across bids,
 * awards and stored records, so codes passed in must have the same form. Both discount functions
 * go through lot_of_award and discount_of_award, one scanning the lots and the other using an
 * index. participant_history first asks fresh_cached; otherwise it runs the tender and contract
 * searches side by side, folds the sampled tenders into counts and means, and writes the result
 * back to the participants cache.
 */
#include "feasibility/analysis.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>

#include "core/config.h"
#include "core/pool.h"
#include "core/prozorro.h"
#include "core/storage.h"

namespace analysis {

// Order matters: the long forms stand before "ТОВ", since "ТОВАРИСТВО З ДОДАТКОВОЮ" also begins
// with those letters and would otherwise get the wrong form. The trailing space in entries such as
// "АТ " and "ПП " keeps them from matching longer words that merely start with the same letters.
// Prefixes must be in upper case, as the tested name is.
const std::vector<std::pair<std::string, std::string>> LEGAL_FORMS = {
    {"ФОП", "ФОП"},
    {"ФІЗИЧНА ОСОБА-ПІДПРИЄМЕЦЬ", "ФОП"},
    {"ФІЗИЧНА ОСОБА ПІДПРИЄМЕЦЬ", "ФОП"},
    {"ТОВАРИСТВО З ОБМЕЖЕНОЮ", "ТОВ"},
    {"ТОВАРИСТВО З ДОДАТКОВОЮ", "ТДВ"},
    {"ТОВ", "ТОВ"},
    {"ПРИВАТНЕ АКЦІОНЕРНЕ", "ПрАТ"},
    {"ПРАТ", "ПрАТ"},
    {"ПУБЛІЧНЕ АКЦІОНЕРНЕ", "ПАТ"},
    {"АКЦІОНЕРНЕ ТОВАРИСТВО", "АТ"},
    {"АТ ", "АТ"},
    {"ПРИВАТНЕ ПІДПРИЄМСТВО", "ПП"},
    {"ПП ", "ПП"},
    {"ДЕРЖАВНЕ ПІДПРИЄМСТВО", "ДП"},
    {"ДП ", "ДП"},
    {"КОМУНАЛЬНЕ ПІДПРИЄМСТВО", "КП"},
    {"КП ", "КП"},
    {"ТДВ", "ТДВ"},
    {"НАУКОВО-ВИРОБНИЧ", "НВП"},
    {"КОРПОРАЦІЯ", "Корпорація"},
};

const std::vector<std::pair<std::string, std::string>> KIND_LABELS = {
    {"company", "Юрособа"},
    {"fop", "ФОП"},
    {"foreign", "Нерезидент"},
    {"unknown", "Інше"},
};

// Sent as the procedure filter of the tender search in participant_history, so a change here
// alters both the portal total and the sample of a history.
const std::vector<std::string> COMPETITIVE_PROC = {
    "aboveThreshold",
    "aboveThresholdUA",
    "aboveThresholdEU",
    "belowThreshold",
    "priceQuotation",
    "competitiveOrdering",
    "simple.defense",
    "aboveThresholdUA.defense",
    "competitiveDialogueUA",
    "competitiveDialogueEU",
    "closeFrameworkAgreementUA",
    "esco",
};

// Sampled tenders of these types are skipped when a history is computed. A type in neither list is
// counted there, because only this list is checked.
const std::vector<std::string> NON_COMPETITIVE_PROC = {"reporting", "negotiation", "negotiation.quick"};

namespace {

using util::field;
using util::list;

constexpr int RECENT_CONTRACTS = 10;
// Caps the CPV groups and the regions alike, after each list is sorted by count.
constexpr int TOP_GROUPS = 5;
constexpr int DETAIL_WORKERS = 6;
// Given to both searches of a history, which run at the same time, so their page loads can add up
// to twice this figure.
constexpr int PAGE_WORKERS = 4;

bool starts_with(const std::string& s, const std::string& prefix)
{
    // Compares bytes, so both sides must already be in the same case. A string shorter than the
    // prefix compares as unequal instead of failing.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A number or null for an optional.
Json opt(const std::optional<double>& v)
{
    // Keeps the key with a null value, unlike put_opt, which leaves the key out altogether.
    return v ? Json(*v) : Json(nullptr);
}

void put_opt(Json& j, const char* key, const std::optional<double>& v)
{
    if (v)
        j[key] = *v;
}

double mean(const std::vector<double>& v)
{
    // The list must not be empty: the division would be by zero. Callers check for that first and
    // leave their figure absent.
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The divisor that takes VAT out of an amount: 1.2 when the flag says VAT is included.
double vat_divisor(bool vat_included)
{
    return vat_included ? 1.2 : 1.0;
}

bool has_flag(const Json& value)
{
    // Tells a missing flag from one set to false, so that discount_of_award can fall back to the
    // tender's flag only when the award carries none.
    return value.is_object() && value.contains("valueAddedTaxIncluded") &&
           value["valueAddedTaxIncluded"].is_boolean();
}

// Adds one occurrence of a party to the records, keyed by code, else name.
void add_party(std::vector<Participant>& out, std::map<std::string, std::size_t>& index, const Json& party,
               const std::string& role, std::optional<double> amount, const std::string& status)
{
    const Json& identifier = field(party, "identifier");
    const std::string name = prozorro::party_name(party);
    PartyClass pc = classify_party(identifier, name);
    // The name serves as key only for a party without any identifier, so the same firm listed once
    // with a code and once without gives two records.
    const std::string key = !pc.code.empty() ? pc.code : name;
    if (key.empty())
        return;
    // The would-be position is stored before the record exists; it holds because the record is
    // appended right below, and nothing may return between the two.
    auto [it, created] = index.try_emplace(key, out.size());
    if (created) {
        // Name, address, scale and class come from the first occurrence alone; later ones add only
        // roles, amounts, award data and a missing contact.
        Participant p;
        p.party = std::move(pc);
        p.name = name;
        const Json& address = field(party, "address");
        p.region = util::text_field(address, "region");
        p.locality = util::text_field(address, "locality");
        p.scale = util::text_field(party, "scale");
        out.push_back(std::move(p));
    }
    // Taken after the push_back, which may move the vector's elements and would leave an earlier
    // reference dangling.
    Participant& p = out[it->second];
    if (std::find(p.roles.begin(), p.roles.end(), role) == p.roles.end())
        p.roles.push_back(role);
    // A later amount replaces an earlier one, but an occurrence without an amount leaves the known
    // figure in place.
    if (role == "bid") {
        if (amount)
            p.bid = amount;
    } else {
        if (amount)
            p.award = amount;
        if (!status.empty())
            p.award_status = status;
        // Set but never cleared, so one active award makes a winner even when a later award of the
        // same party has another status, which award_status then shows.
        if (status == "active")
            p.winner = true;
    }
    const Json& contact = field(party, "contactPoint");
    if (p.contact.empty() && contact.is_object() && !contact.empty())
        p.contact = contact;
}

// Entries of a count map by count, descending; equal counts keep first-met order.
template <class Entry> void sort_by_count(std::vector<Entry>& entries, int Entry::*count)
{
    // The sort must be stable: with counts 3, 5, 3 the two threes keep the order in which they
    // were met, which decides who stays when the list is cut.
    std::stable_sort(entries.begin(), entries.end(),
                     [count](const Entry& a, const Entry& b) { return a.*count > b.*count; });
}

struct Group
{
    // The full code of the first tender met in the group; membership is decided by its first three
    // characters only.
    std::string code;
    std::string desc;
    int n = 0;
};
struct Region
{
    std::string name;
    int n = 0;
};

// The lots of a tender of several lots by id, the first of equal ids; empty for one lot.
using LotIndex = std::unordered_map<std::string, const Json*>;

LotIndex lot_index(const Json& tender)
{
    // Holds pointers into the tender's JSON, so the tender must outlive the index and stay
    // unchanged while it is in use.
    LotIndex index;
    const Json& lots = list(tender, "lots");
    // A single lot is not indexed, because lot_of_award returns before the lookup in that case and
    // the tender's own value applies.
    if (lots.size() > 1)
        for (const auto& lot : lots)
            index.emplace(util::text_field(lot, "id"), &lot);
    return index;
}

// The lot an award belongs to in a tender of several lots, through `index` when given, else by
// a scan; nothing for a tender of one lot or an award without a lot.
const Json* lot_of_award(const Json& tender, const Json& award, const LotIndex* index)
{
    const Json& lots = list(tender, "lots");
    const std::string lot_id = util::text_field(award, "lotID");
    if (lots.size() <= 1 || lot_id.empty())
        return nullptr;
    if (index) {
        const auto it = index->find(lot_id);
        // An award that names an unknown lot gets no lot, and its discount is then measured
        // against the value of the whole tender.
        return it == index->end() ? nullptr : it->second;
    }
    for (const auto& lot : lots)
        if (util::text_field(lot, "id") == lot_id)
            return &lot;
    return nullptr;
}

// The winner's discount of one active award against the expected value of its lot (when `lot`
// has a non-zero value) or of the tender, both net of VAT; absent unless -0.5 < d < 0.95.
std::optional<double> discount_of_award(const Json& tender, const Json& award, const Json* lot)
{
    const Json& value = field(tender, "value");
    const auto expected_raw = util::to_number(field(value, "amount"));
    // The tender's own value is required even when the lot has one: without it no discount is
    // given. The zero test also guards the division below.
    if (!expected_raw || *expected_raw == 0)
        return std::nullopt;
    double expected = *expected_raw;
    double expected_div = vat_divisor(util::flag(value, "valueAddedTaxIncluded", true));

    const Json& award_value = field(award, "value");
    const auto award_raw = util::to_number(field(award_value, "amount"));
    if (!award_raw)
        return std::nullopt;
    // The award's own flag counts first, then the tender's, and with neither VAT is taken as
    // included. The lot's flag plays no part in reading the award.
    const bool award_vat = has_flag(award_value) ? award_value["valueAddedTaxIncluded"].get<bool>()
                           : has_flag(value)     ? value["valueAddedTaxIncluded"].get<bool>()
                                                 : true;
    const double award_div = vat_divisor(award_vat);

    if (lot) {
        const Json& lot_value = field(*lot, "value");
        const auto lot_amount = util::to_number(field(lot_value, "amount"));
        // Amount and VAT basis are replaced together, so the ratio never mixes the lot's amount
        // with the tender's flag. A lot without a usable amount leaves the tender's figures
        // standing.
        if (lot_amount && *lot_amount != 0) {
            expected = *lot_amount;
            expected_div = vat_divisor(util::flag(lot_value, "valueAddedTaxIncluded", true));
        }
    }
    // Equal VAT bases cancel exactly, so a ratio of 1.5 stays 1.5 and falls on the bound.
    const double d = 1 - (*award_raw / expected) * (expected_div / award_div);
    // With 1,200,000 expected including VAT and 900,000 awarded without it, d is 1 - 0.75 * 1.2 =
    // 0.1. An award of 20 against 1,000 on equal bases gives 0.98 and is dropped, as is an award
    // of 0, which gives 1.
    if (d > -0.5 && d < 0.95)
        return d;
    return std::nullopt;
}

// A cached history good enough for the request, as stored.
std::optional<Json> fresh_cached(const std::string& code, int sample)
{
    const auto entry = storage::participants_cache().get(code);
    if (!entry || !entry->is_object())
        return std::nullopt;
    // A record without a version reads as -1 and is rebuilt. Raising HISTORY_VERSION therefore
    // retires the histories stored under the former number.
    if (static_cast<int>(util::whole_of(util::field(*entry, "v"), -1)) != HISTORY_VERSION)
        return std::nullopt;
    const auto ts = util::number_field(*entry, "_ts");
    if (!ts || util::now_ts() - *ts >= config::PARTICIPANT_TTL_DAYS * 86400.0)
        return std::nullopt;
    // Asked for 20, a stored sample of 7 is enough when the party has 7 tenders in all, while a
    // sample of 10 out of 50 is not. Taking the smaller figure keeps parties with few tenders from
    // being fetched anew each time.
    if (static_cast<int>(util::whole_of(util::field(*entry, "sample_n"), -1)) <
        std::min(sample, static_cast<int>(util::whole_of(util::field(*entry, "tenders_total"), 0))))
        return std::nullopt;
    return entry;
}

} // namespace

Json to_json(const PartyClass& p)
{
    return {{"code", p.code}, {"scheme", p.scheme}, {"kind", p.kind}, {"form", p.form}};
}

Json to_json(const Participant& p)
{
    // The class fields lie at the top level of the object, beside the participant's own, not in a
    // nested object.
    Json j = to_json(p.party);
    j["name"] = p.name;
    j["region"] = p.region;
    j["locality"] = p.locality;
    j["contact"] = p.contact;
    j["scale"] = p.scale;
    put_opt(j, "bid", p.bid);
    put_opt(j, "award", p.award);
    j["winner"] = p.winner;
    j["roles"] = p.roles;
    j["award_status"] = p.award_status;
    if (p.hist)
        j["hist"] = to_json(*p.hist);
    if (p.wins_similar)
        j["_w"] = *p.wins_similar;
    return j;
}

Json to_json(const ContractBrief& c)
{
    return {{"contractID", c.contractID},
            {"tenderID", c.tenderID},
            {"buyer", c.buyer},
            {"amount", opt(c.amount)},
            {"status", c.status}};
}

Json to_json(const CompetitorHistory& h)
{
    Json j = {{"code", h.code},
              {"name", h.name},
              {"tenders_total", h.tenders_total},
              {"contracts_total", h.contracts_total},
              {"contracts_counted", h.contracts_counted},
              {"won_value", h.won_value},
              {"won_value_partial", h.won_value_partial},
              {"sample_n", h.sample_n},
              {"sample_decided", h.sample_decided},
              {"sample_wins", h.sample_wins}};
    // Unknown means are left out, not written as 0, so that they read back as absent and not as a
    // real rate of zero.
    put_opt(j, "win_rate", h.win_rate);
    put_opt(j, "avg_discount", h.avg_discount);
    put_opt(j, "avg_bidders", h.avg_bidders);
    j["cpv_top"] = h.cpv_top;
    j["regions_top"] = h.regions_top;
    Json recent = Json::array();
    for (const auto& c : h.recent_contracts)
        recent.push_back(to_json(c));
    j["recent_contracts"] = recent;
    j["updated"] = h.updated;
    // This key and "v" are what fresh_cached reads to judge the record, so their names must agree
    // there and in history_from_json.
    j["_ts"] = h.ts;
    j["v"] = h.v;
    j["competitive_only"] = h.competitive_only;
    return j;
}

CompetitorHistory history_from_json(const Json& j)
{
    CompetitorHistory h;
    h.code = util::text_field(j, "code");
    h.name = util::text_field(j, "name");
    h.tenders_total = static_cast<int>(util::whole_of(util::field(j, "tenders_total")));
    h.contracts_total = static_cast<int>(util::whole_of(util::field(j, "contracts_total")));
    h.contracts_counted = static_cast<int>(util::whole_of(util::field(j, "contracts_counted")));
    h.won_value = util::number_field(j, "won_value").value_or(0);
    h.won_value_partial = util::flag(j, "won_value_partial");
    h.sample_n = static_cast<int>(util::whole_of(util::field(j, "sample_n")));
    h.sample_decided = static_cast<int>(util::whole_of(util::field(j, "sample_decided")));
    h.sample_wins = static_cast<int>(util::whole_of(util::field(j, "sample_wins")));
    h.win_rate = util::number_field(j, "win_rate");
    h.avg_discount = util::number_field(j, "avg_discount");
    h.avg_bidders = util::number_field(j, "avg_bidders");
    h.cpv_top = list(j, "cpv_top");
    h.regions_top = list(j, "regions_top");
    for (const auto& c : list(j, "recent_contracts"))
        h.recent_contracts.push_back({util::text_field(c, "contractID"), util::text_field(c, "tenderID"),
                                      util::text_field(c, "buyer"), util::number_field(c, "amount"),
                                      util::text_field(c, "status")});
    h.updated = util::text_field(j, "updated");
    h.ts = util::number_field(j, "_ts").value_or(0);
    // Defaults to 0 and not to HISTORY_VERSION, so a record without a version does not pass for a
    // current one.
    h.v = static_cast<int>(util::whole_of(util::field(j, "v"), 0));
    h.competitive_only = util::flag(j, "competitive_only", true);
    return h;
}

PartyClass classify_party(const Json& identifier, const std::string& name)
{
    PartyClass pc;
    const std::string id = util::text_field(identifier, "id");
    const std::string digits = util::digits_of(id);
    pc.scheme = util::text_field(identifier, "scheme");
    // The identifier's legal name is consulted only when the caller gives no name, not when the
    // given name matches no form.
    std::string tested = name.empty() ? util::text_field(identifier, "legalName") : name;
    tested = util::upper(util::trim(tested));
    for (const auto& [prefix, form] : LEGAL_FORMS) {
        if (starts_with(tested, prefix)) {
            pc.form = form;
            break;
        }
    }
    // Checked before the digit counts, so a foreign identifier of 8 or 10 digits is not taken for
    // a Ukrainian one. A form found from the name is kept.
    if (!pc.scheme.empty() && !starts_with(pc.scheme, "UA")) {
        pc.kind = "foreign";
    } else if (digits.size() == 10 || pc.form == "ФОП") {
        // Either sign is enough: ten digits or a name that begins as an entrepreneur's. The form
        // is then overwritten, so kind and form agree whatever the name matched.
        pc.kind = "fop";
        pc.form = "ФОП";
    } else if (digits.size() == 8) {
        pc.kind = "company";
    } else {
        pc.kind = "unknown";
    }
    // Using digits alone makes differently punctuated spellings of one identifier equal; an
    // identifier without digits is kept whole so that it can still serve as a key.
    pc.code = digits.empty() ? id : digits;
    return pc;
}

std::string party_type_label(const PartyClass& p)
{
    std::string label = "Інше";
    for (const auto& [kind, text] : KIND_LABELS)
        if (kind == p.kind)
            label = text;
    // The entrepreneur's form is not added in brackets, since the label of that kind already says
    // it.
    if (!p.form.empty() && p.form != "ФОП")
        label += " (" + p.form + ")";
    return label;
}

std::vector<Participant> extract_participants(const Json& tender)
{
    std::vector<Participant> out;
    std::map<std::string, std::size_t> index;
    // Bids go first, so a party that both bid and won keeps the name and address from its bid. In
    // a joint bid each tenderer is given the full amount.
    for (const auto& bid : list(tender, "bids")) {
        const auto amount = prozorro::bid_amount(bid);
        for (const auto& party : list(bid, "tenderers"))
            add_party(out, index, party, "bid", amount, {});
    }
    for (const auto& award : list(tender, "awards")) {
        const auto amount = util::to_number(field(field(award, "value"), "amount"));
        const std::string status = util::text_field(award, "status");
        for (const auto& party : list(award, "suppliers"))
            add_party(out, index, party, "award", amount, status);
    }
    for (auto& p : out)
        std::sort(p.roles.begin(), p.roles.end());
    // Winners come first, then parties with a bid, cheapest first, then those without one. A
    // winner at 950 with rivals at 900 and 920 gives 950, 900, 920; ties keep the order met.
    std::stable_sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) {
        if (a.winner != b.winner)
            return a.winner;
        if (a.bid.has_value() != b.bid.has_value())
            return a.bid.has_value();
        // Both sides have a bid or both lack one by now, so testing one is enough before reading
        // the two amounts.
        return a.bid && *a.bid < *b.bid;
    });
    return out;
}

std::optional<double> award_discount(const Json& tender, const std::string& code)
{
    for (const auto& award : list(tender, "awards")) {
        if (util::text_field(award, "status") != "active")
            continue;
        // The first active award with this supplier settles the answer, even if its discount is
        // absent; later awards of the same party are not tried.
        for (const auto& s : list(award, "suppliers"))
            if (classify_party(field(s, "identifier"), util::text_field(s, "name")).code == code)
                return discount_of_award(tender, award, lot_of_award(tender, award, nullptr));
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::optional<double>>> winner_discounts(const Json& tender)
{
    // One pass over the awards and one over the lots, whatever their number: a tender of
    // thousands of lots has as many awards and winners.
    std::vector<std::string> winners;
    std::unordered_map<std::string, const Json*> first_award;
    for (const auto& award : list(tender, "awards")) {
        if (util::text_field(award, "status") != "active")
            continue;
        for (const auto& s : list(award, "suppliers")) {
            winners.push_back(classify_party(field(s, "identifier"), util::text_field(s, "name")).code);
            // emplace keeps the first award of a repeated code, which matches the choice
            // award_discount makes.
            first_award.emplace(winners.back(), &award);
        }
    }
    const LotIndex lots = lot_index(tender);
    std::unordered_map<std::string, std::optional<double>> by_code;
    std::vector<std::pair<std::string, std::optional<double>>> out;
    out.reserve(winners.size());
    for (auto& code : winners) {
        auto it = by_code.find(code);
        // Each distinct code is computed once, and an absent discount is remembered too. The
        // lookup by at() cannot fail, because every code in winners was entered in first_award
        // alongside.
        if (it == by_code.end()) {
            const Json& won = *first_award.at(code);
            const Json* lot = lot_of_award(tender, won, &lots);
            it = by_code.emplace(code, discount_of_award(tender, won, lot)).first;
        }
        // The code can be moved out here because both maps hold their own copies of it.
        out.emplace_back(std::move(code), it->second);
    }
    return out;
}

std::vector<std::string> winners_of(const Json& tender)
{
    std::vector<std::string> out;
    for (const auto& award : list(tender, "awards")) {
        if (util::text_field(award, "status") != "active")
            continue;
        for (const auto& s : list(award, "suppliers"))
            out.push_back(classify_party(field(s, "identifier"), util::text_field(s, "name")).code);
    }
    return out;
}

std::string fmt_total(std::optional<int> count)
{
    if (!count)
        return "?";
    // 9999 is shown as it is, while 10000 becomes "10000+", since at the cap the true count may be
    // higher.
    if (*count >= SEARCH_TOTAL_CAP)
        return std::to_string(SEARCH_TOTAL_CAP) + "+";
    return std::to_string(*count);
}

std::string tender_id_of_contract(const std::string& contract_id)
{
    // With five hyphens "a-b-c-d-e-f" becomes "a-b-c-d-e"; "a-b-c-d-e" has four and is returned
    // unchanged.
    if (std::count(contract_id.begin(), contract_id.end(), '-') < 5)
        return contract_id;
    return contract_id.substr(0, contract_id.rfind('-'));
}

CompetitorHistory participant_history(const std::string& code, const std::string& name, int sample,
                                      int max_contracts, bool use_cache, const util::Job& job)
{
    if (use_cache) {
        // Only the code and the sample size are matched, so a cached history comes back with the
        // name and the number of contract rows it was built with.
        if (const auto cached = fresh_cached(code, sample))
            return history_from_json(*cached);
    }
    // The inner searches report no progress of their own: several histories run at once.
    const util::Job quiet{{}, job.cancelled};
    // The party's tenders (with their full records) and its contracts do not depend on each other:
    // both are read at once, so a history takes as long as the longer of the two.
    const Json tender_filters = {{"tenderer", Json::array({code})}, {"proc_type", COMPETITIVE_PROC}};
    prozorro::SearchAll tenders;
    prozorro::SearchAll contracts;
    std::vector<Json> sample_tenders;
    // Part 1 writes only contracts, the other part only tenders and sample_tenders, so no lock is
    // needed. The tender search and the detail loads stay in one part because the ids come from
    // the rows found.
    pool::run(
        2, 2,
        [&](std::size_t part) {
            if (part == 1) {
                contracts = prozorro::prozorro_search_all("contracts", Json{{"supplier", Json::array({code})}},
                                                          max_contracts, PAGE_WORKERS, quiet);
                return;
            }
            tenders = prozorro::prozorro_search_all("tenders", tender_filters, sample, PAGE_WORKERS, quiet);
            std::vector<std::string> ids;
            for (const auto& row : tenders.rows) {
                const std::string tid = util::text_field(row, "tenderID");
                if (!tid.empty())
                    ids.push_back(tid);
            }
            sample_tenders = prozorro::fetch_details_parallel(ids, DETAIL_WORKERS, quiet);
        },
        {.cancelled = job.cancelled});
    // Must come before the figures are computed and stored: a cancel can leave the results
    // incomplete, and they would otherwise be cached as a full history.
    job.check();

    CompetitorHistory h;
    h.code = code;
    h.name = name;
    h.tenders_total = tenders.total;
    h.contracts_total = contracts.total;
    h.contracts_counted = static_cast<int>(contracts.rows.size());
    for (const auto& row : contracts.rows) {
        const std::string status = util::text_field(row, "status");
        const auto amount = util::to_number(field(field(row, "value"), "amount"));
        // Contracts in other states are still counted and may be listed among the recent ones, but
        // add nothing to the value. A missing amount adds 0.
        if (status == "active" || status == "terminated")
            h.won_value += amount.value_or(0);
        if (static_cast<int>(h.recent_contracts.size()) < RECENT_CONTRACTS) {
            const std::string cid = util::text_field(row, "contractID");
            h.recent_contracts.push_back({cid, tender_id_of_contract(cid),
                                          util::text_field(field(row, "buyer"), "name"), amount, status});
        }
    }
    // With 450 contracts on the portal and 300 rows read, the won value covers only those 300 and
    // is marked partial.
    h.won_value_partial = h.contracts_total > h.contracts_counted;

    // Counts the loaded records before any are skipped below, and is the figure fresh_cached
    // compares with the sample asked for.
    h.sample_n = static_cast<int>(sample_tenders.size());

    std::vector<Group> groups;
    std::vector<Region> regions;
    std::vector<double> discounts;
    std::vector<double> bidders;
    for (const auto& t : sample_tenders) {
        const std::string proc = util::text_field(t, "procurementMethodType");
        if (std::find(NON_COMPETITIVE_PROC.begin(), NON_COMPETITIVE_PROC.end(), proc) !=
            NON_COMPETITIVE_PROC.end())
            continue;
        const std::string region = prozorro::tender_region(t);
        if (!region.empty()) {
            auto it = std::find_if(regions.begin(), regions.end(),
                                   [&](const Region& r) { return r.name == region; });
            if (it == regions.end())
                regions.push_back({region, 1});
            else
                ++it->n;
        }
        const Json& cpvs = list(t, "cpvs");
        const std::string first_cpv = cpvs.empty() ? std::string() : util::text_of(cpvs[0]);
        if (!first_cpv.empty()) {
            // 45450000 and 45453000 both fall into group 454, which is shown under the code and
            // description of whichever tender came first.
            const std::string group = util::left(first_cpv, 3);
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const Group& g) { return util::left(g.code, 3) == group; });
            if (it == groups.end())
                groups.push_back({first_cpv, util::text_field(field(t, "classification"), "description"), 1});
            else
                ++it->n;
        }
        const std::string status = util::text_field(t, "status");
        const std::vector<std::string> winners = winners_of(t);
        // Looked up apart from winners, because an active award without suppliers yields no winner
        // yet still makes the tender decided.
        const bool has_active_award =
            std::any_of(list(t, "awards").begin(), list(t, "awards").end(),
                        [](const Json& a) { return util::text_field(a, "status") == "active"; });
        // Unsuccessful and cancelled tenders count as decided, so they lower the win rate; tenders
        // still running without an active award do not touch it.
        const bool decided =
            status == "complete" || status == "unsuccessful" || status == "cancelled" || has_active_award;
        const bool has_bids = !list(t, "bids").empty();
        if (decided) {
            ++h.sample_decided;
            if (std::find(winners.begin(), winners.end(), code) != winners.end()) {
                ++h.sample_wins;
                // A win without published bids counts towards the win rate but not towards the
                // average discount.
                if (has_bids) {
                    if (const auto d = award_discount(t, code))
                        discounts.push_back(*d);
                }
            }
        }
        // Counts bids and not distinct bidders, and takes in undecided tenders as well. Tenders
        // without bids are left out, so they do not pull the mean towards zero.
        if (has_bids)
            bidders.push_back(static_cast<double>(list(t, "bids").size()));
    }
    // 5 wins in 20 decided tenders give 0.25; the cast avoids integer division. With nothing
    // decided the rate stays absent instead of reading as 0.
    if (h.sample_decided > 0)
        h.win_rate = static_cast<double>(h.sample_wins) / h.sample_decided;
    if (!discounts.empty())
        h.avg_discount = mean(discounts);
    if (!bidders.empty())
        h.avg_bidders = mean(bidders);
    // Sorting must precede the cuts below, which keep just the first entries of each list.
    sort_by_count(groups, &Group::n);
    sort_by_count(regions, &Region::n);
    for (std::size_t i = 0; i < groups.size() && i < TOP_GROUPS; ++i)
        h.cpv_top.push_back({{"code", groups[i].code}, {"desc", groups[i].desc}, {"n", groups[i].n}});
    for (std::size_t i = 0; i < regions.size() && i < TOP_GROUPS; ++i)
        h.regions_top.push_back(Json::array({regions[i].name, regions[i].n}));
    h.updated = util::local_time_text("yyyy-MM-dd HH:mm");
    h.ts = util::now_ts();
    // Runs even when use_cache is false, so a forced rebuild replaces the stored record for later
    // callers.
    storage::participants_cache().set(code, to_json(h));
    return h;
}

} // namespace analysis
