// The in-memory cached tables, seeding from an older database, the legacy import, the tender
// marks and the key-to-JSON tables.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "support/data_dir.h"
#include "support/files.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

using support::file_bytes;

// Goes straight to the table rather than through the storage getters, so a test compares the
// stored text itself. An absent key gives "", the same as an empty value.
std::string stored_kv(const std::string& key)
{
    const auto rows = storage::query("SELECT value FROM kv WHERE key=?", {key});
    return rows.empty() ? std::string() : rows[0][0].get<std::string>();
}

// An absent record and an info text that does not parse both come back as null, so is_null() means
// there is no usable record, while a migration that ran and found nothing still gives an object of
// zeros.
Json migration_record(const std::string& name)
{
    const auto rows = storage::query("SELECT info FROM migrations WHERE name=?", {name});
    return rows.empty() ? Json() : storage::loads(rows[0][0].get<std::string>()).value_or(Json());
}

// The query must return at least one row with a whole number in its first column. COUNT(*) does so
// even on an empty table; any other query that finds no row would index past the end.
long long count(const std::string& sql)
{
    return storage::query(sql)[0][0].get<long long>();
}

// The rows of table `directions` in their order, as the import or the seeding left them.
std::vector<Json> stored_directions()
{
    std::vector<Json> out;
    // Rows that share a pos fall back to id, so the order is fixed. A row that does not parse
    // becomes a null element instead of being dropped, which keeps size() equal to the number of
    // rows.
    for (const auto& row : storage::query("SELECT data FROM directions ORDER BY pos, id"))
        out.push_back(storage::loads(row[0].get<std::string>()).value_or(Json()));
    return out;
}

class StoreCache : public support::DataDirTest
{
protected:
    // Restarts the store on the current data folder, as a new run of the program would.
    void restart()
    {
        // The configuration is read again between closing and loading, so a changed environment
        // variable takes effect in the new run. The cache objects themselves survive: the tests
        // keep their reference from before the restart and find it filled from the table
        // afterwards.
        storage::close();
        config::load();
        storage::load();
    }
    QTemporaryDir m_outside; // files that are not in the data folder
};

} // namespace

// ---- SqlDict -------------------------------------------------------------------------------

