/*
 * Checks the monitor without a window at three depths. Argument parsing and the run loop are
 * called directly, with hooks that replace the pass, the settings and the sleep; then the built
 * program is started as a child process; and finally whole passes run against local servers, two
 * at a time on one database. The evidence is mostly monitor.log, the exit code and the standard
 * output, and for whole passes also the messages sent. The later fixtures need the program to be
 * built and hand it its data folder and service addresses through environment variables.
 */
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/monitor_cli.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "monitor/monitor.h"
#include "search/directions.h"
#include "support/fake_portal.h"
#include "support/data_dir.h"
#include "support/fake_services.h"
#include "support/fake_telegram.h"

namespace {

using monitor_cli::MonitorHooks;
using monitor_cli::Options;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A file that does not exist gives an empty list, so callers check the number of lines before they
// index them.
std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);)
        out.push_back(line);
    return out;
}

// The message part of a log line (after the time stamp and its blank).
std::string message(const std::string& line)
{
    // A stamp such as "2026-10-22 10:00:00" has 19 characters and the blank makes 20. A line no
    // longer than that has no message and gives an empty string.
    return line.size() > 20 ? line.substr(20) : std::string();
}

// Thrown by the recorded sleep to get out of the endless loop. It works because the sleep is
// called outside a pass: an error inside a pass is logged and the loop goes on.
struct StopLoop : util::Error
{
    StopLoop() : util::Error("стоп") {}
};

// Runs the command in this process with hooks that read the fields below at the moment they are
// called, so a test can change a field after building the hooks.
class CliTest : public support::DataDirTest
{
protected:
    std::vector<std::string> log() const { return read_lines(path("monitor.log")); }

    // Hooks of a fake monitor: the pass returns `summary` (or throws), sleeps are recorded.
    MonitorHooks fake_hooks()
    {
        MonitorHooks h;
        h.run_pass = [this](bool dry_run) -> Json {
            // Recorded before the possible throw, so dry_runs also counts the passes that failed.
            dry_runs.push_back(dry_run);
            if (fail)
                throw util::Error("База даних зайнята");
            return summary;
        };
        // Puts the pass's own time in front, as in "2026-10-22 10:00: напрямів 3", so the tests
        // can see that it is cut off before the line gets the log's stamp. A skipped pass has text
        // without such a stamp.
        h.summary_text = [](const Json& s) {
            if (s.contains("skipped"))
                return s["skipped"].get<std::string>();
            return s["ts"].get<std::string>() + ": напрямів " + std::to_string(s["directions"].get<int>());
        };
        h.interval_min = [this] { return interval_min; };
        h.sleep = [this](double seconds) {
            // Recorded before the throw, so the sleep that ends the loop is in the list too. With
            // max_sleeps at 1 the loop makes one pass and one sleep.
            sleeps.push_back(seconds);
            if (sleeps.size() >= max_sleeps)
                throw StopLoop();
        };
        return h;
    }

    Json summary = {{"ts", "2026-10-22 10:00"},
                    {"directions", 3},
                    {"warnings", Json::array()},
                    {"promising", Json::array()}};
    bool fail = false;
    int interval_min = 60;
    std::size_t max_sleeps = 1;
    std::vector<bool> dry_runs;
    std::vector<double> sleeps;
};

