#pragma once
// A tender's breakdown into works and the rule that decides, for each work, whether the company
// does it itself or needs an executor. Texts are compared by the 5-letter stems of their words
// (`_tokens`, `fuzzy_has`), so "Держпраці: підвищена небезпека" covers "Дозвіл Держпраці на
// роботи підвищеної небезпеки". One `WorksRecord` per tender is kept in table `works`; its
// coverage (who does each work, which have nobody) feeds the go/no-go verdict and the
// commercial estimate reads its works.
//
// The two builders make a record that is not stored yet: `breakdown_from_items` from the
// documentation analysis or the tender's items, without AI; `ai_breakdown` by the AI service
// (blocking, for a worker thread). Both end with `finalize`, so every work leaves cleaned and
// classified.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "feasibility/analysis.h"
#include "partners/partners.h"
#include "search/directions.h"
#include "search/profiles.h"

namespace works {

// The 17 fields of a work in their stored order.
extern const std::vector<std::string> WORK_FIELDS;
// Stop-stems: generic words of work and licence texts that never count as a match.
extern const std::set<std::string> GENERIC;

extern const std::string STATUS_SELF;    // "самі"
extern const std::string STATUS_PARTNER; // "партнер"
extern const std::string STATUS_CAND;    // "кандидати"
extern const std::string STATUS_NONE;    // "нікого"
// The four statuses in the order of the counts and the chips.
extern const std::vector<std::string> STATUSES;
extern const std::map<std::string, std::string> STATUS_COLORS;
extern const std::map<std::string, std::string> STATUS_TIPS;

// One work. Reading a map (`from_json`) is the cleaning: every field gets a value, unknown keys
// are dropped.
struct WorkItem
{
    std::string id;
    std::string section = "Роботи";
    std::string name;
    std::string work_type;
    double volume = 1.0;
    std::string unit = "компл.";
    std::string deadline;
    std::vector<std::string> licenses;
    std::string keywords;
    std::string profession;
    std::string who; // "self" or "executor"
    std::string reason;
    std::optional<double> self_cost; // UAH without VAT
    Json assigned = nullptr;         // the chosen executor, as the works tab stores it
    std::string note;
    bool ai_self = false;
    Json candidates = Json::array();
};
void to_json(Json& j, const WorkItem& w);
void from_json(const Json& j, WorkItem& w);

// A tender's works as stored, and as the builders return them (the builders also fill the AI
// fields, which the works tab does not store). Absent optionals are left out of the map, except
// `fallback`, written as null beside a `model`.
struct WorksRecord
{
    std::vector<WorkItem> works;
    std::optional<std::string> source; // "items" or "ai"
    std::optional<std::string> direction;
    std::optional<std::string> created; // local "%Y-%m-%d %H:%M"
    std::optional<double> cost_usd;
    std::optional<std::string> updated; // set by every save
    std::optional<std::string> model;
    std::optional<bool> had_docs;
    std::optional<double> seconds;
    std::optional<std::string> fallback;
    Json extra = Json::object(); // further stored keys, written back as read
};
void to_json(Json& j, const WorksRecord& r);
void from_json(const Json& j, WorksRecord& r);

// The own-or-executor decision of a work.
struct Decision
{
    std::string who;
    std::string reason;
};

struct CoverageRow
{
    std::string id;
    std::string status;
};

// The summary of a works list.
struct Coverage
{
    std::vector<CoverageRow> rows;                   // one per work, in order
    std::vector<std::pair<std::string, int>> counts; // every status, in the order of STATUSES
    int n = 0;
    int gaps = 0; // "нікого"
    int open = 0; // "кандидати"
    std::vector<std::string> risks;
    double covered_pct = 0.0; // ("самі" + "партнер") / n × 100
};

// The first 10 lower-case hex digits of a random version-4 UUID.
std::string new_id();
// The stems of a text: runs of at least 4 Latin or Ukrainian letters (and the straight
// apostrophe), lower-cased, cut to 5 characters, stop-stems removed.
std::set<std::string> _tokens(const std::string& text);
// Whether `need` is covered by one of `have`: 2 shared stems, or 1 when `need` has at most 2.
// `empty` is the answer when `need` has no stems.
bool fuzzy_has(const std::string& need, const std::vector<std::string>& have, bool empty = true);
// The work's licences the profile does not cover, in the work's order.
std::vector<std::string> missing_licenses(const WorkItem& work, const profiles::CompanyProfile& company);
Decision classify_work(const WorkItem& work, const profiles::CompanyProfile& company);
Decision classify_work(const WorkItem& work); // against the stored profile
// The reason of a work whose decision was kept where the profile's rule decides otherwise: the
// kept reason with the rule's note " (профіль: …)" at its end, one note only (an earlier note
// at the end gives way to the current one), blanks at the ends stripped.
std::string reason_with_profile_note(const std::string& kept, const std::string& rule_reason);
WorkItem _clean_work(const Json& work);
// Cleans and classifies the records of a list (works without a name dropped); with `keep_who` a
// record whose `who` is already "self" or "executor" keeps it and its reason. Without a company,
// the stored profile is read once.
std::vector<WorkItem> finalize(const Json& works, const std::optional<profiles::CompanyProfile>& company = {},
                               bool keep_who = false);

// The stored record of a tender key; nothing for an empty key, a missing row or unreadable data.
std::optional<WorksRecord> load_works(const std::string& key);
// Stores a copy with `updated` set to now and returns it (nothing stored for an empty key).
WorksRecord save_works(const std::string& key, const WorksRecord& data);
// The stored works as a list of work maps, null when none is stored: what the commercial
// estimate reads.
Json stored_works(const std::string& key);

// The status of a work against the tender's quotes (only `work_id` and `status` are read). A
// quote the partner has carried out ("done", "late") makes the work "партнер", as the solution
// takes that quote for the work.
std::string work_status(const WorkItem& work, const std::vector<partners::Quote>& quotes = {});
Coverage coverage(const std::vector<WorkItem>& works, const std::vector<partners::Quote>& quotes,
                  const profiles::CompanyProfile& company);
Coverage coverage(const std::vector<WorkItem>& works, const std::vector<partners::Quote>& quotes = {});
// The verdict's summary of a tender's stored works against its stored quotes and the stored
// profile; nothing when the tender has no works record.
std::optional<analysis::Coverage> tender_coverage(const std::string& key);

// ---- the breakdown ----

// The AI answer's schema and instruction.
extern const util::Lazy<Json> WORKS_SCHEMA;
extern const std::string WORKS_SYSTEM;

// The direction's work type sharing the most stems with the description (the earlier on a tie);
// "" when none shares one.
std::string guess_work_type(const std::string& description, const std::vector<std::string>& work_types);
bool _is_supply(const Json& work);
// Supply works ("Постачання") built from items, folded per 3-digit CPV group once there are at
// least `threshold` of them.
Json _group_supply(const Json& works, const Json& tender, std::size_t threshold = 4);
// The AI's supply works folded per section once there are at least `threshold` of them.
Json _group_ai_supply(const Json& works, std::size_t threshold = 8);

// Without a direction the best-matching one is used; without a company the stored profile.
WorksRecord breakdown_from_items(const Json& tender,
                                 const std::optional<directions::Direction>& direction = {},
                                 const std::optional<profiles::CompanyProfile>& company = {});
// AI client errors pass through; nothing is stored.
WorksRecord ai_breakdown(const Json& tender, const std::optional<directions::Direction>& direction = {},
                         const std::optional<profiles::CompanyProfile>& company = {},
                         std::size_t max_chars = 60000, std::optional<bool> fast = std::nullopt);

} // namespace works
