// The store's connections, schema, statements, JSON rules, settings and credentials.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "support/data_dir.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

// Puts each test on the data folder of the base fixture. Tests that need another folder point the
// store at a QTemporaryDir of their own and close the store before that folder is removed.
class Storage : public support::DataDirTest
{
};

// Returns the text of a kv row as the database holds it, without parsing it and without the
// merging of credentials that a section read does. That makes it the way to prove that a secret is
// not in the table. A missing row gives an empty string.
std::string raw_kv(const std::string& key)
{
    const auto rows = storage::query("SELECT value FROM kv WHERE key=?", {key});
    return rows.empty() ? std::string() : rows[0][0].get<std::string>();
}

using support::file_bytes;

void write_file(const std::string& path, const std::string& bytes)
{
    // The parent folders are made first because an ofstream does not create them. Binary mode
    // keeps the bytes exact, which matters for the damaged database written back through here.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A database file made from one of the SQL fixtures.
void database_from(const std::string& path, const std::string& fixture)
{
    // Opened directly with SQLiteCpp, so the file exists in its foreign or old shape before the
    // store first sees it. The connection closes on return, which leaves the file free for the
    // store.
    SQLite::Database d(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    d.exec(file_bytes(support::test_data("storage/" + fixture)));
}

// Reads the record that a migration left about itself. Both a missing row and text that does not
// parse give a null Json.
Json migration_info(const std::string& name)
{
    const auto rows = storage::query("SELECT info FROM migrations WHERE name=?", {name});
    return rows.empty() ? Json() : storage::loads(rows[0][0].get<std::string>()).value_or(Json());
}

// A credential store that cannot be reached (a session without a Secret Service).
class UnreachableStore final : public credentials::Backend
{
public:
    // Reading throws as well, so callers can tell "the store holds no such entry" from "the store
    // could not be asked".
    std::optional<std::string> read(const std::string&) override { throw credentials::StoreUnavailable(); }
    void write(const std::string&, const std::string&) override { throw credentials::StoreUnavailable(); }
    void remove(const std::string&) override { throw credentials::StoreUnavailable(); }
};

} // namespace

TEST_F(Storage, ConnectionFollowsTheDataFolderInEveryThread)
{
    storage::set_setting("where", "first");
    // Orders the two threads: at 1 the worker has read from the first folder, at 2 this thread has
    // switched to the second one. Without the handshake the worker could do both reads on the same
    // side of the switch.
    std::atomic<int> step{0};
    Json seen_first, seen_second;
    std::thread worker([&] {
        seen_first = storage::get_setting("where");
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        // This thread still has the connection it opened for the first folder, and nobody here
        // closed it. Reading "absent" instead of "first" proves that the connection is checked
        // against the current folder when it is used.
        seen_second = storage::get_setting("where", "absent");
        storage::close();
    });
    while (step != 1)
        std::this_thread::yield();
    QTemporaryDir second;
    support::use_data_dir(second.path().toStdString());
    storage::load();
    step = 2;
    worker.join();
    EXPECT_EQ(seen_first, "first");
    EXPECT_EQ(seen_second, "absent");
    EXPECT_EQ(storage::get_setting("where", "absent"), "absent");
    // The temporary folder is deleted when the function returns, so the connection into it is
    // closed first.
    storage::close();
}

// A thread that ends leaves its connection to the next thread (a pool's threads open none of their
// own), but never one to a file that is no longer there: a data folder removed and made again at
// the same place is read afresh.
TEST_F(Storage, AnEndedThreadsConnectionServesTheNextButNotAReplacedFile)
{
    storage::set_setting("where", "first");
    // What a thread reads, and whether its connection holds the temporary table (one connection's
    // own) that an earlier thread made.
    const auto in_a_thread = [] {
        // The order inside matters: the table is looked for before it is made, so the answer
        // speaks of an earlier thread's connection and not of this one.
        std::pair<Json, bool> out;
        std::thread([&] {
            out.first = storage::get_setting("where", "absent");
            out.second = !storage::query("SELECT name FROM sqlite_temp_master WHERE name='mark'").empty();
            storage::db().exec("CREATE TEMP TABLE IF NOT EXISTS mark (x)");
        }).join();
        return out;
    };
    // The first thread finds no table and makes it; the second finds it, which is possible only on
    // the same connection, since SQLite shows a temporary table to no other.
    EXPECT_EQ(in_a_thread(), std::make_pair(Json("first"), false));
    EXPECT_EQ(in_a_thread(), std::make_pair(Json("first"), true)); // handed on, not opened again

    storage::close();
    in_a_thread(); // one kept again, to the file about to go
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    // The path is the same but the file is new. On Linux a connection kept from before would still
    // read "first" from the deleted file, so both the value and the missing table are checked.
    EXPECT_EQ(in_a_thread(), std::make_pair(Json("absent"), false));
    storage::close();
}

TEST_F(Storage, AFullLogIsCarriedIntoTheFileBehindTheCommitThatFilledIt)
{
    storage::execute("CREATE TABLE bodies (id INTEGER PRIMARY KEY, body TEXT)");
    const std::string path = config::DB_PATH;
    // A size that cannot be read counts as 0, so polling goes on instead of ending the test with
    // an exception.
    const auto file_size = [&path] {
        std::error_code ec;
        const auto n = fs::file_size(path, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    // Taken before the batch: rows go to the log at first, and the main file grows only when a
    // checkpoint copies them over. Its growth therefore shows that the copy was made.
    const std::uintmax_t before = file_size();
    {
        // About 6 MB in one commit: far past the log's threshold of checkpoint.
        storage::Transaction tx;
        // 60 bodies of 102,400 bytes are 6,144,000 bytes. The growth awaited below is 5 MiB, or
        // 5,242,880 bytes, which leaves room for pages the file already had free.
        for (int i = 0; i < 60; ++i)
            storage::execute("INSERT INTO bodies(body) VALUES(?)",
                             {std::string(100 * 1024, static_cast<char>('a' + i % 26))});
        tx.commit();
    }
    // The copy is made by the checkpoint thread, with the writer's connection still open.
    EXPECT_TRUE(support::wait_until([&] { return file_size() >= before + 5 * 1024 * 1024; }, 20000));
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM bodies")[0][0], 60);
    // A reader in another thread sees every row.
    Json count;
    // The new thread reads through a connection other than the one that wrote, so the rows must be
    // visible beyond the writer while the log is being carried over.
    std::thread([&count] { count = storage::query("SELECT COUNT(*) FROM bodies")[0][0]; }).join();
    EXPECT_EQ(count, 60);
}

TEST_F(Storage, ExecuteAndQueryReadRowsByNameAndPosition)
{
    storage::execute(
        "CREATE TABLE purchases (id INTEGER PRIMARY KEY AUTOINCREMENT, description TEXT NOT NULL, "
        "quantity REAL, unit_price REAL NOT NULL, price_includes_vat INTEGER DEFAULT 0, note TEXT)");
    // The values cover each kind that can be bound here: text, a fraction, a whole number, a
    // boolean and null. The returned id is then used to find the row again.
    const auto r = storage::execute("INSERT INTO purchases(description, unit_price, quantity, "
                                    "price_includes_vat, note) VALUES(?, ?, ?, ?, ?)",
                                    {"Кабель ВВГ", 12.5, 3, true, nullptr});
    EXPECT_EQ(r.changes, 1);
    EXPECT_GT(r.last_id, 0);
    const auto rows = storage::query("SELECT description, unit_price, quantity, price_includes_vat, note "
                                     "FROM purchases WHERE id=?",
                                     {r.last_id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["description"], "Кабель ВВГ");
    EXPECT_EQ(rows[0][1], 12.5);
    // The column is REAL, so the whole number 3 is stored as 3.0. SQLite has no boolean type, so
    // the true bound above comes back as the number 1.
    EXPECT_EQ(rows[0]["quantity"], 3.0);
    EXPECT_EQ(rows[0]["price_includes_vat"], 1);
    EXPECT_TRUE(rows[0]["note"].is_null());
    // A column name that the query did not return reads as null, the same as a stored NULL. A
    // misspelt name therefore gives no error.
    EXPECT_TRUE(rows[0]["missing"].is_null());
    EXPECT_THROW(storage::execute("INSERT INTO no_such_table VALUES(1)"), std::exception);
}

TEST_F(Storage, FailedBatchCommitsNothingAndReleasesTheLock)
{
    try {
        // The clash throws before the commit is reached, so the transaction is destroyed
        // uncommitted. The first insert, valid by itself, has to go with it.
        storage::Transaction tx;
        storage::execute("INSERT INTO kv(key, value) VALUES('a', '1')");
        storage::execute("INSERT INTO kv(key, value) VALUES('a', '2')"); // primary key clash
        tx.commit();
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(storage::query("SELECT 1 FROM kv WHERE key='a'").empty());

    // An inner batch that fails takes the outer one with it; the outer commit says so.
    {
        storage::Transaction outer;
        storage::set_setting("outer", 1);
        // The error of the inner batch is swallowed here on purpose: the outer transaction must
        // remember the failure by itself, since its owner may never hear of it.
        try {
            storage::Transaction inner;
            storage::execute("INSERT INTO no_such_table VALUES(1)");
            inner.commit();
        } catch (const SQLite::Exception&) {
        }
        EXPECT_THROW(outer.commit(), util::Error);
    }
    // This setting was written before the inner batch began and is undone too, so nothing of the
    // outer batch is half kept.
    EXPECT_TRUE(storage::get_setting("outer").is_null());
    storage::set_setting("after", 1); // the connection is usable again
    EXPECT_EQ(storage::get_setting("after"), 1);

    // A second thread writes through another connection. If either failed batch had left its
    // transaction open, this write would meet the lock it still held.
    std::thread other([] {
        storage::set_setting("b", 2);
        storage::close();
    });
    other.join();
    EXPECT_EQ(storage::get_setting("b"), 2);
}

TEST(StorageJson, DumpsFollowsTheWritingRules)
{
    // Keys are written in the order they were added, not sorted, while the set comes out in its
    // own ascending order. A space follows each comma and colon, so comparisons with raw kv text
    // elsewhere in these tests rely on this spacing.
    Json record = Json::object();
    record["z"] = "Київ";
    record["a"] = Json(std::set<int>{3, 1, 2});
    record["n"] = nullptr;
    record["x"] = 1.5;
    EXPECT_EQ(storage::dumps(record), R"({"z": "Київ", "a": [1, 2, 3], "n": null, "x": 1.5})");
    // Standard JSON has no words for these numbers, and the library's own dump would write null
    // for them. Here they keep their value, and the reader below accepts the same words.
    EXPECT_EQ(storage::dumps(Json::array({std::nan(""), INFINITY, -INFINITY})), "[NaN, Infinity, -Infinity]");
}

TEST(StorageJson, StringsAreEscapedLikeStandardJson)
{
    // The last four strings are not valid UTF-8: bytes that never occur in it, a lead byte with
    // nothing after it, an encoded surrogate, and an overlong form of the slash. The length 8 is
    // given for the control characters so that all of them are taken.
    const std::vector<std::string> cases = {"",
                                            "plain",
                                            "лапки \"всередині\" і \\ слеш",
                                            std::string("\b\f\n\r\t\x01\x1f\x7f", 8),
                                            "емодзі 🙂 і ґ",
                                            "\xff\xfe broken",
                                            "\xd0",
                                            "\xed\xa0\x80 surrogate",
                                            "\xc0\xaf overlong"};
    for (const auto& s : cases) {
        const std::string text = storage::dumps(Json(s));
        // The library's dump serves as the reference. Its replace handler puts U+FFFD in place of
        // broken bytes where the default one would throw, so text from outside cannot make a save
        // fail.
        EXPECT_EQ(text, Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
        ASSERT_TRUE(storage::loads(text)) << s; // what is written can always be read back
    }
    // The last number is 2 to the power 64 minus 1, the largest unsigned value. It must not turn
    // negative or lose digits by passing through a double.
    EXPECT_EQ(storage::dumps(Json{{"ключ", {true, false, -5, 18446744073709551615u}}}),
              R"({"ключ": [true, false, -5, 18446744073709551615]})");
}

TEST(StorageJson, LoadsReadsNonFiniteWordsAndRejectsBrokenText)
{
    // The third value has the same words inside quotes. They must stay text, so the reader cannot
    // simply replace the words wherever they occur.
    const auto v = storage::loads(R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN Infinity"})");
    ASSERT_TRUE(v);
    // NaN is not equal even to itself, so it is tested with isnan where the infinities can be
    // compared.
    EXPECT_TRUE(std::isnan((*v)["a"].get<double>()));
    EXPECT_EQ((*v)["b"][0].get<double>(), INFINITY);
    EXPECT_EQ((*v)["b"][1].get<double>(), -INFINITY);
    EXPECT_EQ((*v)["c"], "NaN Infinity");
    // Broken text gives an empty result, not an exception. "NaNx" shows that a word must end where
    // it should, and the last case that nothing may follow the value.
    for (const char* broken : {"", "{", "{'a': 1}", "[1, 2", "NaNx", "{\"a\": 1} trailing"})
        EXPECT_FALSE(storage::loads(broken)) << broken;
    // Legacy files and seed databases come from outside: text nested too deep counts as broken,
    // also where the non-finite words are read.
    const std::string deep = std::string(80000, '[') + std::string(80000, ']');
    // The second text starts with NaN, so the same depth is also met on the way that handles the
    // non-finite words. A failure prints only the first eight characters.
    for (const std::string& text : {deep, "[NaN, " + deep + "]"})
        EXPECT_FALSE(storage::loads(text)) << text.substr(0, 8);
}

TEST_F(Storage, UnparsableSettingsCountAsAbsent)
{
    // Written by SQL because set_setting() takes a Json value and so could not store broken text.
    // The row for "team" is valid JSON but an array, which is no use as a section either.
    storage::execute("INSERT INTO kv(key, value) VALUES('broken', '{not json')");
    storage::execute("INSERT INTO kv(key, value) VALUES('monitor', '{not json')");
    storage::execute("INSERT INTO kv(key, value) VALUES('team', '[1, 2]')");
    EXPECT_EQ(storage::get_setting("broken", 7), 7);
    EXPECT_EQ(storage::get_setting("missing", "x"), "x");
    EXPECT_TRUE(storage::get_setting("missing").is_null());
    const Json defaults = {{"interval_min", 60}, {"enabled", false}};
    EXPECT_EQ(storage::get_section("monitor", defaults), defaults);
    EXPECT_EQ(storage::get_section("team", defaults), defaults);

    storage::update_section("team", {{"folder", "/спільна"}});
    // The array could not be merged with the new key, so the update starts from an empty object
    // and replaces it.
    EXPECT_EQ(storage::loads(raw_kv("team")), Json({{"folder", "/спільна"}}));
}

TEST_F(Storage, SectionsMergeGivenKeysAndOverlayShallowly)
{
    storage::set_setting("monitor", {{"interval_min", 30}, {"filters", {{"min", 1}}}, {"kept", true}});
    storage::update_section("monitor", {{"interval_min", 15}});
    // The defaults are laid under the stored values in the returned copy only, and one level deep.
    // "filters" therefore has no "max", although the default has one.
    const Json section = storage::get_section(
        "monitor", {{"interval_min", 60}, {"enabled", false}, {"filters", {{"min", 0}, {"max", 9}}}});
    EXPECT_EQ(section["interval_min"], 15);
    EXPECT_EQ(section["kept"], true);
    EXPECT_EQ(section["enabled"], false);              // a default, never written
    EXPECT_EQ(section["filters"], Json({{"min", 1}})); // the stored object replaces the default's whole
    EXPECT_FALSE(storage::loads(raw_kv("monitor"))->contains("enabled"));
    // A rewritten key keeps its place, so "interval_min" is still first after the update.
    EXPECT_EQ(raw_kv("monitor"), R"({"interval_min": 15, "filters": {"min": 1}, "kept": true})");
}

TEST_F(Storage, CredentialsGoToTheCredentialStoreOnly)
{
    // One call carries a secret and a plain key, and the update splits them: the secret goes to
    // the credential store, the rest to the kv row.
    storage::update_section("ai", {{"XAI_API_KEY", "xai-секрет-1"}, {"MODEL", "grok-4.7"}});
    EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), "xai-секрет-1");
    EXPECT_EQ(raw_kv("ai"), R"({"MODEL": "grok-4.7"})");
    // Reading joins the two halves again, so callers see the section whole. The credential takes
    // precedence over the empty default given for it.
    const Json ai = storage::get_section("ai", {{"XAI_API_KEY", ""}, {"MODEL", "x"}});
    EXPECT_EQ(ai["XAI_API_KEY"], "xai-секрет-1");
    EXPECT_EQ(ai["MODEL"], "grok-4.7");

    storage::update_section("ai", {{"XAI_API_KEY", ""}}); // an empty value deletes the entry
    EXPECT_FALSE(credentials::get("ai", "XAI_API_KEY"));
    EXPECT_EQ(storage::get_section("ai", {{"XAI_API_KEY", ""}})["XAI_API_KEY"], "");
}

TEST_F(Storage, ClearCredentialsOfAnOlderDatabaseMoveToTheStore)
{
    // set_setting() writes the value as given, secrets included, which gives the table the look of
    // an older database. The update of a section would have split them off.
    storage::set_setting("ai", {{"XAI_API_KEY", "xai-старий"}, {"MODEL", "grok-4.5"}});
    storage::set_setting("sources", {{"google_key", "g-1"}, {"capture_token", ""}, {"capture_port", 8765}});
    // The store already holds another value for this key, so the clear one in the table must not
    // overwrite it.
    credentials::set("sources", "google_key", "g-already-stored");
    storage::load();
    EXPECT_EQ(raw_kv("ai"), R"({"MODEL": "grok-4.5"})");
    // Both credential keys leave the row: the one that lost to the stored value, and the empty
    // one, which had nothing to move.
    EXPECT_EQ(raw_kv("sources"), R"({"capture_port": 8765})");
    EXPECT_EQ(storage::get_section("ai")["XAI_API_KEY"], "xai-старий");
    EXPECT_EQ(storage::get_section("sources")["google_key"], "g-already-stored"); // the store wins

    // A restored backup brings a clear value back: the next read of the section moves it.
    storage::set_setting("notify", {{"telegram_token", "123:abc"}, {"chat_id", "42"}});
    EXPECT_EQ(storage::get_section("notify")["telegram_token"], "123:abc");
    EXPECT_EQ(raw_kv("notify"), R"({"chat_id": "42"})");
    EXPECT_EQ(credentials::get("notify", "telegram_token"), "123:abc");
}

TEST_F(Storage, UnreachableCredentialStoreRefusesAndKeepsEverything)
{
    storage::set_setting("ai", {{"XAI_API_KEY", "xai-clear"}, {"MODEL", "grok-4.3"}});
    // Installed after the clear value was written and before the load, so the load finds a secret
    // to move and no place to put it.
    credentials::install_backend(std::make_shared<UnreachableStore>());
    storage::load(); // the start goes on; the clear value cannot move and is not lost
    EXPECT_EQ(storage::get_section("ai")["XAI_API_KEY"], "xai-clear");

    try {
        // Both keys come in one call. The secret must be refused before anything is written, or
        // the new model would be saved beside the old key.
        storage::update_section("ai", {{"XAI_API_KEY", "xai-new-secret"}, {"MODEL", "grok-4.7"}});
        FAIL() << "a credential was accepted without a credential store";
    } catch (const credentials::StoreUnavailable& e) {
        // The message has to name the credential store so that the user knows the cause, and must
        // not quote the value that was refused.
        const std::string text = e.what();
        EXPECT_NE(text.find("Сховище паролів"), std::string::npos);
        EXPECT_EQ(text.find("xai-new-secret"), std::string::npos);
    }
    EXPECT_EQ(raw_kv("ai"), R"({"XAI_API_KEY": "xai-clear", "MODEL": "grok-4.3"})"); // nothing changed

    // Nor can the key be cleared: the store may still hold it.
    EXPECT_THROW(storage::update_section("ai", {{"XAI_API_KEY", ""}, {"MODEL", "grok-4.7"}}),
                 credentials::StoreUnavailable);
    EXPECT_EQ(raw_kv("ai"), R"({"XAI_API_KEY": "xai-clear", "MODEL": "grok-4.3"})");

    // Other keys of the page still save when no credential is given (a key field left empty).
    storage::update_section("ai", {{"MODEL", "grok-4.7"}});
    // The clear key was not in the call and stays as it was, since removing it here would lose the
    // only copy.
    EXPECT_EQ(raw_kv("ai"), R"({"XAI_API_KEY": "xai-clear", "MODEL": "grok-4.7"})");
    EXPECT_EQ(raw_kv("ai").find("xai-new-secret"), std::string::npos);
}

// ---- the legacy AI key ----------------------------------------------------------------------

TEST_F(Storage, LegacyAiKeyWaitsForACredentialStoreAndMovesOnALaterStart)
{
    QTemporaryDir fresh;
    // A new folder has no database, so the load below performs the import of the old JSON files.
    // The folder of those files is set before the loads that follow.
    support::use_data_dir(fresh.path().toStdString());
    ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy").c_str(), 1);
    config::load();
    credentials::install_backend(std::make_shared<UnreachableStore>());
    // Discards notices left from earlier work, so the count checked below belongs to this load
    // alone.
    storage::take_notices();
    storage::load();

    // In the migration's record "ai_key" is 0 while the key still waits and 1 once that is
    // settled. The rest of the import is complete either way, so the two tenders are there
    // already.
    Json info = migration_info("json_v3");
    EXPECT_EQ(info["ai_key"], 0) << info.dump();
    EXPECT_EQ(info["tenders"], 2);
    EXPECT_EQ(raw_kv("ai"), R"({"MODEL": "grok-4.3"})"); // the model came, the key did not
    // Searches the bytes of the whole file, not just the kv row, because a value written and then
    // removed can remain in unused pages.
    EXPECT_EQ(file_bytes(config::DB_PATH).find("xai-legacy"), std::string::npos);
    // Taking the notices also empties the list, so the empty result after the next start means
    // that no new one was added.
    const auto notices = storage::take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Ключ xAI"), std::string::npos);
    EXPECT_NE(notices[0].find("сховище паролів"), std::string::npos);
    EXPECT_EQ(notices[0].find("xai-legacy"), std::string::npos);

    // Another start without a credential store: the key still waits, the user was told already.
    storage::close();
    storage::load();
    EXPECT_TRUE(storage::take_notices().empty());
    EXPECT_EQ(migration_info("json_v3")["ai_key"], 0);

    // A start with a credential store brings the key over.
    credentials::install_backend(credentials::memory_backend());
    // Closing and loading again stands for a restart of the program. The backend is replaced
    // first, because the load is what tries to move the key.
    storage::close();
    storage::load();
    EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), "xai-legacy-4c1d9e");
    EXPECT_EQ(migration_info("json_v3")["ai_key"], 1);
    EXPECT_TRUE(storage::take_notices().empty());

    // Once moved, a key the user deletes stays deleted.
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    storage::close();
    storage::load();
    EXPECT_FALSE(credentials::get("ai", "XAI_API_KEY"));
    storage::close();
}

TEST_F(Storage, EarlierImportThatNeverStoredTheKeyIsCheckedOnce)
{
    struct Case
    {
        const char* what;
        // Put in the store before the load, so that the check finds it. Without a value the store
        // starts empty for this case.
        std::optional<std::string> in_store; // an AI key the store already holds
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty store", std::nullopt, "xai-legacy-4c1d9e"},
        {"the user's own key wins", "xai-mine-1234", "xai-mine-1234"},
    };
    for (const Case& c : cases) {
        QTemporaryDir fresh;
        support::use_data_dir(fresh.path().toStdString());
        // The fixture is a database whose import is already recorded, so the load must look for
        // the key alone and not take this for a first start.
        database_from(config::DB_PATH, "json_v3_key_lost.sql");
        ::setenv("ZT_LEGACY_DIR", support::test_data("storage/legacy").c_str(), 1);
        config::load();
        credentials::install_backend(credentials::memory_backend());
        if (c.in_store)
            credentials::set("ai", "XAI_API_KEY", *c.in_store);
        storage::load();
        EXPECT_EQ(credentials::get("ai", "XAI_API_KEY"), c.expected) << c.what;
        const Json info = migration_info("json_v3");
        // The check is marked as done in both cases, also when the user's own key made the legacy
        // one unnecessary.
        EXPECT_EQ(info["ai_key"], 1) << c.what;
        EXPECT_EQ(info["tenders"], 2) << c.what; // the import itself does not run again

        // An empty value deletes the entry. The second load then has an empty store before it and
        // would import the key again if the mark were not heeded.
        credentials::set("ai", "XAI_API_KEY", "");
        storage::close();
        storage::load(); // checked once: not imported again
        EXPECT_FALSE(credentials::get("ai", "XAI_API_KEY")) << c.what;
        storage::close();
    }
    EXPECT_TRUE(storage::take_notices().empty());
}

// ---- database files the store must not use ---------------------------------------------------

TEST_F(Storage, UnusableDatabaseIsRefusedUntouchedWithTheNewestBackup)
{
    // Makes a database of at least 400,000 bytes and halves it. The inner block closes the
    // connection before the cut. The header still gives the old number of pages, so the file is
    // shorter than it claims to be.
    const auto cut_short = [](const std::string& p) {
        {
            SQLite::Database d(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            d.exec("CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT)");
            for (int i = 0; i < 200; ++i)
                d.exec("INSERT INTO kv VALUES ('k" + std::to_string(i) + "', '" + std::string(2000, 'x') +
                       "')");
        }
        fs::resize_file(p, fs::file_size(p) / 2);
    };
    const auto damaged_schema = [](const std::string& p) {
        database_from(p, "v4_database.sql");
        std::string bytes = file_bytes(p);
        // The first 100 bytes are the SQLite header and stay whole, so the file still passes for a
        // database. The damage falls on the start of the schema's root page, which comes right
        // after.
        for (std::size_t i = 100; i < 400; ++i)
            bytes[i] = '\xA5';
        write_file(p, bytes);
    };
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> make;
        // Parts of the message that tell this cause from the others. Empty where only the text
        // common to all causes is checked.
        std::vector<std::string> phrases;
    };
    const std::vector<Case> cases = {
        {"a text file",
         [](const std::string& p) { fs::copy_file(support::test_data("storage/not_sqlite.db"), p); },
         {"не є базою даних"}},
        {"cut short", cut_short, {"обрізаний"}},
        {"damaged schema page", damaged_schema, {}},
        {"another program's",
         [](const std::string& p) { database_from(p, "foreign_program.sql"); },
         {"належить іншій програмі"}},
        {"newer schema version",
         [](const std::string& p) { database_from(p, "newer_version.sql"); },
         {"новішою версією", "версія схеми 7", "Встановіть новішу версію"}},
        {"unknown required column",
         [](const std::string& p) { database_from(p, "newer_required_column.sql"); },
         {"новішою версією", "kv", "scope"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        QTemporaryDir fresh;
        support::use_data_dir(fresh.path().toStdString());
        const std::string backups = config::DATA_DIR + "/backups";
        // The first case runs without backups, so the message for having none is covered as well.
        const bool with_backups = i > 0;
        if (with_backups) {
            write_file(backups + "/prozorro_20260102_000000_auto.db", "older");
            write_file(backups + "/prozorro_20260101_000000_manual.db", "newer");
            // An unfinished copy has both the latest date in its name and the latest file time,
            // and still must not be offered.
            write_file(backups + "/prozorro_20260103_000000_auto.db.part", "unfinished");
            const auto now = fs::file_time_type::clock::now();
            // The file times run against the dates in the names: the copy named for 2 January is
            // 48 hours old, the one for 1 January just one hour. The second must be chosen, so the
            // time decides and not the name.
            fs::last_write_time(backups + "/prozorro_20260102_000000_auto.db", now - std::chrono::hours(48));
            fs::last_write_time(backups + "/prozorro_20260101_000000_manual.db", now - std::chrono::hours(1));
        }
        c.make(config::DB_PATH);
        // Kept for the comparison after the load. Even switching the journal mode would change
        // bytes in the header, so the file has to be judged before any such step.
        const std::string before = file_bytes(config::DB_PATH);
        try {
            storage::load();
            ADD_FAILURE() << c.what << ": the store opened it";
        } catch (const storage::DatabaseUnusable& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("Не вдалося відкрити базу даних " + config::DB_PATH), std::string::npos)
                << text;
            EXPECT_NE(text.find("Програма не змінювала цей файл"), std::string::npos) << text;
            for (const auto& phrase : c.phrases)
                EXPECT_NE(text.find(phrase), std::string::npos) << c.what << ": " << text;
            EXPECT_EQ(e.path(), config::DB_PATH);
            if (with_backups) {
                EXPECT_EQ(e.newest_backup(), backups + "/prozorro_20260101_000000_manual.db") << c.what;
                EXPECT_NE(text.find("Найновіша резервна копія: " + e.newest_backup()), std::string::npos)
                    << text;
            } else {
                EXPECT_EQ(e.newest_backup(), "");
                EXPECT_NE(text.find("Резервних копій"), std::string::npos) << text;
            }
        } catch (const std::exception& e) {
            // An exception of another type counts as a failure of this case, but the loop goes on
            // and the file is still compared.
            ADD_FAILURE() << c.what << ": " << e.what();
        }
        EXPECT_EQ(file_bytes(config::DB_PATH), before) << c.what;
        storage::close();
    }
}

// A file checked once keeps a stamp of its schema, and the next connection trusts it without
// reading the schema again; a change a newer version makes afterwards still gets the file refused.
TEST_F(Storage, CheckedFileIsStampedAndANewerChangeAfterTheStampIsStillRefused)
{
    struct Case
    {
        const char* what;
        const char* change; // what a newer version does to the stamped file
        std::vector<std::string> phrases;
    };
    const std::vector<Case> cases = {
        {"a required column",
         "CREATE TABLE kv2 (key TEXT PRIMARY KEY, value TEXT, scope TEXT NOT NULL);"
         "INSERT INTO kv2 SELECT key, value, 'user' FROM kv; DROP TABLE kv; ALTER TABLE kv2 RENAME TO kv;",
         {"новішою версією", "kv", "scope"}},
        {"a newer schema version alone", "PRAGMA user_version=7;", {"версія схеми 7"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir fresh;
        support::use_data_dir(fresh.path().toStdString());
        storage::load();
        // at(0) throws if the first load left no stamp, so the rest of the case never runs on a
        // missing one.
        const std::string stamp = storage::query("SELECT value FROM kv WHERE key='store.schema_checked'")
                                      .at(0)[0]
                                      .get<std::string>();
        storage::close();
        storage::load(); // a second start finds the stamp and keeps it
        EXPECT_EQ(storage::query("SELECT value FROM kv WHERE key='store.schema_checked'").at(0)[0], stamp)
            << c.what;
        storage::close();
        {
            // The change is made behind the store's back, with its connection closed, so the stamp
            // is not renewed. In the first case the row is copied to the new table along with the
            // others: an old stamp stays in a file whose schema has changed.
            SQLite::Database d(config::DB_PATH, SQLite::OPEN_READWRITE);
            d.exec(c.change);
        }
        // Read after the change, so the comparison shows what the refused load did to the file and
        // not what the newer version did.
        const std::string before = file_bytes(config::DB_PATH);
        try {
            storage::load();
            ADD_FAILURE() << c.what << ": the store opened it";
        } catch (const storage::DatabaseUnusable& e) {
            for (const auto& phrase : c.phrases)
                EXPECT_NE(std::string(e.what()).find(phrase), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_EQ(file_bytes(config::DB_PATH), before) << c.what;
        storage::close();
    }
}

TEST_F(Storage, NewerAdditionsThisVersionCanWriteAroundAreUsed)
{
    // The empty name stands for no fixture: that round starts from a file of zero bytes.
    for (const char* fixture : {"newer_optional_columns.sql", ""}) {
        QTemporaryDir fresh;
        support::use_data_dir(fresh.path().toStdString());
        if (*fixture)
            database_from(config::DB_PATH, fixture);
        else
            write_file(config::DB_PATH, ""); // an empty file is a new database
        storage::load();
        // A write is tried as well as a read, because an added column does harm only when a new
        // row must supply a value for it.
        storage::update_section("monitor", {{"interval_min", 15}});
        EXPECT_EQ(storage::get_section("monitor")["interval_min"], 15) << fixture;
        EXPECT_EQ(storage::query("PRAGMA user_version")[0][0], storage::SCHEMA_VERSION) << fixture;
        storage::close();
    }
}

TEST_F(Storage, TwoThreadsWritingAtOnceLoseNothing)
{
    constexpr int N = 150;
    auto writer = [](const std::string& who) {
        for (int i = 0; i < N; ++i) {
            if (i % 10 == 0) {
                // Every tenth step groups two writes in one transaction, one by SQL and one
                // through set_setting(), so that longer batches compete with single statements for
                // the write lock.
                storage::Transaction tx;
                storage::execute("INSERT INTO kv(key, value) VALUES(?, '1')", {who + std::to_string(i)});
                storage::set_setting(who + "batch" + std::to_string(i), i);
                tx.commit();
            } else {
                storage::execute("INSERT INTO kv(key, value) VALUES(?, '1')", {who + std::to_string(i)});
            }
        }
        storage::close();
    };
    // An exception that leaves a thread's function ends the whole test program, so a write refused
    // because of a lock cannot pass unnoticed here.
    std::thread a(writer, "a.");
    std::thread b(writer, "b.");
    a.join();
    b.join();
    // Each thread writes 150 rows plus one batch row for each of its 15 transactions, 165 in all,
    // so 330 are expected from both.
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM kv WHERE key LIKE 'a.%' OR key LIKE 'b.%'")[0][0],
              2 * (N + N / 10));
}

// The child half of the two-process test below: runs only when started by it.
TEST(StorageChild, WritesBesideTheParent)
{
    // The folder comes from the parent through the environment. In an ordinary run of all tests
    // the variable is not set and the test is skipped.
    const char* dir = std::getenv("KORVELIN_CHILD_DATA_DIR");
    if (!dir)
        GTEST_SKIP() << "started only by the two-process test";
    support::use_data_dir(dir);
    credentials::install_backend(credentials::memory_backend());
    storage::load();
    // Tells the parent, through the shared database, that this process has opened the store and is
    // about to write.
    storage::set_setting("child.ready", true);
    // 15 of the 300 rows go through an explicit transaction and 285 as single statements. The
    // parent counts on the total, so the two loops must be changed together.
    for (int i = 0; i < 300; ++i) {
        if (i % 20 == 0) {
            storage::Transaction tx;
            storage::execute("INSERT INTO kv(key, value) VALUES(?, '1')", {"child." + std::to_string(i)});
            tx.commit();
        } else {
            storage::execute("INSERT INTO kv(key, value) VALUES(?, '1')", {"child." + std::to_string(i)});
        }
    }
}

TEST_F(Storage, SecondProcessWritingAtOnceLosesNothing)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVELIN_CHILD_DATA_DIR"), QString::fromStdString(data_dir()));
    child.setProcessEnvironment(env);
    // Error output is joined to the normal output, so the search for "locked" below covers both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again through its link in /proc, with a filter that leaves
    // only the child's test.
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=StorageChild.WritesBesideTheParent")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Waits until the child is ready, so that the writing overlaps. After 1000 pauses of 5 ms,
    // about 5 seconds, it goes on regardless, and a child that failed is caught by the checks on
    // its output.
    for (int i = 0; i < 1000 && storage::get_setting("child.ready").is_null(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto writer = [](const std::string& who) {
        for (int i = 0; i < 300; ++i) {
            // One transaction for each row makes the lock change hands as often as possible: 600
            // commits from this process beside those of the child.
            storage::Transaction tx;
            storage::execute("INSERT INTO kv(key, value) VALUES(?, '1')", {who + std::to_string(i)});
            tx.commit();
        }
        storage::close();
    };
    std::thread a(writer, "a.");
    std::thread b(writer, "b.");
    a.join();
    b.join();
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    // A skipped test also ends with exit code 0, so the summary is checked for one test that
    // really passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    EXPECT_EQ(out.find("locked"), std::string::npos) << out;
    // The ready mark has the same prefix and is left out, or the count would be 301.
    EXPECT_EQ(
        storage::query("SELECT COUNT(*) FROM kv WHERE key LIKE 'child.%' AND key != 'child.ready'")[0][0],
        300);
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM kv WHERE key LIKE 'a.%' OR key LIKE 'b.%'")[0][0], 600);
}
