// Backups, restore, the error journal and the error report.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "core/config.h"
#include "core/credentials.h"
#include "core/journal.h"
#include "core/maintenance.h"
#include "core/schema.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "support/clock.h"
#include "support/data_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string AI_KEY = "xai-PlantedKey0123456789abcdef";
const std::string BOT_TOKEN = "987654321:AAHplantedTokenValue_abcdefghijkl";
const std::string PASSWORD = "Hunter2Planted";

// The instant the tests of backup names stop the clock at, and its stamp in those names.
const QDate BACKUP_DATE(2026, 3, 1);
const QTime BACKUP_TIME(10, 15, 0);
const std::string BACKUP_STAMP = "20260301_101500";

class Maintenance : public support::DataDirTest
{
protected:
    std::string backups() const { return path("backups"); }

    // A file in the backups folder with a given age in days.
    void plant(const std::string& name, int age_days, const std::string& content = "x")
    {
        fs::create_directories(backups());
        const fs::path p = backups() + "/" + name;
        std::ofstream(p) << content;
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days));
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& b : maintenance::list_backups())
            out.push_back(b.name);
        return out;
    }

    static std::string kv_in(const std::string& db_path, const std::string& key)
    {
        SQLite::Database db(db_path, SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT value FROM kv WHERE key=?");
        q.bind(1, key);
        return q.executeStep() ? q.getColumn(0).getString() : std::string();
    }

    std::string journal_file() const { return path("error.log"); }

    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Entries of a ZIP in order, with their text and whether they are deflated.
struct ZipEntry
{
    std::string name;
    std::string text;
    bool deflated;
};

std::vector<ZipEntry> read_zip(const std::string& path)
{
    std::vector<ZipEntry> out;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.push_back({st.name, data, st.comp_method == ZIP_CM_DEFLATE});
    }
    zip_close(z);
    return out;
}

TEST_F(Maintenance, BackupHoldsTheLiveDataAndIsListedByKind)
{
    support::FixedClock clock(BACKUP_DATE, BACKUP_TIME);
    storage::set_setting("marker", "before");
    const std::string p = maintenance::backup_db();
    EXPECT_TRUE(fs::exists(p));
    EXPECT_THAT(fs::path(p).filename().string(),
                ::testing::MatchesRegex(R"(prozorro_[0-9]{8}_[0-9]{6}_manual\.db)"));
    EXPECT_EQ(fs::path(p).filename().string(), "prozorro_" + BACKUP_STAMP + "_manual.db");
    EXPECT_EQ(kv_in(p, "marker"), "\"before\"");
    EXPECT_FALSE(fs::exists(p + ".part"));
    EXPECT_EQ(maintenance::maint_cfg()["last_backup_ts"].get<double>(),
              support::FixedClock::local_ts(BACKUP_DATE, BACKUP_TIME));

    const std::string a = maintenance::backup_db("auto");
    const auto list = maintenance::list_backups();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& b : list) {
        EXPECT_EQ(b.kind, b.path == a ? "auto" : "manual");
        EXPECT_GT(b.size, 0);
    }
}

TEST_F(Maintenance, NoBackupFolderListsNothing)
{
    EXPECT_TRUE(maintenance::list_backups().empty());
}

TEST_F(Maintenance, WeeklyBackupFollowsItsIntervalAndKeepsTheNewestEight)
{
    for (int i = 0; i < 8; ++i)
        plant("prozorro_2026010" + std::to_string(i + 1) + "_000000_auto.db", 20 - i);
    plant("my.db", 40);
    plant("prozorro_20250101_000000_before_restore.db", 50);

    storage::update_section("maintenance", {{"last_backup_ts", util::now_ts() - 6 * 86400.0}});
    EXPECT_FALSE(maintenance::auto_backup_if_due());
    EXPECT_EQ(names().size(), 10u);

    storage::update_section("maintenance", {{"last_backup_ts", util::now_ts() - 7 * 86400.0 - 1}});
    const auto made = maintenance::auto_backup_if_due();
    ASSERT_TRUE(made);
    const auto now = names();
    EXPECT_EQ(now.size(), 10u); // nine automatic ones, the oldest deleted
    EXPECT_EQ(std::count(now.begin(), now.end(), "prozorro_20260101_000000_auto.db"), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), "my.db"), 1);
    EXPECT_EQ(maintenance::list_backups().front().path, *made);

    storage::update_section("maintenance", {{"auto_backup", false}, {"last_backup_ts", 0.0}});
    EXPECT_FALSE(maintenance::auto_backup_if_due());
    // A flag stored as something else than true or false reads as the default (on).
    storage::update_section("maintenance", {{"auto_backup", "так"}});
    EXPECT_TRUE(maintenance::auto_backup_if_due());
}

