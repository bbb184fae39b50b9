// The scheduler command lines, each run as its scheduler would: the crontab command through a
// shell with a stand-in `crontab`, its line read back and its time fields evaluated minute by
// minute over two days, its command run as cron runs it; the Windows task's arguments split as
// Windows splits them; the launchd agent written through a shell with a stand-in `launchctl` and
// its property list read back. Every line must run evenly at the interval it says it keeps.
#include "monitor/scheduler.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

constexpr int TWO_DAYS = 2 * 1440;

std::string read_file(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_script(const QString& path, const std::string& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out << "#!/bin/sh\n" << body;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The gaps in minutes between consecutive runs.
std::set<int> gaps(const std::vector<int>& runs)
{
    std::set<int> out;
    for (std::size_t i = 1; i < runs.size(); ++i)
        out.insert(runs[i] - runs[i - 1]);
    return out;
}

// ---- a tiny crontab evaluator ------------------------------------------------------------------

// Whether `value` matches one crontab field: "*", "*/n", "a", "a-b", "a-b/n", lists of these.
bool field_matches(const std::string& field, int value, int lo)
{
    std::stringstream parts(field);
    std::string part;
    while (std::getline(parts, part, ',')) {
        int step = 1;
        if (const auto slash = part.find('/'); slash != std::string::npos) {
            step = std::stoi(part.substr(slash + 1));
            part = part.substr(0, slash);
        }
        int from = lo, to = 1 << 20;
        if (part != "*") {
            const auto dash = part.find('-');
            from = std::stoi(part.substr(0, dash));
            to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
        }
        if (value >= from && value <= to && (value - from) % step == 0)
            return true;
    }
    return false;
}

// The minutes (from a Monday's midnight) over two days at which a crontab time field set runs.
std::vector<int> cron_runs(const std::string& schedule)
{
    std::stringstream s(schedule);
    std::vector<std::string> f(5);
    for (auto& x : f)
        s >> x;
    EXPECT_EQ(f[2] + f[3] + f[4], "***") << "the days, months and weekdays are every one";
    std::vector<int> runs;
    for (int t = 0; t < TWO_DAYS; ++t)
        if (field_matches(f[0], t % 60, 0) && field_matches(f[1], (t / 60) % 24, 0))
            runs.push_back(t);
    return runs;
}

// The command of a crontab line as cron hands it to the shell: "\%" is a plain "%", and a bare
// "%" would end the command (what follows goes to its input), which no line of ours may hold.
std::string cron_shell_command(const std::string& command)
{
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            EXPECT_NE(command[i], '%') << "a bare % cuts the command: " << command;
            out += command[i];
        }
    }
    return out;
}

// ---- Windows' own splitting of a command line into arguments -----------------------------------

std::vector<std::string> windows_args(const std::string& line)
{
    std::vector<std::string> args;
    std::string cur;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                    ++i;
                }
            } else {
                cur.append(n, '\\');
            }
            any = true;
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
            ++i;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                args.push_back(cur);
            cur.clear();
            any = false;
            ++i;
        } else {
            cur += c;
            any = true;
            ++i;
        }
    }
    if (any)
        args.push_back(cur);
    return args;
}

std::vector<int> schtasks_runs(const std::vector<std::string>& args)
{
    int every = 0;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "/SC" && args[i + 1] == "DAILY")
            every = 1440;
        if (args[i] == "/MO") {
            every = std::stoi(args[i + 1]);
            EXPECT_GE(every, 1);
            EXPECT_LE(every, 1439) << "/SC MINUTE takes 1 to 1439 minutes";
        }
    }
    std::vector<int> runs;
    for (int t = 0; every > 0 && t < TWO_DAYS; t += every)
        runs.push_back(t);
    return runs;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& name)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return {};
}

// ---- the fixture: a shell with stand-in scheduler tools --------------------------------------