TEST(CliArgs, OptionsAndErrors)
{
    struct Case
    {
        std::vector<std::string> args;
        bool run;
        int code;
        // By position: monitor, loop, dry run, interval in minutes. An interval of 0 means that
        // none was given.
        Options opts;
        std::string err_part;
    };
    // The interval is accepted both as a separate argument and after an equals sign. A value of 3
    // is valid here, since the five-minute minimum is applied by the loop and not by the parser.
    // Text, a fraction, an absent value and a stray argument all end with code 2.
    const std::vector<Case> cases = {
        {{"korvelin"}, true, 0, {}, ""},
        {{"korvelin", "--monitor", "--loop", "--interval", "15", "--dry-run"},
         true,
         0,
         {true, true, true, 15},
         ""},
        {{"korvelin", "--loop", "--interval=3"}, true, 0, {false, true, false, 3}, ""},
        {{"korvelin", "--bogus"}, false, 2, {}, "--bogus"},
        {{"korvelin", "--monitor", "--interval", "abc"}, false, 2, {}, "'abc'"},
        {{"korvelin", "--interval", "2.5"}, false, 2, {}, "--interval"},
        {{"korvelin", "--interval"}, false, 2, {}, "--interval"},
        {{"korvelin", "stray"}, false, 2, {}, "stray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no args");
        const auto p = monitor_cli::parse_args(c.args);
        EXPECT_EQ(p.run, c.run);
        EXPECT_EQ(p.exit_code, c.code);
        // The parsed options are compared only for a run; after an error just the message counts,
        // and it goes to the error text while the normal output stays empty.
        if (c.run) {
            EXPECT_EQ(p.options.monitor, c.opts.monitor);
            EXPECT_EQ(p.options.loop, c.opts.loop);
            EXPECT_EQ(p.options.dry_run, c.opts.dry_run);
            EXPECT_EQ(p.options.interval, c.opts.interval);
        } else {
            EXPECT_THAT(p.err, MatchesRegex("Usage: korvelin \\[options\\]\nkorvelin: помилка: .*\n"));
            EXPECT_THAT(p.err, HasSubstr(c.err_part));
            EXPECT_TRUE(p.out.empty());
        }
    }
}

TEST(CliArgs, HelpShowsDescriptionAndOptionTexts)
{
    // The program is given with its full path, yet the usage line must show the bare name.
    const auto p = monitor_cli::parse_args({"/opt/korvelin/korvelin", "--help"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exit_code, 0);
    for (const char* part : {"Usage: korvelin [options]", "Корвелін 6.0", "--monitor", "моніторинг без GUI",
                             "повторювати з інтервалом", "інтервал, хв (за замовчуванням — з налаштувань)",
                             "без сповіщень/змін воронки", "-h, --help"})
        EXPECT_THAT(p.out, HasSubstr(part));
    EXPECT_TRUE(p.err.empty());
}

TEST_F(CliTest, PassLogsSummaryWarningsAndPromising)
{
    summary["warnings"] = {"Telegram не відповів"};
    // The first entry covers the formatting: the comma in the title becomes a blank, leaving two
    // in a row, 1234567.5 is rounded to 1 234 568, and a margin of 18.6 to 19%.
    Json promising = Json::array();
    promising.push_back({{"tenderID", "UA-2026-10-22-004400-a"},
                         {"title", "Труби, фітинги"},
                         {"amount", 1234567.5},
                         {"margin", 18.6}});
    // A null title and no amount or margin: the line keeps an empty title and 0, and leaves the
    // margin out.
    promising.push_back({{"tenderID", "UA-2026-10-22-004401-a"}, {"title", nullptr}});
    // With these 23 the list has 25 entries, more than the 20 that are logged, and their
    // 120-letter titles are longer than the 90 characters kept.
    for (int i = 0; i < 23; ++i)
        promising.push_back({{"tenderID", "UA-X"}, {"title", std::string(120, 'a')}, {"amount", 0}});
    summary["promising"] = promising;

    testing::internal::CaptureStdout();
    const int code = monitor_cli::run_monitor_cli(Options{true, false, false, 0}, fake_hooks());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);

    const auto lines = log();
    // One summary, one warning and the first 20 promising tenders; the other five are not logged.
    ASSERT_EQ(lines.size(), 1u + 1u + 20u);
    EXPECT_THAT(lines[0], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
    EXPECT_EQ(message(lines[0]), "напрямів 3"); // the pass's own stamp is cut off
    EXPECT_EQ(message(lines[1]), "  ! Telegram не відповів");
    EXPECT_EQ(message(lines[2]), "  + UA-2026-10-22-004400-a Труби  фітинги — 1 234 568 грн  маржа≈19%");
    EXPECT_EQ(message(lines[3]), "  + UA-2026-10-22-004401-a  — 0 грн");
    EXPECT_EQ(message(lines[4]), "  + UA-X " + std::string(90, 'a') + " — 0 грн");
    // Every log line also went to the standard output.
    for (const auto& l : lines)
        EXPECT_THAT(out, HasSubstr(l));
    EXPECT_EQ(dry_runs, std::vector<bool>{false});
}

TEST_F(CliTest, SkippedPassAndDryRun)
{
    // This summary has no directions, warnings or promising lists, so the command must cope
    // without them. A skipped pass is a normal end with code 0.
    summary = {{"skipped", "Моніторинг уже виконується в іншому процесі"}, {"ts", "2026-10-22 10:00"}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, false, true, 0}, fake_hooks()), 0);
    testing::internal::GetCapturedStdout();
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message(lines[0]), "Моніторинг уже виконується в іншому процесі");
    // The dry-run option has to reach the pass itself, which is where messages and changes would
    // be made.
    EXPECT_EQ(dry_runs, std::vector<bool>{true});
}

