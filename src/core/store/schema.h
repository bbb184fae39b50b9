#pragma once
// The database's shape and the checks of a database file before it is used, shared by the other
// files of the store (not for callers).

#include <string>

namespace SQLite {
class Database;
class Exception;
} // namespace SQLite

namespace storage::detail {

// What check_file found: a file keeping the stamp of an earlier check of its present schema
// against this version's (stamped), or one that holds the whole schema (complete: every table,
// index and late column, and the schema version, so that create_schema has nothing to do), or
// one that lacks some of it.
enum class FileCheck { stamped, complete, incomplete };
// Refuses (DatabaseUnusable) a file that is not a database of ours this version can use: a
// foreign or cut file by its header, then a newer schema version, another program's tables, or
// a table of ours with a required column this version does not know. A stamped file is not read
// table by table again: any change of its schema since the stamp, or another schema version,
// makes the whole check run. Writes nothing.
FileCheck check_file(SQLite::Database& d, const std::string& path);
// Keeps the stamp of the file's present schema in it; the caller holds the write lock and an
// open transaction. create_schema stamps the file it completes.
void stamp_checked(SQLite::Database& d);
// Whether SQLite's error says the file is no database or a damaged one.
bool unusable_code(const SQLite::Exception& e);
// Refuses the file for such an error (DatabaseUnusable with the finished message).
[[noreturn]] void refuse_unusable(const std::string& path, const SQLite::Exception& e);
// Creates every missing table and index, adds the late columns and raises the schema version to
// SCHEMA_VERSION; the caller holds the write lock and an open transaction.
void create_schema(SQLite::Database& d);
// `name` when it is a plain identifier; throws std::invalid_argument otherwise, so no caller can
// turn a table or column name into SQL.
const std::string& checked_name(const std::string& name);

} // namespace storage::detail
