/*
 * Exercises what the program settles at start: copying an old data folder into a new one, choosing
 * the data folder from the environment and the kind of build, and building region keys and service
 * addresses. The Migration tests call migrate_old_appdata directly on folders in a temporary
 * directory. The DataFolder tests set environment variables first and then call config::load,
 * which reads them and fills the config globals. The variables and globals belong to the whole
 * process, so what one test sets is still there for the next unless it is put back.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/config.h"
#include "support/data_dir.h"
#include "support/program_copy.h"

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary that closes at the end of the statement, so the text is in the file before the
// caller's next step.
void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test starts with an old folder that holds a database, a nested document and a log. The new
// folder is only a path here: it does not exist until a test or the migration creates it.
class Migration : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    fs::path old_dir() const { return fs::path(tmp.path().toStdString()) / "Quorvane"; }
    fs::path new_dir() const { return fs::path(tmp.path().toStdString()) / "Korvelin"; }
    void SetUp() override
    {
        write(old_dir() / "prozorro.db", "old-db");
        write(old_dir() / "docs" / "a.pdf", "pdf");
        write(old_dir() / "error.log", "old log");
    }
};

TEST_F(Migration, CopiesOldFolderOnceAndLeavesItAlone)
{
    ASSERT_TRUE(config::migrate_old_appdata(old_dir().string(), new_dir().string()));
    EXPECT_EQ(read(new_dir() / "prozorro.db"), "old-db");
    EXPECT_EQ(read(new_dir() / "docs" / "a.pdf"), "pdf");
    // The mark file records which folder the data came from, so the text is checked together with
    // the source path.
    EXPECT_NE(read(new_dir() / config::MIGRATION_MARK).find("Дані скопійовано з " + old_dir().string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(old_dir() / "prozorro.db"));
    // The copy is built in a sibling folder with the suffix ".migrating"; after a success that
    // folder must be gone.
    EXPECT_FALSE(fs::exists(new_dir().string() + ".migrating"));
    EXPECT_FALSE(config::migrate_old_appdata(old_dir().string(), new_dir().string())); // second start
}

TEST_F(Migration, ExistingEntriesOfNewFolderWin)
{
    // The new folder exists but has no mark, so the migration still runs and merges: the log
    // already there stays "new log", while the missing database comes over from the old folder.
    write(new_dir() / "error.log", "new log");
    ASSERT_TRUE(config::migrate_old_appdata(old_dir().string(), new_dir().string()));
    EXPECT_EQ(read(new_dir() / "error.log"), "new log");
    EXPECT_EQ(read(new_dir() / "prozorro.db"), "old-db");
    EXPECT_TRUE(fs::exists(new_dir() / config::MIGRATION_MARK));
    EXPECT_FALSE(fs::exists(new_dir().string() + ".migrating"));
}

TEST_F(Migration, SkipsWhenNothingToDo)
{
    // The mark alone stops the copy, even with no database in the new folder; otherwise deleted
    // data would come back at the next start.
    write(new_dir() / config::MIGRATION_MARK, "x"); // the user deleted the database afterwards
    EXPECT_FALSE(config::migrate_old_appdata(old_dir().string(), new_dir().string()));
    EXPECT_FALSE(fs::exists(new_dir() / "prozorro.db"));
    // The same folder as source and target is nothing to migrate.
    EXPECT_FALSE(config::migrate_old_appdata(old_dir().string(), old_dir().string()));
    // Without prozorro.db the old folder does not count as a source, although its document and log
    // are still there. The target "other" carries no mark, so the mark cannot be the reason for
    // the refusal.
    fs::remove(old_dir() / "prozorro.db");
    EXPECT_FALSE(config::migrate_old_appdata(old_dir().string(), (new_dir() / "other").string()));
    EXPECT_FALSE(config::migrate_old_appdata((old_dir() / "missing").string(), new_dir().string()));
}

TEST_F(Migration, FailedCopyIsSilentAndRetried)
{
    // A new folder path under a regular file cannot be created: the copy fails, no mark is written.
    write(fs::path(tmp.path().toStdString()) / "blocker", "file");
    const fs::path bad = fs::path(tmp.path().toStdString()) / "blocker" / "Korvelin";
    // The direct call reports a failure with the same false as "nothing to do"; config::load is
    // the one that turns a failed migration into an exception.
    EXPECT_FALSE(config::migrate_old_appdata(old_dir().string(), bad.string()));
    EXPECT_TRUE(config::migrate_old_appdata(old_dir().string(), new_dir().string()));
}

TEST_F(Migration, KeepsModificationTimes)
{
    // Documents, logs and backups keep their own dates, so backups still sort by when they were made.
    const auto day = [](int d) { return fs::file_time_type::clock::now() - std::chrono::hours(24 * d); };
    // The file stamped January gets the older time, 300 days against 250, so order by name and
    // order by time agree.
    write(old_dir() / "backups" / "prozorro_20250101_000000_auto.db", "b1");
    write(old_dir() / "backups" / "prozorro_20250301_000000_auto.db", "b2");
    const std::vector<std::pair<fs::path, int>> dated = {
        {"prozorro.db", 3},
        {"error.log", 40},
        {"docs/a.pdf", 100},
        {"backups/prozorro_20250101_000000_auto.db", 300},
        {"backups/prozorro_20250301_000000_auto.db", 250},
        {"docs", 90},
    };
    // The dates are set only after every file is written, since creating an entry in "docs" would
    // move that folder's own time to now.
    for (const auto& [rel, age] : dated)
        fs::last_write_time(old_dir() / rel, day(age));

    // Covers both ways in: no target folder, and a target that already holds a file. Removing the
    // folder also removes the first pass's mark, without which the second call would return false.
    for (const bool new_folder_exists : {false, true}) {
        fs::remove_all(new_dir());
        if (new_folder_exists)
            write(new_dir() / "notes.txt", "mine");
        // For "docs" to keep its 90 days, the copy has to set a folder's time after filling it.
        ASSERT_TRUE(config::migrate_old_appdata(old_dir().string(), new_dir().string()));
        for (const auto& [rel, age] : dated)
            EXPECT_EQ(fs::last_write_time(new_dir() / rel), fs::last_write_time(old_dir() / rel))
                << rel << (new_folder_exists ? " (into an existing folder)" : "");
    }
}

class DataFolder : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    // Runs also after a failed ASSERT has ended the test body early, which a clean-up at the end
    // of each test would not.
    void TearDown() override
    {
        ::unsetenv("XDG_DATA_HOME");
        support::use_data_dir(tmp.path().toStdString() + "/restored");
    }
};

TEST_F(DataFolder, OverrideWinsEvenInInstalledBuild)
{
    const std::string root = tmp.path().toStdString();
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    // An old folder with a database is present on purpose: if load looked at migration despite the
    // override, a "Korvelin" folder would appear beside it.
    write(fs::path(root) / "Quorvane" / "prozorro.db", "old");
    ::setenv("ZT_DATA_DIR", (root + "/mine").c_str(), 1);
    config::load(true);
    EXPECT_EQ(config::DATA_DIR, root + "/mine");
    EXPECT_EQ(config::DB_PATH, root + "/mine/prozorro.db");
    EXPECT_EQ(config::DOCS_DIR, root + "/mine/docs");
    // Nothing in the test makes this folder, so load itself must have created it.
    EXPECT_TRUE(fs::is_directory(root + "/mine"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "Korvelin")); // the old folder was not looked at
}

TEST_F(DataFolder, InstalledBuildUsesPerUserFolderAndMigrates)
{
    const std::string root = tmp.path().toStdString();
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    write(fs::path(root) / "Quorvane" / "prozorro.db", "old");
    ::setenv("ZT_DATA_DIR", "", 1); // empty counts as unset
    ::unsetenv("ZT_LEGACY_DIR");
    ::unsetenv("ZT_V4_DB");
    // XDG_DATA_HOME is the parent of both the old and the new folder, so one variable steers the
    // source and the target of the migration.
    config::load(true);
    EXPECT_EQ(config::DATA_DIR, root + "/Korvelin");
    EXPECT_EQ(read(fs::path(root) / "Korvelin" / "prozorro.db"), "old");
    // In an installed build an unset ZT_LEGACY_DIR or ZT_V4_DB gives an empty path; a development
    // run falls back to folders near the source tree instead.
    EXPECT_EQ(config::LEGACY_DIR, "");
    EXPECT_EQ(config::V4_DB, "");
}

TEST_F(DataFolder, FailedMigrationStopsTheStartBeforeAnyDatabaseAndIsRetried)
{
    const std::string root = tmp.path().toStdString();
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("ZT_DATA_DIR", "", 1);
    const fs::path old_dir = fs::path(root) / "Quorvane";
    const fs::path new_dir = fs::path(root) / "Korvelin";
    write(old_dir / "prozorro.db", "old");
    write(old_dir / "docs" / "a.pdf", "pdf");
    // An entry the copy cannot take (also when the tests run as root): a named pipe.
    const fs::path pipe = old_dir / "docs" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    // Two failing starts in a row show that the first leaves nothing behind, above all no mark,
    // that would make the second skip the copy and go on.
    for (int start = 0; start < 2; ++start) {
        try {
            config::load(true);
            FAIL() << "the start went on after a failed migration";
        } catch (const config::MigrationFailed& e) {
            // The message has to name the old folder and the entry that stopped the copy, and say
            // that the attempt will be repeated.
            const std::string text = e.what();
            EXPECT_NE(text.find("Не вдалося перенести дані зі старої папки " + old_dir.string()),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(pipe.string()), std::string::npos) << text;
            EXPECT_NE(text.find("повториться"), std::string::npos) << text;
        }
        EXPECT_FALSE(fs::exists(new_dir / "prozorro.db"));
        EXPECT_FALSE(fs::exists(new_dir / config::MIGRATION_MARK));
        EXPECT_TRUE(fs::exists(pipe)); // the old folder is never changed
    }
    // A half-made temporary folder of the failed start is replaced by the next attempt.
    write(fs::path(new_dir.string() + ".migrating") / "stale.txt", "leftover");

    fs::remove(pipe);
    config::load(true);
    EXPECT_EQ(config::DATA_DIR, new_dir.string());
    EXPECT_EQ(read(new_dir / "prozorro.db"), "old");
    EXPECT_EQ(read(new_dir / "docs" / "a.pdf"), "pdf");
    EXPECT_TRUE(fs::exists(new_dir / config::MIGRATION_MARK));
    // The leftover file would turn up here if the next attempt filled the old temporary folder
    // instead of starting it afresh.
    EXPECT_FALSE(fs::exists(new_dir / "stale.txt"));
    EXPECT_FALSE(fs::exists(new_dir.string() + ".migrating"));
}

TEST_F(DataFolder, DevelopmentRunKeepsDataInSourceTreeAndEmptyLegacyTurnsImportOff)
{
    ::setenv("ZT_DATA_DIR", (tmp.path().toStdString() + "/d").c_str(), 1);
    ::setenv("ZT_LEGACY_DIR", "", 1);
    ::unsetenv("ZT_V4_DB");
    // For ZT_LEGACY_DIR empty and unset differ: empty turns the import off, unset gives the parent
    // of APP_DIR. For ZT_DATA_DIR an empty value counts as unset.
    config::load(false);
    EXPECT_EQ(config::LEGACY_DIR, "");
    EXPECT_EQ(fs::path(config::V4_DB).filename(), "prozorro.db");
    // The path ends in v4, one folder, then prozorro.db, hence two steps up to reach "v4".
    EXPECT_EQ(fs::path(config::V4_DB).parent_path().parent_path().filename(), "v4");
    ::unsetenv("ZT_LEGACY_DIR");
    config::load(false);
    EXPECT_EQ(config::LEGACY_DIR, fs::path(config::APP_DIR).parent_path().string());
}

// A build folder is a development run wherever it lies, also outside the source tree; only a
// program folder that holds the install's mark file is an installed program, which keeps its data
// in the per-user folder and reads its resources from its own folder. Each case runs this test
// program from a copy placed in such a folder.
TEST_F(DataFolder, InstalledOnlyWhereTheProgramFolderHoldsItsMark)
{
    // With this variable set the process is the child copy: it checks its own configuration and
    // returns before the part that starts copies, or each child would start more.
    if (const char* expected = std::getenv("KORVELIN_EXPECT_INSTALLED")) {
        // Called without an argument, load decides by itself whether this is an installed program.
        config::load();
        const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
        ASSERT_EQ(config::FROZEN, std::string(expected) == "1");
        if (config::FROZEN) {
            EXPECT_EQ(config::APP_DIR, exe_dir.string());
            EXPECT_EQ(config::RESOURCE_DIR, (exe_dir / "resources").string());
            EXPECT_EQ(config::DATA_DIR, std::string(std::getenv("XDG_DATA_HOME")) + "/Korvelin");
            EXPECT_EQ(config::LEGACY_DIR, "");
        } else {
            EXPECT_NE(config::APP_DIR, exe_dir.string());
            EXPECT_EQ(config::DATA_DIR, std::getenv("ZT_DATA_DIR"));
        }
        return;
    }
    const std::string root = tmp.path().toStdString();
    // Goes to the child through its environment list, and keeps the data folder (xdg/Korvelin)
    // apart from the program folder (Korvelin) under the same root.
    const std::string xdg = "XDG_DATA_HOME=" + root + "/xdg";
    const support::ChildRun build_outside =
        support::run_copy(root + "/elsewhere/build/tests", support::current_test(),
                          {"KORVELIN_EXPECT_INSTALLED=0", "ZT_DATA_DIR=" + root + "/dev-data", xdg});
    EXPECT_EQ(build_outside.exit_code, 0) << build_outside.output;

    // The empty mark file is what makes the second copy an installed program; its presence counts,
    // as it has no content.
    write(fs::path(root) / "Korvelin" / "korvelin.installed", "");
    const support::ChildRun installed = support::run_copy(
        root + "/Korvelin", support::current_test(), {"KORVELIN_EXPECT_INSTALLED=1", "ZT_DATA_DIR=", xdg});
    EXPECT_EQ(installed.exit_code, 0) << installed.output;
    EXPECT_TRUE(fs::is_directory(root + "/xdg/Korvelin"));
}

TEST_F(DataFolder, UncreatableFolderThrows)
{
    // A regular file stands where a parent folder is needed, so "file/sub" cannot be created and
    // load must throw instead of going on without a data folder.
    write(fs::path(tmp.path().toStdString()) / "file", "x");
    ::setenv("ZT_DATA_DIR", (tmp.path().toStdString() + "/file/sub").c_str(), 1);
    EXPECT_THROW(config::load(false), std::runtime_error);
}

TEST(Config, RegionKey)
{
    // The key is the lower-case name without the words for region or city, and hyphens stay. In
    // the last case the comma ends the name: "Львівська обл., м. Львів" gives "львівська".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Київська область", "київська"},
        {"Київська обл.", "київська"},
        {"Київська", "київська"},
        {"м. Київ", "київ"},
        {"Івано-Франківська область", "івано-франківська"},
        {"", ""},
        {" , ", ""},
        // Every Unicode blank is a blank: no-break spaces, tabs, line breaks.
        {"Київська\u00a0область", "київська"},
        {"Київська\u202fобл.", "київська"},
        {"м.\u00a0Київ", "київ"},
        {"\u00a0Харківська\tобласть\n", "харківська"},
        {"Львівська\u2003обл., м. Львів", "львівська"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(config::region_key(in), out) << in;
}

TEST(Config, ConstantsAndCpvPattern)
{
    EXPECT_EQ(config::DEFAULT_REGIONS.size(), 25u);
    EXPECT_EQ(config::DEFAULT_REGIONS.back(), "м. Київ");
    EXPECT_EQ(config::STATUS_LABELS.size(), 9u);
    EXPECT_EQ(config::status_label("active.tendering"), "Подання пропозицій");
    EXPECT_EQ(config::APP_TITLE, "Корвелін 6.1.2");
    const QRegularExpression re(QString::fromStdString(config::CPV_RE));
    auto m = re.match(QStringLiteral("код 45440000-3 і ще"));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1), QStringLiteral("45440000"));
    EXPECT_EQ(m.captured(2), QStringLiteral("-3"));
    // Nine digits in a row must not match, so the pattern may not pick eight digits out of a
    // longer number. The next check shows that a leading zero is fine and the "-3" part is
    // optional.
    EXPECT_FALSE(re.match(QStringLiteral("123456789")).hasMatch());
    EXPECT_TRUE(re.match(QStringLiteral("09130000")).hasMatch());
}

TEST(Config, BaseAddressesAreSettings)
{
    // The trailing slash must not double in the built addresses. The change takes effect at once,
    // without another load.
    config::set_base_url("portal", "http://127.0.0.1:1234/");
    EXPECT_EQ(config::prozorro_search(), "http://127.0.0.1:1234/api/search/tenders");
    EXPECT_EQ(config::prozorro_summary("UA-1"), "http://127.0.0.1:1234/api/tenders/UA-1/summary");
    // The host keeps its port and loses the scheme and the slash.
    EXPECT_EQ(config::portal_host(), "127.0.0.1:1234");
    config::set_base_url("prozorro_api", "http://127.0.0.1:9");
    EXPECT_EQ(config::prozorro_api(), "http://127.0.0.1:9/api/2.5");
}

TEST_F(DataFolder, BaseAddressFromEnvironment)
{
    ::setenv("ZT_DATA_DIR", tmp.path().toStdString().c_str(), 1);
    ::setenv("ZT_BASE_XAI", "http://127.0.0.1:7000/", 1);
    config::load(false);
    ::unsetenv("ZT_BASE_XAI");
    // The variable is already unset here, so the address must have been stored by load and not
    // read from the environment at each call.
    EXPECT_EQ(config::xai_url(), "http://127.0.0.1:7000/v1/chat/completions");
    EXPECT_EQ(config::xai_responses_url(), "http://127.0.0.1:7000/v1/responses");
}

} // namespace
