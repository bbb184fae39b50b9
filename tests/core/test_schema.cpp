#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "core/config.h"
#include "core/credentials.h"
#include "core/schema.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "core/tender_steps.h"
#include "support/data_dir.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace {

class Schema : public support::DataDirTest
{
};

// The child half of the test below: declarations made once the store is open, in a process of its
// own so no other test sees them.
TEST(SchemaChild, DeclaresAfterTheStoreOpened)
{
    const char* dir = std::getenv("KORVELIN_SCHEMA_CHILD_DIR");
    if (!dir)
        GTEST_SKIP() << "started only by the test below";
    support::use_data_dir(dir);
    credentials::install_backend(credentials::memory_backend());
    storage::load();
    storage::set_setting("probe.before", 1);

    schema::declare({{"probe_notes",
                      "CREATE TABLE IF NOT EXISTS probe_notes (tender_key TEXT PRIMARY KEY, data TEXT)",
                      {"CREATE INDEX IF NOT EXISTS ix_probe_data ON probe_notes(data)"},
                      {{"note", "TEXT"}}}});
    // Open connections gain the table on their next statement, in every thread.
    storage::execute("INSERT INTO probe_notes(tender_key, data, note) VALUES('k', '{}', 'n')");
    std::thread([] { EXPECT_EQ(storage::query("SELECT note FROM probe_notes")[0][0], "n"); }).join();
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM sqlite_master WHERE name='ix_probe_data'")[0][0], 1);

    // A declared key is kept in the credential store and masked wherever it is assigned.
    credentials::declare("probe", {"probe_pin"});
    EXPECT_TRUE(credentials::is_credential("probe", "probe_pin"));
    storage::update_section("probe", {{"probe_pin", "12345678"}, {"shown", "так"}});
    EXPECT_EQ(storage::query("SELECT value FROM kv WHERE key='probe'")[0][0], R"({"shown": "так"})");
    EXPECT_EQ(secrets::mask("probe_pin = 987654"), "probe_pin = ***");

    // A step, its place and its done-check are the owning area's.
    tender_steps::declare_step({"probe_step", "Проба", 1000, [](const std::string& key, const Json&) {
                                    return tender_steps::Progress{key == "k", "з перевірки"};
                                }});
    storage::cache_tenders().set("k", Json({{"id", "k"}, {"tenderID", "UA-1"}}));
    const auto steps = tender_steps::tender_steps({{"id", "k"}});
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().id, "probe_step");
    EXPECT_EQ(steps.back().note, "з перевірки");
    EXPECT_TRUE(steps.back().done);
}

// Steps come in their declared order whatever the order of declaration; a step declared again
// keeps one place, and a done-check for an id nobody declared adds no step.
TEST_F(Schema, StepsTakeTheirDeclaredPlace)
{
    const auto ids = [] {
        std::vector<std::string> out;
        for (const auto& s : tender_steps::steps())
            if (s.id.rfind("order_", 0) == 0)
                out.push_back(s.id + ":" + s.label);
        return out;
    };
    tender_steps::declare_step({"order_late", "Пізній", 2002, {}});
    tender_steps::declare_step({"order_early", "Ранній", 2001, {}});
    EXPECT_EQ(ids(), (std::vector<std::string>{"order_early:Ранній", "order_late:Пізній"}));
    tender_steps::declare_step({"order_early", "Ранній знову", 2003, {}});
    EXPECT_EQ(ids(), (std::vector<std::string>{"order_late:Пізній", "order_early:Ранній знову"}));
    tender_steps::declare_check("order_nobody", [](const std::string&, const Json&) {
        return tender_steps::Progress{true, {}};
    });
    EXPECT_EQ(ids().size(), 2u);
    // Without a check a declared step shows as not done.
    storage::cache_tenders().set("k", Json({{"id", "k"}, {"tenderID", "UA-1"}}));
    for (const auto& s : tender_steps::tender_steps({{"id", "k"}})) {
        if (s.id == "order_late") {
            EXPECT_FALSE(s.done);
        }
    }
}

TEST_F(Schema, DeclarationsAfterTheStoreOpenedTakeEffectAtOnce)
{
    storage::close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVELIN_SCHEMA_CHILD_DIR"), QString::fromStdString(data_dir()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=SchemaChild.DeclaresAfterTheStoreOpened")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
