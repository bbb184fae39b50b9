#pragma once
// Risky clauses of a tender's documentation, found by fixed rules over the plain text of its
// stored documents (no AI, no cost): a brand without "або еквівалент", unrealistic terms,
// excessive securities, several similar contracts, a maker's authorisation letter, delayed or
// undefined payment, high penalties and a submission period below the legal minimum; the pitfalls
// of the AI analysis are added beside them. For any finding, or any checklist line, a draft of a
// question or of a demand to the buyer is written; nothing is ever sent.
//
// `rescan` scans a tender's stored documents and stores the findings in table `td_risks`,
// keeping the ids the user dismissed: a finding that comes back with the same sentence stays
// dismissed.

#include <optional>
#include <string>
#include <vector>

#include "ai/docs.h"
#include "core/util.h"
#include "search/profiles.h"

namespace tdrisk {

// Lower-case names, searched in this order; the first that stands in a sentence as a whole word
// is its brand hit.
extern const std::vector<std::string> KNOWN_BRANDS;
// "high", "medium", "low" to their labels.
extern const std::vector<std::pair<std::string, std::string>> SEV_LABEL;

inline const std::string RULE_SOURCE = "правило";
inline const std::string AI_SOURCE = "AI";
inline const std::string AI_DOC = "AI-аналіз документації";
inline const std::string PROZORRO_DOC = "дані Prozorro";

struct RiskFinding
{
    std::string id; // kind ":" 10 hex digits of the MD5 of the whole sentence; "ai:" and the title's
    std::string kind;
    std::string severity; // high, medium, low
    std::string title;
    std::string quote; // the sentence (cut to 300 characters) or the pitfall's detail
    std::string doc;
    std::string basis;  // empty for AI findings
    std::string action; // question, complaint, cash
    std::string why;    // empty for AI findings
    std::string source = RULE_SOURCE;
    Json extra = Json::object(); // stored keys beyond these, kept as stored
};
void to_json(Json& j, const RiskFinding& f);
void from_json(const Json& j, RiskFinding& f);

// 0 high, 1 medium, 2 low, 3 anything else.
int severity_order(const std::string& severity);
// The label of a severity; the raw severity when it is unknown.
std::string severity_label(const std::string& severity);

// The first known brand standing as a whole word in the lower-cased text (neighbours other than
// a-z, а-я, і, ї, є are boundaries); empty when none. One compiled expression for all names.
std::string known_brand(const std::string& lowered);

// The rule findings of one document's text, in the order found (sentence by sentence, rules in
// order within a sentence).
std::vector<RiskFinding> scan_text(const std::string& title, const std::string& text);
// The findings of every document with text and the submission-period rule, without duplicates,
// sorted by severity then kind (stable). `job` hears the progress through the documents' text
// and may cancel (util::SearchCancelled).
std::vector<RiskFinding> scan_tender(const Json& tender, const std::vector<docs::DocumentRecord>& documents,
                                     const util::Job& job = {});
// Drops repeats (by kind, title and document for brand, penalty, experience and authorization;
// by kind and the quote's first 120 characters otherwise) and sorts as scan_tender does.
std::vector<RiskFinding> dedupe_and_sort(std::vector<RiskFinding> findings);
// One finding of kind "ai" per pitfall of the analysis (null: none), in its order.
std::vector<RiskFinding> from_ai_pitfalls(const Json& analysis);

// Whether the clarification period still runs at `now` (seconds since the epoch; the clock when
// absent); nothing when its end is absent or unreadable.
std::optional<bool> enquiry_open(const Json& tender, std::optional<double> now = {});

struct Draft
{
    std::string subject;
    std::string body;
    std::string channel;
};
// A question ("question") or a demand ("complaint") about the finding; without a kind, a demand
// for a finding whose action is "complaint", else a question. The stored company when none given.
Draft draft_request(const RiskFinding& finding, const Json& tender,
                    const std::optional<profiles::CompanyProfile>& company = {},
                    const std::optional<std::string>& kind = {});
// A question about any checklist line (its quote, or its title when the quote is empty).
Draft draft_from_requirement(const std::string& title, const std::string& quote, const std::string& doc,
                             const Json& tender, const std::optional<profiles::CompanyProfile>& company = {});

// The stored record of a tender: findings in display order and the ids the user ignores.
struct RiskRecord
{
    std::vector<RiskFinding> findings;
    std::vector<std::string> dismissed;
    Json extra = Json::object();

    bool is_dismissed(const std::string& id) const;
};
void to_json(Json& j, const RiskRecord& r);
void from_json(const Json& j, RiskRecord& r);

// The stored record; an empty one for an empty key or when nothing is stored.
RiskRecord load_record(const std::string& key);
// Nothing for an empty key.
void save_record(const std::string& key, const RiskRecord& record);
// Puts the id in the dismissed list, or takes it out when it is there.
void toggle_dismissed(RiskRecord& record, const std::string& id);
// Replaces the stored findings of the tender by these, keeping its dismissed ids; the new record.
RiskRecord store_findings(const std::string& key, std::vector<RiskFinding> findings);
// What a scan of a tender's stored documents gave: the stored record, and whether any of the
// documents had text at all (the page asks for a download when none had).
struct Scan
{
    RiskRecord record;
    bool had_text = false;
};
// Scans the tender's stored documents, appends the pitfalls of its stored analysis and stores the
// result as store_findings does; runs as a job (reads the store in its own thread).
Scan rescan_stored(const Json& tender, const util::Job& job = {});
// rescan_stored's record.
RiskRecord rescan(const Json& tender);

} // namespace tdrisk