TEST_F(Maintenance, KeepCountsFallBackAndNeverDropTheLastOne)
{
    for (int i = 0; i < 10; ++i)
        plant("prozorro_202601" + std::to_string(10 + i) + "_000000_auto.db", 30 - i);
    storage::update_section("maintenance",
                            {{"keep_auto", 0}, {"backup_every_days", 0}, {"last_backup_ts", 0.0}});
    ASSERT_TRUE(maintenance::auto_backup_if_due());
    EXPECT_EQ(names().size(), 8u); // keep_auto 0 counts as 8

    plant("my.db", 60);
    EXPECT_EQ(maintenance::prune_auto(0), 7);
    EXPECT_EQ(names().size(), 2u); // the newest automatic backup and my.db
}

TEST_F(Maintenance, BackupsWithinOneSecondAllStay)
{
    support::FixedClock clock(BACKUP_DATE, BACKUP_TIME);
    const std::string stamp = BACKUP_STAMP;
    storage::set_setting("marker", "first");
    const std::string a = maintenance::backup_db();
    storage::set_setting("marker", "second");
    const std::string b = maintenance::backup_db();
    const std::string c = maintenance::backup_db("auto");
    EXPECT_NE(a, b);
    EXPECT_EQ(kv_in(a, "marker"), "\"first\"");
    EXPECT_EQ(kv_in(b, "marker"), "\"second\"");
    EXPECT_EQ(fs::path(a).filename().string(), "prozorro_" + stamp + "_manual.db");
    EXPECT_EQ(fs::path(b).filename().string(), "prozorro_" + stamp + "_2_manual.db");
    EXPECT_EQ(fs::path(c).filename().string(), "prozorro_" + stamp + "_auto.db");
    const auto list = maintenance::list_backups();
    ASSERT_EQ(list.size(), 3u);
    for (const auto& info : list)
        EXPECT_EQ(info.kind, info.path == c ? "auto" : "manual") << info.name;
}

TEST_F(Maintenance, BackupTakesTheNextNameWhenItsNameIsTaken)
{
    support::FixedClock clock(BACKUP_DATE, BACKUP_TIME);
    const std::string stamp = BACKUP_STAMP;
    const std::string taken = backups() + "/prozorro_" + stamp + "_manual.db";
    fs::create_directories(taken + "/inside"); // something that is not ours holds the name
    const std::string made = maintenance::backup_db();
    EXPECT_EQ(made, backups() + "/prozorro_" + stamp + "_2_manual.db");
    EXPECT_TRUE(fs::is_directory(taken + "/inside"));
}

TEST_F(Maintenance, TemporaryFilesOfUnfinishedBackupsAreRemovedWhenListedOrPruned)
{
    // Three backups killed mid-way, each with its copy and the copy's journal.
    const std::vector<std::string> stale = {
        "prozorro_20260101_000000_auto.db.part",   "prozorro_20260101_000000_auto.db.part-journal",
        "prozorro_20260108_000000_auto.db.part",   "prozorro_20260108_000000_auto.db.part-journal",
        "prozorro_20260115_000000_manual.db.part", "prozorro_20260115_000000_manual.db.part-journal",
    };
    for (const auto& name : stale)
        plant(name, 30, std::string(4096, 'p'));
    // A copy still being written, maybe by another process, and files that are not temporary.
    plant("prozorro_20260201_000000_auto.db.part", 0, "in progress");
    plant("prozorro_20260110_000000_auto.db", 20);
    plant("notes.part", 30);

    EXPECT_EQ(names(), (std::vector<std::string>{"prozorro_20260110_000000_auto.db"}));
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(backups() + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(backups() + "/prozorro_20260201_000000_auto.db.part"));
    EXPECT_TRUE(fs::exists(backups() + "/notes.part"));
    EXPECT_TRUE(fs::exists(backups() + "/prozorro_20260110_000000_auto.db"));

    // Pruning alone cleans up as well.
    plant("prozorro_20260102_000000_auto.db.part", 10);
    EXPECT_EQ(maintenance::prune_auto(8), 0);
    EXPECT_FALSE(fs::exists(backups() + "/prozorro_20260102_000000_auto.db.part"));
}

