/*
 * Reads and rewrites the directions table as whole JSON records, with the list order kept in the
 * pos column.
 */
#include "search/store.h"

#include <utility>

#include "core/storage.h"

namespace search::store {

namespace {

bool non_empty(const Json& v)
{
    if (v.is_null())
        return false;
    // Json::empty() is false for a string even without characters, so the text itself is tested
    // too. Numbers and booleans count as filled, even 0 and false.
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    return true;
}

} // namespace

std::vector<Json> load_directions()
{
    std::vector<Json> out;
    for (const storage::Row& row : storage::query("SELECT data FROM directions ORDER BY pos, id")) {
        if (!row[0].is_string())
            continue;
        auto d = storage::loads(row[0].get<std::string>());
        if (!d || !d->is_object())
            continue;
        const auto has = [&](const char* k) { return d->contains(k) && non_empty((*d)[k]); };
        if (!has("query") && !has("phrases") && !has("cpvs"))
            continue;
        out.push_back(std::move(*d));
    }
    return out;
}

void save_directions(const std::vector<Json>& dirs)
{
    // Between the delete and the last insert the table is incomplete, hence one transaction. Rows
    // that load_directions() skipped vanish when its result is saved back.
    storage::Transaction tx;
    storage::execute("DELETE FROM directions");
    int pos = 0;
    for (const Json& d : dirs)
        storage::execute("INSERT INTO directions(pos, data) VALUES(?, ?)", {pos++, storage::dumps(d)});
    tx.commit();
}

} // namespace search::store
