// The program's store as its areas declare it at start: every table, index and late column, the
// same shape on a fresh and an older file, and seeding from an older database.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "support/data_dir.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

using Entry = std::tuple<std::string, std::string, std::string, std::string>; // type, name, table, sql

// The result is a set, so the order of creation does not matter, but the SQL text must match to
// the character. SQLite's own entries are left out; its automatic indexes have no SQL text to
// compare.
std::set<Entry> master_of(SQLite::Database& d)
{
    std::set<Entry> out;
    SQLite::Statement st(
        d, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
    while (st.executeStep())
        out.insert({st.getColumn(0).getString(), st.getColumn(1).getString(), st.getColumn(2).getString(),
                    st.getColumn(3).getString()});
    return out;
}

class Schema : public support::DataDirTest
{
};

// SQLite's internal tables are included, so a caller comparing whole sets has to remove them.
std::set<std::string> names_of(const std::string& type)
{
    std::set<std::string> out;
    for (const auto& row : storage::query("SELECT name FROM sqlite_master WHERE type=?", {type}))
        out.insert(row[0].get<std::string>());
    return out;
}

std::vector<std::string> columns_of(const std::string& table)
{
    std::vector<std::string> out;
    for (const auto& row : storage::query("PRAGMA table_info(" + table + ")"))
        out.push_back(row["name"].get<std::string>());
    return out;
}

// Reads in binary mode, so the bytes can be compared or searched exactly. A file that cannot be
// opened gives an empty string.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads the row directly, past get_section(), to show what is really stored. No row gives an empty
// string.
std::string raw_kv(const std::string& key)
{
    const auto rows = storage::query("SELECT value FROM kv WHERE key=?", {key});
    return rows.empty() ? std::string() : rows[0][0].get<std::string>();
}

// Both a missing row and text that does not parse give a null Json.
Json migration_info(const std::string& name)
{
    const auto rows = storage::query("SELECT info FROM migrations WHERE name=?", {name});
    return rows.empty() ? Json() : storage::loads(rows[0][0].get<std::string>()).value_or(Json());
}

// Reads the first cell without checking for rows, so the query must return one, as COUNT(*) does
// even on an empty table.
long long count(const std::string& sql)
{
    return storage::query(sql)[0][0].get<long long>();
}

std::vector<Json> stored_directions()
{
    std::vector<Json> out;
    // The id settles the order between equal positions. A row that does not parse stays in the
    // list as null, so the size equals the number of rows.
    for (const auto& row : storage::query("SELECT data FROM directions ORDER BY pos, id"))
        out.push_back(storage::loads(row[0].get<std::string>()).value_or(Json()));
    return out;
}

class ProgramStore : public support::DataDirTest
{
protected:
    QTemporaryDir m_outside; // files that are not in the data folder
};

} // namespace

// The schema assembled from the areas' declarations is the one the program has always written:
// every table, index and late column with the same text, so files made before and after read alike.
TEST_F(Schema, FreshDatabaseHasTheShapeItAlwaysHad)
{
    // The reference schema is built in memory from the stored SQL script, apart from the program's
    // own database.
    SQLite::Database before(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    std::ifstream in(support::test_data("storage/schema_v1.sql"));
    before.exec(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(master_of(storage::db()), master_of(before));
    // The version lives in the file header and not in sqlite_master, so comparing the entries
    // would not notice a change in it.
    EXPECT_EQ(storage::query("PRAGMA user_version")[0][0], storage::SCHEMA_VERSION);
}

TEST_F(ProgramStore, CreatesEveryTableIndexAndLateColumn)
{
    // The sets must be equal, so a table added to or dropped from the program has to be changed
    // here too.
    const std::set<std::string> expected = {"tenders",      "participants", "counterparty",
                                            "doc_analysis", "works",        "solutions",
                                            "web_cache",    "requirements", "partner_staffing",
                                            "estimates",    "smeta",        "tender_details",
                                            "bidpack",      "td_risks",     "cashflow",
                                            "reviews",      "kv",           "directions",
                                            "purchases",    "pipeline",     "notified",
                                            "ai_usage",     "docs",         "customs_overrides",
                                            "migrations",   "partners",     "rfqs",
                                            "quotes",       "tender_marks", "captures"};
    std::set<std::string> tables = names_of("table");
    // SQLite creates this table itself once a table uses AUTOINCREMENT; no area declares it.
    tables.erase("sqlite_sequence");
    EXPECT_EQ(tables, expected);
    // Each count is 0 or 1, so a sum of 5 means that all five are present. Other indexes do not
    // fail the check.
    EXPECT_EQ(names_of("index").count("ix_quotes_tender") + names_of("index").count("ix_quotes_partner") +
                  names_of("index").count("ix_rfqs_partner") + names_of("index").count("ix_ai_day") +
                  names_of("index").count("ix_ai_tender"),
              5u);
    // ALTER TABLE adds columns at the end, so a fresh table must end with the late ones in the
    // same order to match an upgraded file.
    const auto pipeline = columns_of("pipeline");
    EXPECT_EQ(std::vector<std::string>(pipeline.end() - 2, pipeline.end()),
              (std::vector<std::string>{"owner", "updated_by"}));
    EXPECT_EQ(columns_of("docs").back(), "documentOf");
    EXPECT_EQ(storage::query("PRAGMA journal_mode")[0][0], "wal");
}

TEST_F(ProgramStore, OlderDatabaseGainsLateColumnsOnce)
{
    // The connection is closed first, so that the file can be replaced by an older one at the same
    // path.
    storage::close();
    fs::remove(config::DB_PATH);
    {
        // The block closes this connection before storage::load() opens the same file. The two
        // tables lack owner, updated_by and documentOf, and the other tables are absent.
        SQLite::Database old(config::DB_PATH, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("CREATE TABLE pipeline (key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, status TEXT)");
        old.exec("INSERT INTO pipeline VALUES ('k1', 'UA-1', 'Старий запис', 'new')");
        old.exec(
            "CREATE TABLE docs (tender_key TEXT, doc_id TEXT, title TEXT, PRIMARY KEY (tender_key, doc_id))");
    }
    storage::load();
    const auto cols = columns_of("pipeline");
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "owner"), 1);
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "updated_by"), 1);
    EXPECT_EQ(columns_of("docs").back(), "documentOf");

    storage::close();
    storage::load(); // a second opening adds nothing and fails on nothing
    // The whole list is compared, so a column that was added again, lost or moved would show.
    EXPECT_EQ(columns_of("pipeline"), cols);
    EXPECT_EQ(storage::query("SELECT title FROM pipeline WHERE key='k1'")[0][0], "Старий запис");
}

