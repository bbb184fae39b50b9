/*
 * Keeps the tender funnel in table `pipeline` and computes its statistics. The FIELDS table drives
 * the selected columns, row decoding, JSON in both directions and the editable set, because each
 * entry points at the FunnelRow member that holds its value. Later changes to a row go through
 * pipeline_update, which checks the status and stamps time and author; pipeline_add and
 * pipeline_update_estimate only prepare fields for it. The statistics work on rows already read
 * and make no further queries.
 */
#include "funnel/funnel.h"

#include <algorithm>
#include <cmath>

#include "core/prozorro.h"
#include "core/storage.h"
#include "funnel/team.h"
#include "core/journal.h"
#include "funnel/log.h"

namespace funnel {

// The first word doubles as the default for a new row and as the state pipeline_update_estimate
// moves on from, so putting another word first changes both.
const std::vector<std::string> STATUSES = {"новий",   "рахуємо",  "подаємось", "подали",
                                           "виграли", "програли", "відмова"};
const std::vector<std::pair<std::string, std::string>> STATUS_COLORS = {
    {"новий", "#0d6efd"},   {"рахуємо", "#6f42c1"},  {"подаємось", "#fd7e14"}, {"подали", "#20c997"},
    {"виграли", "#198754"}, {"програли", "#dc3545"}, {"відмова", "#6c757d"}};
const std::vector<std::string> ACTIVE_STATUSES = {"новий", "рахуємо", "подаємось", "подали"};
// Filled during start-up by a function defined further down; this works because FIELDS is
// constexpr and so exists before any dynamic initialisation.
const std::vector<std::string> EDITABLE = field_names();

namespace {

constexpr std::size_t TITLE_CHARS = 500;

// The key, the FIELDS and the reminder tags with the row's times.
const std::string COLUMNS = "key, " + util::join(field_names(), ", ") + ", reminders, created, updated";

Json optional_json(const std::optional<double>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// NULL, text that does not parse and JSON other than an array all give an empty list; elements
// that are not strings are skipped.
std::vector<std::string> decode_tags(const Json& stored)
{
    std::vector<std::string> tags;
    const std::optional<Json> parsed =
        stored.is_string() ? storage::loads(stored.get<std::string>()) : std::nullopt;
    if (parsed && parsed->is_array())
        for (const Json& tag : *parsed)
            if (tag.is_string())
                tags.push_back(tag.get<std::string>());
    return tags;
}

// The order of pipeline_list. Text comparison is by bytes, which for UTF-8 is code-point order.
const std::string LIST_ORDER =
    " ORDER BY COALESCE(tender_end, '')='' ASC, COALESCE(tender_end, '') ASC, updated DESC";

// Exactly one of a field's two member pointers is set, so a null `number` means the value belongs
// in the text member. Columns are looked up by name, so the query must select all of COLUMNS.
FunnelRow row_from(const storage::Row& r)
{
    FunnelRow row;
    row.key = util::text_of(r["key"]);
    for (const Field& f : FIELDS) {
        const Json& v = r[std::string(f.name)];
        if (f.number)
            row.*f.number = util::to_number(v);
        else
            row.*f.text = util::text_of(v);
    }
    row.reminders = decode_tags(r["reminders"]);
    row.created = util::to_number(r["created"]).value_or(0);
    row.updated = util::to_number(r["updated"]).value_or(0);
    return row;
}

// Rounds to two decimals by scaling: 12.346 becomes 1234.6, then 1235, then 12.35.
double round2(double v)
{
    return std::round(v * 100) / 100;
}

// A non-zero number, else nothing: the revenue and the renewed amount skip zeros.
std::optional<double> nonzero(const std::optional<double>& v)
{
    return v && *v != 0 ? v : std::nullopt;
}

} // namespace

std::vector<std::string> field_names()
{
    std::vector<std::string> out;
    for (const Field& f : FIELDS)
        out.emplace_back(f.name);
    return out;
}

bool is_status(const std::string& status)
{
    return std::find(STATUSES.begin(), STATUSES.end(), status) != STATUSES.end();
}

bool is_active(const std::string& status)
{
    return std::find(ACTIVE_STATUSES.begin(), ACTIVE_STATUSES.end(), status) != ACTIVE_STATUSES.end();
}

std::string status_color(const std::string& status)
{
    for (const auto& [word, colour] : STATUS_COLORS)
        if (word == status)
            return colour;
    // This is also the colour of "відмова", so an unknown word looks the same as a refusal.
    return "#6c757d";
}

void to_json(Json& j, const FunnelRow& r)
{
    j = Json{{"key", r.key}};
    for (const Field& f : FIELDS)
        j[std::string(f.name)] = f.number ? optional_json(r.*f.number) : Json(r.*f.text);
    j["reminders"] = r.reminders;
    j["created"] = r.created;
    j["updated"] = r.updated;
}

void from_json(const Json& j, FunnelRow& r)
{
    // Resetting first keeps values already in the caller's object from surviving where the JSON
    // lacks a field.
    r = FunnelRow{};
    r.key = util::text_field(j, "key");
    for (const Field& f : FIELDS) {
        const std::string name(f.name);
        if (f.number)
            r.*f.number = util::to_number(util::field(j, name.c_str()));
        else
            r.*f.text = util::text_field(j, name.c_str());
    }
    for (const Json& tag : util::list(j, "reminders"))
        if (tag.is_string())
            r.reminders.push_back(tag.get<std::string>());
    r.created = util::to_number(util::field(j, "created")).value_or(0);
    r.updated = util::to_number(util::field(j, "updated")).value_or(0);
}

std::optional<FunnelRow> pipeline_get(const std::string& key)
{
    const storage::Rows rows = storage::query("SELECT " + COLUMNS + " FROM pipeline WHERE key=?", {key});
    if (rows.empty())
        return std::nullopt;
    return row_from(rows.front());
}

std::vector<FunnelRow> pipeline_list(const std::optional<std::string>& status,
                                     const std::optional<std::string>& direction)
{
    std::string sql = "SELECT " + COLUMNS + " FROM pipeline";
    std::vector<Json> params;
    std::vector<std::string> where;
    // Each condition is added together with its parameter, so the placeholders and the bound
    // values stay in the same order whichever filters are given.
    if (status) {
        where.push_back("status=?");
        params.emplace_back(*status);
    }
    if (direction) {
        where.push_back("direction=?");
        params.emplace_back(*direction);
    }
    if (!where.empty())
        sql += " WHERE " + util::join(where, " AND ");
    sql += LIST_ORDER;
    std::vector<FunnelRow> out;
    for (const storage::Row& r : storage::query(sql, params))
        out.push_back(row_from(r));
    return out;
}

std::vector<Json> pipeline_refs()
{
    std::vector<Json> out;
    for (const storage::Row& r :
         storage::query("SELECT key, tender_id, title, amount FROM pipeline" + LIST_ORDER))
        out.push_back(Json{{"key", util::text_of(r[0])},
                           {"tender_id", util::text_of(r[1])},
                           {"title", util::text_of(r[2])},
                           {"amount", optional_json(util::to_number(r[3]))}});
    return out;
}

bool pipeline_add(const Json& tender, const std::string& direction, const std::string& status,
                  const std::string& notes)
{
    const std::string key = prozorro::tender_key(tender);
    if (key.empty())
        throw util::ValueError("У тендера немає ідентифікатора");
    const std::string tender_id = util::text_field(tender, "tenderID");
    const std::string title = util::left(util::text_field(tender, "title"), TITLE_CHARS);
    const std::optional<double> amount = util::to_number(util::field(util::field(tender, "value"), "amount"));
    const std::string enquiry_end = util::text_field(util::field(tender, "enquiryPeriod"), "endDate");
    const std::string tender_end = util::text_field(util::field(tender, "tenderPeriod"), "endDate");
    const std::string url = prozorro::tender_url(tender).value_or("");

    // A known tender has only its non-empty texts collected, so a sparse search record cannot
    // blank stored deadlines or the link. If nothing is collected, pipeline_update returns early
    // and `updated` stays as it was.
    if (pipeline_get(key)) {
        Json fields = Json::object();
        for (const auto& [name, value] : {std::pair{"tender_id", tender_id},
                                          {"title", title},
                                          {"enquiry_end", enquiry_end},
                                          {"tender_end", tender_end},
                                          {"url", url}})
            if (!value.empty())
                fields[name] = value;
        // A zero amount does not replace the stored one here, whereas the insert below stores zero
        // as given.
        if (nonzero(amount))
            fields["amount"] = *amount;
        pipeline_update(key, fields);
        return false;
    }
    const double now = util::now_ts();
    // Another writer may have added the row since the look-up: the first insert wins.
    const storage::ExecResult r = storage::execute(
        "INSERT OR IGNORE INTO pipeline(key, tender_id, title, direction, status, amount, enquiry_end, "
        "tender_end, notes, url, reminders, created, updated) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {key, tender_id, title, direction, is_status(status) ? status : STATUSES.front(),
         optional_json(amount), enquiry_end, tender_end, notes, url, "[]", now, now});
    // An ignored insert changes no rows, so the writer that lost the race returns false, and its
    // tender fields are not merged into the winner's row.
    return r.changes == 1;
}

// Column names are spliced into the SQL text, which is why they come only from EDITABLE and the
// two stamps set here, never straight from the caller's keys; the values are bound as parameters.
void pipeline_update(const std::string& key, const Json& fields)
{
    Json values = Json::object();
    if (fields.is_object())
        for (const std::string& column : EDITABLE)
            if (fields.contains(column))
                values[column] = fields[column];
    if (values.contains("status")) {
        // A null status is refused too, unlike null in other columns, since it is not a string.
        const Json& s = values["status"];
        if (!s.is_string() || !is_status(s.get<std::string>()))
            throw util::ValueError("Невідомий статус: " + util::text_of(s));
    }
    // This must come before the `updated` stamp, which would make `values` non-empty and turn a
    // call without usable fields into a write.
    if (values.empty())
        return;
    values["updated"] = util::now_ts();
    // An author given by the caller is kept; otherwise the current user is looked up, and a failed
    // look-up still lets the other fields be saved.
    if (!values.contains("updated_by")) {
        try {
            values["updated_by"] = team::current_user();
        } catch (...) {
            // The team section could not be read: the column keeps its author.
            journal::write_current(lc_funnel(), "Автора зміни не визначено");
        }
    }
    std::vector<std::string> sets;
    std::vector<Json> params;
    // One loop fills both lists, so each "column=?" lines up with its value; the key is appended
    // afterwards for the final placeholder in WHERE.
    for (const auto& [column, value] : values.items()) {
        sets.push_back(column + "=?");
        params.push_back(value);
    }
    params.emplace_back(key);
    storage::execute("UPDATE pipeline SET " + util::join(sets, ", ") + " WHERE key=?", params);
}

void pipeline_delete(const std::string& key)
{
    // Deletes stay local: told first, the next team sync merges every colleague's snapshot again
    // and so brings the row back from any colleague who still has it.
    team::note_local_delete();
    storage::execute("DELETE FROM pipeline WHERE key=?", {key});
}

bool pipeline_update_estimate(const std::string& key, double cost, std::optional<double> margin_pct,
                              std::optional<double> our_price)
{
    const std::optional<FunnelRow> row = pipeline_get(key);
    if (!row)
        return false;
    // An unknown margin is sent as an explicit null, because leaving the field out would keep a
    // margin computed from an earlier cost.
    Json fields{{"cost", round2(cost)},
                {"margin_pct", margin_pct ? Json(round2(*margin_pct)) : Json(nullptr)}};
    if (nonzero(our_price))
        fields["our_price"] = round2(*our_price);
    // Only the first status moves forward, so estimating again a tender already in "подали" does
    // not pull it back.
    if (row->status == STATUSES.front())
        fields["status"] = "рахуємо";
    pipeline_update(key, fields);
    return true;
}

void to_json(Json& j, const FunnelStatsRow& r)
{
    Json counts = Json::object();
    // Walking STATUSES rather than the map writes a zero for a status missing from `counts` and
    // leaves out words outside the list.
    for (const std::string& s : STATUSES) {
        auto it = r.counts.find(s);
        counts[s] = it == r.counts.end() ? 0 : it->second;
    }
    j = Json{{"direction", r.direction},
             {"total", r.total},
             {"counts", counts},
             {"submitted", r.submitted},
             {"won", r.won},
             {"lost", r.lost},
             {"win_rate", optional_json(r.win_rate)},
             {"revenue", r.revenue},
             {"margin_uah", r.margin_uah},
             {"avg_margin_pct", optional_json(r.avg_margin_pct)},
             {"pipeline_value", r.pipeline_value}};
}

std::vector<FunnelStatsRow> funnel_stats()
{
    return funnel_stats(pipeline_list());
}

std::vector<FunnelStatsRow> funnel_stats(const std::vector<FunnelRow>& rows)
{
    // Groups hold pointers into `rows`, which must therefore outlive the calculation. Each row is
    // counted twice, once in its direction and once in the total.
    std::map<std::string, std::vector<const FunnelRow*>> groups; // std::string orders by bytes
    for (const FunnelRow& r : rows)
        groups[r.direction.empty() ? NO_DIRECTION : r.direction].push_back(&r);
    std::vector<std::pair<std::string, std::vector<const FunnelRow*>>> ordered(groups.begin(), groups.end());
    std::vector<const FunnelRow*> all;
    for (const FunnelRow& r : rows)
        all.push_back(&r);
    // Appended after the map is copied to a vector, so the total comes last whatever the direction
    // names; with no rows it is the only line, all zeros.
    ordered.emplace_back(TOTAL_ROW, all);

    std::vector<FunnelStatsRow> out;
    for (const auto& [name, members] : ordered) {
        FunnelStatsRow s;
        s.direction = name;
        for (const std::string& status : STATUSES)
            s.counts[status] = 0;
        double margin_sum = 0;
        int margin_n = 0;
        for (const FunnelRow* r : members) {
            ++s.total;
            // The check keeps operator[] from adding an unknown status as a new key; such a row
            // still counts in `total`.
            if (s.counts.count(r->status))
                ++s.counts[r->status];
            if (is_active(r->status))
                s.pipeline_value += r->amount.value_or(0);
            if (r->status != "виграли")
                continue;
            // Zero counts as absent at each step: result 0, our price 900 and amount 1000 give a
            // revenue of 900.
            const double revenue =
                nonzero(r->result_amount)
                    .value_or(nonzero(r->our_price).value_or(nonzero(r->amount).value_or(0)));
            s.revenue += revenue;
            // Won rows without a margin add revenue only. The money margin is weighted by revenue
            // but the average is not: 1000 at 10% and 3000 at 20% give 700 UAH and an average of
            // 15%, not 17.5%.
            if (r->margin_pct) {
                s.margin_uah += revenue * *r->margin_pct / 100;
                margin_sum += *r->margin_pct;
                ++margin_n;
            }
        }
        s.won = s.counts["виграли"];
        s.lost = s.counts["програли"];
        s.submitted = s.counts["подали"] + s.won + s.lost;
        // Tenders still awaiting a result stay out of the rate: 2 won, 1 lost and 3 in "подали"
        // give 6 submitted and about 66.7%.
        if (s.won + s.lost > 0)
            s.win_rate = 100.0 * s.won / (s.won + s.lost);
        if (margin_n > 0)
            s.avg_margin_pct = margin_sum / margin_n;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace funnel