TEST_F(CliTest, ErrorInPassWritesEntryAndExitsOne)
{
    fail = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, false, false, 0}, fake_hooks()), 1);
    testing::internal::GetCapturedStdout();
    const auto lines = log();
    // An error takes two lines: the stamped message and the name of the exception's type.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(message(lines[0]), "ПОМИЛКА моніторингу: База даних зайнята");
    EXPECT_EQ(lines[1], "util::Error"); // continuation line without a stamp
}

TEST_F(CliTest, LogLinesAreMaskedLikeTheErrorJournal)
{
    const std::string token = "987654321:AAHplantedTokenValue_abcdefghijkl";
    summary["warnings"] = {"Telegram: POST https://api.telegram.org/bot" + token + "/sendMessage"};
    // One capture spans both runs, so the final search covers the warning of the first as well as
    // the error of the second.
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, false, false, 0}, fake_hooks()), 0);

    MonitorHooks failing = fake_hooks();
    // Replaces just the pass; the remaining hooks stay as they are. The error text carries two
    // secrets in different forms, a named value and a bearer header.
    failing.run_pass = [](bool) -> Json {
        throw util::Error("OLX: 401 for olx_access=Planted0lxAccess, Authorization: Bearer PlantedBearer42");
    };
    EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, false, false, 0}, failing), 1);
    const std::string out = testing::internal::GetCapturedStdout();

    const auto lines = log();
    // Both runs append to the same log: a summary and a warning from the first, then the two lines
    // of the error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(message(lines[1]), "  ! Telegram: POST https://api.telegram.org/bot***/sendMessage");
    EXPECT_EQ(message(lines[2]),
              "ПОМИЛКА моніторингу: OLX: 401 for olx_access=***, Authorization: Bearer ***");
    // Looks for the secrets themselves on top of the exact texts above, so a leak into another
    // line or into the standard output is caught too.
    for (const std::string& secret :
         {token, std::string("Planted0lxAccess"), std::string("PlantedBearer42")}) {
        for (const auto& l : lines)
            EXPECT_THAT(l, Not(HasSubstr(secret)));
        EXPECT_THAT(out, Not(HasSubstr(secret)));
    }
}

