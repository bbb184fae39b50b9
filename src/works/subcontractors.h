#pragma once
// Firms that already did work like a tender's: `find_subcontractors` takes the similar finished
// tenders (analysis::similar_tenders), gathers every firm that won or bid in them, the tender's
// own buyer left out, and ranks them by a relevance score of 0 to 100 (CPV closeness 35, region
// 25, wins 20, won volume 10, recency 10). `ai_find_suppliers` asks the AI service, with web
// search, for further Ukrainian companies; its rows carry no score and are verified only when the
// page they were seen on is one the search opened. Keeps no state, writes nothing; any thread.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "feasibility/analysis.h"

namespace subcontractors {

// One participation of a firm in a similar tender.
struct Participation
{
    std::string tenderID;
    std::string title;
    bool won = false;
    std::optional<double> amount; // the award when it won, else the bid
    std::string date;             // yyyy-mm-dd
};

// One firm, from the similar tenders (`source` "Prozorro") or from the AI search ("AI (Grok)").
struct SubcontractorRow
{
    std::string code;
    std::string name;
    std::string kind; // company, fop, foreign, unknown
    std::string form;
    std::string region;
    std::string locality;
    Json contact = Json::object(); // name, email, telephone, url ...
    int wins = 0;
    int bids = 0;
    double won_value = 0;
    std::string last; // latest dateModified (else date) of its tenders
    std::vector<std::string> cpvs;
    std::vector<std::string> buyer_regions;
    std::vector<Participation> tenders; // newest first
    std::string source;
    std::optional<double> score; // none for AI rows
    std::string region_rel;      // same, near, other; "" for AI rows
    std::string what;            // AI rows: what the firm does
    std::string source_url;      // AI rows: the page it was seen on
    bool verified = false;       // AI rows: that page is one the web search opened
};
Json to_json(const Participation& p);
Json to_json(const SubcontractorRow& r);

// A row is an AI find when its source begins with "AI".
bool is_ai_row(const SubcontractorRow& r);

inline const std::string PROZORRO_SOURCE = "Prozorro";
inline const std::string AI_SOURCE = "AI (Grok)";

// The strict schema of an AI answer that lists firms found on the web: {<member>: [{name, edrpou,
// city, website, email, phone, what_they_do, source_url}]}, every field required text.
Json firms_schema(const std::string& member);
// The supplier search's answer: firms_schema("suppliers").
extern const util::Lazy<Json> SUPPLIER_SCHEMA;
extern const std::string SUPPLIER_SYSTEM;

struct Found
{
    std::vector<SubcontractorRow> rows; // ranked, highest score first
    analysis::SimilarTenders similar;
    analysis::MarketStats market;
};

// The ranked firms of the tenders similar to `t` (a full tender). Errors of the similar-tender
// search pass unchanged (no CPV code and no text, cancellation).
Found find_subcontractors(const Json& t, const std::string& scope = "near", int max_details = 60,
                          const std::string& text_query = {}, const util::Job& job = {});

// Scores one row against the tender's codes and its base region key, given the most wins of any
// row: sets the row's `score` (one decimal) and `region_rel`, and returns the score.
double relevance(SubcontractorRow& row, const std::vector<std::string>& target, const std::string& base_key,
                 int max_wins);

struct AiSuppliers
{
    std::vector<SubcontractorRow> rows; // at most n
    double cost_usd = 0;
    std::optional<std::string> warning;
};

// The user prompt of the AI search.
std::string supplier_prompt(const Json& t, int n);
// One paid web-search call; the AI client's errors pass unchanged.
AiSuppliers ai_find_suppliers(const Json& t, int n = 8);

} // namespace subcontractors
