#pragma once
// The partners database: the company's executors (table `partners`), the requests for commercial
// offers sent to them (table `rfqs`) and the offers received (table `quotes`), each request and
// offer tied to one tender and one work of its breakdown.
//
// Partners are found by their tax code or, where a side has no code, by the name's comparison key
// (`_norm_name`); the upsert completes a found partner (empty fields filled, lists merged, nothing
// filled ever replaced) and is what manual adds, executor candidates and team sync use; editing on
// the Partners tab goes through update_partner, which replaces. Every call reads the store afresh
// and writes one statement under the store's write lock; any thread may call these.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace partners {

// The partner fields in their order, and those of them that are lists of texts.
extern const std::vector<std::string> P_FIELDS;
extern const std::vector<std::string> JSON_FIELDS;

// One row of table `partners`. Texts stored as NULL read as ""; a list column that is empty, null
// or not valid JSON reads as an empty list; `rating` is nothing when the user gave none.
struct Partner
{
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::vector<std::string> work_types;
    std::string region;
    std::string email;
    std::string phone;
    std::string telegram;
    std::string website;
    std::string contact_name;
    std::vector<std::string> sources;
    std::vector<std::string> licenses;
    std::optional<double> rating;
    std::string notes;
    double created = 0;
    double updated = 0;
};
// All sixteen columns by name (no rating as null).
void to_json(Json& j, const Partner& p);
void from_json(const Json& j, Partner& p);

// The comparison key of a firm name: upper case, the legal-form words removed where they stand
// as whole words, then only digits, A-Z and the Ukrainian capitals kept. "ТОВ «Альфа-Буд»",
// "Альфа Буд ТОВ" and "альфа-буд" all give "АЛЬФАБУД"; a bare legal form gives "".
std::string _norm_name(const std::string& text);

std::optional<Partner> get_partner(std::int64_t pid);
// Ordered by name under SQLite's NOCASE (which folds Latin letters only), then id. With a filter,
// the partners whose field values, joined by blanks, contain it in any case.
std::vector<Partner> list_partners(const std::string& text = "");
// What the filter of list_partners searches in, lower-cased: the field values joined by blanks.
// A record matches when this contains the filter text lower-cased.
std::string filter_text(const Partner& p);
// A partner with a code matches only by that code (its digits); the name's key decides when the
// given code is empty, and otherwise only among partners that have no code. Nothing when neither
// finds one.
std::optional<Partner> find_partner(const std::string& code = "", const std::string& name = "");
// Adds a partner, or completes the one find_partner finds: a list field merges the incoming items
// (stored ones first, new non-empty ones after them), another field is taken only where the stored
// one is empty; `updated` moves only when something is written. The code is kept as its digits,
// the name trimmed. Returns the id. Throws util::ValueError "Потрібна назва партнера".
std::int64_t upsert_partner(const Json& record);
// Writes exactly the P_FIELDS given (others ignored) with `updated` = now, replacing the stored
// values, empty ones included; a list as its JSON ("[]" when empty or not a list). Nothing given,
// nothing written.
void update_partner(std::int64_t pid, const Json& fields);
// Deletes the partner and its staffing status; its requests and quotes stay.
void delete_partner(std::int64_t pid);
// Upserts the partner made from an executor candidate (code, name, region, contacts, the work
// type as its one kind of work, its sources, its note).
std::int64_t candidate_to_partner(const Json& candidate, const std::string& work_type = "");
// Every partner's name as stored, for the private mode; throws when the table cannot be read.
std::vector<std::string> partner_names();

// Upserts many records against one reading of the table (a team sync merges hundreds at once):
// each record is matched and merged as upsert_partner does, the partners added or completed on
// the way included, so the cost grows with the number of records rather than with their square.
class PartnerMerger
{
public:
    PartnerMerger();
    std::int64_t upsert(const Json& record);
    std::optional<Partner> find(const std::string& code, const std::string& name) const;

private:
    struct Order
    {
        std::string folded; // the name as NOCASE compares it
        std::int64_t id = 0;
        bool operator<(const Order& o) const;
    };
    void index(const Partner& p);
    void unindex(const Partner& p);

    std::map<std::int64_t, Partner> m_rows;
    std::map<std::string, std::int64_t> m_by_code;                   // digits → lowest id
    std::map<std::string, std::map<Order, std::int64_t>> m_by_name;  // key → partners in list order
    std::map<std::string, std::map<Order, std::int64_t>> m_codeless; // the same, without a code
};

// Requests for commercial offers.
struct Rfq
{
    std::int64_t id = 0;
    std::string tender_key;
    std::string tender_id;
    std::string work_id;
    std::optional<std::int64_t> partner_id;
    std::string subject;
    std::string text;
    std::string reply_by; // yyyy-mm-dd
    std::string channel;
    std::string status; // "draft" or "sent"
    double created = 0;
    std::optional<double> sent;
};
void to_json(Json& j, const Rfq& r);

// Records a request; `sent` is the recording time for a "sent" one. Returns the new id.
std::int64_t add_rfq(const std::string& tender_key, const std::string& tender_id, const std::string& work_id,
                     std::optional<std::int64_t> partner_id, const std::string& subject,
                     const std::string& text, const std::string& reply_by, const std::string& channel = "",
                     const std::string& status = "draft");
// Newest first; a filter applies when given (not empty, not 0).
std::vector<Rfq> list_rfqs(const std::string& tender_key = "", std::int64_t partner_id = 0);

// Quote statuses (key, label), in order.
extern const std::vector<std::pair<std::string, std::string>> QUOTE_STATUSES;

struct Quote
{
    std::int64_t id = 0;
    std::string tender_key;
    std::string tender_id;
    std::string work_id;
    std::optional<std::int64_t> partner_id;
    double price = 0; // the whole work, UAH
    bool vat = false;
    std::optional<std::int64_t> term_days;
    std::string valid_until;
    std::string received; // local date, yyyy-mm-dd
    std::string status;
    std::string note;
    double created = 0;
    double updated = 0;
    std::optional<std::string> partner_name; // nothing once the partner is deleted
};
void to_json(Json& j, const Quote& q);

// Records an offer received today. Throws util::ValueError "Ціна має бути > 0" for a missing or
// non-positive price; a term of 0 is stored as none. Returns the new id.
std::int64_t add_quote(const std::string& tender_key, const std::string& tender_id,
                       const std::string& work_id, std::int64_t partner_id, std::optional<double> price,
                       bool vat, std::optional<std::int64_t> term_days, const std::string& valid_until = "",
                       const std::string& note = "", const std::string& status = "received");
// Throws util::ValueError carrying the status for one outside QUOTE_STATUSES.
void set_quote_status(std::int64_t qid, const std::string& status);
void delete_quote(std::int64_t qid);
// Newest first, with the partner's name; a filter applies when given (not empty, not 0).
std::vector<Quote> list_quotes(const std::string& tender_key = "", std::int64_t partner_id = 0);

} // namespace partners
