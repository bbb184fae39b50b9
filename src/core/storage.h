#pragma once
// The SQLite store: one connection per thread, one process-wide re-entrant write lock, the
// statement calls every module uses, the JSON writing rules, the settings in table `kv` (with
// credentials routed to the OS credential store), the in-memory cached tables, the per-tender
// marks, and the six-hour store of full tender records. The store creates its own tables and
// those the areas declare (core/schema.h); an area's own tables are read and written by that
// area's store module (for example search/store.h for the directions, funnel/store.h for the
// notification claims).
// The implementation lives in core/store/, one file per concern.
//
// Usage: `storage::load()` once on the main thread at start; then any thread calls
// `storage::query("SELECT ... WHERE key=?", {key})` or `storage::execute(...)`. Code that writes
// many rows holds a `storage::Transaction` (write lock + BEGIN IMMEDIATE, rolled back unless
// committed) around the batch, or takes write_lock() itself around begin() / commit().
// A connection follows config::DB_PATH: after config::load() points elsewhere, each thread's next
// call reopens on the new path. Credentials of a section (credentials::credential_keys()) are read
// and written through get_section / update_section like any key; update_section throws
// credentials::StoreUnavailable (a finished Ukrainian message) when it cannot store one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/settings_table.h"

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

// The database file cannot be used as it is: not a database, cut short, damaged, another
// program's, or made by a newer version of the program. Raised by the first statement of a
// connection before anything is written to the file. what() is the finished Ukrainian message:
// the file, what is wrong with it, and the newest backup to restore from (when there is one).
class DatabaseUnusable : public util::Error
{
public:
    DatabaseUnusable(const std::string& message, std::string path, std::string newest_backup);
    const std::string& path() const { return m_path; }
    const std::string& newest_backup() const { return m_newest_backup; } // empty when none
private:
    std::string m_path;
    std::string m_newest_backup;
};

// Version of the schema this program writes (PRAGMA user_version); a database with a higher one
// is refused.
inline constexpr int SCHEMA_VERSION = 1;

// Store start-up, once per process on the main thread: first connection (seeding a missing
// database), legacy import, caches, region list. Tests call it again after a new data folder.
// Throws DatabaseUnusable for a database file it must not touch.
void load();
// Messages for the user gathered while the store loaded (each told once per database), taken
// once: the caller shows them.
std::vector<std::string> take_notices();
// The same without the cached tables, for a start that loads them behind the window: the
// caller marks them loading (SqlDict::begin_load) and runs load_caches() in another thread.
void load_without_caches();
void load_caches(); // cache_tenders, then participants_cache
// A start that loads the caches behind the window can hold that load until the window is up:
// after hold_caches_load(), load_caches() waits for release_caches_load() before it reads. A
// call that waits for a cache being loaded releases it too, so nothing ever waits on a load that
// has not begun.
void hold_caches_load();
void release_caches_load();

SQLite::Database& db();             // the calling thread's connection
std::recursive_mutex& write_lock(); // every write takes it
// Closes the calling thread's connection and those kept from threads that ended (the next call
// opens one again, on the current path).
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
// and the change (or uses update()), and makes the change before the next save: each write
// (set, remove, setdefault, update) marks its entry, and a save looks only at marked entries.
// A save takes the cache's lock and then the write lock; no code takes a cache's lock while
// holding the write lock.
class SqlDict
{
public:
    SqlDict(std::string table, std::string key_col);

    void reload(); // all entries from the table; rows that do not parse are skipped
    // Marks the cache as being loaded by another thread: from now until the next reload() ends,
    // every other call (lock() included) waits for it, so nobody reads the empty cache or writes
    // an entry that the load would then replace. Called at start, before other threads use it.
    void begin_load();
    bool loading() const { return m_loading.load(); }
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
    // A number that changes whenever an entry may have changed (stored, removed, handed out by
    // setdefault/update, or the whole cache read again) and never comes back, even in another
    // cache: what was derived from the entries under one revision holds while it stays.
    std::uint64_t revision() const { return m_revision.load(); }
    // Writes the changed entries and deletes the removed ones in one transaction; returns the
    // number of rows written plus deleted.
    int save();
    std::recursive_mutex& lock() const
    {
        wait_loaded();
        return m_lock;
    }
    const std::string& table() const { return m_table; }

private:
    void wait_loaded() const; // returns at once unless a load is under way
    void end_load();
    Json& entry(const std::string& key, const Json& initial); // under m_lock; marks the key

    std::string m_table;
    std::string m_key_col;
    std::map<std::string, Json> m_entries;
    std::map<std::string, std::string> m_digests; // MD5 of the JSON text last read or written
    // Keys written since the last save (stored, removed, or handed out by setdefault/update);
    // only these are compared with their digests by the next save.
    std::set<std::string> m_dirty;
    mutable std::recursive_mutex m_lock;
    std::atomic<bool> m_loading{false};
    std::atomic<std::uint64_t> m_revision{0};
    void changed(); // under m_lock: a new revision
    mutable std::mutex m_load_mutex;
    mutable std::condition_variable m_load_done;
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

// Records the first-seen time of public tender ids (now when `ts` is not given) and returns each
// given id with its first-seen time; an earlier time is never changed.
std::map<std::string, double> mark_seen(const std::vector<std::string>& tids,
                                        std::optional<double> ts = std::nullopt);
bool has_seen_history();
void set_hidden(const std::string& tid, bool hidden = true);
std::set<std::string> hidden_ids();

// Setting `regions`: the list of region names, config::DEFAULT_REGIONS by default.
extern const settings_table::Setting REGIONS;
// The region names of REGIONS, the default list when the stored one names none.
std::vector<std::string> regions();

} // namespace storage