class Scheduler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Like the real one, the stand-in installs a new table only once it has read all of it,
        // since the command reads the old table in the same pipeline.
        bin = dir.filePath(QStringLiteral("bin"));
        write_script(
            bin + QStringLiteral("/crontab"),
            "if [ \"$1\" = \"-l\" ]; then [ -f \"$CRONTAB_FILE\" ] && cat \"$CRONTAB_FILE\"; exit $?; fi\n"
            "if [ \"$1\" = \"-\" ]; then cat > \"$CRONTAB_FILE.new\" && mv \"$CRONTAB_FILE.new\" "
                     "\"$CRONTAB_FILE\"; exit $?; fi\nexit 2\n");
        write_script(bin + QStringLiteral("/launchctl"), "echo \"$*\" >> \"$HOME/launchctl.log\"\n");
    }

    // Runs a command line through /bin/sh with the stand-ins first on the PATH; its exit code.
    int shell(const std::string& command)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("CRONTAB_FILE"), crontab_file());
        env.insert(QStringLiteral("RUN_LOG"), run_log());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.readAllStandardError().toStdString(), "") << command;
        return p.exitCode();
    }
    QString home() const { return dir.filePath(QStringLiteral("home")); }
    QString crontab_file() const { return dir.filePath(QStringLiteral("crontab.txt")); }
    QString run_log() const { return dir.filePath(QStringLiteral("run.log")); }
    // A program in a folder whose name a shell, cron and XML each would misread unescaped; it
    // writes the arguments it gets to RUN_LOG.
    std::string program(const char* folder = "Kor velin's 100% & <co>")
    {
        const QString path = dir.filePath(QString::fromUtf8(folder) + QStringLiteral("/Корвелін"));
        write_script(path, "printf '%s\\n' \"$@\" > \"$RUN_LOG\"\n");
        return path.toStdString();
    }

    QTemporaryDir dir;
    QString bin;
};

// The interval chosen on the page and the one the crontab line keeps; the Windows task and the
// launchd agent keep every chosen interval.
struct Interval
{
    int chosen;
    int cron;
};
const std::vector<Interval> INTERVALS = {
    {5, 5},      {7, 6},      {8, 6},       {15, 15},     {25, 20},     {45, 30},   {50, 60},
    {59, 60},    {60, 60},    {89, 60},     {90, 120},    {150, 120},   {180, 180}, {210, 240},
    {300, 240},  {330, 360},  {420, 360},   {480, 480},   {600, 480},   {660, 720}, {720, 720},
    {1000, 720}, {1080, 720}, {1200, 1440}, {1439, 1440}, {1440, 1440},
};

TEST_F(Scheduler, CrontabLinesRunEvenlyAtTheIntervalTheyKeep)
{
    const std::string prog = program();
    for (const Interval& c : INTERVALS) {
        const scheduler::Command cmd = scheduler::cron_command(c.chosen, prog);
        EXPECT_EQ(cmd.interval_min, c.cron) << c.chosen;
        QFile::remove(crontab_file());
        ASSERT_EQ(shell(cmd.text), 0) << cmd.text;
        const std::string tab = read_file(crontab_file());
        const std::string line = tab.substr(0, tab.find('\n'));
        const std::vector<int> runs = cron_runs(line);
        ASSERT_FALSE(runs.empty()) << line;
        EXPECT_EQ(runs.front(), 0) << line;
        EXPECT_EQ(gaps(runs), std::set<int>{c.cron}) << c.chosen << ": " << line;
        EXPECT_EQ(static_cast<int>(runs.size()), TWO_DAYS / c.cron) << line;
    }
}

TEST_F(Scheduler, CrontabCommandKeepsOtherLinesReplacesItsOwnAndRunsTheProgram)
{
    const std::string prog = program();
    {
        std::ofstream out(crontab_file().toStdString());
        out << "15 3 * * * /usr/bin/backup\n";
    }
    ASSERT_EQ(shell(scheduler::cron_command(60, prog).text), 0);
    ASSERT_EQ(shell(scheduler::cron_command(90, prog).text), 0);
    std::vector<std::string> lines;
    {
        std::stringstream tab(read_file(crontab_file()));
        for (std::string l; std::getline(tab, l);)
            lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "15 3 * * * /usr/bin/backup");
    const std::string& own = lines[1];
    EXPECT_EQ(own, scheduler::cron_line(90, prog));
    EXPECT_EQ(own.substr(0, 14), "0 */2 * * * '/");
    EXPECT_EQ(own.substr(own.size() - scheduler::CRON_TAG.size()), scheduler::CRON_TAG);

    // The command part, as cron hands it to the shell, starts the program with --monitor alone.
    std::stringstream fields(own);
    std::string skip;
    for (int i = 0; i < 5; ++i)
        fields >> skip;
    std::string command;
    std::getline(fields, command);
    ASSERT_EQ(shell(cron_shell_command(command)), 0);
    EXPECT_EQ(read_file(run_log()), "--monitor\n");
}

