// The per-tender marks of table `tender_marks`: when a public tender id was first seen in a
// search and whether the user hid it.
#include <algorithm>
#include <cstddef>

#include "core/storage.h"

namespace storage {

namespace {

constexpr std::size_t MARKS_GROUP = 500; // ids per statement, well within SQLite's parameter limit

} // namespace

// ---- tender marks --------------------------------------------------------------------------

std::map<std::string, double> mark_seen(const std::vector<std::string>& tids, std::optional<double> ts)
{
    // One time serves the whole call, so ids first stored together get an equal first_seen.
    const double when = ts.value_or(util::now_ts());
    // Distinct non-empty ids in the order given; repeats are dropped here, so a group never spends
    // parameters on the same id twice.
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto& t : tids)
        if (!t.empty() && seen.insert(t).second)
            ids.push_back(t);
    std::map<std::string, double> out;
    if (ids.empty())
        return out;

    const auto placeholders = [](std::size_t n, const char* one) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += (i ? ", " : "") + std::string(one);
        return s;
    };
    {
        Transaction tx;
        // With 1201 ids the groups hold 500, 500 and 201, and a full group binds 501 parameters,
        // the time included.
        for (std::size_t start = 0; start < ids.size(); start += MARKS_GROUP) {
            const std::size_t n = std::min(MARKS_GROUP, ids.size() - start);
            std::vector<Json> params;
            params.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                params.emplace_back(ids[start + i]);
            params.emplace_back(when);
            // One time parameter for the whole group: ?1..?n are ids, ?(n+1) the time.
            std::string values;
            // For n = 2 this builds "(?1, ?3, 0), (?2, ?3, 0)".
            for (std::size_t i = 0; i < n; ++i)
                values += (i ? ", " : "") + std::string("(?") + std::to_string(i + 1) + ", ?" +
                          std::to_string(n + 1) + ", 0)";
            // OR IGNORE leaves an existing row untouched, so a repeated search neither moves
            // first_seen nor unhides a tender.
            execute("INSERT OR IGNORE INTO tender_marks(tid, first_seen, hidden) VALUES " + values, params);
        }
        tx.commit();
    }
    // The times are read back because an ignored row keeps its earlier first_seen, not `when`.
    for (std::size_t start = 0; start < ids.size(); start += MARKS_GROUP) {
        const std::size_t n = std::min(MARKS_GROUP, ids.size() - start);
        std::vector<Json> params(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                 ids.begin() + static_cast<std::ptrdiff_t>(start + n));
        for (const Row& row :
             query("SELECT tid, first_seen FROM tender_marks WHERE tid IN (" + placeholders(n, "?") + ")",
                   params))
            out[util::json_text(row[0])] = util::to_number(row[1]).value_or(0);
    }
    // emplace keeps the times already read; an id without a row gets 0, so each distinct non-empty
    // id has an entry.
    for (const auto& id : ids)
        out.emplace(id, 0.0);
    return out;
}

// A row made by set_hidden counts as history too, even if no search has marked anything.
bool has_seen_history()
{
    return !query("SELECT 1 FROM tender_marks LIMIT 1").empty();
}

void set_hidden(const std::string& tid, bool hidden)
{
    if (tid.empty())
        return;
    const double now = util::now_ts();
    // An unknown id gets a row with first_seen set to now; for a known one only hidden and
    // hidden_ts change. Unhiding keeps the row and clears hidden_ts to null.
    execute("INSERT INTO tender_marks(tid, first_seen, hidden, hidden_ts) VALUES(?, ?, ?, ?) "
            "ON CONFLICT(tid) DO UPDATE SET hidden=excluded.hidden, hidden_ts=excluded.hidden_ts",
            {tid, now, hidden ? 1 : 0, hidden ? Json(now) : Json()});
}

std::set<std::string> hidden_ids()
{
    std::set<std::string> out;
    for (const Row& row : query("SELECT tid FROM tender_marks WHERE hidden=1"))
        out.insert(util::json_text(row[0]));
    return out;
}

} // namespace storage
