/*
 * Gathers firms that could take on part of a tender's work, by two separate routes into the same
 * row type. find_subcontractors walks the participants of similar tenders, merges them by code
 * into rows, and only then scores and sorts them with relevance, which needs the complete totals.
 * ai_find_suppliers sends a prompt and schema to the model with web search on and copies the
 * answer into rows without wins, bids or a score. to_json serves both routes and adds the model's
 * own keys where is_ai_row holds.
 */
#include "works/subcontractors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ai/ai.h"
#include "core/prozorro.h"

namespace subcontractors {

namespace {

using util::field;
using util::text_field;

// The tender's dateModified, else its date.
std::string modified_of(const Json& t)
{
    return util::text_or(t, "dateModified", text_field(t, "date"));
}

// With no base region to compare, each firm gets the same 0.5, so this part does not affect the
// ranking. With one, a firm from elsewhere still gets 0.25 rather than nothing.
double region_part(const std::string& rel, const std::string& base_key)
{
    if (base_key.empty())
        return 0.5;
    return rel == "same" ? 1.0 : rel == "near" ? 0.6 : 0.25;
}

// Keeps the order it is given. The lists filled by find_subcontractors come from std::set, so they
// are sorted already.
Json sorted_list(std::vector<std::string> v)
{
    return Json(std::move(v));
}

} // namespace

Json firms_schema(const std::string& member)
{
    Json firm = ai::strict_object({{"name", {{"type", "string"}}},
                                   {"edrpou", {{"type", "string"}}},
                                   {"city", {{"type", "string"}}},
                                   {"website", {{"type", "string"}}},
                                   {"email", {{"type", "string"}}},
                                   {"phone", {{"type", "string"}}},
                                   {"what_they_do", {{"type", "string"}}},
                                   {"source_url", {{"type", "string"}}}});
    return ai::strict_object({{member, {{"type", "array"}, {"items", firm}}}});
}

// ai_find_suppliers reads the answer under the same "suppliers" key, so the two must change
// together.
const util::Lazy<Json> SUPPLIER_SCHEMA{[] { return firms_schema("suppliers"); }};

const std::string SUPPLIER_SYSTEM =
    "You find Ukrainian companies (ТОВ/ПП/ФОП) that can supply or perform the work of a public tender as "
    "subcontractors: manufacturers, distributors, installers in Ukraine, preferably near the buyer's region. "
    "Use web search. Only real companies seen on pages; source_url = page where you saw it. edrpou only if "
    "seen (8 digits for companies, 10 for ФОП), else empty. Write what_they_do in Ukrainian, short.";

Json to_json(const Participation& p)
{
    return {{"tenderID", p.tenderID},
            {"title", p.title},
            {"won", p.won},
            {"amount", util::number_or_null(p.amount)},
            {"date", p.date}};
}

Json to_json(const SubcontractorRow& r)
{
    Json tenders = Json::array();
    for (const Participation& p : r.tenders)
        tenders.push_back(to_json(p));
    Json j{{"code", r.code},
           {"name", r.name},
           {"kind", r.kind},
           {"form", r.form},
           {"region", r.region},
           {"locality", r.locality},
           {"contact", r.contact},
           {"wins", r.wins},
           {"bids", r.bids},
           {"won_value", r.won_value},
           {"last", r.last},
           {"cpvs", sorted_list(r.cpvs)},
           {"buyer_regions", sorted_list(r.buyer_regions)},
           {"tenders", tenders},
           {"source", r.source},
           {"score", util::number_or_null(r.score)},
           {"region_rel", r.region_rel}};
    if (is_ai_row(r)) {
        j["what"] = r.what;
        j["source_url"] = r.source_url;
        j["verified"] = r.verified;
    }
    return j;
}

// Tests only the start of source, since rfind from position 0 cannot match further on. A label
// without this prefix would drop what, source_url and verified from the JSON.
bool is_ai_row(const SubcontractorRow& r)
{
    return r.source.rfind("AI", 0) == 0;
}

// Stores region_rel and score in the row as well as returning the score, so the row's totals, cpvs
// and buyer_regions must be filled first. The weights add up to 100: a CPV similarity of 1 (35),
// the same region (25), one win where no firm has more (10), no money won (0) and a last date a
// year ago (3.7) make 73.7.
double relevance(SubcontractorRow& row, const std::vector<std::string>& target, const std::string& base_key,
                 int max_wins)
{
    const double c = analysis::cpv_similarity(row.cpvs, target);
    std::string rel = prozorro::region_relation(base_key, row.region);
    // A firm from elsewhere that worked for buyers of the base region counts as near.
    if (rel == "other" &&
        std::any_of(row.buyer_regions.begin(), row.buyer_regions.end(),
                    [&](const std::string& b) { return prozorro::region_relation(base_key, b) == "same"; }))
        rel = "near";
    const double r = region_part(rel, base_key);
    // The floor of 3 keeps a thin market from giving full marks: one win yields ln 2 / ln 4 = 0.5
    // even when nobody has more.
    const double w = std::log(1.0 + row.wins) / std::log(1.0 + std::max(max_wins, 3));
    // The logarithm rises fast and the part stops growing at 20,000,000: a total of about 4,471
    // already gives 0.5.
    const double v =
        row.won_value > 0 ? std::min(1.0, std::log(1.0 + row.won_value) / std::log(1.0 + 20000000.0)) : 0;
    // An unknown date counts as a year ago, which makes e about 0.37.
    const double d = util::days_ago(row.last).value_or(365);
    const double e = std::exp(-d / 365);
    row.region_rel = rel;
    row.score = std::round((35 * c + 25 * r + 20 * w + 10 * v + 10 * e) * 10) / 10;
    return *row.score;
}

Found find_subcontractors(const Json& t, const std::string& scope, int max_details,
                          const std::string& text_query, const util::Job& job)
{
    Found out;
    out.similar =
        analysis::similar_tenders(t, scope, 40, max_details, analysis::MARKET_STATUSES, text_query, job);
    job.check();
    job.report(92, "Ранжування компаній...");

    const std::vector<std::string> target = analysis::tender_cpv_list(t, 10);
    const std::string base_key = out.similar.base_key;
    const std::string buyer =
        util::digits_of(text_field(field(field(t, "procuringEntity"), "identifier"), "id"));

    std::vector<SubcontractorRow> rows;
    // Maps a firm's code to its position in rows, cpvs and regions, which must grow together.
    // Positions stay valid when the vectors reallocate, as references would not.
    std::map<std::string, std::size_t> index;
    std::vector<std::set<std::string>> cpvs, regions;
    for (const Json& st : out.similar.tenders) {
        const std::vector<std::string> winners = analysis::winners_of(st);
        const std::vector<std::string> codes = analysis::tender_cpv_list(st, 10);
        const std::string region = prozorro::tender_region(st);
        const std::string modified = modified_of(st);
        for (const analysis::Participant& p : analysis::extract_participants(st)) {
            const std::string& code = p.party.code;
            // Entries without a code cannot be merged across tenders, and the buyer is no
            // candidate for its own work.
            if (code.empty() || (!buyer.empty() && code == buyer))
                continue;
            // rows.size() is the position a new row will get; it is ignored when the code is
            // already known. Name, kind, form and region stay as first seen.
            auto [it, created] = index.try_emplace(code, rows.size());
            if (created) {
                SubcontractorRow r;
                r.code = code;
                r.name = p.name;
                r.kind = p.party.kind;
                r.form = p.party.form;
                r.region = p.region;
                r.locality = p.locality;
                r.source = PROZORRO_SOURCE;
                rows.push_back(std::move(r));
                cpvs.emplace_back();
                regions.emplace_back();
            }
            SubcontractorRow& r = rows[it->second];
            ++r.bids;
            const bool won = std::find(winners.begin(), winners.end(), code) != winners.end();
            if (won) {
                ++r.wins;
                r.won_value += p.award.value_or(0);
            }
            // Only a contact with an email or phone replaces the earlier one, so a bare entry does
            // not wipe a usable contact.
            if (!text_field(p.contact, "email").empty() || !text_field(p.contact, "telephone").empty())
                r.contact = p.contact;
            cpvs[it->second].insert(codes.begin(), codes.end());
            if (!region.empty())
                regions[it->second].insert(region);
            if (modified > r.last)
                r.last = modified;
            // A winning entry carries the award and a losing one its own bid.
            r.tenders.push_back({prozorro::public_id(st), text_field(st, "title"), won, won ? p.award : p.bid,
                                 util::left(modified, 10)});
        }
    }

    // Scoring waits for a second pass because each score depends on the highest win count among
    // all rows.
    int max_wins = 1;
    for (const SubcontractorRow& r : rows)
        max_wins = std::max(max_wins, r.wins);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SubcontractorRow& r = rows[i];
        r.cpvs.assign(cpvs[i].begin(), cpvs[i].end());
        r.buyer_regions.assign(regions[i].begin(), regions[i].end());
        std::stable_sort(r.tenders.begin(), r.tenders.end(),
                         [](const Participation& a, const Participation& b) { return a.date > b.date; });
        relevance(r, target, base_key, max_wins);
    }
    // Dereferencing is valid because relevance has just set the score of every row; equal scores
    // keep the order in which the firms were first met.
    std::stable_sort(rows.begin(), rows.end(), [](const SubcontractorRow& a, const SubcontractorRow& b) {
        return *a.score > *b.score;
    });
    out.rows = std::move(rows);
    out.market = analysis::market_stats(out.similar.tenders);
    job.report(100, "Готово");
    return out;
}