TEST_F(Scheduler, WindowsTasksRunAtEveryChosenIntervalAndADayIsDaily)
{
    const std::string prog = R"(C:\Program Files\Корвелін\Korvelin.exe)";
    for (const Interval& c : INTERVALS) {
        const scheduler::Command cmd = scheduler::schtasks_command(c.chosen, prog);
        EXPECT_EQ(cmd.interval_min, c.chosen);
        const std::vector<std::string> args = windows_args(cmd.text);
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[0] + " " + args[1], "schtasks /Create");
        EXPECT_EQ(arg_after(args, "/TN"), scheduler::TASK_NAME);
        EXPECT_EQ(arg_after(args, "/TR"), "\"" + prog + "\" --monitor") << cmd.text;
        // The task scheduler splits /TR's value again: the program and one argument.
        EXPECT_EQ(windows_args(arg_after(args, "/TR")), (std::vector<std::string>{prog, "--monitor"}));
        const std::vector<int> runs = schtasks_runs(args);
        EXPECT_EQ(gaps(runs), std::set<int>{c.chosen}) << cmd.text;
    }
    EXPECT_NE(scheduler::schtasks_command(1440, prog).text.find("/SC DAILY"), std::string::npos);
}

TEST_F(Scheduler, LaunchdAgentRunsTheProgramAtEveryChosenInterval)
{
    const std::string prog = program();
    const QString plist = home() + QStringLiteral("/Library/LaunchAgents/") +
                          QString::fromStdString(scheduler::LAUNCHD_LABEL) + QStringLiteral(".plist");
    for (const Interval& c : {Interval{5, 5}, Interval{90, 90}, Interval{1439, 1439}, Interval{1440, 1440}}) {
        const scheduler::Command cmd = scheduler::launchd_command(c.chosen, prog);
        EXPECT_EQ(cmd.interval_min, c.chosen);
        ASSERT_EQ(shell(cmd.text), 0) << cmd.text;

        QFile f(plist);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        std::string key, label;
        std::vector<std::string> arguments;
        int interval_s = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const QString name = xml.name().toString();
            if (name == QStringLiteral("key"))
                key = xml.readElementText().toStdString();
            else if (name == QStringLiteral("string") && key == "Label")
                label = xml.readElementText().toStdString();
            else if (name == QStringLiteral("string") && key == "ProgramArguments")
                arguments.push_back(xml.readElementText().toStdString());
            else if (name == QStringLiteral("integer") && key == "StartInterval")
                interval_s = xml.readElementText().toInt();
        }
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(label, scheduler::LAUNCHD_LABEL);
        EXPECT_EQ(arguments, (std::vector<std::string>{prog, "--monitor"}));
        std::vector<int> runs;
        for (int t = 0; interval_s > 0 && t < TWO_DAYS * 60; t += interval_s)
            runs.push_back(t / 60);
        EXPECT_EQ(gaps(runs), std::set<int>{c.chosen});
    }
    // Each run unloads the earlier agent before loading the new one.
    const std::string log = read_file(home() + QStringLiteral("/launchctl.log"));
    EXPECT_NE(log.find("unload " + plist.toStdString()), std::string::npos) << log;
    EXPECT_NE(log.find("load -w " + plist.toStdString()), std::string::npos) << log;
}

TEST(SchedulerLines, SchedulesAndThePlatformsCommand)
{
    const struct
    {
        int minutes;
        const char* schedule;
    } cases[] = {
        {5, "*/5 * * * *"},  {59, "0 * * * *"},   {60, "0 * * * *"},
        {89, "0 * * * *"},   {90, "0 */2 * * *"}, {150, "0 */2 * * *"},
        {1440, "0 0 * * *"}, {0, "*/1 * * * *"},  {100000, "0 0 * * *"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scheduler::cron_schedule(c.minutes), c.schedule) << c.minutes;

    using scheduler::Platform;
    const std::string prog = "/opt/korvelin/korvelin";
    EXPECT_EQ(scheduler::scheduler_command(90, prog, Platform::windows).text,
              scheduler::schtasks_command(90, prog).text);
    EXPECT_EQ(scheduler::scheduler_command(90, prog, Platform::macos).text,
              scheduler::launchd_command(90, prog).text);
    EXPECT_EQ(scheduler::scheduler_command(90, prog, Platform::other).text,
              scheduler::cron_command(90, prog).text);
    EXPECT_EQ(scheduler::shell_quote("it's"), "'it'\\''s'");
}

} // namespace