TEST_F(Maintenance, BackupRunningInAnotherThreadKeepsItsTemporaryFile)
{
    // A live database large enough that its copy takes a while.
    {
        storage::Transaction tx;
        for (int i = 0; i < 3000; ++i)
            storage::execute("INSERT INTO web_cache(key, data, ts) VALUES(?, ?, 0)",
                             {"k" + std::to_string(i), std::string(4000, 'x')});
        tx.commit();
    }
    auto made = std::async(std::launch::async, [] {
        const std::string p = maintenance::backup_db();
        storage::close();
        return p;
    });
    // Whatever the listing finds of the running copy stays in place for the copy to finish.
    while (made.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        maintenance::list_backups();
    const std::string path = made.get();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(kv_in(path, "regions").empty(), false);
}

TEST_F(Maintenance, InterruptedBackupLeavesNothingThatCountsAsABackup)
{
    // A copy cut off mid-way keeps its temporary name and is never listed or pruned as a backup.
    plant("prozorro_20260101_000000_auto.db.part", 0, "half a database");
    EXPECT_TRUE(maintenance::list_backups().empty());
    EXPECT_EQ(maintenance::prune_auto(1), 0);

    // A copy that fails reports the failure, counts as no backup and leaves its name free.
    support::FixedClock clock(BACKUP_DATE, BACKUP_TIME);
    const std::string stamp = BACKUP_STAMP;
    const std::string blocker = backups() + "/prozorro_" + stamp + "_manual.db.part";
    fs::create_directories(blocker + "/inside"); // the copy cannot be opened
    const double before = maintenance::maint_cfg()["last_backup_ts"].get<double>();
    EXPECT_THROW(maintenance::backup_db(), util::Error);
    EXPECT_TRUE(maintenance::list_backups().empty());
    EXPECT_FALSE(fs::exists(backups() + "/prozorro_" + stamp + "_manual.db"));
    EXPECT_EQ(maintenance::maint_cfg()["last_backup_ts"].get<double>(), before);
}

TEST_F(Maintenance, ValidationRefusesWhatCannotBeRestored)
{
    const std::string text = path("notes.db");
    std::ofstream(text) << "this is a text file, not a database at all, long enough to have a header";
    auto [ok, msg] = maintenance::validate_backup(text);
    EXPECT_FALSE(ok);
    EXPECT_THAT(msg, ::testing::StartsWith("Файл не є базою програми: "));

    const std::string other = path("other.db");
    {
        SQLite::Database db(other, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE kv (key TEXT, value TEXT)");
    }
    std::tie(ok, msg) = maintenance::validate_backup(other);
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "Це не база Корвелін (немає потрібних таблиць).");

    std::tie(ok, msg) = maintenance::validate_backup(maintenance::backup_db());
    EXPECT_TRUE(ok);
    EXPECT_EQ(msg, "OK");
}

TEST_F(Maintenance, RestoreBringsBackTheCopyAndKeepsASafetyCopy)
{
    storage::set_setting("marker", "old");
    storage::cache_tenders().set("t1", {{"amount", 1}});
    storage::cache_tenders().save();
    const std::string copy = maintenance::backup_db();
    storage::set_setting("marker", "new");
    storage::cache_tenders().set("t1", {{"amount", 2}});
    storage::cache_tenders().set("t2", {{"amount", 3}});
    storage::cache_tenders().save();

    // Another thread's connection, opened before the restore, sees the restored content after it.
    std::promise<void> opened, restored;
    std::promise<Json> seen;
    std::thread reader([&] {
        storage::get_setting("marker");
        opened.set_value();
        restored.get_future().wait();
        seen.set_value(storage::get_setting("marker"));
        storage::close();
    });
    opened.get_future().wait();
    const std::string safety = maintenance::restore_db(copy);
    restored.set_value();
    const Json other_thread = seen.get_future().get();
    reader.join();

    EXPECT_EQ(storage::get_setting("marker"), "old");
    EXPECT_EQ(other_thread, "old");
    EXPECT_THAT(safety, HasSubstr("_before_restore.db"));
    EXPECT_EQ(kv_in(safety, "marker"), "\"new\"");
    EXPECT_EQ(maintenance::list_backups().size(), 2u);

    // The cached table follows the restored data; saving it writes nothing of the replaced state.
    EXPECT_EQ(storage::cache_tenders().get("t1"), (Json{{"amount", 1}}));
    EXPECT_FALSE(storage::cache_tenders().contains("t2"));
    EXPECT_EQ(storage::cache_tenders().save(), 0);
}

TEST_F(Maintenance, RefusedRestoreChangesNothing)
{
    storage::set_setting("marker", "kept");
    const std::string text = path("notes.txt");
    std::ofstream(text) << "plain text, not a database, long enough for the header check of sqlite";
    try {
        maintenance::restore_db(text);
        FAIL() << "a text file was restored";
    } catch (const util::Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Файл не є базою програми: "));
    }
    EXPECT_EQ(storage::get_setting("marker"), "kept");
    EXPECT_TRUE(maintenance::list_backups().empty());
}

// Copies the program did not make, each refused before anything is replaced with a Ukrainian
// message of what is wrong (SQLite's own words go to the journal): a copy the next start would
// refuse, one that carries triggers or views of its own, one that is no database or is cut or
// damaged. A valid copy with another page size is restored.
TEST_F(Maintenance, ForeignCopiesAreRefusedInUkrainianBeforeTheyReplaceAnything)
{
    // A copy of some size, so that a cut or a damaged page falls inside its tables.
    for (int i = 0; i < 300; ++i)
        storage::cache_tenders().set("t" + std::to_string(i), {{"title", std::string(200, 'x')}});
    storage::cache_tenders().save();
    storage::set_setting("marker", "live");
    const std::string good = maintenance::backup_db();
    const auto size = fs::file_size(good);

    const auto changed = [&](const std::string& name, const std::function<void(SQLite::Database&)>& change) {
        const std::string p = path(name);
        fs::copy_file(good, p, fs::copy_options::overwrite_existing);
        SQLite::Database db(p, SQLite::OPEN_READWRITE);
        change(db);
        return p;
    };
    const auto made = [&](const std::string& name, const std::string& sql) {
        const std::string p = path(name);
        SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql);
        return p;
    };
    const auto bytes = [&](const std::string& name, const std::function<void(std::string&)>& change) {
        std::string data = slurp(good);
        change(data);
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
        return p;
    };
    struct Case
    {
        std::string what;
        std::string file;
        std::string message; // the start of the user's message
        std::string detail;  // what the journal keeps beside it
    };
    const std::vector<Case> cases = {
        {"newer schema version",
         changed("newer.db",
                 [](SQLite::Database& db) {
                     db.exec("PRAGMA user_version=" + std::to_string(storage::SCHEMA_VERSION + 1));
                 }),
         "Цю копію не можна відновити: файл створений новішою версією програми", "новішою версією"},
        {"trigger of its own",
         changed("trigger.db",
                 [](SQLite::Database& db) {
                     db.exec("CREATE TRIGGER wipe AFTER UPDATE ON kv BEGIN DELETE FROM tenders; "
                             "DELETE FROM tender_details; END");
                 }),
         "Цю копію не можна відновити: файл містить тригер «wipe»", "тригер"},
        {"view of its own",
         changed("view.db", [](SQLite::Database& db) { db.exec("CREATE VIEW names AS SELECT key FROM kv"); }),
         "Цю копію не можна відновити: файл містить подання (view) «names»", "подання"},
        {"only the settings and the tender records, and a pipeline without its columns",
         made("tables_only.db", "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT);"
                                "CREATE TABLE tender_details (tid TEXT PRIMARY KEY, data TEXT, ts REAL);"
                                "CREATE TABLE pipeline (x TEXT)"),
         "Це не база Корвелін (немає потрібних таблиць).", "файл має таблицю pipeline без стовпця id"},
        {"a table of the program's without a column it always had",
         changed("no_column.db",
                 [](SQLite::Database& db) {
                     db.exec("DROP TABLE tenders; CREATE TABLE tenders (key TEXT PRIMARY KEY, updated REAL)");
                 }),
         "Це не база Корвелін (немає потрібних таблиць).", "файл має таблицю tenders без стовпця data"},
        {"no AI ledger",
         changed("no_ledger.db", [](SQLite::Database& db) { db.exec("DROP TABLE ai_usage"); }),
         "Це не база Корвелін (немає потрібних таблиць).", "файл не має таблиці ai_usage"},
        {"garbage", bytes("garbage.db", [](std::string& d) { d.assign(5000, 'z'); }),
         "Файл не є базою програми: це не база даних", "не є базою даних"},
        {"cut short", bytes("cut.db", [&](std::string& d) { d.resize(size / 2); }),
         "Копія пошкоджена: файл обрізаний", "обрізаний"},
        {"damaged pages",
         bytes("damaged.db",
               [&](std::string& d) {
                   for (std::size_t i = 4096; i < size - 8192; i += 4096)
                       d.replace(i, 64, std::string(64, '\xff'));
               }),
         "Копія пошкоджена: структура бази зруйнована", "damaged.db"},
    };
    const std::vector<std::string> english = {"database", "malformed", "btree", "Page ", "*** in", "file is"};
    for (const Case& c : cases) {
        maintenance::clear_error_log();
        const auto [ok, msg] = maintenance::validate_backup(c.file);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_THAT(msg, ::testing::StartsWith(c.message)) << c.what;
        for (const std::string& word : english)
            EXPECT_THAT(msg, Not(HasSubstr(word))) << c.what;
        EXPECT_THAT(maintenance::read_error_log(), HasSubstr(c.detail)) << c.what;
        try {
            maintenance::restore_db(c.file);
            ADD_FAILURE() << c.what << " was restored";
        } catch (const util::Error& e) {
            EXPECT_EQ(e.what(), msg) << c.what;
        }
    }
    // Nothing was replaced: the live data is whole after a settings write, and no copy was made.
    storage::set_setting("marker", "still live");
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM tenders")[0][0], 300);
    EXPECT_EQ(maintenance::list_backups().size(), 1u);
    EXPECT_THAT(maintenance::read_error_log(), HasSubstr("damaged.db"));

    // A valid copy with pages of 8192 bytes (the live database keeps SQLite's default) is restored.
    const std::string big_pages = changed("pages8192.db", [](SQLite::Database& db) {
        db.exec("PRAGMA journal_mode=DELETE");
        db.exec("PRAGMA page_size=8192");
        db.exec("VACUUM");
        db.exec("UPDATE kv SET value='\"from 8192\"' WHERE key='marker'");
    });
    {
        SQLite::Database db(big_pages, SQLite::OPEN_READONLY);
        ASSERT_EQ(db.execAndGet("PRAGMA page_size").getInt(), 8192);
    }
    EXPECT_EQ(maintenance::validate_backup(big_pages), (std::pair<bool, std::string>{true, "OK"}));
    maintenance::restore_db(big_pages);
    EXPECT_EQ(storage::get_setting("marker"), "from 8192");
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM tenders")[0][0], 300);
    // No temporary file of the restore is left beside the backups.
    for (const auto& e : fs::directory_iterator(backups()))
        EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".part"))) << e.path();
}

