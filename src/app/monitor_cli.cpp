/*
 * Turns arguments into a decision without printing anything, and drives monitor passes through
 * injected hooks. A pass goes from run_monitor_cli to run_pass_logged, whose summary becomes a
 * list of lines that log_line masks, stamps and sends to the file and the standard output. An
 * error inside a pass becomes log text and code 1, and a looping run carries on; an error outside
 * the pass ends the run. The file part of the log needs config::DATA_DIR to be set beforehand.
 */
#include "app/monitor_cli.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <typeinfo>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include "core/config.h"
#include "core/maintenance.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "monitor/monitor.h"

namespace monitor_cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_PROMISING_LINES = 20;
// Lower bound for the wait between passes, whether the interval came from the command line or the
// settings.
constexpr int MIN_SLEEP_MIN = 5;
constexpr int DEFAULT_INTERVAL_MIN = 60;

// Prints to the standard output and flushes; a missing or failing output skips the line quietly.
void print_line(const std::string& text)
{
    if (stdout == nullptr)
        return;
    // Text and newline are joined so that one write carries the whole line.
    const std::string line = text + "\n";
    // Clearing the error flag lets the next line try again instead of meeting a stale failure.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

void append_log(const std::string& stamped)
{
    // Before the configuration gives a data folder, there is nowhere to write and the entry goes
    // to the output only.
    if (config::DATA_DIR.empty())
        return;
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; if the folder is really missing, the
    // open below fails and the entry is dropped.
    fs::create_directories(config::DATA_DIR, ec);
    // The file is opened for each entry and closed on return, so it is not held during the wait
    // between passes. Binary mode keeps "\n" from being translated.
    std::ofstream f(fs::path(config::DATA_DIR) / "monitor.log", std::ios::app | std::ios::binary);
    if (!f)
        return;
    f << stamped;
    f.flush();
}

// The class of the exception being handled, for the log entry's second line.
std::string current_exception_type()
{
    // Gives a type only while a handler is running, so this must be called inside a catch block.
    // It can be null for an exception that did not come from C++.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return "unknown";
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
    // fails, the raw type name is returned.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string pass_summary_line(const Json& summary, const MonitorHooks& hooks)
{
    const std::string text = hooks.summary_text ? hooks.summary_text(summary) : std::string();
    const bool skipped = summary.is_object() && summary.contains("skipped") &&
                         summary["skipped"].is_string() && !summary["skipped"].get<std::string>().empty();
    if (skipped)
        return text;
    // Drops the lead-in up to the first ": ", so "A: b: c" becomes "b: c". A skipped pass has
    // returned its text whole above, and a text without the separator stays as it is.
    const auto cut = text.find(": ");
    return cut == std::string::npos ? text : text.substr(cut + 2);
}

// The lines of one successful pass, built whole before anything is written.
std::vector<std::string> pass_lines(const Json& summary, const MonitorHooks& hooks)
{
    // The summary line comes first, then warnings, then promising tenders. A summary that is not
    // an object yields the first line alone.
    std::vector<std::string> lines = {pass_summary_line(summary, hooks)};
    if (!summary.is_object())
        return lines;
    if (summary.contains("warnings") && summary["warnings"].is_array()) {
        for (const auto& w : summary["warnings"])
            lines.push_back("  ! " + (w.is_string() ? w.get<std::string>() : w.dump()));
    }
    if (summary.contains("promising") && summary["promising"].is_array()) {
        const Json& promising = summary["promising"];
        // The rest is cut without a note: of 35 entries the last 15 are not logged.
        const std::size_t n = std::min(promising.size(), MAX_PROMISING_LINES);
        for (std::size_t i = 0; i < n; ++i)
            lines.push_back(promising_line(promising[i]));
    }
    return lines;
}

} // namespace

Parsed parse_args(const std::vector<std::string>& args)
{
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    // The parser takes the first item for the program's name, and list.first() below needs a
    // non-empty list.
    if (list.isEmpty())
        list << QStringLiteral("korvelin");

    QCommandLineParser parser;
    parser.setApplicationDescription(util::qs("Корвелін 6.0"));
    const QCommandLineOption help_option = parser.addHelpOption();
    const QCommandLineOption monitor(QStringList{QStringLiteral("monitor")}, util::qs("моніторинг без GUI"));
    const QCommandLineOption loop(QStringList{QStringLiteral("loop")}, util::qs("повторювати з інтервалом"));
    const QCommandLineOption interval(QStringList{QStringLiteral("interval")},
                                      util::qs("інтервал, хв (за замовчуванням — з налаштувань)"),
                                      QStringLiteral("INTERVAL"), QStringLiteral("0"));
    const QCommandLineOption dry_run(QStringList{QStringLiteral("dry-run")},
                                     util::qs("без сповіщень/змін воронки"));
    parser.addOptions({monitor, loop, interval, dry_run});
    // Kept out of the help text: the start check of the build scripts asks for the version.
    QCommandLineOption version_option(QStringList{QStringLiteral("version")}, util::qs("версія програми"));
    version_option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(version_option);

    const QString exe = QFileInfo(list.first()).fileName();
    // Parsing runs before any QApplication exists, so Qt puts the placeholder "<executable_name>"
    // in the help text; it is replaced by the file name of the first argument.
    std::string help = util::ss(parser.helpText().replace(QStringLiteral("<executable_name>"), exe));
    // The first line of the help doubles as the usage line of each error message.
    const std::string usage = help.substr(0, help.find('\n'));
    auto fail = [&](const std::string& message) {
        Parsed p;
        p.exit_code = 2;
        p.err = usage + "\n" + util::ss(exe) + ": помилка: " + message + "\n";
        return p;
    };

    // parse() only reports failure, whereas process() would end the program itself. With no
    // unknown names, what is left is a missing value, and --interval is the one option that takes
    // a value.
    if (!parser.parse(list)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            QStringList named;
            for (const auto& u : unknown)
                named << (u.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + u;
            // Names come back without dashes: "x" is shown as "-x" and "foo" as "--foo".
            return fail("невідомі параметри: " + util::ss(named.join(QStringLiteral(", "))));
        }
        return fail("параметр --interval потребує значення");
    }
    // Tested before stray arguments and the interval's value, so a request for help is answered
    // even when those are wrong. addHelpOption also registers "help-all".
    if (parser.isSet(help_option) || parser.isSet(QStringLiteral("help-all"))) {
        Parsed p;
        p.out = help;
        return p;
    }
    if (parser.isSet(version_option)) {
        Parsed p;
        p.out = config::APP_VERSION + "\n";
        return p;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail("зайві аргументи: " + util::ss(parser.positionalArguments().join(QStringLiteral(" "))));

    Parsed p;
    p.run = true;
    bool ok = true;
    const QString value = parser.value(interval).trimmed();
    // An absent option yields the default "0", which later means the settings' interval. "15" with
    // blanks around it passes; "1.5" and an empty value are refused, and the message quotes the
    // value untrimmed.
    const int minutes = value.toInt(&ok);
    if (!ok)
        return fail("неправильне ціле число для --interval: '" + util::ss(parser.value(interval)) + "'");
    p.options.monitor = parser.isSet(monitor);
    p.options.loop = parser.isSet(loop);
    p.options.dry_run = parser.isSet(dry_run);
    p.options.interval = minutes;
    return p;
}

MonitorHooks default_hooks()
{
    MonitorHooks hooks;
    hooks.run_pass = [](bool dry_run) -> Json {
        monitor::PassOptions opts;
        // A dry run turns off sending and marking and also passes three settings as false; a
        // normal pass leaves the options at their defaults.
        if (dry_run) {
            opts.send = false;
            opts.mark = false;
            opts.cfg = {{"auto_pipeline", false}, {"reminders", false}, {"detect_results", false}};
        }
        return monitor::run_monitor_once(opts);
    };
    hooks.summary_text = [](const Json& s) { return monitor::summary_text(s); };
    hooks.interval_min = [] { return monitor::interval_minutes(monitor::monitor_cfg()); };
    hooks.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    return hooks;
}

void log_line(const std::string& message)
{
    // Error texts and warnings may quote a request with its key or token: masked as in error.log.
    const std::string masked = maintenance::sanitize(message);
    // Taken once, so the file and the output show the same time. A message with several lines gets
    // the stamp on its first line only.
    const std::string stamp = util::local_time_text("yyyy-MM-dd HH:mm:ss");
    append_log(stamp + " " + masked + "\n");
    print_line(stamp + " " + masked);
}

std::string promising_line(const Json& entry)
{
    // A missing or non-numeric amount is shown as 0, while a margin that is not a number is left
    // out.
    const auto a = util::to_number(entry.is_object() && entry.contains("amount") ? entry["amount"] : Json());
    std::string line = "  + " + util::text_or_number(util::field(entry, "tenderID")) + " " +
                       util::left(util::text_or_number(util::field(entry, "title")), 90) + " — " +
                       util::fmt_thousands(a.value_or(0), ',') + " грн";
    if (entry.is_object() && entry.contains("margin")) {
        if (const auto m = util::to_number(entry["margin"]))
            line += ", маржа≈" + util::fmt_fixed(*m, 0) + "%";
    }
    // Replaces every comma in the line, not just the thousands separators: commas in the title
    // become blanks too, and ", маржа≈12%" turns into two blanks before the word.
    return util::replace_all(line, ",", " ");
}

int run_pass_logged(const Options& options, const MonitorHooks& hooks)
{
    // Declared outside the try so that logging happens after it. An error while building the lines
    // therefore leaves one error entry and no half-written pass, and an exception from logging
    // itself goes to the caller.
    std::vector<std::string> lines;
    try {
        const Json summary = hooks.run_pass(options.dry_run);
        lines = pass_lines(summary, hooks);
    } catch (const std::exception& e) {
        // The exception's type follows on a second line, read here while the handler is still
        // active.
        log_line(std::string("ПОМИЛКА моніторингу: ") + e.what() + "\n" + current_exception_type());
        return 1;
    } catch (...) {
        log_line("ПОМИЛКА моніторингу: невідома помилка\n" + current_exception_type());
        return 1;
    }
    for (const auto& l : lines)
        log_line(l);
    return 0;
}

int run_monitor_cli(const Options& options, const MonitorHooks& hooks)
{
#ifdef SIGPIPE
    // A closed pipe on the standard output must not end the run; writes then just fail.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        while (true) {
            // In a loop the code is not looked at: a failed pass is already logged, and the next
            // one follows after the usual wait.
            const int code = run_pass_logged(options, hooks);
            if (!options.loop)
                return code;
            // A command-line interval wins over the setting, which is asked for anew after each
            // pass. If the hook is missing or also gives 0, the default applies: 60 minutes, or
            // 3600 seconds.
            int minutes = options.interval;
            if (minutes == 0) {
                minutes = hooks.interval_min ? hooks.interval_min() : 0;
                if (minutes == 0)
                    minutes = DEFAULT_INTERVAL_MIN;
            }
            // An interval of 3, or a negative one, still waits 5 minutes, that is 300 seconds.
            hooks.sleep(std::max(MIN_SLEEP_MIN, minutes) * 60.0);
        }
    } catch (const std::exception& e) {
        log_line(std::string("ПОМИЛКА: ") + e.what());
    } catch (...) {
        log_line("ПОМИЛКА: невідома помилка");
    }
    // Reached only when something outside a pass threw, such as the interval or sleep hook; the
    // loop has then ended for good.
    return 1;
}

} // namespace monitor_cli
