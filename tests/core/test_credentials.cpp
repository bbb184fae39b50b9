// The credential store: the account table, and the QtKeychain backend against a real Secret
// Service when the session bus offers one.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "support/data_dir.h"
#include "support/files.h"

namespace {

// Entries of the integration tests live under a service name of their own, so a run on a
// developer's desktop never touches the program's real entries.
const std::string TEST_SERVICE = "KorvelinTest";

// Returns null when no store can be reached, so callers skip instead of failing on machines
// without one.
std::shared_ptr<credentials::Backend> reachable_keychain()
{
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return nullptr;
    auto backend = credentials::keychain_backend(5, TEST_SERVICE);
    try {
        // The probe needs no such entry: a missing one reads as empty, while a store out of reach
        // throws. Only StoreUnavailable leads to a skip; another exception still fails the test.
        backend->read("probe.absent");
    } catch (const credentials::StoreUnavailable&) {
        return nullptr;
    }
    return backend;
}

// The store outlives the process, so a random 64-bit suffix keeps a run from meeting entries of a
// parallel or broken-off one.
std::string unique_account()
{
    return "test." + std::to_string(QRandomGenerator::system()->generate64());
}

using support::file_bytes;

} // namespace

TEST(Credentials, AccountsAreSectionDotKey)
{
    EXPECT_EQ(credentials::account("ai", "XAI_API_KEY"), "ai.XAI_API_KEY");
    EXPECT_TRUE(credentials::is_credential("sources", "olx_refresh"));
    EXPECT_TRUE(credentials::is_credential("counterparty", "youcontrol_key"));
    EXPECT_FALSE(credentials::is_credential("ai", "MODEL"));
    // A key is a credential only within its own section: XAI_API_KEY is declared under "ai", so
    // the same name under "monitor" is ordinary.
    EXPECT_FALSE(credentials::is_credential("monitor", "XAI_API_KEY"));
    // The declarations made at the start of the test program give 5 for sources, 1 each for ai,
    // ai_billing and notify, and 2 for counterparty: 10. A new credential key there changes this
    // sum.
    std::size_t total = 0;
    for (const auto& [section, keys] : credentials::credential_keys())
        total += keys.size();
    EXPECT_EQ(total, 10u);
}

// Puts an in-memory backend in place before each test body, so these tests need no session bus.
class CredentialStore : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        credentials::install_backend(store);
    }
    // Shared with the credentials module, so a test can switch the store off and read it directly.
    // The initialiser runs before SetUp, which installs it.
    std::shared_ptr<credentials::MemoryBackend> store = std::make_shared<credentials::MemoryBackend>();
};

TEST_F(CredentialStore, ClearingWhileTheStoreIsDownIsRefusedAndKeepsTheKey)
{
    storage::update_section("ai", {{"XAI_API_KEY", "xai-kept"}, {"MODEL", "grok-4.3"}});
    storage::update_section("notify", {{"telegram_token", "123:tok"}});
    store->set_unavailable(true);

    struct Case
    {
        std::string section;
        Json values;
        std::string account;
        std::string kept;
    };
    // An empty string and null both mean "clear". The first case also carries a new MODEL, to show
    // that a refused clear holds back the ordinary values sent with it.
    const std::vector<Case> cases = {
        {"ai", {{"XAI_API_KEY", ""}, {"MODEL", "grok-4.7"}}, "ai.XAI_API_KEY", "xai-kept"},
        {"notify", {{"telegram_token", nullptr}}, "notify.telegram_token", "123:tok"},
    };
    for (const auto& c : cases) {
        try {
            storage::update_section(c.section, c.values);
            FAIL() << "a clear was reported done with the credential store down: " << c.account;
        } catch (const credentials::StoreUnavailable& e) {
            EXPECT_NE(std::string(e.what()).find("ключ не видалено"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(storage::get_section("ai")["MODEL"], "grok-4.3"); // nothing of the section changed
    EXPECT_THROW(credentials::remove("ai", "XAI_API_KEY"), credentials::StoreUnavailable);

    // With the store back, reading the backend directly shows the old keys are still in it, and
    // the same clear now goes through.
    store->set_unavailable(false);
    for (const auto& c : cases)
        EXPECT_EQ(store->read(c.account), c.kept);
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    EXPECT_FALSE(store->read("ai.XAI_API_KEY"));
    // The default "absent" tells a key that is gone from the section from one left there with an
    // empty value.
    EXPECT_EQ(storage::get_section("ai").value("XAI_API_KEY", Json("absent")), "absent");
}

TEST_F(CredentialStore, WritingWhileTheStoreIsDownIsRefusedWithTheSaveMessage)
{
    store->set_unavailable(true);
    try {
        storage::update_section("counterparty", {{"opendatabot_key", "odb-new"}});
        FAIL() << "a credential was accepted with the credential store down";
    } catch (const credentials::StoreUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find("ключ не збережено"), std::string::npos) << e.what();
    }
    // get hides the outage and returns nothing, as for a missing key; read throws. Code that must
    // tell the two apart needs read.
    EXPECT_FALSE(credentials::get("counterparty", "opendatabot_key"));
    EXPECT_THROW(credentials::read("counterparty", "opendatabot_key"), credentials::StoreUnavailable);
    // Keys that are not credentials still save when no credential is given.
    storage::update_section("counterparty", {{"cache_days", 3}});
    EXPECT_EQ(storage::get_section("counterparty")["cache_days"], 3);
}

TEST(SecretService, RoundTripFromAnyThread)
{
    const auto store = reachable_keychain();
    if (!store)
        GTEST_SKIP() << "no Secret Service on the session bus";
    const std::string account = unique_account();
    store->write(account, "ключ-1 with spaces");
    EXPECT_EQ(store->read(account), "ключ-1 with spaces");

    std::optional<std::string> from_worker;
    std::thread worker([&] {
        store->write(account, "ключ-2");
        from_worker = store->read(account);
    });
    // from_worker is looked at only after the join, so the two threads never touch it at the same
    // time.
    worker.join();
    EXPECT_EQ(from_worker, "ключ-2");

    store->remove(account);
    EXPECT_FALSE(store->read(account));
    store->remove(account); // removing a missing entry is not an error
}

class SecretServiceStore : public support::DataDirTest
{
};

TEST_F(SecretServiceStore, SectionKeyReachesTheStoreAndNotTheDatabase)
{
    const auto store = reachable_keychain();
    if (!store)
        GTEST_SKIP() << "no Secret Service on the session bus";
    // Installed only after the skip check, so storage goes through the real store just when one
    // answers.
    credentials::install_backend(store);
    // A random value can be found in the database files only if this run wrote it there.
    const std::string secret = "xai-" + std::to_string(QRandomGenerator::system()->generate64());
    storage::update_section("ai", {{"XAI_API_KEY", secret}, {"MODEL", "grok-4.7"}});
    EXPECT_EQ(store->read("ai.XAI_API_KEY"), secret);
    EXPECT_EQ(storage::get_section("ai")["XAI_API_KEY"], secret);
    EXPECT_EQ(file_bytes(config::DB_PATH).find(secret), std::string::npos);
    // SQLite in write-ahead mode may keep fresh commits in the "-wal" file, so the main file alone
    // would not prove the key stayed out.
    EXPECT_EQ(file_bytes(config::DB_PATH + "-wal").find(secret), std::string::npos);
    // Clearing through the section also takes the entry out of the real store, so nothing of the
    // test remains there.
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    EXPECT_FALSE(store->read("ai.XAI_API_KEY"));
}
