// The database's shape: the store's own tables assembled with those the areas declare, the late
// columns and the schema version, and the checks that refuse a database file this version must not
// use.
#include "core/store/schema.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/config.h"
#include "core/schema.h"
#include "core/storage.h"
#include "core/util.h"

namespace fs = std::filesystem;

namespace storage {

namespace {

// The store's own tables: the cached tenders and participants, the full tender records, the
// fetched web pages, the settings, the import journal and the per-tender marks. Every other table
// is declared by the area that owns it (schema::declare). Every table and index is IF NOT EXISTS,
// so the script runs on every new connection and leaves existing data alone.
const std::vector<schema::Table>& core_tables()
{
    static const std::vector<schema::Table> tables = {
        {"tenders",
         "CREATE TABLE IF NOT EXISTS tenders (key TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL)"},
        {"participants",
         "CREATE TABLE IF NOT EXISTS participants (code TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL)"},
        {"web_cache", "CREATE TABLE IF NOT EXISTS web_cache (key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"tender_details",
         "CREATE TABLE IF NOT EXISTS tender_details (tid TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"kv", "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT)"},
        {"migrations", "CREATE TABLE IF NOT EXISTS migrations (name TEXT PRIMARY KEY, ts REAL, info TEXT)"},
        {"tender_marks",
         R"SQL(CREATE TABLE IF NOT EXISTS tender_marks (tid TEXT PRIMARY KEY, first_seen REAL, hidden INTEGER DEFAULT 0,
  hidden_ts REAL))SQL"},
    };
    return tables;
}

// Core's tables, then every declared one.
std::vector<schema::Table> all_tables()
{
    std::vector<schema::Table> out = core_tables();
    for (schema::Table& t : schema::tables()) {
        bool core = false;
        for (const schema::Table& own : core_tables())
            core = core || own.name == t.name;
        if (!core)
            out.push_back(std::move(t));
    }
    return out;
}

// Creates the missing tables and indexes, then adds the late columns a table lacks.
void create_tables(SQLite::Database& d, const std::vector<schema::Table>& tables)
{
    for (const schema::Table& t : tables)
        d.exec(t.create_sql);
    for (const schema::Table& t : tables)
        for (const std::string& index : t.indexes)
            d.exec(index);
    for (const schema::Table& t : tables) {
        if (t.late_columns.empty())
            continue;
        std::set<std::string> present;
        SQLite::Statement info(d, "PRAGMA table_info(\"" + detail::checked_name(t.name) + "\")");
        while (info.executeStep())
            present.insert(info.getColumn(1).getString());
        for (const schema::LateColumn& col : t.late_columns)
            if (!present.count(col.column))
                d.exec("ALTER TABLE " + t.name + " ADD COLUMN " + detail::checked_name(col.column) + " " +
                       col.type);
    }
}

// ---- checks of a database file before it is used ---------------------------------------------

// The columns of a table this version creates, read from a private in-memory copy of its
// declaration, so the list never drifts from the declarations; none for a table it does not
// create. Kept per table until more tables are declared.
std::optional<std::set<std::string>> known_columns(const std::string& table)
{
    static std::mutex mutex;
    static std::uint64_t built_for = 0;
    static std::map<std::string, std::set<std::string>> known;
    std::lock_guard lock(mutex);
    const std::uint64_t generation = schema::generation() + 1; // 0 stays "never built"
    if (built_for != generation) {
        known.clear();
        built_for = generation;
    }
    if (auto it = known.find(table); it != known.end())
        return it->second;
    for (const schema::Table& t : all_tables()) {
        if (t.name != table)
            continue;
        SQLite::Database mem(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        create_tables(mem, {t});
        SQLite::Statement info(mem, "PRAGMA table_info(\"" + detail::checked_name(t.name) + "\")");
        auto& cols = known[table];
        while (info.executeStep())
            cols.insert(info.getColumn(1).getString());
        return cols;
    }
    return std::nullopt;
}

// The newest backup file of the data folder (by modification time), empty when there is none.
std::string newest_backup()
{
    std::error_code ec;
    const fs::path dir = fs::path(config::DATA_DIR) / "backups";
    std::string best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".db") != 0 || !it->is_regular_file(ec))
            continue;
        const auto t = it->last_write_time(ec);
        if (!ec && (best.empty() || t > best_time)) {
            best = it->path().string();
            best_time = t;
        }
    }
    return best;
}

// What a check found wrong with a file, raised inside the checks; the caller that opens the file
// as the live database turns it into DatabaseUnusable, the check of a copy into its own message.
struct Refusal
{
    detail::CopyProblem problem;
};

