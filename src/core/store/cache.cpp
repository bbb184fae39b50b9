// The cached tables: SqlDict (a key-to-JSON table held in memory, saved by the digests of its
// changed entries) and its two instances, the generic key-to-JSON tables with an age limit, and
// the six-hour store of full tender records.
#include <functional>
#include <tuple>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/storage.h"
#include "core/store/connection.h"
#include "core/store/schema.h"

namespace storage {

using detail::checked_name;

namespace {

std::string md5_hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

} // namespace

// ---- key-to-JSON tables --------------------------------------------------------------------

std::optional<Json> cache_get(const std::string& table, const std::string& key_col, const std::string& key,
                              std::optional<double> max_age_s)
{
    const Rows rows = query(
        "SELECT data, ts FROM " + checked_name(table) + " WHERE " + checked_name(key_col) + "=?", {key});
    if (rows.empty() || !rows[0][0].is_string())
        return std::nullopt;
    if (max_age_s) {
        const double ts = util::to_number(rows[0][1]).value_or(0);
        if (util::now_ts() - ts > *max_age_s)
            return std::nullopt;
    }
    return loads(rows[0][0].get<std::string>());
}

void cache_put(const std::string& table, const std::string& key_col, const std::string& key, const Json& data)
{
    execute("INSERT OR REPLACE INTO " + checked_name(table) + "(" + checked_name(key_col) +
                ", data, ts) VALUES(?, ?, ?)",
            {key, dumps(data), util::now_ts()});
}

std::optional<Json> details_get(const std::string& tid, double max_age_s)
{
    if (tid.empty())
        return std::nullopt;
    return cache_get("tender_details", "tid", tid, max_age_s);
}

void details_put(const Json& tender)
{
    if (!tender.is_object())
        return;
    const Json& tid = tender.contains("tenderID") ? tender["tenderID"] : detail::null_json();
    const bool detailed =
        tender.contains("_detailed") && tender["_detailed"].is_boolean() && tender["_detailed"].get<bool>();
    if (!tid.is_string() || tid.get_ref<const std::string&>().empty() || !detailed)
        return;
    cache_put("tender_details", "tid", tid.get<std::string>(), tender);
}

// ---- SqlDict -------------------------------------------------------------------------------

SqlDict::SqlDict(std::string table, std::string key_col)
    : m_table(std::move(table)), m_key_col(std::move(key_col))
{
    checked_name(m_table);
    checked_name(m_key_col);
}

void SqlDict::begin_load()
{
    std::lock_guard lock(m_load_mutex);
    m_loading = true;
}

void SqlDict::end_load()
{
    {
        std::lock_guard lock(m_load_mutex);
        m_loading = false;
    }
    m_load_done.notify_all();
}

void SqlDict::wait_loaded() const
{
    if (!m_loading)
        return;
    // A load held until the window is up begins now: this call needs it.
    release_caches_load();
    std::unique_lock lock(m_load_mutex);
    m_load_done.wait(lock, [this] { return !m_loading; });
}

void SqlDict::reload()
{
    // A load under way ends with this reload, also when reading the table fails.
    struct EndLoad
    {
        SqlDict* cache;
        ~EndLoad() { cache->end_load(); }
    } end_load{this};
    std::lock_guard lock(m_lock);
    m_entries.clear();
    m_digests.clear();
    m_dirty.clear();
    changed();
    for (const Row& row : query("SELECT " + m_key_col + ", data FROM " + m_table)) {
        if (!row[1].is_string())
            continue;
        const std::string& text = row[1].get_ref<const std::string&>();
        auto value = loads(text);
        if (!value)
            continue;
        const std::string key = util::json_text(row[0]);
        m_entries[key] = std::move(*value);
        m_digests[key] = md5_hex(text);
    }
}

std::optional<Json> SqlDict::get(const std::string& key) const
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

bool SqlDict::contains(const std::string& key) const
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    return m_entries.count(key) > 0;
}

void SqlDict::changed()
{
    // One counter for every cache, so a revision is never given twice.
    static std::atomic<std::uint64_t> next{0};
    m_revision = ++next;
}

void SqlDict::set(const std::string& key, Json value)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    m_entries[key] = std::move(value);
    m_dirty.insert(key);
    changed();
}

bool SqlDict::remove(const std::string& key)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    if (m_entries.erase(key) == 0)
        return false;
    m_dirty.insert(key);
    changed();
    return true;
}

Json& SqlDict::entry(const std::string& key, const Json& initial)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        it = m_entries.emplace(key, initial).first;
    // The caller may change the entry through the reference: the next save looks at it.
    m_dirty.insert(key);
    changed();
    return it->second;
}

Json& SqlDict::setdefault(const std::string& key, const Json& initial)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    return entry(key, initial);
}

void SqlDict::update(const std::string& key, const std::function<void(Json&)>& change, const Json& initial)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    change(entry(key, initial));
}

std::vector<std::pair<std::string, Json>> SqlDict::items() const
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    return {m_entries.begin(), m_entries.end()};
}

std::vector<Json> SqlDict::values() const
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    std::vector<Json> out;
    out.reserve(m_entries.size());
    for (const auto& [key, value] : m_entries)
        out.push_back(value);
    return out;
}

std::size_t SqlDict::size() const
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

int SqlDict::save()
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    // Only the entries written since the last save can differ from their rows; among them the
    // digest still decides, so an entry written back unchanged costs no write. An unchanged cache
    // costs no transaction at all.
    std::vector<std::tuple<std::string, std::string, std::string>> writes; // key, text, digest
    std::vector<std::string> deletes;
    for (const std::string& key : m_dirty) {
        const auto entry = m_entries.find(key);
        const auto known = m_digests.find(key);
        if (entry == m_entries.end()) {
            if (known != m_digests.end())
                deletes.push_back(key);
            continue;
        }
        std::string text = dumps(entry->second);
        std::string digest = md5_hex(text);
        if (known == m_digests.end() || known->second != digest)
            writes.emplace_back(key, std::move(text), std::move(digest));
    }
    if (writes.empty() && deletes.empty()) {
        m_dirty.clear();
        return 0;
    }

    Transaction tx;
    const double now = util::now_ts();
    if (!writes.empty()) {
        SQLite::Statement put(db(), "INSERT OR REPLACE INTO " + m_table + "(" + m_key_col +
                                        ", data, updated) VALUES(?, ?, ?)");
        for (const auto& [key, text, digest] : writes) {
            put.bind(1, key);
            put.bind(2, text);
            put.bind(3, now);
            put.exec();
            put.reset();
        }
    }
    if (!deletes.empty()) {
        SQLite::Statement del(db(), "DELETE FROM " + m_table + " WHERE " + m_key_col + "=?");
        for (const auto& key : deletes) {
            del.bind(1, key);
            del.exec();
            del.reset();
        }
    }
    tx.commit();
    // Digests and marks change only once the rows are committed, so a failed save is repeated
    // whole by the next one.
    for (const auto& [key, text, digest] : writes)
        m_digests[key] = digest;
    for (const auto& key : deletes)
        m_digests.erase(key);
    m_dirty.clear();
    return static_cast<int>(writes.size() + deletes.size());
}

SqlDict& cache_tenders()
{
    static SqlDict cache("tenders", "key");
    return cache;
}

SqlDict& participants_cache()
{
    static SqlDict cache("participants", "code");
    return cache;
}

int save_participants_cache()
{
    return participants_cache().save();
}

} // namespace storage
