/*
 * Works out which deadline reminders the pipeline rows are due, and records whether submitted
 * tenders were won or lost. What has been reminded is kept in each row as tags such as
 * "tender_end:24". pending_reminders only looks, claim_reminder stores the tags in a transaction,
 * and release_reminder takes them back; deliver_due_reminders claims before it sends and releases
 * when the send fails. detect_results is a separate path that loads each submitted tender, judges
 * its awards and writes the outcome through pipeline_update.
 */
#include "funnel/reminders.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/prozorro.h"
#include "core/storage.h"
#include "funnel/funnel.h"
#include "core/journal.h"
#include "funnel/log.h"

namespace funnel {

// Hours before a deadline. The numbers become part of the stored tags, so a changed threshold
// counts as not yet sent for rows that were already reminded.
const std::vector<int> REMIND_HOURS = {72, 24, 3};
// The first text is the field name used in tags and for matching in claim_reminder, the second is
// what the user reads. reminders_of treats a name other than "enquiry_end" as the tender end, so a
// new deadline needs a branch there.
const std::vector<std::pair<std::string, std::string>> DEADLINE_LABELS = {
    {"enquiry_end", "кінець періоду уточнень"}, {"tender_end", "кінець подання пропозицій"}};

namespace {

// Rows that still get reminders: the tender is not yet submitted.
const std::vector<std::string> REMINDED_STATUSES = {"новий", "рахуємо", "подаємось"};
const std::string WON = "виграли";
const std::string LOST = "програли";
constexpr std::size_t DETECT_ROWS = 30;
constexpr std::size_t REMINDER_TITLE_CHARS = 120;
constexpr std::size_t KEY_ID_CHARS = 32;

// The tags as stored: a sorted list (a std::set iterates sorted).
void store_tags(const std::string& key, const std::set<std::string>& tags)
{
    // Replaces the whole list, so a caller must build `tags` from a row read in the same
    // transaction, or tags stored in between would be lost.
    storage::execute("UPDATE pipeline SET reminders=? WHERE key=?",
                     {storage::dumps(Json(std::vector<std::string>(tags.begin(), tags.end()))), key});
}

std::string tag_of(const std::string& field, int hours)
{
    return field + ":" + std::to_string(hours);
}

std::string reminder_text(const std::string& label, const QDateTime& when, double hours, const FunnelRow& row)
{
    // Deadlines are held in UTC and shown in local time. The title goes in unescaped, so a sender
    // that uses HTML mode has to escape this text.
    return "⏰ " + label + ": " + util::ss(when.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"))) +
           " (залишилось " + util::fmt_fixed(hours, 0) + " год) — " + row.tender_id + " " +
           util::left(row.title, REMINDER_TITLE_CHARS) + " [" + row.status + "]";
}

// The reminders due for one row whose tags already sent are `sent`; the tags they claim are
// added to `tags`.
std::vector<DeadlineReminder> reminders_of(const FunnelRow& row, const std::set<std::string>& sent,
                                           std::set<std::string>& tags)
{
    std::vector<DeadlineReminder> out;
    for (const auto& [field, label] : DEADLINE_LABELS) {
        const std::string& deadline = field == "enquiry_end" ? row.enquiry_end : row.tender_end;
        const std::optional<double> h = hours_left(deadline);
        // Skips a deadline that is missing or unreadable as well as one that has passed.
        if (!h || *h <= 0)
            continue;
        // Thresholds already reached. With 20 hours left these are 72 and 24, and the smallest,
        // 24, names the reminder that is due.
        std::vector<int> crossed;
        for (int threshold : REMIND_HOURS)
            if (threshold >= *h)
                crossed.push_back(threshold);
        if (crossed.empty())
            continue;
        const std::string due = tag_of(field, *std::min_element(crossed.begin(), crossed.end()));
        // Only the nearest threshold is checked: once "tender_end:24" is stored, nothing more is
        // due for that deadline until 3 hours or less remain.
        if (sent.count(due))
            continue;
        DeadlineReminder r;
        r.key = row.key;
        r.tender_id = row.tender_id;
        r.title = row.title;
        r.field = field;
        r.hours_left = *h;
        r.status = row.status;
        r.url = row.url;
        // parse_dt can be dereferenced here because hours_left gave a value for the same text, and
        // it does so only when parse_dt succeeds.
        r.text = reminder_text(label, *parse_dt(deadline), *h, row);
        // Every threshold reached is claimed, so a first pass at 20 hours sends one reminder and
        // not a second one for 72. `r.tags` takes only tags that were new, so releasing it leaves
        // those of earlier reminders alone.
        for (int threshold : crossed)
            if (tags.insert(tag_of(field, threshold)).second)
                r.tags.push_back(tag_of(field, threshold));
        out.push_back(std::move(r));
    }
    return out;
}

bool reminded(const std::string& status)
{
    return std::find(REMINDED_STATUSES.begin(), REMINDED_STATUSES.end(), status) != REMINDED_STATUSES.end();
}

std::string appended_note(const std::string& notes, const std::string& line)
{
    // The trim removes the leading line break that empty notes would leave.
    return util::trim(notes + "\n" + line);
}

} // namespace

std::optional<QDateTime> parse_dt(const std::string& text)
{
    const std::optional<double> ts = util::iso_ts(text);
    if (!ts)
        return std::nullopt;
    // Rounded, not truncated, because the product of a fractional timestamp can land just under
    // the whole millisecond.
    return QDateTime::fromMSecsSinceEpoch(std::llround(*ts * 1000), Qt::UTC);
}

std::optional<double> hours_left(const std::string& text)
{
    const std::optional<QDateTime> dt = parse_dt(text);
    if (!dt)
        return std::nullopt;
    // Milliseconds become seconds and then hours: a deadline 7200 seconds ahead gives 2.0, and a
    // passed one gives a negative number.
    return (static_cast<double>(dt->toMSecsSinceEpoch()) / 1000.0 - util::now_ts()) / 3600.0;
}

void to_json(Json& j, const DeadlineReminder& r)
{
    j = Json{{"key", r.key},
             {"tender_id", r.tender_id},
             {"title", r.title},
             {"field", r.field},
             {"hours_left", r.hours_left},
             {"status", r.status},
             {"url", r.url},
             {"text", r.text},
             {"tags", r.tags}};
}

std::vector<DeadlineReminder> pending_reminders()
{
    std::vector<DeadlineReminder> out;
    for (const FunnelRow& row : pipeline_list()) {
        if (!reminded(row.status))
            continue;
        const std::set<std::string> sent(row.reminders.begin(), row.reminders.end());
        // A working copy that reminders_of adds to. It is dropped afterwards, so listing reminders
        // stores nothing.
        std::set<std::string> tags = sent;
        for (DeadlineReminder& r : reminders_of(row, sent, tags))
            out.push_back(std::move(r));
    }
    return out;
}

std::optional<DeadlineReminder> claim_reminder(const DeadlineReminder& pending)
{
    // The row is read again inside the transaction: another pass may have claimed the reminder
    // since the list was read.
    storage::Transaction tx;
    const std::optional<FunnelRow> row = pipeline_get(pending.key);
    // Returns before anything is written, as the row may have been deleted or moved to another
    // status since it was listed.
    if (!row || !reminded(row->status))
        return std::nullopt;
    const std::set<std::string> sent(row->reminders.begin(), row->reminders.end());
    std::set<std::string> tags = sent;
    std::optional<DeadlineReminder> claimed;
    // Only the key and field of `pending` are used; the rest is worked out afresh. A reminder
    // listed at 24.1 hours for threshold 72 can thus be claimed at 23.9 hours as the one for 24.
    for (DeadlineReminder& r : reminders_of(*row, sent, tags))
        if (r.field == pending.field)
            claimed = std::move(r);
    if (!claimed)
        return std::nullopt;
    // Only this deadline's tags: the row's other deadline is claimed by its own reminder.
    std::set<std::string> claimed_tags = sent;
    claimed_tags.insert(claimed->tags.begin(), claimed->tags.end());
    store_tags(row->key, claimed_tags);
    // The tags are committed before the caller sends anything, so a failed send must hand them
    // back through release_reminder.
    tx.commit();
    return claimed;
}

std::vector<DeadlineReminder> due_reminders()
{
    std::vector<DeadlineReminder> out;
    // These reminders are returned already claimed, and nothing here releases them: a caller that
    // cannot deliver one has to do so.
    for (const DeadlineReminder& pending : pending_reminders())
        if (std::optional<DeadlineReminder> r = claim_reminder(pending))
            out.push_back(std::move(*r));
    return out;
}

void release_reminder(const DeadlineReminder& reminder)
{
    if (reminder.tags.empty())
        return;
    storage::Transaction tx;
    const std::optional<FunnelRow> row = pipeline_get(reminder.key);
    if (!row)
        return;
    // Starts from the tags stored now, so those added by other reminders since the claim are kept.
    std::set<std::string> tags(row->reminders.begin(), row->reminders.end());
    bool changed = false;
    // erase stands on the left of || so that it runs for each tag; the other way round, the first
    // success would skip the remaining ones.
    for (const std::string& t : reminder.tags)
        changed = tags.erase(t) > 0 || changed;
    if (changed)
        store_tags(reminder.key, tags);
    tx.commit();
}

std::vector<DeadlineReminder> deliver_due_reminders(const std::function<bool(const DeadlineReminder&)>& send)
{
    std::vector<DeadlineReminder> sent;
    for (const DeadlineReminder& pending : pending_reminders()) {
        // The list was read before the first send, and sends can take time, so each entry is
        // checked again as it is claimed.
        std::optional<DeadlineReminder> claimed = claim_reminder(pending);
        if (!claimed)
            continue;
        DeadlineReminder& r = *claimed;
        bool ok = false;
        try {
            // An empty `send` counts as a failure, just like false or an exception, and the
            // reminder becomes due again.
            ok = send && send(r);
        } catch (...) {
            ok = false;
        }
        if (ok)
            sent.push_back(std::move(r));
        else
            release_reminder(r);
    }
    return sent;
}

void to_json(Json& j, const ResultChange& r)
{
    j = Json{{"key", r.key},
             {"tender_id", r.tender_id},
             {"status", r.status},
             {"amount", r.amount ? Json(*r.amount) : Json(nullptr)}};
}

std::vector<ResultChange> detect_results(const std::vector<std::string>& our_codes, const TenderFetch& fetch)
{
    std::set<std::string> codes;
    // Blank codes are dropped, because one of them would match a supplier whose identifier is
    // missing.
    for (const std::string& c : our_codes)
        if (const std::string t = util::trim(c); !t.empty())
            codes.insert(t);
    const TenderFetch load =
        fetch ? fetch : [](const Json& lookup) { return prozorro::fetch_full_by_any_id(lookup); };

    std::vector<FunnelRow> rows = pipeline_list(std::string("подали"));
    // Bounds how many tenders one call loads.
    if (rows.size() > DETECT_ROWS)
        rows.resize(DETECT_ROWS);
    std::vector<ResultChange> out;
    for (const FunnelRow& row : rows) {
        // A key of exactly 32 characters is passed on as the tender's id; for other keys the
        // tenderID has to identify it.
        const Json lookup{{"id", util::char_len(row.key) == KEY_ID_CHARS ? row.key : std::string()},
                          {"tenderID", row.tender_id}};
        Json tender;
        try {
            tender = load(lookup);
        } catch (...) {
            journal::write_current(lc_funnel(), "Результат тендера " + row.tender_id + " не перевірено");
            continue; // tried again by a later run
        }
        // Holds pointers into `tender`, which must stay unchanged until the awards have been
        // judged.
        std::vector<const Json*> active;
        for (const Json& award : util::list(tender, "awards"))
            if (util::text_field(award, "status") == "active")
                active.push_back(&award);
        const std::string tender_status = util::text_field(tender, "status");
        const bool closed = tender_status == "cancelled" || tender_status == "unsuccessful";

        std::string status;
        std::optional<double> amount;
        // An active award decides even when the tender is closed; the closed status alone counts
        // only when there is none.
        if (!active.empty()) {
            // Without our own codes a win cannot be told from a loss, so the row is left as it is.
            if (codes.empty())
                continue;
            // Lost unless one of the active awards names us. With two awards, the first to another
            // supplier and the second to us for 500000, the result is won with the amount 500000.
            status = LOST;
            for (const Json* award : active) {
                const Json& suppliers = util::list(*award, "suppliers");
                const bool ours = std::any_of(suppliers.begin(), suppliers.end(), [&](const Json& s) {
                    return codes.count(util::trim(util::text_field(util::field(s, "identifier"), "id"))) > 0;
                });
                if (ours) {
                    status = WON;
                    amount = util::to_number(util::field(util::field(*award, "value"), "amount"));
                    break;
                }
            }
        } else if (closed) {
            status = LOST;
        } else {
            // No decision yet: the row keeps its status and can be looked at again by a later
            // call.
            continue;
        }
        // A zero amount is treated as unknown: it is not written to the row, and the returned
        // change has no amount.
        if (amount && *amount == 0)
            amount.reset();
        Json fields{{"status", status}};
        if (amount)
            fields["result_amount"] = *amount;
        // Depends on the tender's status and not on who won, so a closed tender with an active
        // award gets the note as well.
        if (closed)
            fields["notes"] = appended_note(row.notes, "Тендер " + tender_status + " (" +
                                                           util::local_time_text("dd.MM.yyyy") + ")");
        pipeline_update(row.key, fields);
        out.push_back({row.key, row.tender_id, status, amount});
    }
    return out;
}

} // namespace funnel
