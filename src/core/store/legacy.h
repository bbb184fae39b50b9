#pragma once
// The seeding of a new database as the connection needs it, shared by the other files of the
// store (not for callers).

#include <optional>
#include <string>

#include "core/util.h"

namespace SQLite {
class Database;
}

namespace storage::detail {

// When no file exists at `path`, tries to seed it from config::V4_DB under the write lock; the
// seeding report when a copy was made. A failed seeding leaves no file behind and reports nothing.
std::optional<Json> seed_if_missing(const std::string& path);
// Writes the "from_v4" row of the seeding report on the new connection `d`, inside the
// transaction that creates its schema.
void record_seed(SQLite::Database& d, const Json& report);

} // namespace storage::detail
