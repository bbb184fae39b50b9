#pragma once
// The database's shape and the checks of a database file before it is used, shared by the other
// files of the store and by the restore of a backup (core/maintenance), not for other callers.

#include <optional>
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
// What makes a file unfit to become the live database: not a database at all, damaged (cut
// short), unusable by this version (a newer schema, another program's tables, an unknown
// required column, a trigger or view the program's schema does not have), or no copy of the
// program's database (a table every copy holds is missing, or a table of the program's lacks a
// column it has had since it was first made). `what` continues "файл …"; `advice` (may be empty)
// is a sentence of its own.
struct CopyProblem
{
    enum class Kind { not_database, damaged, unusable, not_ours };
    Kind kind = Kind::unusable;
    std::string what;
    std::string advice;
};
// The check of a copy before it replaces the live database (the backup's restore): what
// check_file would refuse at the next start, the triggers and views of its own, and the tables and
// columns of the program's it lacks; nothing when the file passes. Reads only; SQLite's errors (a
// damaged page) pass through.
std::optional<CopyProblem> copy_problem(SQLite::Database& d, const std::string& path);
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