TEST_F(ProgramStore, SeedsFromAnOlderDatabaseAndMovesItsClearKey)
{
    const std::string source = m_outside.filePath(QStringLiteral("v4.db")).toStdString();
    {
        SQLite::Database old(source, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(file_bytes(support::test_data("storage/v4_database.sql")));
    }
    // Taken before loading, so that any write to the source shows up in the later comparison.
    const std::string before = file_bytes(source);

    QTemporaryDir fresh;
    // The empty folder and ZT_V4_DB are both set before config::load() and storage::load(), so the
    // load finds no database of its own and a named source to seed from.
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_V4_DB", source.c_str(), 1);
    config::load();
    storage::load();

    EXPECT_EQ(migration_info("from_v4")["from"], source);
    EXPECT_EQ(file_bytes(source), before); // the source is never written
    // The ".seed" file next to the database must not be left behind once loading ends.
    EXPECT_FALSE(fs::exists(config::DB_PATH + ".seed"));

    const auto cols = storage::query(
        "SELECT name FROM pragma_table_info('pipeline') WHERE name IN ('owner', 'updated_by')");
    EXPECT_EQ(cols.size(), 2u);
    EXPECT_EQ(storage::query("SELECT title FROM pipeline")[0][0], "Дизельне паливо");
    EXPECT_EQ(storage::regions(), (std::vector<std::string>{"Львівська область", "Волинська область"}));
    EXPECT_EQ(storage::participants_cache().get("33445566"), Json({{"name", "ПП Вектор"}, {"wins", 1}}));
    EXPECT_TRUE(storage::cache_tenders().contains("a1b2c3d4e5f60718293a4b5c6d7e8f90"));
    EXPECT_FALSE(storage::cache_tenders().contains("broken-row"));
    // The broken row is absent from the cache but present in the table. Saving reports 0, and the
    // count below must still be 1, so a row the cache could not take is not deleted by a save.
    EXPECT_EQ(storage::cache_tenders().save(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenders WHERE key='broken-row'"), 1);
    ASSERT_EQ(stored_directions().size(), 1u);

    const std::string secret = "xai-seeded-9b27e4d1";
    EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), secret);
    // The stored section no longer has the key, while get_section() below still returns it with
    // the section, so callers see no difference.
    EXPECT_EQ(raw_kv("ai"), R"({"MODEL": "grok-4.5", "daily_budget_usd": 2.0})");
    EXPECT_EQ(storage::get_section("ai")["XAI_API_KEY"], secret);
    // The raw bytes are searched because a query cannot see text left in free pages of the file.
    // The write-ahead log is searched too, since recent pages may still be there.
    EXPECT_EQ(file_bytes(config::DB_PATH).find(secret), std::string::npos);
    EXPECT_EQ(file_bytes(config::DB_PATH + "-wal").find(secret), std::string::npos);
    storage::close();

    // A later start seeds nothing again.
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_V4_DB", source.c_str(), 1);
    // The same folder and source are used again, so only the record of the first seeding sets this
    // start apart. The single from_v4 row shows that it was not repeated.
    config::load();
    storage::load();
    EXPECT_EQ(count("SELECT COUNT(*) FROM migrations WHERE name='from_v4'"), 1);
    // The fresh folder is a local and is deleted when the test body returns, before the fixture's
    // teardown, so the store is closed here.
    storage::close();
}