TEST_F(CliTest, LoopSleepsAtLeastFiveMinutesAndRereadsInterval)
{
    struct Case
    {
        int interval_opt;
        std::vector<int> settings; // interval_min before each sleep
        // In seconds. An option of 3 minutes is raised to 5, giving 300. Without an option the
        // setting counts: 30 and then 45 give 1800 and 2700, a setting of 0 becomes 60 minutes,
        // and 2 is raised to 5. An option of 20 wins over a setting of 1 and gives 1200.
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        {3, {60, 60}, {300, 300}},
        {0, {30, 45}, {1800, 2700}}, // a change made meanwhile applies from the next sleep
        {0, {0, 2}, {3600, 300}},
        {20, {1, 1}, {1200, 1200}},
    };
    for (const auto& c : cases) {
        sleeps.clear();
        // Two sleeps are enough to see whether the setting is read again: the second one is
        // recorded and then ends the loop.
        max_sleeps = 2;
        std::size_t reads = 0;
        MonitorHooks h = fake_hooks();
        // The index stops at the last value, so reading the setting more often than expected
        // cannot run past the end of the list.
        h.interval_min = [&] { return c.settings[std::min(reads++, c.settings.size() - 1)]; };
        testing::internal::CaptureStdout();
        // The loop ends only by an error outside a pass (here the fake sleep's), with exit code 1.
        EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, true, false, c.interval_opt}, h), 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(sleeps, c.want);
    }
    // A failing pass does not end the loop.
    fail = true;
    sleeps.clear();
    dry_runs.clear();
    max_sleeps = 3;
    testing::internal::CaptureStdout();
    monitor_cli::run_monitor_cli(Options{true, true, false, 5}, fake_hooks());
    testing::internal::GetCapturedStdout();
    // Three failing passes, each followed by a sleep, and the third sleep ends the loop; had a
    // failure ended it, one pass would be recorded.
    EXPECT_EQ(dry_runs.size(), 3u);
}

TEST_F(CliTest, ClosedStandardOutputAndUnwritableLogDoNotStopTheRun)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Empties the buffer while descriptor 1 still leads to the real output; otherwise earlier text
    // would be written into the broken pipe.
    std::fflush(stdout);
    // Kept so that the real output can be put back; without it the results of the tests that
    // follow would be lost.
    const int saved = ::dup(1);
    ::close(fds[0]); // nobody reads: every write fails with a broken pipe
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    const int code = monitor_cli::run_monitor_cli(Options{true, false, false, 0}, fake_hooks());
    // Forces out whatever is still buffered while the broken pipe is in place, before the real
    // output returns.
    std::fflush(stdout);
    // The failed writes leave an error mark on stdout, which would otherwise outlast this test.
    std::clearerr(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(code, 0);
    // The log does not depend on the standard output: the line is written although nobody could
    // read the printed one.
    EXPECT_EQ(log().size(), 1u);

    // The log's place taken by a folder: the line is still printed.
    std::remove(path("monitor.log").c_str());
    // A folder under the log's name cannot be opened for writing, even by a user whom file
    // permissions would not stop.
    ASSERT_EQ(::mkdir(path("monitor.log").c_str(), 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor_cli::run_monitor_cli(Options{true, false, false, 0}, fake_hooks()), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("напрямів 3"));
}

// The program itself as a child process: arguments in; output, errors and exit code out.
class ProgramTest : public support::DataDirTest
{
protected:
    struct Run
    {
        // Stays -1 when the program does not start or finish in time, which none of the expected
        // exit codes equals.
        int code = -1;
        std::string out, err;
    };

    // The program this test was built with (tests/CMakeLists.txt builds it first).
    static QString program() { return QStringLiteral(KORVELIN_PROGRAM); }

    // Starts the program and waits for its end. The data folder is an argument because some tests
    // pass one that must not come into being, or one they have damaged.
    Run run(const QStringList& args, const std::string& data_dir)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZT_DATA_DIR"), QString::fromStdString(data_dir));
        // Lets the program start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(program(), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            // After the kill the process still has to be waited for, or the QProcess would be
            // destroyed while its child is running.
            p.waitForFinished();
            return r;
        }
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }
};