[[noreturn]] void refuse_with(detail::CopyProblem::Kind kind, const std::string& what,
                              const std::string& advice = {})
{
    throw Refusal{{kind, what, advice}};
}

[[noreturn]] void refuse(const std::string& path, const std::string& what, const std::string& advice = {})
{
    const std::string backup = newest_backup();
    std::string text =
        "Не вдалося відкрити базу даних " + path + ": файл " + what + ". Програма не змінювала цей файл.";
    if (!advice.empty())
        text += " " + advice;
    if (!backup.empty())
        text += " Найновіша резервна копія: " + backup +
                ". Щоб відновити з неї дані, закрийте програму, перенесіть цей файл в інше місце і "
                "покладіть копію на його місце під назвою prozorro.db.";
    else
        text += " Резервних копій у папці " + (fs::path(config::DATA_DIR) / "backups").string() + " немає.";
    throw DatabaseUnusable(text, path, backup);
}

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// What the file's 100-byte header says, before SQLite reads anything else: not a database at
// all, or shorter than the page count the header records (a cut copy). An empty file is a new
// database. The bytes are read through the connection's own file handle: opening the file a
// second time would, once closed, drop the POSIX locks this process holds on it.
void check_header(SQLite::Database& d, const std::string& path)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(d.getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size <= 0)
        return;
    unsigned char h[100] = {};
    const int rc = file->pMethods->xRead(file, h, sizeof h, 0); // a short read fills with zeros
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return; // SQLite reports what it cannot read itself
    static const char MAGIC[] = "SQLite format 3";
    if (size < 16 || std::memcmp(h, MAGIC, 16) != 0)
        refuse_with(detail::CopyProblem::Kind::not_database, "не є базою даних (пошкоджений або чужий файл)");
    if (size < 100)
        refuse_with(detail::CopyProblem::Kind::damaged,
                    "обрізаний: у ньому лише " + std::to_string(size) + " байтів");
    const std::uint32_t page_size = h[16] == 0 && h[17] == 1 ? 65536u : (unsigned(h[16]) << 8) | h[17];
    const std::uint32_t pages = be32(h + 28);
    const auto expected = static_cast<sqlite3_int64>(pages) * page_size;
    // The page count is trustworthy only when the header says so (change counter = valid-for).
    // While the write-ahead log holds pages, the file alone may lag its header: a checkpoint in
    // another thread or process copies the log into it as this runs. A cut copy has no log.
    std::error_code ec;
    const auto wal = fs::file_size(path + "-wal", ec);
    const bool log_holds_pages = !ec && wal > 0;
    if (pages > 0 && be32(h + 24) == be32(h + 92) && page_size >= 512 && size < expected && !log_holds_pages)
        refuse_with(detail::CopyProblem::Kind::damaged, "обрізаний: у ньому " + std::to_string(size) +
                                                            " байтів, а за заголовком має бути " +
                                                            std::to_string(expected));
}

// The name an index statement creates: the word after "EXISTS" (or after "INDEX"), up to "ON".
std::string index_name(const std::string& sql)
{
    const std::vector<std::string> words = util::split(util::replace_all(sql, "\n", " "), ' ');
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string w = util::upper(words[i]);
        if (w == "EXISTS" || (w == "INDEX" && util::upper(words[i + 1]) != "IF"))
            return words[i + 1];
    }
    return {};
}

// Whether the file's tables, columns and indexes hold every declared table, index and late column.
bool holds_schema(const std::map<std::string, std::set<std::string>>& columns,
                  const std::set<std::string>& indexes)
{
    for (const schema::Table& t : all_tables()) {
        const auto it = columns.find(t.name);
        if (it == columns.end())
            return false;
        for (const schema::LateColumn& col : t.late_columns)
            if (!it->second.count(col.column))
                return false;
        for (const std::string& index : t.indexes) {
            const std::string name = index_name(index);
            if (name.empty() || !indexes.count(name))
                return false;
        }
    }
    return true;
}

