#pragma once
// The SQLite store: one connection per thread, one process-wide re-entrant write lock, the
// statement calls every module uses, the JSON writing rules, the settings in table `kv` (with
// credentials routed to the OS credential store), the in-memory cached tables, the per-tender
// marks and claims, and the six-hour store of full tender records.
//
// Usage: `storage::load()` once on the main thread at start; then any thread calls
// `storage::query("SELECT ... WHERE key=?", {key})` or `storage::execute(...)`. Code that writes
// many rows holds a `storage::Transaction` (write lock + BEGIN IMMEDIATE, rolled back unless
// committed) around the batch, or takes write_lock() itself around begin() / commit().
// A connection follows config::DB_PATH: after config::load() points elsewhere, each thread's next
// call reopens on the new path. Credentials of a section (credentials::CREDENTIAL_KEYS) are read
// and written through get_section / update_section like any key; update_section throws
// credentials::StoreUnavailable (a finished Ukrainian message) when it cannot store one.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util.h"

namespace SQLite {
class Database;
}

namespace storage {

// One row of a query: readable by column name and by position. SQLite values map to JSON:
// INTEGER → integer, REAL → number, TEXT and BLOB → string, NULL → null.
struct Row
{
    std::vector<std::string> names;
    std::vector<Json> values;
    const Json& operator[](const std::string& column) const; // null when absent
    const Json& operator[](std::size_t index) const;
};
using Rows = std::vector<Row>;

struct ExecResult
{
    int changes = 0;
    std::int64_t last_id = 0;
};

// Store start-up, once per process on the main thread: first connection (seeding a missing
// database), legacy import, caches, region list. Tests call it again after a new data folder.
void load();

SQLite::Database& db();             // the calling thread's connection
std::recursive_mutex& write_lock(); // every write takes it
// Closes the calling thread's connection (the next call opens it again, on the current path).
void close();

// Runs one writing statement under the write lock and commits (unless inside begin/commit).
ExecResult execute(const std::string& sql, const std::vector<Json>& params = {});
// Runs one reading statement without a lock.
Rows query(const std::string& sql, const std::vector<Json>& params = {});
// Explicit transaction for batches; the caller holds write_lock() around both.
void begin();
void commit();
void rollback();

// A batch in one transaction: takes the write lock, begins, and rolls back on destruction unless
// commit() was called. `storage::Transaction tx; ...; tx.commit();`
class Transaction
{
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_done = false;
};

// JSON text as stored: insertion order, non-ASCII kept, ", " and ": " separators.
std::string dumps(const Json& value);
// Parsed stored text, or nothing when it does not parse or is nested too deep (counts as
// absent); legacy files and seed databases come from outside.
std::optional<Json> loads(const std::string& text);

Json get_setting(const std::string& key, const Json& fallback = nullptr);
void set_setting(const std::string& key, const Json& value);
// A copy of `defaults` overlaid by the stored object and then by the section's credentials.
Json get_section(const std::string& name, const Json& defaults = Json::object());
// Merges the given keys into the stored object; credential keys go to the credential store.
void update_section(const std::string& name, const Json& values);

// Key-to-JSON tables with a `ts` column (the program's own table and column names only).
std::optional<Json> cache_get(const std::string& table, const std::string& key_col, const std::string& key,
                              std::optional<double> max_age_s = std::nullopt);
void cache_put(const std::string& table, const std::string& key_col, const std::string& key,
               const Json& data);

// Full tender records by public id, six hours by default.
std::optional<Json> details_get(const std::string& tid, double max_age_s = 21600);
void details_put(const Json& tender); // only a record with a tenderID and `_detailed` true

// A key-to-JSON table held in memory for the whole run: loaded whole, saved by difference (only
// entries whose stored JSON changed are written, removed entries deleted). Every call takes the
// cache's own lock; a caller that changes fields of an entry holds lock() around setdefault()
// and the change (or uses update()). A save takes the cache's lock and then the write lock; no
// code takes a cache's lock while holding the write lock.
class SqlDict
{
public:
    SqlDict(std::string table, std::string key_col);

    void reload(); // all entries from the table; rows that do not parse are skipped
    std::optional<Json> get(const std::string& key) const;
    bool contains(const std::string& key) const;
    void set(const std::string& key, Json value);
    bool remove(const std::string& key);
    // The entry, created from `initial` when missing; the reference is valid while lock() is held.
    Json& setdefault(const std::string& key, const Json& initial = Json::object());
    // setdefault() and `change` under the cache's lock.
    void update(const std::string& key, const std::function<void(Json&)>& change,
                const Json& initial = Json::object());
    std::vector<std::pair<std::string, Json>> items() const; // snapshot
    std::vector<Json> values() const;                        // snapshot
    std::size_t size() const;
    // Writes the changed entries and deletes the removed ones in one transaction; returns the
    // number of rows written plus deleted.
    int save();
    std::recursive_mutex& lock() const { return m_lock; }
    const std::string& table() const { return m_table; }

private:
    std::string m_table;
    std::string m_key_col;
    std::map<std::string, Json> m_entries;
    std::map<std::string, std::string> m_digests; // MD5 of the JSON text last read or written
    mutable std::recursive_mutex m_lock;
};

SqlDict& cache_tenders();      // table `tenders`, by tender key
SqlDict& participants_cache(); // table `participants`, by EDRPOU code
int save_participants_cache();

// First filling of a missing database from an older one through SQLite's online backup;
// true when a copy was made. Errors are raised to the caller (the connection swallows them).
bool seed_from_v4(const std::string& db_path, const std::string& src);
bool seed_from_v4(); // config::DB_PATH from config::V4_DB
// The one-time import of the JSON files of earlier versions from config::LEGACY_DIR; the counts
// per file, empty when it had already run.
Json migrate_legacy();

// The stored directions in their order (JSON objects), leaving out rows that do not parse and
// records with none of `query`, `phrases` and `cpvs`.
std::vector<Json> load_directions();
// Replaces all stored directions by the list, in its order, in one transaction.
void save_directions(const std::vector<Json>& dirs);

// Claims a tender key for notification: true only for the first claim (atomic across threads
// and processes).
bool claim_notified(const std::string& key, const Json& info = Json::object());
bool is_notified(const std::string& key);
void unclaim_notified(const std::string& key);

// Records the first-seen time of public tender ids (now when `ts` is not given) and returns each
// given id with its first-seen time; an earlier time is never changed.
std::map<std::string, double> mark_seen(const std::vector<std::string>& tids,
                                        std::optional<double> ts = std::nullopt);
bool has_seen_history();
void set_hidden(const std::string& tid, bool hidden = true);
std::set<std::string> hidden_ids();

// The region names (kv key `regions`), the default list when the stored one is unusable.
std::vector<std::string> regions();

} // namespace storage