TEST_F(ProgramTest, OptionErrorsEndBeforeTheDataFolderAndMonitorRunsHeadless)
{
    ASSERT_TRUE(QFileInfo::exists(program())) << program().toStdString();
    // Only a name; the folder is not created. Its absence after each run shows that the arguments
    // were handled before the data folder was touched.
    const std::string fresh = path("never_made");
    for (const QStringList& args :
         {QStringList{QStringLiteral("--bogus")},
          QStringList{QStringLiteral("--monitor"), QStringLiteral("--interval"), QStringLiteral("five")}}) {
        const Run r = run(args, fresh);
        EXPECT_EQ(r.code, 2);
        EXPECT_THAT(r.err, HasSubstr("Usage: korvelin [options]"));
        EXPECT_THAT(r.err, HasSubstr("помилка"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(fresh)));
    }
    const Run help = run({QStringLiteral("--help")}, fresh);
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.out, HasSubstr("моніторинг без GUI"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(fresh)));

    // This run gets the fixture's real data folder. It has no directions, so the pass finds
    // nothing, says why in a warning and still ends with 0.
    const Run mon = run({QStringLiteral("--monitor"), QStringLiteral("--dry-run")}, data_dir());
    EXPECT_EQ(mon.code, 0);
    EXPECT_THAT(mon.out, HasSubstr("напрямів 0, знайдено 0"));
    const auto lines = read_lines(path("monitor.log"));
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests whether the line starts with this text; what follows in the
    // summary is left open.
    EXPECT_EQ(message(lines[0]).rfind("напрямів 0, знайдено 0, нових 0, відсіяно префільтром 0", 0), 0u);
    EXPECT_EQ(message(lines[1]), "  ! Немає увімкнених напрямів (Налаштування → Напрями).");
}

