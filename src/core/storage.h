#pragma once
// The SQLite store: one connection per thread, one process-wide re-entrant write lock, the
// statement calls every module uses, the JSON writing rules, the settings in table `kv` (with
// credentials routed to the OS credential store), the in-memory cached tables, the per-tender
// marks and claims, and the six-hour store of full tender records.
//
// Usage: `storage::load()` once on the main thread at start; then any thread calls
// `storage::query("SELECT ... WHERE key=?", {key})` or `storage::execute(...)`. Code that writes
// many rows takes `std::lock_guard lock(storage::write_lock());` around the batch and calls
// `storage::begin()` / `storage::commit()`.

#include <cstdint>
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

// Runs one writing statement under the write lock and commits (unless inside begin/commit).
ExecResult execute(const std::string& sql, const std::vector<Json>& params = {});
// Runs one reading statement without a lock.
Rows query(const std::string& sql, const std::vector<Json>& params = {});
// Explicit transaction for batches; the caller holds write_lock() around both.
void begin();
void commit();
void rollback();

// JSON text as stored: insertion order, non-ASCII kept, ", " and ": " separators.
std::string dumps(const Json& value);
// Parsed stored text, or nothing when it does not parse (counts as absent).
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
void details_put(const Json& tender);

} // namespace storage
