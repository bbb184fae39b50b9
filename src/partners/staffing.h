#pragma once
// A partner's staffing and critical-enterprise status (table `partner_staffing`), at the level of
// the company only: the executor's own statement of how many people it can put on the works and
// how many of them work without restrictions tied to mobilisation, and whether the company holds
// the status of a critically important enterprise. From them the staffing penalty that the
// reliability subtracts, with a text that explains it.
//
// No personal data is kept: only counts, a short note (refused when it looks like personal data)
// and the company's status. The status is set only by the user's mark or the executor's claim;
// the official search finds and checks documents and never sets it.
//
// The stored record holds up to two keys: `self` {available, no_restrictions, risk, note, date,
// source, tender_id} and `critical` {status, source, url, valid_until, date}; a partner without a
// row, or with unreadable JSON, has the empty record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai.h"
#include "core/util.h"

namespace staffing {

// Status key → label, in this order: unknown, official, self, no.
extern const std::vector<std::pair<std::string, std::string>> CRITICAL_STATUSES;
// Risk key ("", low, medium, high) → label, and the points each costs.
extern const std::vector<std::pair<std::string, std::string>> RISK_LABELS;
extern const std::vector<std::pair<std::string, double>> RISK_PENALTY;

inline constexpr double CRITICAL_FACTOR = 0.5; // the penalty's factor under an active official status
inline constexpr int STALE_DAYS = 180;         // a statement older than this counts half
inline constexpr std::size_t NOTE_MAX_CHARS = 300;
// Bytes read from one official page or document at most; a longer body is not read.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 25 * 1048576;
// Redirects followed when an official page is opened.
inline constexpr long MAX_REDIRECTS = 5;
// Documents of one AI answer that are opened and checked.
inline constexpr std::size_t MAX_FOUND_DOCUMENTS = 10;

inline const std::string SELF_SOURCE = "зі слів виконавця";
inline const std::string MINIMIZATION_NOTE =
    "Лише загальні цифри по компанії. Не вносьте ПІБ, РНОКПП, дані військового обліку чи інші "
    "персональні дані працівників. Закриті реєстри («Оберіг», Резерв+) не використовуються.";

// The domain suffix of the official sites of the state's bodies (config::official_domain()).
std::string OFFICIAL_DOMAIN();

// The structured AI call of the official search; ai::grok_structured by default.
using StructuredCall = std::function<ai::AiResult(const std::string& system, const std::string& user,
                                                  const Json& schema, const ai::StructuredOptions& options)>;
extern const Json FIND_SCHEMA;
extern const std::string FIND_SYSTEM;

// The staffing part of a partner's reliability: the penalty to take off (one decimal), the derived
// risk and its label, the critical-enterprise status as stored and its label, the partner's own
// statement and a one-line explanation.
struct StaffingAssessment
{
    double penalty = 0;
    std::string risk;
    std::string risk_label;
    std::string critical_label;
    Json critical = Json::object();
    Json self = Json::object();
    std::string explain;
};

// The assessment of the given record, or of the partner's stored one when none is given.
StaffingAssessment staffing_assessment(std::int64_t pid, const std::optional<Json>& record = std::nullopt);

// The partner's stored staffing record (empty for no id).
Json get_staffing(std::int64_t pid);

// Why the text looks like personal data: "схоже на РНОКПП (10 цифр)", "персональні дані", "ПІБ", in
// this order and each once; empty when it does not.
std::vector<std::string> personal_data_issues(const std::string& text);

// Records the executor's own statement and returns the whole updated record. A count is null, a
// whole number ≥ 0 or a text of one; `critical_claim` true or false is the executor's word on the
// status (never over an official status, a "no" only over none, "unknown" or "self"). Throws
// util::ValueError with the finished message, writing nothing.
Json set_staffing(std::int64_t pid, const Json& available = nullptr, const Json& no_restrictions = nullptr,
                  const std::string& risk = "", const std::string& note = "",
                  std::optional<bool> critical_claim = std::nullopt, const std::string& tender_id = "");

// The user's mark of the critical status; returns the whole updated record. "official" needs a
// link on an official site, every status but "unknown" a source or a link. Throws util::ValueError.
Json set_critical(std::int64_t pid, const std::string& status, const std::string& source = "",
                  const std::string& url = "", const std::string& valid_until = "");

// The risk level of a statement: the stated one, else by the share without restrictions; "" when none.
std::string derived_risk(const Json& self_rep);
// The critical record holds an official status whose validity has not passed.
bool critical_active(const Json& c);

// An address on an official site: http or https, the host (as parsed, in its ASCII form, without
// a trailing dot, any case) OFFICIAL_DOMAIN itself or under it after a dot.
bool is_official_url(const std::string& url);

// The links of a manual search in the browser, each {title, url}; none without a code and a name.
Json official_search_links(const std::string& code, const std::string& name);

// Opens an official page or PDF and checks it names the code in a decision about the critical
// status: {ok: false, why} or {ok: true, refused_words, context}. Never throws.
Json verify_document(const std::string& url, const std::string& code);

// Finds official documents on the status through the AI web search and checks each:
// {found: [...AI's url, title, kind with ok, refused_words, context], cost_usd, note}. Sets no
// status. Throws what the AI call throws.
Json find_official(const std::string& code, const std::string& name, const StructuredCall& search = {});

} // namespace staffing