TEST_F(ProgramTest, DamagedDatabaseEndsTheHeadlessStartWithAUkrainianMessageAndLeavesTheFile)
{
    ASSERT_TRUE(QFileInfo::exists(program())) << program().toStdString();
    const std::string fresh = path("damaged");
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((fresh + "/backups").c_str(), 0700), 0);
    // Its content is no database: the message just has to name the file, and nothing here restores
    // it.
    const std::string backup = fresh + "/backups/prozorro_20260301_101500_auto.db";
    std::ofstream(backup) << "a backup";
    // The first page of a database followed by nothing: a copy cut short.
    std::string bytes(100, '\0');
    // The length 16 is given explicitly because the signature ends with a zero byte, which a plain
    // C string would lose.
    bytes.replace(0, 16, std::string("SQLite format 3\0", 16));
    bytes[16] = 0x10; // page size 4096
    // The header promises 50 × 4096 = 204,800 bytes while the file has 4,096, which is how the
    // program can tell that it was cut short.
    bytes[31] = 50;   // 50 pages
    bytes[27] = 1;    // change counter 1 ...
    bytes[95] = 1;    // ... = valid-for 1: the page count holds
    // Fills the rest of the first page: 100 header bytes and 3,996 more make exactly 4,096.
    bytes += std::string(4096 - 100, 'x');
    const std::string db = fresh + "/prozorro.db";
    std::ofstream(db, std::ios::binary) << bytes;

    const Run r = run({QStringLiteral("--monitor")}, fresh);
    EXPECT_NE(r.code, 0);
    EXPECT_THAT(r.err, HasSubstr("Не вдалося відкрити базу даних " + db));
    EXPECT_THAT(r.err, HasSubstr("обрізаний"));
    EXPECT_THAT(r.err, HasSubstr("Найновіша резервна копія: " + backup));
    // The user gets the explanation in Ukrainian and not SQLite's own wording.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("malformed")));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("напрямів")));
    std::ifstream journal(fresh + "/error.log");
    const std::string logged((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    EXPECT_THAT(logged, HasSubstr("Не вдалося відкрити базу даних " + db));
    std::ifstream after(db, std::ios::binary);
    // The damaged file must stay byte for byte as it was, so that whatever is left in it can still
    // be recovered; a new -wal file beside it would mean that it had been opened for writing.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), bytes);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(db + "-wal")));
}

// Whole headless passes of the program against fakes of the portal, the procurement API and the
// Bot API, beside this process's own passes on the same database.
class HeadlessPassTest : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;
    support::FakeServer api;
    support::FakeTelegram tg;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // These calls redirect only this process; start() passes the same addresses to the child
        // through its environment.
        serve(portal.server(), {"portal"});
        serve(api, {"prozorro_api"});
        serve(tg.url(), {"telegram"});
        // Requests to the API that have no handler of their own go to detail(), which finds the
        // tender by the end of the path.
        api.otherwise([this](const support::Recorded& r) { return detail(r); });
        directions::Direction paper;
        paper.name = "Папір";
        paper.phrases = {"папір"};
        directions::save({paper});
        // Both passes read the bot's token and the chat from this stored setting, so messages from
        // either arrive at the same server.
        storage::set_setting("notify", Json{{"telegram_token", tg.token()},
                                            {"telegram_chat_id", std::to_string(tg.chat_id())}});
    }

    static std::string internal_id(int n)
    {
        char buf[40];
        // 32 hexadecimal digits padded with zeros, so n = 0 ends in c000 and n = 11 in c00b. With
        // the closing zero that makes 33 bytes, which fit the buffer.
        std::snprintf(buf, sizeof buf, "%032x", n + 0xc000);
        return buf;
    }
    static std::string public_id(int n)
    {
        char buf[40];
        // A fixed width of six digits, as in UA-2026-12-01-000003-b, means that no id is part of
        // another; announced() relies on this when it searches the message texts.
        std::snprintf(buf, sizeof buf, "UA-2026-12-01-%06d-b", n);
        return buf;
    }

    // Puts n tenders on the portal under the phrase of the one saved direction. detail() and
    // announced() try the numbers 0 to 99, so n must not exceed 100.
    void publish(int n)
    {
        std::vector<Json> rows;
        for (int i = 0; i < n; ++i) {
            Json row =
                fake_portal::row(public_id(i), "Папір, партія " + std::to_string(i), 900000 - 1000.0 * i);
            // The row has to carry the same internal id that detail() looks for, or the request
            // for the full record would end in a 404.
            row["id"] = internal_id(i);
            rows.push_back(row);
        }
        portal.add("папір", rows);
    }

    support::Reply detail(const support::Recorded& r)
    {
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        for (int n = 0; n < 100; ++n)
            if (internal_id(n) == id) {
                // Ten days from the moment of the request, so the tender is still open on whatever
                // day the test runs.
                const std::string end =
                    QDateTime::currentDateTimeUtc().addDays(10).toString(Qt::ISODate).toStdString();
                const Json t = {{"id", id},
                                {"tenderID", public_id(n)},
                                {"title", "Папір, партія " + std::to_string(n)},
                                {"value", {{"amount", 900000 - 1000.0 * n}, {"currency", "UAH"}}},
                                {"items", {{{"description", "Папір А4"}, {"quantity", 10}}}},
                                {"tenderPeriod", {{"endDate", end}}}};
                return support::Reply::json(Json{{"data", t}}.dump());
            }
        return support::Reply::json(R"({"errors":["not found"]})", 404);
    }

    // The program started headless on this test's data folder and fakes.
    std::unique_ptr<QProcess> start(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZT_DATA_DIR"), QString::fromStdString(data_dir()));
        env.insert(QStringLiteral("ZT_LEGACY_DIR"), QString());
        env.insert(QStringLiteral("ZT_V4_DB"), QString());
        env.insert(QStringLiteral("ZT_BASE_PORTAL"), QString::fromStdString(portal.server().url()));
        env.insert(QStringLiteral("ZT_BASE_PROZORRO_API"), QString::fromStdString(api.url()));
        env.insert(QStringLiteral("ZT_BASE_TELEGRAM"), QString::fromStdString(tg.url()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The child's credential store is out of reach (no session bus), like a pass from cron:
        // it reads the bot token from the database and never moves it into a keyring that this
        // process's passes could not read.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") +
                                                                   QString::fromStdString(data_dir()) +
                                                                   QStringLiteral("/no-bus"));
        p->setProcessEnvironment(env);
        // Returns without waiting, so a test can have two programs running at once. The caller
        // owns the process and should call finish() on it before letting it go.
        p->start(QStringLiteral(KORVELIN_PROGRAM), args);
        return p;
    }

    // The minute allows for the delays that the tests put on the portal; -1 for a process that had
    // to be killed cannot pass a check for 0.
    static int finish(QProcess& p)
    {
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitCode();
    }

    // Gives one entry for each message that names a tender, so a tender announced twice appears
    // twice. Comparing the size of this list with that of a set made from it reveals repeats.
    std::vector<std::string> announced() const
    {
        std::vector<std::string> out;
        for (const Json& m : tg.sent())
            for (int i = 0; i < 100; ++i)
                if (util::str(m["text"]).find(public_id(i)) != std::string::npos)
                    out.push_back(public_id(i));
        return out;
    }

    // The count after `word` in a summary line ("сповіщень 3").
    static int count_in(const std::string& line, const std::string& word)
    {
        const auto at = line.find(word + " ");
        // Reading stops at the first character that is no digit, so "сповіщень 3, ..." gives 3.
        // When the word is absent the result is -1, which cannot be mistaken for a real count.
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + word.size() + 1));
    }
};