// A copy of an older version that lacks tables the program has since added is restored with them,
// and the program goes on working with it (its in-memory tables read the restored data).
TEST_F(Maintenance, ACopyWithoutLaterTablesIsRestoredWithThem)
{
    storage::set_setting("marker", "copy");
    const std::string copy = maintenance::backup_db();
    {
        SQLite::Database db(copy, SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE tenders; DROP TABLE participants");
    }
    storage::set_setting("marker", "live");
    storage::cache_tenders().set("t1", {{"amount", 1}});
    storage::cache_tenders().save();
    EXPECT_EQ(maintenance::validate_backup(copy), (std::pair<bool, std::string>{true, "OK"}));
    maintenance::restore_db(copy);
    EXPECT_EQ(storage::get_setting("marker"), "copy");
    EXPECT_FALSE(storage::cache_tenders().contains("t1"));
    storage::cache_tenders().set("t2", {{"amount", 2}});
    EXPECT_EQ(storage::cache_tenders().save(), 1);
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM tenders")[0][0], 1);
}

// A restore that fails once the copy has replaced the live data (here the late column the copy
// lacks cannot be added to its rows) puts the safety copy back and says so.
TEST_F(Maintenance, AFailureAfterTheReplacementPutsTheSafetyCopyBack)
{
    schema::declare({{"probe_checked",
                      "CREATE TABLE IF NOT EXISTS probe_checked (id INTEGER PRIMARY KEY)",
                      {},
                      {{"flag", "INTEGER DEFAULT 0 CHECK (flag > 0)"}}}});
    storage::set_setting("marker", "copy");
    const std::string copy = maintenance::backup_db();
    {
        SQLite::Database db(copy, SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE probe_checked; CREATE TABLE probe_checked (id INTEGER PRIMARY KEY);"
                "INSERT INTO probe_checked VALUES (1)");
    }
    storage::set_setting("marker", "live");
    storage::cache_tenders().set("t1", {{"amount", 1}});
    storage::cache_tenders().save();
    maintenance::clear_error_log();
    try {
        maintenance::restore_db(copy);
        FAIL() << "a restore that failed reported success";
    } catch (const util::Error& e) {
        const std::string message = e.what();
        EXPECT_THAT(message,
                    ::testing::StartsWith("Не вдалося відновити базу (подробиці — у журналі помилок). "
                                          "Попередні дані повернуто з копії "));
        EXPECT_THAT(message, HasSubstr("_before_restore.db."));
        EXPECT_THAT(message, Not(HasSubstr("CHECK")));
    }
    EXPECT_THAT(maintenance::read_error_log(), HasSubstr("CHECK constraint failed"));
    EXPECT_EQ(storage::get_setting("marker"), "live");
    EXPECT_EQ(storage::cache_tenders().get("t1"), (Json{{"amount", 1}}));
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM probe_checked")[0][0], 0);
}

struct MaskCase
{
    std::string in;
    std::string out;
};

TEST(Sanitize, MasksKeysTokensAndSecretAssignments)
{
    const std::vector<MaskCase> cases = {
        {"key " + AI_KEY + " used", "key *** used"},
        {"xai-short", "xai-short"},
        {"token " + BOT_TOKEN + " here", "token *** here"},
        {"GET https://api.telegram.org/bot" + BOT_TOKEN + "/getUpdates",
         "GET https://api.telegram.org/bot***/getUpdates"},
        {"password=" + PASSWORD + " next", "password=*** next"},
        {R"({"password": ")" + PASSWORD + R"(", "user": "me"})", R"({"password": "***", "user": "me"})"},
        {"API-KEY: 'abc123'", "API-KEY: '***'"},
        {"tg_token=abc,def", "tg_token=***,def"},
        {"{Secret:val}", "{Secret:***}"},
        {"apikey = \"k1\"", "apikey = \"***\""},
        {"no secrets in here: 12345", "no secrets in here: 12345"},
        {"google_key=AIzaSyA1b2C3 next", "google_key=*** next"},
        {"GET https://places.example/v1?key=abc123&q=1", "GET https://places.example/v1?key=***&q=1"},
        {"MGMT_KEY: mk-123456", "MGMT_KEY: ***"},
        {R"({"opendatabot_key": "zz9"})", R"({"opendatabot_key": "***"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maintenance::sanitize(c.in), c.out) << c.in;
}

TEST(Sanitize, MasksEveryStoredCredentialKeyBearerTokenAndWholeQuotedValue)
{
    const std::vector<MaskCase> cases = {
        // Credential keys of the store whose names say nothing of a key.
        {"olx_access=Acc3ssPlanted next", "olx_access=*** next"},
        {R"({"olx_refresh": "R3freshPlanted", "n": 1})", R"({"olx_refresh": "***", "n": 1})"},
        {"OLX_ACCESS: tok", "OLX_ACCESS: ***"},
        {"olx_access_ts=1700000000", "olx_access_ts=1700000000"}, // another name that starts alike
        // Bearer tokens in any form, and other schemes of an Authorization header.
        {"Authorization: Bearer opaque.Planted-tok/en=", "Authorization: Bearer ***"},
        {R"({"Authorization": "Bearer abc123"})", R"({"Authorization": "Bearer ***"})"},
        {"curl -H 'authorization: bearer eyJhbGciOi.eyJzdWIi.c2ln' url",
         "curl -H 'authorization: bearer ***' url"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
        {"Authorization: Bearer " + AI_KEY, "Authorization: Bearer ***"},
        // Quoted values are masked whole, blanks and escaped quotes included.
        {R"(password = "two words" next)", R"(password = "***" next)"},
        {"secret='three little words', x", "secret='***', x"},
        {R"({"password": "with \"quote\" and blank", "user": "me"})", R"({"password": "***", "user": "me"})"},
        {"password=\"cut off at the line end\nnext line", "password=\"***\nnext line"},
        {R"(password="")", R"(password="")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maintenance::sanitize(c.in), c.out) << c.in;
}

// An area's journal lines go through its category: a warning through Qt lands in the journal with
// the category as its place (masked like any entry), debug messages do not, and an area whose
// warnings are turned off writes nothing.
TEST_F(Maintenance, JournalLinesFollowTheAreasCategory)
{
    journal::install();
    qCWarning(lc_core).noquote() << "маршрут «нема» невідомий, ключ" << QString::fromStdString(AI_KEY);
    qCDebug(lc_core) << "не до журналу";
    journal::write(lc_core(), "запис області", "[фонова задача job]");
    std::string text = slurp(journal_file());
    EXPECT_THAT(text, ::testing::ContainsRegex(R"(v6\.1\.2 \[korvelin\.core\]
маршрут «нема» невідомий, ключ \*\*\*
)"));
    EXPECT_THAT(text, HasSubstr(" [фонова задача job]\nзапис області\n"));
    EXPECT_THAT(text, Not(HasSubstr("не до журналу")));

    maintenance::clear_error_log();
    QLoggingCategory::setFilterRules(QStringLiteral("korvelin.core.warning=false"));
    journal::write(lc_core(), "вимкнено");
    qCWarning(lc_core) << "вимкнено";
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(maintenance::read_error_log(), "");
}

TEST_F(Maintenance, JournalEntryHasItsHeadLineAndNoSecret)
{
    const std::string trace =
        "Traceback:\n  config password=" + PASSWORD + "\nkey " + AI_KEY + " bot " + BOT_TOKEN;
    maintenance::log_error(trace, "[фонова задача job]");
    maintenance::log_error("second");
    const std::string text = slurp(journal_file());
    EXPECT_THAT(
        text, ::testing::ContainsRegex(
                  R"(^--- [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} v6\.1\.2 \[фонова задача job\]
Traceback:
  config password=\*\*\*
key \*\*\* bot \*\*\*
--- [0-9 :-]+ v6\.1\.2
second
$)"));
    for (const std::string& s : {PASSWORD, AI_KEY, BOT_TOKEN})
        EXPECT_THAT(text, Not(HasSubstr(s)));
    EXPECT_EQ(maintenance::read_error_log(), text);

    maintenance::clear_error_log();
    EXPECT_FALSE(fs::exists(journal_file()));
    EXPECT_EQ(maintenance::read_error_log(), "");
}

TEST_F(Maintenance, JournalAndReportMaskEveryCredentialTheProgramKnows)
{
    // Keys with no form of their own, known to the program in each way it comes to hold one.
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    struct Case
    {
        const char* how;
        std::string secret;
        std::function<void(const std::string&)> learn;
    };
    const std::vector<Case> cases = {
        {"saved on the settings page", "mgmtWr1tten88",
         [](const std::string& v) {
             storage::update_section("ai_billing", {{"MGMT_KEY", v}});
         }},
        {"read from the store that another run filled", "tgR3adBack77",
         [&](const std::string& v) {
             store->write(credentials::account("notify", "telegram_token"), v);
             storage::get_section("notify");
         }},
        {"left clear in an older database while the store is unreachable", "odbCl3arOld55",
         [&](const std::string& v) {
             store->set_unavailable(true);
             storage::set_setting("counterparty", {{"opendatabot_key", v}});
             EXPECT_EQ(storage::get_section("counterparty").value("opendatabot_key", ""), v);
             store->set_unavailable(false);
         }},
    };
    for (const auto& c : cases) {
        // A line an earlier run wrote before it knew the key.
        std::ofstream(journal_file(), std::ios::app) << "old entry: HTTP 400: echo " << c.secret << "\n";
        secrets::forget_all();
        c.learn(c.secret);
        maintenance::log_error("xAI Management API: HTTP 400: echo " + c.secret);
        EXPECT_THAT(slurp(journal_file()), HasSubstr("xAI Management API: HTTP 400: echo ***\n")) << c.how;
        EXPECT_THAT(maintenance::read_error_log(), HasSubstr("old entry: HTTP 400: echo " + c.secret))
            << c.how;
        const auto entries = read_zip(maintenance::make_bug_report(path("report.zip")));
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_THAT(entries[1].text, Not(HasSubstr(c.secret))) << c.how;
        EXPECT_THAT(entries[1].text, HasSubstr("old entry: HTTP 400: echo ***")) << c.how;
        EXPECT_EQ(maintenance::sanitize("echo " + c.secret), "echo ***") << c.how;
    }
}

TEST_F(Maintenance, JournalTailStartsCleanlyInsideACharacter)
{
    maintenance::log_error("Помилка");
    const std::string tail = maintenance::read_error_log(6); // the last byte of "л", then "ка\n"
    EXPECT_EQ(tail, "\xEF\xBF\xBD"
                    "ка\n");
}

TEST_F(Maintenance, ReportHoldsOnlySystemInfoAndTheMaskedJournal)
{
    ::unsetenv("XAI_API_KEY");
    storage::update_section("ai",
                            {{"XAI_API_KEY", AI_KEY}, {"MODEL", "grok-4.7"}, {"CHEAP_MODEL", "grok-mini"}});
    // Entries written by an older version may hold secrets in clear; the report masks them again.
    std::ofstream(journal_file(), std::ios::binary)
        << "--- old\nurl bot" << BOT_TOKEN << " password: " << PASSWORD << " " << AI_KEY << "\n";
    const std::string zip = maintenance::make_bug_report(path("report.zip"));
    EXPECT_EQ(zip, path("report.zip"));

    const auto entries = read_zip(zip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "system.txt");
    EXPECT_EQ(entries[1].name, "error.log");
    for (const auto& e : entries) {
        EXPECT_TRUE(e.deflated) << e.name;
        for (const std::string& s : {PASSWORD, AI_KEY, BOT_TOKEN})
            EXPECT_THAT(e.text, Not(HasSubstr(s))) << e.name;
    }
    EXPECT_THAT(entries[1].text, HasSubstr("password: ***"));

    const auto lines = util::split(entries[0].text, '\n');
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Корвелін 6.1.2");
    EXPECT_THAT(lines[1], ::testing::StartsWith("OS: "));
    EXPECT_THAT(lines[3], ::testing::StartsWith("Qt: 6."));
    EXPECT_EQ(lines[4], config::FROZEN ? "Frozen: True" : "Frozen: False");
    EXPECT_EQ(lines[5], "AI: key=є, model=grok-4.7, cheap=grok-mini");
    EXPECT_THAT(lines[6], ::testing::MatchesRegex(R"(Time: [0-9-]+ [0-9:]+ [+-][0-9]{4})"));
    EXPECT_EQ(lines[7], "Rows: works=0, partners=0, pipeline=0, ai_usage=0");
}

TEST_F(Maintenance, ReportWithoutJournalSaysItIsEmpty)
{
    ::unsetenv("XAI_API_KEY");
    const auto entries = read_zip(maintenance::make_bug_report(path("r.zip")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].text, "(журнал порожній)");
    // A fresh install reports the models in force, the built-in ones.
    EXPECT_THAT(entries[0].text, HasSubstr("AI: key=немає, model=" + config::DEFAULT_GROK_MODEL +
                                           ", cheap=" + config::DEFAULT_CHEAP_MODEL + "\n"));
}

} // namespace

// Stored sections and other programs rely on these keys, their order and their JSON types.
TEST(MaintenanceSettings, DefaultsKeepTheirStoredShape)
{
    const Json expected = {
        {"auto_backup", true},           {"backup_every_days", 7},   {"keep_auto", 8},
        {"last_backup_ts", 0.0},         {"update_url", ""},         {"update_opt_out", false},
        {"update_check_on_start", true}, {"last_update_check", 0.0},
    };
    EXPECT_EQ(maintenance::MAINT_DEFAULTS.dump(), expected.dump());
}