TEST_F(StoreCache, SaveWritesOnlyWhatChanged)
{
    auto& cache = storage::cache_tenders();
    for (int i = 0; i < 3; ++i)
        cache.set("k" + std::to_string(i), {{"id", "k" + std::to_string(i)}, {"rating", i}});
    // save() returns the number of rows it touched, which is how these tests tell a real write
    // from a skipped one.
    EXPECT_EQ(cache.save(), 3);
    EXPECT_EQ(cache.save(), 0);
    restart();
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.save(), 0); // right after loading nothing is written

    // Puts a known stamp on all three rows. Writing a row replaces its stamp, so after one entry
    // changes, two rows must still carry 1; a save that rewrote the whole table would leave none.
    storage::execute("UPDATE tenders SET updated=1");
    cache.update("k1", [](Json& e) { e["margin_pct"] = 12.5; });
    EXPECT_EQ(cache.save(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenders WHERE updated=1"), 2);
    EXPECT_EQ(
        storage::loads(storage::query("SELECT data FROM tenders WHERE key='k1'")[0][0].get<std::string>()),
        Json({{"id", "k1"}, {"rating", 1}, {"margin_pct", 12.5}}));

    EXPECT_TRUE(cache.remove("k2"));
    // A deletion counts as one written row. The later save returning 0 shows that the pending
    // deletion is forgotten once it has been carried out.
    EXPECT_EQ(cache.save(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenders WHERE key='k2'"), 0);
    EXPECT_EQ(cache.save(), 0);
}

TEST_F(StoreCache, OneChangeInFiveThousandWritesOneRow)
{
    auto& cache = storage::cache_tenders();
    for (int i = 0; i < 5000; ++i)
        cache.set("t" + std::to_string(i),
                  {{"id", "t" + std::to_string(i)}, {"title", "Тендер"}, {"rating", 3}});
    EXPECT_EQ(cache.save(), 5000);
    cache.update("t4321", [](Json& e) { e["rating"] = 5; });
    // The row count is checked rather than the time taken, so the result does not depend on the
    // speed of the machine.
    EXPECT_EQ(cache.save(), 1);
}

// Every way of writing an entry reaches the table at the next save and survives a restart; a save
// with nothing written, or with an entry written back unchanged, writes no row.
TEST_F(StoreCache, EveryWritePathIsSavedAndReloaded)
{
    auto& cache = storage::cache_tenders();
    for (const char* k : {"a", "b", "c", "d", "e"})
        cache.set(k, {{"id", k}, {"rating", 1}});
    // Everything must be on disk before the cases begin, as each of them expects its own save to
    // write exactly one row.
    ASSERT_EQ(cache.save(), 5);

    // The cases run in this order on one cache and their effects add up: five entries at the
    // start, less "d", plus "f" and "g", leave the six rows counted at the end.
    const struct
    {
        const char* name;
        std::function<void()> write;
        const char* key;
        Json expected; // null: the row is gone
    } cases[] = {
        {"set",
         [&] {
             cache.set("a", {{"id", "a"}, {"rating", 2}});
         },
         "a",
         {{"id", "a"}, {"rating", 2}}},
        {"update",
         [&] { cache.update("b", [](Json& e) { e["rating"] = 3; }); },
         "b",
         {{"id", "b"}, {"rating", 3}}},
        {"setdefault of an existing entry, changed in place",
         [&] {
             // setdefault returns a reference into the cache, so the lock is held until the change
             // is finished; without it another thread could save or alter the entry halfway. The
             // change comes after the call, so the save has to look at the content as it is then.
             std::lock_guard lock(cache.lock());
             cache.setdefault("c")["margin_pct"] = 12.5;
         },
         "c",
         {{"id", "c"}, {"rating", 1}, {"margin_pct", 12.5}}},
        {"setdefault of a new entry, changed in place",
         [&] {
             std::lock_guard lock(cache.lock());
             // The second argument is used only when the key is absent. In the case above, "c"
             // already exists and keeps its rating of 1.
             Json& e = cache.setdefault("f", {{"id", "f"}});
             e["rating"] = 4;
         },
         "f",
         {{"id", "f"}, {"rating", 4}}},
        {"update creating the entry",
         [&] { cache.update("g", [](Json& e) { e["id"] = "g"; }); },
         "g",
         {{"id", "g"}}},
        {"remove", [&] { cache.remove("d"); }, "d", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        EXPECT_EQ(cache.save(), 1);
        // The second save proves that the mark was cleared, and the restart that follows proves
        // that the value came from the table and not from memory.
        EXPECT_EQ(cache.save(), 0);
        restart();
        // A missing entry turns into null here, which is what the "remove" case expects, so one
        // comparison serves both kinds of case.
        EXPECT_EQ(cache.get(c.key).value_or(Json()), c.expected);
        EXPECT_EQ(cache.save(), 0);
    }

    // Written back as it was: marked, yet the digest finds nothing to write.
    storage::execute("UPDATE tenders SET updated=1");
    cache.set("a", {{"id", "a"}, {"rating", 2}});
    cache.update("b", [](Json&) {});
    {
        std::lock_guard lock(cache.lock());
        cache.setdefault("e");
    }
    // Removing an unknown key reports false and must leave no deletion pending, or the save below
    // would count it.
    EXPECT_FALSE(cache.remove("nothing-here"));
    EXPECT_EQ(cache.save(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenders WHERE updated=1"), 6); // a, b, c, e, f, g
}

// A removed entry that is stored again before the save is written, not deleted; one that was
// never saved and is removed again costs nothing.
TEST_F(StoreCache, RemovedThenStoredAgainBeforeTheSave)
{
    auto& cache = storage::cache_tenders();
    cache.set("a", {{"id", "a"}});
    ASSERT_EQ(cache.save(), 1);
    // Leaves a pending deletion of a row that is in the table. The set() that follows has to
    // cancel it, otherwise the save would delete the new value.
    cache.remove("a");
    cache.set("a", {{"id", "a"}, {"rating", 5}});
    cache.set("tmp", {{"id", "tmp"}});
    cache.remove("tmp");
    // The one row is "a" with its new rating. "tmp" came and went in memory only, so there is
    // nothing to insert or delete for it.
    EXPECT_EQ(cache.save(), 1);
    restart();
    EXPECT_EQ(cache.get("a").value_or(Json()), Json({{"id", "a"}, {"rating", 5}}));
    EXPECT_FALSE(cache.contains("tmp"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenders"), 1);
}

// The window loads the caches in another thread: a read or a write that comes first waits for
// that load, so it neither sees an empty cache nor has its entry replaced by the loaded rows.
TEST_F(StoreCache, CallsDuringABackgroundLoadWaitForIt)
{
    auto& cache = storage::cache_tenders();
    cache.set("a", {{"id", "a"}});
    ASSERT_EQ(cache.save(), 1);
    restart();

    // Called here and not in the loader thread, so the cache counts as loading before set("b") can
    // run. Begun inside the thread, the write could slip in ahead of the load and the test would
    // prove nothing.
    cache.begin_load();
    EXPECT_TRUE(cache.loading());
    std::thread loader([] {
        // Gives the write below time to arrive while the load is still outstanding.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        storage::load_caches();
        // Called on the thread that used the store while the main thread carries on with it, so
        // close() must affect the calling thread only.
        storage::close();
    });
    // Returns only once the loaded rows are in, which is why loading() can be checked on the next
    // line without waiting for the thread.
    cache.set("b", {{"id", "b"}});
    EXPECT_FALSE(cache.loading());
    EXPECT_EQ(cache.get("a").value_or(Json()), Json({{"id", "a"}}));
    EXPECT_TRUE(cache.contains("b"));
    loader.join();
    EXPECT_EQ(cache.save(), 1); // only "b"
    restart();
    EXPECT_EQ(cache.size(), 2u);
}

// The window holds its start-up load until it is up: the load waits for the release, and a
// call that needs a cache meanwhile releases it instead of waiting for ever.
TEST_F(StoreCache, HeldLoadBeginsAtItsReleaseOrWhenACallNeedsIt)
{
    auto& cache = storage::cache_tenders();
    cache.set("a", {{"id", "a"}});
    ASSERT_EQ(cache.save(), 1);
    const auto start_held_load = [&] {
        restart();
        // The hold is set before the thread exists; set later, the load could already have run
        // through. restart() comes first so that the cache has to be read from the table again.
        storage::hold_caches_load();
        cache.begin_load();
        return std::thread([] {
            storage::load_caches();
            storage::close();
        });
    };

    std::thread loader = start_held_load();
    // Long enough for an unheld load to finish, so a hold that did not work would show as
    // loading() being false. A slow thread cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(cache.loading()); // held
    storage::release_caches_load();
    loader.join();
    EXPECT_FALSE(cache.loading());
    EXPECT_TRUE(cache.contains("a"));

    // The previous thread was joined above, and it must be: assigning to a std::thread that is
    // still joinable ends the program.
    loader = start_held_load();
    EXPECT_EQ(cache.get("a").value_or(Json()), Json({{"id", "a"}})); // released by the call itself
    loader.join();
    storage::release_caches_load(); // nothing held any more: a no-op
    storage::load_caches();         // and an unheld load runs at once
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(StoreCache, UnparsableRowIsNeitherLoadedNorDeleted)
{
    // The JSON is cut off after the key, so it cannot be parsed, while the row itself is valid for
    // SQLite.
    storage::execute("INSERT INTO tenders(key, data, updated) VALUES('bad', '{\"id\": ', 1)");
    storage::execute("INSERT INTO tenders(key, data, updated) VALUES('good', '{\"id\": \"good\"}', 1)");
    auto& cache = storage::cache_tenders();
    cache.reload();
    EXPECT_FALSE(cache.contains("bad"));
    EXPECT_TRUE(cache.contains("good"));
    cache.set("new", {{"id", "new"}});
    // Only "new" is written. The unreadable row never entered the cache, and its absence there
    // must not be taken for a removal, which would destroy data that might still be recovered by
    // hand.
    EXPECT_EQ(cache.save(), 1);
    EXPECT_EQ(storage::query("SELECT data FROM tenders WHERE key='bad'")[0][0], "{\"id\": ");
}

TEST_F(StoreCache, FailedSaveRollsBackWholeAndIsRepeated)
{
    auto& cache = storage::participants_cache();
    cache.set("111", {{"wins", 1}});
    cache.set("222", {{"wins", 2}});
    EXPECT_EQ(cache.save(), 2);
    cache.update("111", [](Json& e) { e["wins"] = 10; });
    cache.update("222", [](Json& e) { e["wins"] = 20; });
    // The trigger fires on INSERT although the row exists, so it relies on the save writing
    // changed rows through an INSERT too. ABORT undoes only the failing statement; if "111" was
    // written before it, only a rollback of the whole save can bring back the old value.
    storage::execute("CREATE TRIGGER refuse BEFORE INSERT ON participants WHEN NEW.code='222' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(storage::save_participants_cache(), std::exception);
    EXPECT_EQ(storage::query("SELECT data FROM participants WHERE code='111'")[0][0], "{\"wins\": 1}");
    EXPECT_EQ(cache.get("111"), Json({{"wins", 10}})); // memory stays as it was

    storage::execute("DROP TRIGGER refuse");
    // Both entries are still marked after the failure, including "111", which had nothing wrong
    // with it. Clearing marks before the commit would give 1 or 0 here and lose changes.
    EXPECT_EQ(storage::save_participants_cache(), 2);
    EXPECT_EQ(storage::query("SELECT data FROM participants WHERE code='222'")[0][0], "{\"wins\": 20}");
}

TEST_F(StoreCache, PoolThreadsWriteWhileTheCacheIsSaved)
{
    auto& cache = storage::participants_cache();
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&cache, w] {
            // Each thread has its own keys: 0 to 199, 1000 to 1199 and 2000 to 2199. Nothing
            // overlaps, so exactly 600 rows are expected.
            for (int i = 0; i < 200; ++i)
                cache.update(std::to_string(w * 1000 + i), [i](Json& e) { e["wins"] = i; });
            storage::close();
        });
    // How many rows each of these saves writes depends on timing, so the counts are not checked;
    // they only have to run against the writers.
    for (int i = 0; i < 20; ++i)
        storage::save_participants_cache();
    for (auto& t : writers)
        t.join();
    // Picks up what was written after the last save in the loop. The 600 rows and the final 0
    // together show that no change was lost between a save and a concurrent update.
    storage::save_participants_cache();
    EXPECT_EQ(count("SELECT COUNT(*) FROM participants"), 600);
    EXPECT_EQ(storage::save_participants_cache(), 0);
}

// ---- seeding from an older database --------------------------------------------------------

TEST_F(StoreCache, SeedThatIsNotSqliteLeavesAnEmptyDatabase)
{
    // The fixture's folder already has a database, and seeding leaves an existing file alone, so a
    // folder without one is needed.
    QTemporaryDir fresh;
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_V4_DB", support::test_data("storage/not_sqlite.db").c_str(), 1);
    config::load();
    storage::load();
    // No record is left by a seed that failed, unlike the legacy import, which records zero counts
    // even when it found nothing usable.
    EXPECT_TRUE(migration_record("from_v4").is_null());
    EXPECT_EQ(storage::regions().size(), 25u); // the start went on and filled the defaults
    EXPECT_FALSE(fs::exists(config::DB_PATH + ".seed"));
    // The local folder is deleted at the end of this scope, before the fixture is torn down, so
    // the database in it has to be closed first.
    storage::close();
}

TEST_F(StoreCache, SeedingDoesNothingWithoutSourceOrOverAnExistingFile)
{
    // Only a path: the file must not exist, so that the refusals below are due to the source and
    // the last check can show that neither call created it.
    const std::string target = m_outside.filePath(QStringLiteral("new.db")).toStdString();
    EXPECT_FALSE(storage::seed_from_v4(target, ""));
    EXPECT_FALSE(
        storage::seed_from_v4(target, m_outside.filePath(QStringLiteral("missing.db")).toStdString()));
    EXPECT_FALSE(storage::seed_from_v4(config::DB_PATH, config::DB_PATH)); // the file exists
    EXPECT_FALSE(fs::exists(target));
}

// ---- legacy import -------------------------------------------------------------------------

TEST_F(StoreCache, InstalledProgramMarksTheImportDoneWithZeroCounts)
{
    // A first start without legacy files still writes its record, and that record is what blocks
    // the import after the variable is set below.
    const Json info = migration_record("json_v3");
    EXPECT_EQ(info,
              Json({{"tenders", 0}, {"participants", 0}, {"directions", 0}, {"regions", 0}, {"ai_key", 0}}));
    ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy").c_str(), 1);
    restart(); // a legacy folder named later is not imported
    EXPECT_EQ(storage::cache_tenders().size(), 0u);
    EXPECT_TRUE(stored_directions().empty());
}

TEST_F(StoreCache, ImportsLegacyFilesOnce)
{
    QTemporaryDir fresh;
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy").c_str(), 1);
    config::load();
    storage::load();

    EXPECT_EQ(migration_record("json_v3"),
              Json({{"tenders", 2}, {"participants", 1}, {"directions", 2}, {"regions", 2}, {"ai_key", 1}}));
    // Legacy tenders keep their key, so entries from the old files can be found under the same id.
    EXPECT_EQ(storage::cache_tenders().get("0f1e2d3c4b5a69788796a5b4c3d2e1f0").value_or(Json())["title"],
              "Папір офісний А4");
    EXPECT_TRUE(storage::participants_cache().contains("12345678"));
    const auto dirs = stored_directions();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0]["name"], "Папір");
    EXPECT_EQ(dirs[1]["name"], "Кабель");
    // The two imported regions stand as they are; the 25 defaults are filled in only when there is
    // no usable list.
    EXPECT_EQ(storage::regions(), (std::vector<std::string>{"Київська область", "м. Київ"}));
    EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), "xai-legacy-4c1d9e");
    // The key has been taken out of the section and only MODEL remains. The search through the raw
    // bytes of the file below also covers tables and pages that no query here would show.
    EXPECT_EQ(stored_kv("ai"), R"({"MODEL": "grok-4.3"})");
    EXPECT_EQ(file_bytes(config::DB_PATH).find("xai-legacy"), std::string::npos);

    // An empty object means that the import did not run, which a caller can tell from a run that
    // found nothing, as that returns zero counts.
    EXPECT_EQ(storage::migrate_legacy(), Json::object()); // once per database
    storage::close();
}

TEST_F(StoreCache, LegacyImportKeepsWhatIsAlreadyStored)
{
    // Without its record the import runs again, this time on a database that already has the
    // user's own data.
    storage::execute("DELETE FROM migrations WHERE name='json_v3'");
    // Uses the key of one of the two legacy tenders, so only the other one can be added and the
    // count below is 1.
    storage::execute("INSERT INTO tenders(key, data, updated) VALUES('0f1e2d3c4b5a69788796a5b4c3d2e1f0', "
                     "'{\"title\": \"мій запис\"}', 1)");
    // One direction of the user's own is enough to leave out both legacy ones, though their names
    // differ: the list is skipped as a whole, not merged entry by entry.
    storage::execute("INSERT INTO directions(pos, data) VALUES(0, ?)",
                     {storage::dumps({{"name", "Моя"}, {"query", "мій запит"}})});
    storage::update_section("ai", {{"XAI_API_KEY", "xai-mine"}, {"MODEL", "grok-4.7"}});
    ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy").c_str(), 1);
    config::load();
    // Called directly rather than through a restart, because the counts are in its return value.
    const Json counts = storage::migrate_legacy();
    EXPECT_EQ(counts["tenders"], 1);
    EXPECT_EQ(counts["directions"], 0);
    EXPECT_EQ(storage::query("SELECT data FROM tenders WHERE key='0f1e2d3c4b5a69788796a5b4c3d2e1f0'")[0][0],
              "{\"title\": \"мій запис\"}");
    EXPECT_EQ(stored_directions().size(), 1u);
    EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), "xai-mine");
    EXPECT_EQ(storage::get_section("ai")["MODEL"], "grok-4.7");
}

TEST_F(StoreCache, CorruptLegacyFilesAreSkippedAndTheStartGoesOn)
{
    QTemporaryDir fresh;
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy_bad").c_str(), 1);
    config::load();
    storage::load();
    // The record is written even though every file failed, so the import is not tried again at the
    // next start.
    EXPECT_EQ(migration_record("json_v3"),
              Json({{"tenders", 0}, {"participants", 0}, {"directions", 0}, {"regions", 0}, {"ai_key", 0}}));
    EXPECT_EQ(storage::regions().size(), 25u);
    EXPECT_FALSE(credentials::get("ai", "XAI_API_KEY"));
    storage::close();
}

// ---- marks, key-to-JSON tables -------------------------------------------------------------

TEST_F(StoreCache, FirstSeenTimeNeverChanges)
{
    EXPECT_FALSE(storage::has_seen_history());
    EXPECT_TRUE(storage::mark_seen({"", ""}).empty());
    // Empty ids are dropped and the repeated one gives a single entry, so four arguments yield two
    // marks.
    const auto first = storage::mark_seen({"UA-1", "UA-1", "", "UA-2"}, 100.0);
    EXPECT_EQ(first, (std::map<std::string, double>{{"UA-1", 100.0}, {"UA-2", 100.0}}));
    // "UA-1" keeps 100 although the call passes 200, and the result covers only the ids asked for,
    // which is why "UA-2" is missing from it.
    const auto second = storage::mark_seen({"UA-1", "UA-3"}, 200.0);
    EXPECT_EQ(second, (std::map<std::string, double>{{"UA-1", 100.0}, {"UA-3", 200.0}}));
    EXPECT_TRUE(storage::has_seen_history());

    std::vector<std::string> many;
    // A long list in one call must come back complete; the last id is looked up to show that the
    // tail was not cut off.
    for (int i = 0; i < 1234; ++i)
        many.push_back("UA-M-" + std::to_string(i));
    const auto all = storage::mark_seen(many, 300.0);
    EXPECT_EQ(all.size(), 1234u);
    EXPECT_EQ(all.at("UA-M-1233"), 300.0);
}

TEST_F(StoreCache, HidingAndShowingKeepsFirstSeen)
{
    // Hiding a tender that was never marked as seen creates its mark, so it counts as history too.
    storage::set_hidden("UA-H");
    EXPECT_TRUE(storage::has_seen_history());
    EXPECT_EQ(storage::hidden_ids(), std::set<std::string>{"UA-H"});

    storage::mark_seen({"UA-S"}, 50.0);
    storage::set_hidden("UA-S", true);
    // Showing clears both the flag and its time but must leave first_seen at 50; deleting the row
    // instead would make the tender look new again.
    storage::set_hidden("UA-S", false);
    const auto row =
        storage::query("SELECT first_seen, hidden, hidden_ts FROM tender_marks WHERE tid='UA-S'")[0];
    EXPECT_EQ(row["first_seen"], 50.0);
    EXPECT_EQ(row["hidden"], 0);
    EXPECT_TRUE(row["hidden_ts"].is_null());
    EXPECT_EQ(storage::hidden_ids(), std::set<std::string>{"UA-H"});
}

TEST_F(StoreCache, KeyToJsonTablesHonourTheMaximumAge)
{
    storage::cache_put("web_cache", "key", "winprices:1", {{"price", 12}});
    // Makes the entry two hours old, past the limit of 3600 seconds. The read without a limit
    // still finds it, so an expired entry is passed over and not deleted.
    storage::execute("UPDATE web_cache SET ts=? WHERE key='winprices:1'", {util::now_ts() - 7200});
    EXPECT_FALSE(storage::cache_get("web_cache", "key", "winprices:1", 3600));
    EXPECT_EQ(storage::cache_get("web_cache", "key", "winprices:1"), Json({{"price", 12}}));
    storage::execute("INSERT INTO web_cache(key, data) VALUES('no-ts', '{}')");
    EXPECT_FALSE(storage::cache_get("web_cache", "key", "no-ts", 3600)); // a missing time counts as 0
    // The time is current and no limit is given, so only the broken JSON can be the reason for
    // getting nothing.
    storage::execute("INSERT INTO web_cache(key, data, ts) VALUES('broken', '{', ?)", {util::now_ts()});
    EXPECT_FALSE(storage::cache_get("web_cache", "key", "broken"));
    EXPECT_FALSE(storage::cache_get("web_cache", "key", "absent"));
    // A table keyed by a number reads back what was put under the key's text.
    storage::execute("CREATE TABLE partner_staffing (partner_id INTEGER PRIMARY KEY, data TEXT, ts REAL)");
    // The key is passed as text; SQLite turns "7" into the number 7 for an INTEGER column, both
    // when storing and when comparing.
    storage::cache_put("partner_staffing", "partner_id", "7", {{"staff", 3}});
    EXPECT_EQ(storage::cache_get("partner_staffing", "partner_id", "7"), Json({{"staff", 3}}));
    // SQLite cannot bind a table name as a parameter, so the name becomes part of the statement
    // and must be refused before it is run.
    EXPECT_THROW(storage::cache_get("web_cache; DROP TABLE kv", "key", "x"), std::invalid_argument);
}

TEST_F(StoreCache, FullTenderRecordsAreKeptOnlyWhenDetailed)
{
    // Both records are dropped silently: this one is not detailed, the next is detailed but has no
    // tenderID to store it under.
    storage::details_put({{"tenderID", "UA-D-1"}, {"title", "без позицій"}, {"_detailed", false}});
    storage::details_put({{"title", "без номера"}, {"_detailed", true}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM tender_details"), 0);
    storage::details_put({{"tenderID", "UA-D-2"}, {"items", Json::array()}, {"_detailed", true}});
    EXPECT_EQ(storage::details_get("UA-D-2").value_or(Json())["tenderID"], "UA-D-2");
    EXPECT_FALSE(storage::details_get(""));
    // details_get takes no age from the caller, so it applies a limit of its own, and an entry
    // 21700 seconds old is already beyond it.
    storage::execute("UPDATE tender_details SET ts=?", {util::now_ts() - 21700});
    EXPECT_FALSE(storage::details_get("UA-D-2"));
}

TEST_F(StoreCache, RegionListIsFilledWhenUnusable)
{
    EXPECT_EQ(storage::get_setting("regions").size(), 25u);
    EXPECT_EQ(storage::regions().back(), "м. Київ");
    // An empty list counts as unusable: the next start writes the 25 defaults back into the
    // setting.
    storage::set_setting("regions", Json::array());
    restart();
    EXPECT_EQ(storage::get_setting("regions").size(), 25u);
    // No restart this time, so regions() itself has to cope with a value that does not parse.
    storage::execute("UPDATE kv SET value='[broken' WHERE key='regions'");
    EXPECT_EQ(storage::regions().size(), 25u);
}
