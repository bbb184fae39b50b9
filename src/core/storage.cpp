#include "core/storage.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/config.h"
#include "core/credentials.h"
#include "core/net.h"

namespace fs = std::filesystem;

namespace storage {

namespace {

// Every table and index is IF NOT EXISTS, so the script runs on every new connection and leaves
// existing data alone.
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS tenders (key TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE IF NOT EXISTS participants (code TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE IF NOT EXISTS counterparty (code TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS doc_analysis (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS works (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS solutions (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS web_cache (key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS requirements (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS partner_staffing (partner_id INTEGER PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS estimates (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS smeta (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS tender_details (tid TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS bidpack (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS td_risks (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS cashflow (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS reviews (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS directions (id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, description TEXT NOT NULL, hs_code TEXT, cpv TEXT,
  supplier TEXT, country_code TEXT, quantity REAL, unit TEXT, unit_price REAL NOT NULL, currency TEXT,
  price_includes_vat INTEGER DEFAULT 0, freight_uah REAL, duty_pct REAL, url TEXT, note TEXT, source TEXT,
  created REAL);
CREATE TABLE IF NOT EXISTS pipeline (
  key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, direction TEXT, status TEXT, amount REAL,
  enquiry_end TEXT, tender_end TEXT, our_price REAL, cost REAL, margin_pct REAL, result_amount REAL,
  notes TEXT, url TEXT, reminders TEXT, created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS notified (key TEXT PRIMARY KEY, ts REAL, info TEXT);
CREATE TABLE IF NOT EXISTS ai_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, day TEXT, month TEXT, kind TEXT, model TEXT,
  tender_key TEXT, input_tokens INTEGER, output_tokens INTEGER, cost_usd REAL, web INTEGER, ok INTEGER);
CREATE TABLE IF NOT EXISTS docs (
  tender_key TEXT, doc_id TEXT, title TEXT, url TEXT, fmt TEXT, path TEXT, chars INTEGER, text TEXT,
  status TEXT, ts REAL, PRIMARY KEY (tender_key, doc_id));
CREATE TABLE IF NOT EXISTS customs_overrides (prefix TEXT, origin TEXT, rate REAL, note TEXT,
  PRIMARY KEY (prefix, origin));
CREATE TABLE IF NOT EXISTS migrations (name TEXT PRIMARY KEY, ts REAL, info TEXT);
CREATE TABLE IF NOT EXISTS partners (
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT, name TEXT NOT NULL, work_types TEXT, region TEXT,
  email TEXT, phone TEXT, telegram TEXT, website TEXT, contact_name TEXT, sources TEXT, licenses TEXT,
  rating REAL, notes TEXT, created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS rfqs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  subject TEXT, text TEXT, reply_by TEXT, channel TEXT, status TEXT, created REAL, sent REAL);
CREATE TABLE IF NOT EXISTS quotes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  price REAL, vat INTEGER, term_days INTEGER, valid_until TEXT, received TEXT, status TEXT, note TEXT,
  created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS tender_marks (tid TEXT PRIMARY KEY, first_seen REAL, hidden INTEGER DEFAULT 0,
  hidden_ts REAL);
CREATE INDEX IF NOT EXISTS ix_quotes_tender ON quotes(tender_key);
CREATE INDEX IF NOT EXISTS ix_quotes_partner ON quotes(partner_id);
CREATE INDEX IF NOT EXISTS ix_rfqs_partner ON rfqs(partner_id);
CREATE INDEX IF NOT EXISTS ix_ai_day ON ai_usage(day);
CREATE INDEX IF NOT EXISTS ix_ai_tender ON ai_usage(tender_key);
)SQL";

// Columns that older databases lack: table, column, type.
struct AddedColumn
{
    const char* table;
    const char* column;
    const char* type;
};
const AddedColumn ADDED_COLUMNS[] = {
    {"pipeline", "owner", "TEXT"},
    {"pipeline", "updated_by", "TEXT"},
    {"docs", "documentOf", "TEXT"},
};

constexpr int BUSY_TIMEOUT_MS = 30000;
constexpr int SEED_BUSY_TIMEOUT_MS = 10000;
constexpr std::size_t MARKS_GROUP = 500; // ids per statement, well within SQLite's parameter limit

struct Connection
{
    std::string path;
    std::unique_ptr<SQLite::Database> db;
    int depth = 0;   // nesting of begin()
    int orphans = 0; // outer begin() levels whose transaction an inner rollback() ended
};
thread_local Connection t_conn;

// The seeding report of the last successful seed, taken by the connection that made it.
std::optional<Json> g_seed_report;

// Messages for the user gathered during the store's load (take_notices).
std::mutex g_notices_mutex;
std::vector<std::string> g_notices;

void add_notice(std::string text)
{
    std::lock_guard lock(g_notices_mutex);
    g_notices.push_back(std::move(text));
}

const Json& null_json()
{
    static const Json null;
    return null;
}

void bind_all(SQLite::Statement& st, const std::vector<Json>& params)
{
    int i = 1;
    for (const Json& p : params) {
        switch (p.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            st.bind(i);
            break;
        case Json::value_t::boolean:
            st.bind(i, p.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            st.bind(i, static_cast<int64_t>(p.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            st.bind(i, static_cast<int64_t>(p.get<std::uint64_t>()));
            break;
        case Json::value_t::number_float:
            st.bind(i, p.get<double>());
            break;
        case Json::value_t::string:
            st.bind(i, p.get_ref<const std::string&>());
            break;
        default: // objects, lists and binary values are stored as their JSON text
            st.bind(i, dumps(p));
            break;
        }
        ++i;
    }
}

Json column_json(const SQLite::Column& c)
{
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(c.getInt64()));
    case SQLITE_FLOAT:
        return Json(c.getDouble());
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return Json(
            std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes())));
    default:
        return Json();
    }
}

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static const unsigned MIN[] = {0, 0x80, 0x800, 0x10000};
        if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

// A JSON string literal with non-ASCII characters kept as they are; text that is not valid
// UTF-8 goes through the library, which replaces the broken bytes.
void write_string(std::string& out, const std::string& s)
{
    if (!valid_utf8(s)) {
        out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0; // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(s, run, std::string::npos);
    out += '"';
}

void write_json(std::string& out, const Json& v)
{
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, it.key());
            out += ": ";
            write_json(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& x : v) {
            if (!first)
                out += ", ";
            first = false;
            write_json(out, x);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            out += v.dump();
        break;
    }
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::null:
        out += "null";
        break;
    default:
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

// Stand-ins for the bare words NaN, Infinity and -Infinity while the standard parser reads a text.
const std::string NAN_MARK = std::string("\x01NaN", 4);
const std::string INF_MARK = std::string("\x01+Inf", 5);
const std::string NINF_MARK = std::string("\x01-Inf", 5);

std::optional<std::string> quote_non_finite(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    bool found = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
        } else if (text.compare(i, 3, "NaN") == 0) {
            out += "\"\\u0001NaN\"";
            i += 2;
            found = true;
        } else if (text.compare(i, 8, "Infinity") == 0) {
            out += "\"\\u0001+Inf\"";
            i += 7;
            found = true;
        } else if (text.compare(i, 9, "-Infinity") == 0) {
            out += "\"\\u0001-Inf\"";
            i += 8;
            found = true;
        } else {
            out += c;
        }
    }
    if (!found)
        return std::nullopt;
    return out;
}

void restore_non_finite(Json& v)
{
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == NAN_MARK)
            v = std::nan("");
        else if (s == INF_MARK)
            v = INFINITY;
        else if (s == NINF_MARK)
            v = -INFINITY;
    } else if (v.is_structured()) {
        for (auto& x : v)
            restore_non_finite(x);
    }
}

std::string md5_hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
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

void add_late_columns(SQLite::Database& d)
{
    for (const AddedColumn& col : ADDED_COLUMNS) {
        bool present = false;
        SQLite::Statement info(d, std::string("PRAGMA table_info(") + col.table + ")");
        while (info.executeStep())
            present = present || info.getColumn(1).getString() == col.column;
        if (!present)
            d.exec(std::string("ALTER TABLE ") + col.table + " ADD COLUMN " + col.column + " " + col.type);
    }
}

// ---- checks of a database file before it is used ---------------------------------------------

// The columns of every table this version creates, read from a private in-memory copy of the
// schema, so the list never drifts from the script.
const std::map<std::string, std::set<std::string>>& known_columns()
{
    static const std::map<std::string, std::set<std::string>> known = [] {
        std::map<std::string, std::set<std::string>> out;
        SQLite::Database mem(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        mem.exec(SCHEMA);
        add_late_columns(mem);
        SQLite::Statement tables(mem, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                                      "LIKE 'sqlite_%'");
        while (tables.executeStep()) {
            const std::string name = tables.getColumn(0).getString();
            SQLite::Statement info(mem, "PRAGMA table_info(" + name + ")");
            auto& cols = out[name];
            while (info.executeStep())
                cols.insert(info.getColumn(1).getString());
        }
        return out;
    }();
    return known;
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
        refuse(path, "не є базою даних (пошкоджений або чужий файл)");
    if (size < 100)
        refuse(path, "обрізаний: у ньому лише " + std::to_string(size) + " байтів");
    const std::uint32_t page_size = h[16] == 0 && h[17] == 1 ? 65536u : (unsigned(h[16]) << 8) | h[17];
    const std::uint32_t pages = be32(h + 28);
    const auto expected = static_cast<sqlite3_int64>(pages) * page_size;
    // The page count is trustworthy only when the header says so (change counter = valid-for).
    if (pages > 0 && be32(h + 24) == be32(h + 92) && page_size >= 512 && size < expected)
        refuse(path, "обрізаний: у ньому " + std::to_string(size) + " байтів, а за заголовком має бути " +
                         std::to_string(expected));
}

// Reads the schema of an opened file and refuses what this version must not change: a newer
// schema version, another program's database, or a table of ours with a required column this
// version does not know (every write to it would fail).
void check_schema(SQLite::Database& d, const std::string& path)
{
    const int version = d.execAndGet("PRAGMA user_version").getInt();
    const std::string newer_advice = "Встановіть новішу версію програми " + config::APP_NAME + ".";
    if (version > SCHEMA_VERSION)
        refuse(path,
               "створений новішою версією програми (версія схеми " + std::to_string(version) +
                   ", а ця версія " + config::APP_VERSION + " знає лише до " +
                   std::to_string(SCHEMA_VERSION) + ")",
               newer_advice);
    std::vector<std::string> tables;
    SQLite::Statement list(d,
                           "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    while (list.executeStep())
        tables.push_back(list.getColumn(0).getString());
    const auto& known = known_columns();
    bool ours = false;
    for (const auto& t : tables)
        ours = ours || known.count(t) > 0 || t == "captures";
    if (!tables.empty() && !ours)
        refuse(path, "належить іншій програмі: у ньому немає жодної таблиці " + config::APP_NAME_LATIN);
    for (const auto& t : tables) {
        const auto it = known.find(t);
        if (it == known.end())
            continue;
        SQLite::Statement info(d, "PRAGMA table_info(\"" + t + "\")");
        while (info.executeStep()) {
            const std::string col = info.getColumn(1).getString();
            const bool required = info.getColumn(3).getInt() != 0 && info.getColumn(4).isNull() &&
                                  info.getColumn(5).getInt() == 0;
            if (required && !it->second.count(col))
                refuse(path,
                       "створений новішою версією програми: у таблиці " + t +
                           " є невідомий обов'язковий "
                           "стовпець " +
                           col,
                       newer_advice);
        }
    }
}

bool unusable_code(const SQLite::Exception& e)
{
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

void open_connection(const std::string& path)
{
    t_conn.db.reset();
    t_conn.depth = 0;
    t_conn.orphans = 0;
    t_conn.path.clear();

    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);

    std::optional<Json> seeded;
    {
        std::lock_guard lock(write_lock());
        if (!fs::exists(path)) {
            try {
                if (seed_from_v4(path, config::V4_DB))
                    seeded = g_seed_report;
            } catch (const std::exception&) {
                // A failed seeding leaves no file behind; the database starts empty.
            }
            g_seed_report.reset();
        }
    }

    // Nothing is written to an existing file before it is known to be a database of ours that
    // this version can use: a damaged or foreign file stays as it is for the user to recover.
    std::unique_ptr<SQLite::Database> d;
    try {
        d = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               BUSY_TIMEOUT_MS);
        check_header(*d, path);
        check_schema(*d, path);
        d->exec("PRAGMA journal_mode=WAL");
        d->exec("PRAGMA synchronous=NORMAL");
        // Deleted and replaced content is overwritten with zeros, so a credential moved out of a
        // stored section leaves no copy in the file's free space.
        d->exec("PRAGMA secure_delete=ON");
    } catch (const SQLite::Exception& e) {
        if (!unusable_code(e))
            throw;
        d.reset();
        refuse(path, (e.getErrorCode() & 0xff) == SQLITE_NOTADB
                         ? "не є базою даних (пошкоджений або чужий файл)"
                         : "пошкоджений (структура бази зруйнована)");
    }
    {
        std::lock_guard lock(write_lock());
        d->exec("BEGIN IMMEDIATE");
        try {
            d->exec(SCHEMA);
            add_late_columns(*d);
            if (d->execAndGet("PRAGMA user_version").getInt() < SCHEMA_VERSION)
                d->exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
            if (seeded) {
                SQLite::Statement st(
                    *d, "INSERT OR IGNORE INTO migrations(name, ts, info) VALUES('from_v4', ?, ?)");
                st.bind(1, util::now_ts());
                st.bind(2, dumps(*seeded));
                st.exec();
            }
            d->exec("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(d->getHandle()))
                d->exec("ROLLBACK");
            throw;
        }
    }
    t_conn.db = std::move(d);
    t_conn.path = path;
}

std::optional<Json> stored_object(const std::string& name)
{
    const Rows rows = query("SELECT value FROM kv WHERE key=?", {name});
    if (rows.empty() || !rows[0][0].is_string())
        return std::nullopt;
    auto v = loads(rows[0][0].get<std::string>());
    if (!v || !v->is_object())
        return std::nullopt;
    return v;
}

// Moves clear credential values found in a stored section into the credential store and removes
// them from the stored object. A value stays where it is while no credential store can be
// reached, so nothing is lost; it moves on a later read.
Json move_clear_credentials(const std::string& name)
{
    const auto& keys = credentials::keys_of(name);
    std::lock_guard lock(write_lock());
    Json stored = stored_object(name).value_or(Json::object());
    bool changed = false;
    for (const auto& key : keys) {
        if (!stored.contains(key))
            continue;
        const std::string value = util::json_text(stored[key]);
        try {
            if (!value.empty() && !credentials::read(name, key))
                credentials::set(name, key, value);
            stored.erase(key);
            changed = true;
        } catch (const credentials::StoreUnavailable&) {
        }
    }
    if (changed) {
        execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {name, dumps(stored)});
        // Carry the cleaned page into the database file and empty the write-ahead log, which may
        // still hold older copies of the page.
        if (sqlite3_get_autocommit(db().getHandle()))
            db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return stored;
}

void move_all_clear_credentials()
{
    for (const auto& [section, keys] : credentials::CREDENTIAL_KEYS) {
        const auto stored = stored_object(section);
        bool has = false;
        for (const auto& k : keys)
            has = has || (stored && stored->contains(k));
        if (has)
            move_clear_credentials(section);
    }
}

std::optional<Json> read_legacy(const std::string& file)
{
    if (config::LEGACY_DIR.empty())
        return std::nullopt;
    const fs::path p = fs::path(config::LEGACY_DIR) / file;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return loads(buf.str());
}

bool non_empty(const Json& v)
{
    if (v.is_null())
        return false;
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    return true;
}

void ensure_regions()
{
    const Json stored = get_setting("regions");
    if (!stored.is_array() || stored.empty())
        set_setting("regions", Json(config::DEFAULT_REGIONS));
}

} // namespace

// ---- errors --------------------------------------------------------------------------------

DatabaseUnusable::DatabaseUnusable(const std::string& message, std::string path, std::string newest_backup)
    : util::Error(message), m_path(std::move(path)), m_newest_backup(std::move(newest_backup))
{
}

// ---- rows ----------------------------------------------------------------------------------

const Json& Row::operator[](const std::string& column) const
{
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == column)
            return values[i];
    return null_json();
}

const Json& Row::operator[](std::size_t index) const
{
    return index < values.size() ? values[index] : null_json();
}

// ---- connections and statements ------------------------------------------------------------

std::recursive_mutex& write_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

SQLite::Database& db()
{
    const std::string path = config::DB_PATH;
    if (!t_conn.db || t_conn.path != path)
        open_connection(path);
    return *t_conn.db;
}

void close()
{
    t_conn.db.reset();
    t_conn.depth = 0;
    t_conn.orphans = 0;
    t_conn.path.clear();
}

ExecResult execute(const std::string& sql, const std::vector<Json>& params)
{
    std::lock_guard lock(write_lock());
    SQLite::Database& d = db();
    SQLite::Statement st(d, sql);
    bind_all(st, params);
    while (st.executeStep()) {
    }
    return {d.getChanges(), d.getLastInsertRowid()};
}

Rows query(const std::string& sql, const std::vector<Json>& params)
{
    SQLite::Statement st(db(), sql);
    bind_all(st, params);
    Rows rows;
    std::vector<std::string> names;
    for (int i = 0; i < st.getColumnCount(); ++i)
        names.emplace_back(st.getColumnName(i));
    while (st.executeStep()) {
        Row row;
        row.names = names;
        row.values.reserve(names.size());
        for (int i = 0; i < st.getColumnCount(); ++i)
            row.values.push_back(column_json(st.getColumn(i)));
        rows.push_back(std::move(row));
    }
    return rows;
}

void begin()
{
    SQLite::Database& d = db();
    // IMMEDIATE takes the database's write lock at once (waiting out the busy time-out), so a
    // batch never fails half-way because another process wrote between its read and its write.
    if (t_conn.depth == 0)
        d.exec("BEGIN IMMEDIATE");
    ++t_conn.depth;
}

void commit()
{
    if (t_conn.orphans > 0 && t_conn.depth == 0) {
        // An inner batch rolled the whole transaction back: the outer one has nothing to commit
        // and must not report success.
        --t_conn.orphans;
        throw util::Error("Зміни не збережено: транзакцію бази даних скасовано.");
    }
    if (t_conn.depth == 0 || !t_conn.db)
        return;
    if (--t_conn.depth > 0)
        return;
    if (sqlite3_get_autocommit(t_conn.db->getHandle()))
        throw util::Error("Зміни не збережено: базу даних скасувала транзакцію після помилки.");
    try {
        t_conn.db->exec("COMMIT");
    } catch (...) {
        // Leave no transaction open on the connection when the commit itself fails.
        if (!sqlite3_get_autocommit(t_conn.db->getHandle())) {
            try {
                t_conn.db->exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
}

void rollback()
{
    if (t_conn.orphans > 0 && t_conn.depth == 0) {
        --t_conn.orphans;
        return;
    }
    if (t_conn.depth == 0 || !t_conn.db)
        return;
    t_conn.orphans += t_conn.depth - 1;
    t_conn.depth = 0;
    if (!sqlite3_get_autocommit(t_conn.db->getHandle()))
        t_conn.db->exec("ROLLBACK");
}

Transaction::Transaction() : m_lock(write_lock())
{
    begin();
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        rollback();
    } catch (...) {
    }
}

void Transaction::commit()
{
    storage::commit();
    m_done = true;
}

// ---- JSON ----------------------------------------------------------------------------------

std::string dumps(const Json& value)
{
    std::string out;
    out.reserve(256);
    write_json(out, value);
    return out;
}

std::optional<Json> loads(const std::string& text)
{
    Json v = net::parse_json(text, false);
    if (!v.is_discarded())
        return v;
    const auto quoted = quote_non_finite(text);
    if (!quoted)
        return std::nullopt;
    v = net::parse_json(*quoted, false);
    if (v.is_discarded())
        return std::nullopt;
    restore_non_finite(v);
    return v;
}

// ---- settings ------------------------------------------------------------------------------

Json get_setting(const std::string& key, const Json& fallback)
{
    const Rows rows = query("SELECT value FROM kv WHERE key=?", {key});
    if (rows.empty() || !rows[0][0].is_string())
        return fallback;
    auto v = loads(rows[0][0].get<std::string>());
    return v ? *v : fallback;
}

void set_setting(const std::string& key, const Json& value)
{
    execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {key, dumps(value)});
}

Json get_section(const std::string& name, const Json& defaults)
{
    Json out = defaults.is_object() ? defaults : Json::object();
    std::optional<Json> stored = stored_object(name);
    const auto& keys = credentials::keys_of(name);
    if (stored) {
        bool clear = false;
        for (const auto& k : keys)
            clear = clear || stored->contains(k);
        if (clear)
            stored = move_clear_credentials(name);
        for (auto it = stored->begin(); it != stored->end(); ++it)
            out[it.key()] = it.value();
    }
    for (const auto& k : keys)
        if (const auto value = credentials::get(name, k))
            out[k] = *value;
    return out;
}

void update_section(const std::string& name, const Json& values)
{
    if (!values.is_object())
        throw std::invalid_argument("storage::update_section: values must be an object");
    // Credentials first: when the credential store refuses, nothing of the section changes and
    // the caller shows the message.
    std::vector<std::string> given_credentials;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!credentials::is_credential(name, it.key()))
            continue;
        given_credentials.push_back(it.key());
        const std::string text = util::json_text(it.value());
        // An empty value deletes the entry; an unreachable store may still hold it, so that is
        // refused like a write.
        credentials::set(name, it.key(), text);
    }
    Transaction tx;
    Json stored = stored_object(name).value_or(Json::object());
    for (const auto& k : given_credentials)
        stored.erase(k); // an older clear copy is superseded
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!credentials::is_credential(name, it.key()))
            stored[it.key()] = it.value();
    execute("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)", {name, dumps(stored)});
    tx.commit();
}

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
    const Json& tid = tender.contains("tenderID") ? tender["tenderID"] : null_json();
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

void SqlDict::set(const std::string& key, Json value)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    m_entries[key] = std::move(value);
    m_dirty.insert(key);
}

bool SqlDict::remove(const std::string& key)
{
    wait_loaded();
    std::lock_guard lock(m_lock);
    if (m_entries.erase(key) == 0)
        return false;
    m_dirty.insert(key);
    return true;
}

Json& SqlDict::entry(const std::string& key, const Json& initial)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        it = m_entries.emplace(key, initial).first;
    // The caller may change the entry through the reference: the next save looks at it.
    m_dirty.insert(key);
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

// ---- seeding and the legacy import ---------------------------------------------------------

bool seed_from_v4(const std::string& db_path, const std::string& src)
{
    std::error_code ec;
    if (src.empty() || fs::exists(db_path, ec) || !fs::is_regular_file(src, ec))
        return false;
    const fs::path parent = fs::path(db_path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
    const std::string tmp = db_path + ".seed";
    const auto drop_tmp = [&] {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(tmp + suffix, ignored);
    };
    drop_tmp();
    try {
        try {
            SQLite::Database source(src, SQLite::OPEN_READONLY, SEED_BUSY_TIMEOUT_MS);
            SQLite::Database dest(tmp, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(dest, source);
            int rc = SQLITE_OK;
            for (int attempt = 0; rc != SQLITE_DONE; ++attempt) {
                rc = backup.executeStep(-1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                    if (attempt > SEED_BUSY_TIMEOUT_MS / 20)
                        throw SQLite::Exception("seed source stays locked", rc);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        } catch (const SQLite::Exception&) {
            drop_tmp();
            fs::copy_file(src, tmp);
            if (fs::is_regular_file(src + "-wal", ec))
                fs::copy_file(src + "-wal", tmp + "-wal");
        }
        {
            SQLite::Database seeded(tmp, SQLite::OPEN_READWRITE);
            seeded.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            seeded.exec("PRAGMA journal_mode=DELETE");
        }
        std::error_code ignored;
        fs::remove(tmp + "-wal", ignored);
        fs::remove(tmp + "-shm", ignored);
        fs::rename(tmp, db_path);
    } catch (...) {
        drop_tmp();
        throw;
    }
    g_seed_report = Json{{"from", src}, {"ts", util::now_ts()}};
    return true;
}

bool seed_from_v4()
{
    return seed_from_v4(config::DB_PATH, config::V4_DB);
}

namespace {

const char* const AI_KEY_WAITS =
    "Ключ xAI зі старої версії програми (файл ai_key.json) ще не перенесено: сховище паролів "
    "операційної системи недоступне, а в базі даних ключі не зберігаються. Ключ лишається у старому "
    "файлі й буде перенесений під час запуску, коли сховище паролів стане доступним (у Linux — "
    "служба Secret Service, наприклад gnome-keyring або KWallet, у розблокованому сеансі).";

enum class KeyImport {
    stored,     // the legacy key is now in the credential store
    kept,       // the store already held an AI key, which wins
    unavailable // no credential store: the key stays in the legacy file
};

// The legacy AI key goes to the credential store only, never into the database.
KeyImport import_legacy_ai_key(const std::string& key)
{
    try {
        if (credentials::read("ai", "XAI_API_KEY"))
            return KeyImport::kept;
        credentials::set("ai", "XAI_API_KEY", key);
        return KeyImport::stored;
    } catch (const credentials::StoreUnavailable&) {
        return KeyImport::unavailable;
    }
}

// Records in the import's counts that the legacy key waits for a credential store, and tells the
// user so once per database.
void mark_key_waiting(Json& counts)
{
    counts["ai_key"] = 0;
    counts["ai_key_pending"] = 1;
    if (counts.value("ai_key_told", 0) != 1) {
        counts["ai_key_told"] = 1;
        add_notice(AI_KEY_WAITS);
    }
}

std::string legacy_ai_key()
{
    const auto key_file = read_legacy(config::AI_KEY_FILE);
    if (!key_file || !key_file->is_object())
        return {};
    return util::json_text(key_file->value("XAI_API_KEY", Json()));
}

// A later start after an import whose AI key could not be stored: while the legacy file still
// holds a key, try the credential store again. Rows written before a key was counted only once
// stored say `ai_key` 1 also for a key that never reached the store; such a row is checked once.
void retry_legacy_ai_key(const std::string& stored_info)
{
    Json info = loads(stored_info).value_or(Json());
    if (!info.is_object())
        return;
    const bool pending =
        info.contains("ai_key_pending") ? info["ai_key_pending"] == 1 : info.value("ai_key", 0) == 1;
    if (!pending)
        return;
    const std::string key = legacy_ai_key();
    if (!key.empty()) {
        if (import_legacy_ai_key(key) == KeyImport::unavailable) {
            const bool told = info.value("ai_key_told", 0) == 1;
            mark_key_waiting(info);
            if (!told)
                execute("UPDATE migrations SET info=? WHERE name='json_v3'", {dumps(info)});
            return;
        }
        info["ai_key"] = 1;
    }
    info["ai_key_pending"] = 0;
    execute("UPDATE migrations SET info=? WHERE name='json_v3'", {dumps(info)});
}

} // namespace

std::vector<std::string> take_notices()
{
    std::lock_guard lock(g_notices_mutex);
    return std::exchange(g_notices, {});
}

Json migrate_legacy()
{
    std::lock_guard lock(write_lock());
    if (const Rows done = query("SELECT info FROM migrations WHERE name='json_v3'"); !done.empty()) {
        retry_legacy_ai_key(util::json_text(done[0][0]));
        return Json::object();
    }
    Transaction tx;
    Json counts = {{"tenders", 0}, {"participants", 0}, {"directions", 0}, {"regions", 0}, {"ai_key", 0}};
    const double now = util::now_ts();

    const auto import_map = [&](const std::string& file, const std::string& table, const std::string& key_col,
                                const char* count) {
        const auto content = read_legacy(file);
        if (!content || !content->is_object())
            return;
        int n = 0;
        for (auto it = content->begin(); it != content->end(); ++it) {
            if (!it.value().is_object())
                continue;
            n +=
                execute("INSERT OR IGNORE INTO " + table + "(" + key_col + ", data, updated) VALUES(?, ?, ?)",
                        {it.key(), dumps(it.value()), now})
                    .changes;
        }
        counts[count] = n;
    };
    import_map(config::CACHE_TENDERS_FILE, "tenders", "key", "tenders");
    import_map(config::PARTICIPANTS_FILE, "participants", "code", "participants");

    if (const auto dirs = read_legacy(config::DIRECTIONS_FILE); dirs && dirs->is_array()) {
        if (query("SELECT 1 FROM directions LIMIT 1").empty()) {
            int pos = 0;
            for (const Json& d : *dirs) {
                if (!d.is_object() || !d.contains("query") || !d["query"].is_string() ||
                    d["query"].get_ref<const std::string&>().empty())
                    continue;
                execute("INSERT INTO directions(pos, data) VALUES(?, ?)", {pos++, dumps(d)});
            }
            counts["directions"] = pos;
        }
    }

    if (const auto regs = read_legacy(config::REGIONS_FILE); regs && regs->is_array() && !regs->empty()) {
        if (query("SELECT 1 FROM kv WHERE key='regions'").empty()) {
            set_setting("regions", *regs);
            counts["regions"] = regs->size();
        }
    }

    if (const auto key_file = read_legacy(config::AI_KEY_FILE); key_file && key_file->is_object()) {
        const std::string key = util::json_text(key_file->value("XAI_API_KEY", Json()));
        const std::string model = util::json_text(key_file->value("MODEL", Json()));
        if (!model.empty()) {
            Json ai = stored_object("ai").value_or(Json::object());
            if (!ai.contains("MODEL")) {
                ai["MODEL"] = model;
                set_setting("ai", ai);
            }
        }
        // The file counts as taken only when its key (if any) reached the credential store or
        // the store already held one; otherwise the key waits in the file for a later start.
        if (!key.empty() && import_legacy_ai_key(key) == KeyImport::unavailable)
            mark_key_waiting(counts);
        else if (!key.empty() || !model.empty())
            counts["ai_key"] = 1;
    }

    execute("INSERT OR REPLACE INTO migrations(name, ts, info) VALUES('json_v3', ?, ?)",
            {now, dumps(counts)});
    tx.commit();
    return counts;
}

// ---- start-up ------------------------------------------------------------------------------

void load()
{
    load_without_caches();
    load_caches();
}

void load_without_caches()
{
    db();
    move_all_clear_credentials();
    migrate_legacy();
    ensure_regions();
}

void load_caches()
{
    // Both reloads run even when the first fails, so neither cache stays marked as loading.
    std::exception_ptr failed;
    for (SqlDict* cache : {&cache_tenders(), &participants_cache()}) {
        try {
            cache->reload();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

std::vector<std::string> regions()
{
    const Json stored = get_setting("regions");
    std::vector<std::string> out;
    if (stored.is_array())
        for (const Json& r : stored)
            if (r.is_string() && !r.get_ref<const std::string&>().empty())
                out.push_back(r.get<std::string>());
    if (out.empty())
        return config::DEFAULT_REGIONS;
    return out;
}

// ---- directions ----------------------------------------------------------------------------

std::vector<Json> load_directions()
{
    std::vector<Json> out;
    for (const Row& row : query("SELECT data FROM directions ORDER BY pos, id")) {
        if (!row[0].is_string())
            continue;
        auto d = loads(row[0].get<std::string>());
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
    Transaction tx;
    execute("DELETE FROM directions");
    int pos = 0;
    for (const Json& d : dirs)
        execute("INSERT INTO directions(pos, data) VALUES(?, ?)", {pos++, dumps(d)});
    tx.commit();
}

// ---- notification claims -------------------------------------------------------------------

bool claim_notified(const std::string& key, const Json& info)
{
    const Json stored_info = info.is_null() ? Json::object() : info;
    return execute("INSERT OR IGNORE INTO notified(key, ts, info) VALUES(?, ?, ?)",
                   {key, util::now_ts(), dumps(stored_info)})
               .changes == 1;
}

bool is_notified(const std::string& key)
{
    return !query("SELECT 1 FROM notified WHERE key=?", {key}).empty();
}

void unclaim_notified(const std::string& key)
{
    execute("DELETE FROM notified WHERE key=?", {key});
}

// ---- tender marks --------------------------------------------------------------------------

std::map<std::string, double> mark_seen(const std::vector<std::string>& tids, std::optional<double> ts)
{
    const double when = ts.value_or(util::now_ts());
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
        for (std::size_t start = 0; start < ids.size(); start += MARKS_GROUP) {
            const std::size_t n = std::min(MARKS_GROUP, ids.size() - start);
            std::vector<Json> params;
            params.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                params.emplace_back(ids[start + i]);
            params.emplace_back(when);
            // One time parameter for the whole group: ?1..?n are ids, ?(n+1) the time.
            std::string values;
            for (std::size_t i = 0; i < n; ++i)
                values += (i ? ", " : "") + std::string("(?") + std::to_string(i + 1) + ", ?" +
                          std::to_string(n + 1) + ", 0)";
            execute("INSERT OR IGNORE INTO tender_marks(tid, first_seen, hidden) VALUES " + values, params);
        }
        tx.commit();
    }
    for (std::size_t start = 0; start < ids.size(); start += MARKS_GROUP) {
        const std::size_t n = std::min(MARKS_GROUP, ids.size() - start);
        std::vector<Json> params(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                 ids.begin() + static_cast<std::ptrdiff_t>(start + n));
        for (const Row& row :
             query("SELECT tid, first_seen FROM tender_marks WHERE tid IN (" + placeholders(n, "?") + ")",
                   params))
            out[util::json_text(row[0])] = util::to_number(row[1]).value_or(0);
    }
    for (const auto& id : ids)
        out.emplace(id, 0.0);
    return out;
}

bool has_seen_history()
{
    return !query("SELECT 1 FROM tender_marks LIMIT 1").empty();
}

void set_hidden(const std::string& tid, bool hidden)
{
    if (tid.empty())
        return;
    const double now = util::now_ts();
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