// Reads the schema of an opened file and refuses what this version must not change: a newer
// schema version, another program's database, or a table of ours with a required column this
// version does not know (every write to it would fail). Returns whether the file holds the whole
// schema already.
bool check_schema(SQLite::Database& d)
{
    const int version = d.execAndGet("PRAGMA user_version").getInt();
    const std::string newer_advice = "Встановіть новішу версію програми " + config::APP_NAME + ".";
    if (version > SCHEMA_VERSION)
        refuse_with(detail::CopyProblem::Kind::unusable,
                    "створений новішою версією програми (версія схеми " + std::to_string(version) +
                        ", а ця версія " + config::APP_VERSION + " знає лише до " +
                        std::to_string(SCHEMA_VERSION) + ")",
                    newer_advice);
    // The file's tables, and the columns a write must fill (no default, not the key), in one pass.
    std::map<std::string, std::set<std::string>> columns; // the file's tables and their columns
    std::vector<std::pair<std::string, std::string>> required;
    SQLite::Statement list(d, "SELECT m.name, p.name, p.\"notnull\" AND p.dflt_value IS NULL AND p.pk = 0 "
                              "FROM sqlite_master m LEFT JOIN pragma_table_info(m.name) p "
                              "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid");
    while (list.executeStep()) {
        const std::string table = list.getColumn(0).getString();
        auto& cols = columns[table];
        if (!list.getColumn(1).isNull()) {
            cols.insert(list.getColumn(1).getString());
            if (list.getColumn(2).getInt() != 0)
                required.emplace_back(table, list.getColumn(1).getString());
        }
    }
    std::set<std::string> ours_names = {"captures"};
    for (const schema::Table& t : all_tables())
        ours_names.insert(t.name);
    bool ours = false;
    for (const auto& [t, cols] : columns)
        ours = ours || ours_names.count(t) > 0;
    if (!columns.empty() && !ours)
        refuse_with(detail::CopyProblem::Kind::unusable,
                    "належить іншій програмі: у ньому немає жодної таблиці " + config::APP_NAME_LATIN);
    for (const auto& [table, col] : required) {
        const auto known = ours_names.count(table) ? known_columns(table) : std::nullopt;
        if (known && !known->count(col))
            refuse_with(detail::CopyProblem::Kind::unusable,
                        "створений новішою версією програми: у таблиці " + table +
                            " є невідомий обов'язковий "
                            "стовпець " +
                            col,
                        newer_advice);
    }
    if (version < SCHEMA_VERSION)
        return false;
    std::set<std::string> indexes;
    SQLite::Statement index_list(d, "SELECT name FROM sqlite_master WHERE type='index'");
    while (index_list.executeStep())
        indexes.insert(index_list.getColumn(0).getString());
    return holds_schema(columns, indexes);
}

// The triggers and views of the schema this version creates, each by its type and name with its
// statement.
std::map<std::pair<std::string, std::string>, std::string> own_code_objects()
{
    SQLite::Database mem(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    create_tables(mem, all_tables());
    std::map<std::pair<std::string, std::string>, std::string> out;
    SQLite::Statement list(mem,
                           "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view')");
    while (list.executeStep())
        out[{list.getColumn(0).getString(), list.getColumn(1).getString()}] = list.getColumn(2).getString();
    return out;
}

// Refuses a file holding a trigger or a view that this version's schema does not have, the same
// statement under the same name: a trigger runs with every write the program makes to its table
// (one that empties other tables on a settings write would wipe them), and a view stands where
// the program expects its own.
void check_code_objects(SQLite::Database& d)
{
    const auto own = own_code_objects();
    SQLite::Statement list(d, "SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger', 'view') "
                              "ORDER BY type, name");
    while (list.executeStep()) {
        const std::string type = list.getColumn(0).getString();
        const std::string name = list.getColumn(1).getString();
        const auto it = own.find({type, name});
        if (it != own.end() && it->second == list.getColumn(2).getString())
            continue;
        // The name comes from the file: cut, so a long one cannot flood the message.
        const std::string shown = util::left(name, 60);
        if (type == "trigger")
            refuse_with(detail::CopyProblem::Kind::unusable,
                        "містить тригер «" + shown +
                            "», якого немає в базі програми: він змінював би або видаляв дані при "
                            "кожному записі");
        refuse_with(detail::CopyProblem::Kind::unusable,
                    "містить подання (view) «" + shown + "», якого немає в базі програми");
    }
}

// The tables every copy of the program's database holds, whatever its version: the settings and
// the full tender records of the store, and the AI ledger where the program declares it.
const std::set<std::string> COPY_TABLES = {"kv", "tender_details", "ai_usage"};

// Refuses a copy that is not one of the program's database: it lacks a table of COPY_TABLES, or a
// table of the program's lacks a column the program has always created in it (every version
// since the table's first; a column added later is a late column, added to an older copy as to
// an older database). Tables the copy lacks otherwise are an older version's; they are created.
void check_own_tables(SQLite::Database& d)
{
    std::map<std::string, std::set<std::string>> columns;
    SQLite::Statement list(d,
                           "SELECT m.name, p.name FROM sqlite_master m LEFT JOIN pragma_table_info(m.name) p "
                           "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%'");
    while (list.executeStep()) {
        auto& cols = columns[list.getColumn(0).getString()];
        if (!list.getColumn(1).isNull())
            cols.insert(list.getColumn(1).getString());
    }
    for (const schema::Table& t : all_tables()) {
        const auto it = columns.find(t.name);
        if (it == columns.end()) {
            if (COPY_TABLES.count(t.name))
                refuse_with(detail::CopyProblem::Kind::not_ours, "не має таблиці " + t.name);
            continue;
        }
        std::set<std::string> late;
        for (const schema::LateColumn& col : t.late_columns)
            late.insert(col.column);
        for (const std::string& col : known_columns(t.name).value_or(std::set<std::string>{}))
            if (!late.count(col) && !it->second.count(col))
                refuse_with(detail::CopyProblem::Kind::not_ours,
                            "має таблицю " + t.name + " без стовпця " + col);
    }
}

// The key of the stamp a checked file keeps in `kv`.
constexpr const char* CHECKED_KEY = "store.schema_checked";

// The stamp of a file whose schema was read and found usable and complete: SQLite's count of the
// file's schema changes (any table, column or index added, changed or dropped since, by whichever
// program, changes it) and a digest of the schema this version declares. A file keeping the
// stamp of its present schema need not be read table by table again at each connection.
std::string schema_stamp(SQLite::Database& d)
{
    const long long changes = d.execAndGet("PRAGMA schema_version").getInt64();
    std::string declared = std::to_string(SCHEMA_VERSION);
    for (const schema::Table& t : all_tables()) {
        declared += '\x1f' + t.name + '\x1f' + t.create_sql;
        for (const std::string& index : t.indexes)
            declared += '\x1e' + index;
        for (const schema::LateColumn& col : t.late_columns)
            declared += '\x1d' + col.column + ' ' + col.type;
    }
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(declared)));
    return std::to_string(changes) + ":" + digest;
}

