#pragma once
// The program's command line and its headless monitor run: option parsing (before the data
// folder is touched), the loop of monitor passes, and the monitor log "monitor.log" in the data
// folder. The pass itself is injected (`MonitorHooks`), so the run can be driven without the
// monitor subsystem: main passes `default_hooks()`, tests pass fakes.

#include <functional>
#include <string>
#include <vector>

#include "core/util.h"

namespace monitor_cli {

struct Options
{
    bool monitor = false;
    bool loop = false;
    bool dry_run = false;
    int interval = 0; // minutes; 0 takes interval_min of the monitor settings
};

// What parsing decided: run with `options`, or end at once with `exit_code` after printing `out`
// to the standard output and `err` to the standard error.
struct Parsed
{
    bool run = false;
    Options options;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Parses the arguments (the program's path first). Help prints the usage with the description
// and the option texts (exit 0); an unknown option, a stray argument or an --interval that is not
// a whole number gives the usage and an error line for the standard error (exit 2).
Parsed parse_args(const std::vector<std::string>& args);

// What the headless run calls. `run_pass(dry_run)` runs one monitor pass and returns its
// summary record (skipped, ts, ..., warnings, promising); `summary_text` is the pass's one-line
// summary; `interval_min` reads the monitor setting again; `sleep` waits that many seconds.
struct MonitorHooks
{
    std::function<Json(bool dry_run)> run_pass;
    std::function<std::string(const Json& summary)> summary_text;
    std::function<int()> interval_min;
    std::function<void(double seconds)> sleep;
};

// The hooks of the program: the monitor pass (a dry run sends, claims and adds nothing), its
// summary line, `interval_min` of section `monitor`, and a blocking sleep.
MonitorHooks default_hooks();

// One line per event in "monitor.log" (time stamp, blank, message; further lines of the message
// without a stamp), masked like the error journal, also printed to the standard output and flushed. A log
// that cannot be written and an output that cannot print are skipped silently.
void log_line(const std::string& message);

// The log line of one promising tender ("  + <tenderID> <title> — <amount> грн[  маржа≈N%]").
std::string promising_line(const Json& entry);

// One pass with its log lines; 0 after success or a skipped pass, 1 after an error in the pass.
int run_pass_logged(const Options& options, const MonitorHooks& hooks);

// The headless run: one pass, or with `loop` passes without end separated by
// max(5, interval) minutes. Returns the process's exit code.
int run_monitor_cli(const Options& options, const MonitorHooks& hooks);

} // namespace monitor_cli
