#pragma once
// Deadline reminders and result detection over the funnel's rows. A reminder is sent once per
// deadline and threshold (72, 24 and 3 hours before the enquiry end and the submission end);
// the row's `reminders` column keeps the tags already claimed ("tender_end:24"). Result
// detection looks at the submitted tenders' awards on Prozorro and moves them to "виграли" or
// "програли".
//
// Sending is the caller's. A sender lists the pending reminders, claims each one's tags with
// claim_reminder() just before its own send and gives the claim back with release_reminder()
// when the send failed, so the next pass emits it again; a process that dies in the middle
// loses at most the reminder in flight. deliver_due_reminders() does all of it around a send
// function. due_reminders() claims every due reminder at once, for callers that send nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "core/util.h"

namespace funnel {

// Thresholds in hours, largest first.
extern const std::vector<int> REMIND_HOURS;
// The deadline columns and their labels, in order: enquiry_end, tender_end.
extern const std::vector<std::pair<std::string, std::string>> DEADLINE_LABELS;

// The moment util::iso_ts() reads from an ISO 8601 text ("2026-12-01T10:00:00+02:00", "…Z", a
// text without an offset or a bare date in Kyiv's time), in UTC; nothing for an empty or
// unreadable text. Never throws.
std::optional<QDateTime> parse_dt(const std::string& text);
// Hours from now to that time (negative once past); nothing when parse_dt gives nothing.
std::optional<double> hours_left(const std::string& text);

struct DeadlineReminder
{
    std::string key;
    std::string tender_id;
    std::string title;
    std::string field; // enquiry_end or tender_end
    double hours_left = 0;
    std::string status;
    std::string url;
    // "⏰ <label>: <when> (залишилось N год) — <tender_id> <title> [<status>]", plain text: the
    // tray shows it as it is, Telegram's HTML mode needs notify::escape(text).
    std::string text;
    std::vector<std::string> tags; // the tags this reminder claimed (given back on failure)
};
void to_json(Json& j, const DeadlineReminder& r);

// The reminders due now over the rows in "новий", "рахуємо" and "подаємось", in funnel order,
// at most one per deadline per row, claiming nothing; `tags` holds what each would claim.
std::vector<DeadlineReminder> pending_reminders();
// Claims a pending reminder: its row is read again and the tags of every crossed threshold of
// its deadline are written into the row (`updated` and `updated_by` stay), in one transaction
// under the write lock, so two passes at once never both hand out one reminder. The reminder as
// claimed, or nothing when it is no longer due (another pass claimed it, the row moved on).
std::optional<DeadlineReminder> claim_reminder(const DeadlineReminder& pending);
// The pending reminders, each claimed.
std::vector<DeadlineReminder> due_reminders();
// Gives back the tags that reminder claimed, so that it is due again.
void release_reminder(const DeadlineReminder& reminder);
// Claims each pending reminder just before handing it to `send` and releases it when the send
// returned false or threw; the reminders sent, in order.
std::vector<DeadlineReminder> deliver_due_reminders(const std::function<bool(const DeadlineReminder&)>& send);

// A submitted tender's new status.
struct ResultChange
{
    std::string key;
    std::string tender_id;
    std::string status;           // "виграли" or "програли"
    std::optional<double> amount; // the awarded amount of a win, when non-zero
};
void to_json(Json& j, const ResultChange& r);

// Loads a full Tender from a lookup record {id, tenderID}; the Prozorro client's
// fetch_full_by_any_id by default. Errors skip the row.
using TenderFetch = std::function<Json(const Json& lookup)>;

// Looks at the first 30 rows in "подали" (funnel order) and writes wins and losses: a win when
// an active award has a supplier with one of `our_codes` (EDRPOU or tax codes), a loss when
// active awards go to others or the tender is cancelled or unsuccessful (the notes then gain
// "Тендер <status> (<date>)"). Without codes, awarded tenders stay as they are.
std::vector<ResultChange> detect_results(const std::vector<std::string>& our_codes,
                                         const TenderFetch& fetch = {});

} // namespace funnel