std::string supplier_prompt(const Json& t, int n)
{
    std::vector<std::string> items;
    for (const Json& item : util::list(t, "items")) {
        // At most eight items, each description cut to 120, bound the length of the prompt.
        if (items.size() >= 8)
            break;
        items.push_back(util::left(text_field(item, "description"), 120) + " (" +
                        util::text_of(field(item, "quantity")) + " " +
                        text_field(field(item, "unit"), "name") + ")");
    }
    std::string region = prozorro::tender_region(t);
    if (region.empty())
        region = "Україна";
    return "Tender: " + util::left(text_field(t, "title"), 300) + "\n" +
           "CPV: " + util::join(analysis::tender_cpv_list(t, 4), ", ") + "\n" +
           "Items: " + util::join(items, "; ") + "\n" + "Buyer region: " + region + "\n" + "Return up to " +
           std::to_string(n) + " companies.";
}

AiSuppliers ai_find_suppliers(const Json& t, int n)
{
    ai::StructuredOptions options;
    options.name = "suppliers";
    options.web_search = true;
    options.max_tool_calls = 8;
    options.kind = "suppliers";
    options.tender_key = util::text_or(t, "id", text_field(t, "tenderID"));
    const ai::AiResult res =
        ai::grok_structured(SUPPLIER_SYSTEM, supplier_prompt(t, n), SUPPLIER_SCHEMA, options);

    AiSuppliers out;
    out.cost_usd = res.cost_usd;
    out.warning = res.warning;
    for (const Json& s : util::list(res.data, "suppliers")) {
        if (static_cast<int>(out.rows.size()) >= n)
            break;
        SubcontractorRow r;
        r.code = util::digits_of(text_field(s, "edrpou"));
        r.name = text_field(s, "name");
        // Without a code the party is classified from its name and an empty identifier; the
        // resulting form is kept, but the kind is set to "unknown".
        const analysis::PartyClass pc = analysis::classify_party(
            r.code.empty() ? Json::object() : Json{{"scheme", "UA-EDR"}, {"id", r.code}}, r.name);
        r.kind = r.code.empty() ? "unknown" : pc.kind;
        r.form = pc.form;
        // The answer holds only a city, so region carries a city name here too.
        r.region = r.locality = text_field(s, "city");
        r.contact = {{"email", text_field(s, "email")},
                     {"telephone", text_field(s, "phone")},
                     {"name", ""},
                     {"url", text_field(s, "website")}};
        r.source = AI_SOURCE;
        r.what = text_field(s, "what_they_do");
        r.source_url = text_field(s, "source_url");
        // This needs both a web search and a source_url that matches a page among the answer's
        // sources; the firm's details themselves are not compared with that page.
        r.verified = res.web && util::same_page(r.source_url, res.sources);
        out.rows.push_back(std::move(r));
    }
    return out;
}

} // namespace subcontractors