// Whether the file keeps the stamp of its present schema, at this version's schema version.
bool checked_before(SQLite::Database& d)
{
    try {
        if (d.execAndGet("PRAGMA user_version").getInt() != SCHEMA_VERSION)
            return false;
        SQLite::Statement q(d, "SELECT value FROM kv WHERE key=?");
        q.bind(1, CHECKED_KEY);
        return q.executeStep() && q.getColumn(0).getString() == "\"" + schema_stamp(d) + "\"";
    } catch (const SQLite::Exception&) {
        return false; // no stamp to read: the whole check says why, if anything is wrong
    }
}

} // namespace

namespace detail {

FileCheck check_file(SQLite::Database& d, const std::string& path)
{
    try {
        check_header(d, path);
        if (checked_before(d))
            return FileCheck::stamped;
        return check_schema(d) ? FileCheck::complete : FileCheck::incomplete;
    } catch (const Refusal& r) {
        refuse(path, r.problem.what, r.problem.advice);
    }
}

std::optional<CopyProblem> copy_problem(SQLite::Database& d, const std::string& path)
{
    try {
        check_header(d, path);
        check_schema(d);
        check_code_objects(d);
        check_own_tables(d);
    } catch (const Refusal& r) {
        return r.problem;
    }
    return std::nullopt;
}

void stamp_checked(SQLite::Database& d)
{
    // Stored as the settings store their values, a JSON text.
    SQLite::Statement q(d, "INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)");
    q.bind(1, CHECKED_KEY);
    q.bind(2, "\"" + schema_stamp(d) + "\"");
    q.exec();
}

bool unusable_code(const SQLite::Exception& e)
{
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

void refuse_unusable(const std::string& path, const SQLite::Exception& e)
{
    refuse(path, (e.getErrorCode() & 0xff) == SQLITE_NOTADB ? "не є базою даних (пошкоджений або чужий файл)"
                                                            : "пошкоджений (структура бази зруйнована)");
}

void create_schema(SQLite::Database& d)
{
    create_tables(d, all_tables());
    if (d.execAndGet("PRAGMA user_version").getInt() < SCHEMA_VERSION)
        d.exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
    stamp_checked(d);
}

// Table and column names are the program's own; refuse anything that is not a plain identifier
// so no caller can turn a name into SQL.
const std::string& checked_name(const std::string& name)
{
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw std::invalid_argument("storage: not a table or column name");
    return name;
}

} // namespace detail

// ---- errors --------------------------------------------------------------------------------

DatabaseUnusable::DatabaseUnusable(const std::string& message, std::string path, std::string newest_backup)
    : util::Error(message), m_path(std::move(path)), m_newest_backup(std::move(newest_backup))
{
}

} // namespace storage