TEST_F(HeadlessPassTest, TwoProgramsStartedAtOnceRunOnePass)
{
    publish(3);
    portal.set_delay_ms(1500); // the first pass is still searching when the second one starts
    auto a = start({QStringLiteral("--monitor")});
    auto b = start({QStringLiteral("--monitor")});
    // Both must end with 0: finding another pass at work is no error for the one that steps back.
    EXPECT_EQ(finish(*a), 0);
    EXPECT_EQ(finish(*b), 0);
    const auto lines = read_lines(path("monitor.log"));
    int skipped = 0, ran = 0;
    for (const auto& l : lines) {
        // Which program gets the lock is left open, so the lines are counted by kind and not
        // expected in an order.
        if (message(l) == monitor::SKIPPED_TEXT)
            ++skipped;
        else if (message(l).rfind("напрямів 1, знайдено 3", 0) == 0)
            ++ran;
    }
    EXPECT_EQ(skipped, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(ran, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(announced().size(), 3u);
    // The lock file has to go with the pass that held it.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path(monitor::LOCK_FILE))));
}

TEST_F(HeadlessPassTest, AWindowPassAndAHeadlessPassRacingNotifyEachTenderOnce)
{
    publish(12);
    // Both passes' first search pages are held until both have asked, so the two go down the
    // same list at the same time. The window's pass here leaves the lock alone: only the claims
    // keep the two apart.
    portal.set_rendezvous(2, 10000);
    // This process's credential store is out of reach like the child's, so the bot token stays
    // in the database where both read it.
    auto unreachable = std::make_shared<credentials::MemoryBackend>();
    // Installed before either pass starts, so that neither can move the token where the other
    // cannot read it.
    unreachable->set_unavailable(true);
    credentials::install_backend(unreachable);
    auto headless = start({QStringLiteral("--monitor")});
    Json window;
    // Writes its result into window, which is safe to read only after the join below. The headless
    // program has already been started, and the portal lets the two go on together.
    std::thread window_pass([&] {
        monitor::PassOptions o;
        o.use_lock = false;
        window = monitor::run_monitor_once(o);
    });
    window_pass.join();
    ASSERT_EQ(finish(*headless), 0);

    const auto lines = read_lines(path("monitor.log"));
    ASSERT_FALSE(lines.empty());
    const int headless_notified = count_in(message(lines[0]), "сповіщень");
    // How the twelve are shared out changes from run to run, for example 7 and 5, so just the sum
    // is fixed.
    EXPECT_EQ(window["notified"].get<int>() + headless_notified, 12) << message(lines[0]);
    const auto sent = announced();
    EXPECT_EQ(sent.size(), 12u) << window.dump() << ::testing::PrintToString(lines);
    // Twelve messages and twelve different tenders together rule out both a repeat and a tender
    // left out.
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 12u);
    // The passed counts add up in the same way, so a tender claimed by one pass is not counted by
    // the other.
    EXPECT_EQ(window["passed"].get<int>() + count_in(message(lines[0]), "перспективних"), 12);
}

} // namespace
