#pragma once
// The command lines that register a periodic headless monitor pass with the operating system's
// scheduler, for the user to copy and run once: a crontab line (Linux), a Windows task and a
// launchd agent (macOS). The program never runs them itself, except the start-up move of a task
// of the former name on a packaged Windows build.
//
// Each scheduler expresses only some intervals as evenly spaced runs: crontab minute steps that
// divide the hour, hour steps that divide the day, and once a day; the Windows task scheduler any
// number of minutes up to 1,439, then once a day; launchd any number of seconds. Each line is
// built for the interval its scheduler can keep that is nearest to the chosen one, and says
// which one that is, so the page can tell the user when it differs.

#include <string>

namespace scheduler {

inline const std::string TASK_NAME = "Korvelin Monitor";
inline const std::string OLD_TASK_NAME = "Quorvane Monitor";
// The comment that ends the program's crontab line, by which a new line replaces an earlier one.
inline const std::string CRON_TAG = "# Korvelin-monitor";
// The launchd agent's label and its file in ~/Library/LaunchAgents.
inline const std::string LAUNCHD_LABEL = "ua.korvelin.monitor";

// The chosen interval is taken within 1 to 1,440 minutes (the page offers 5 to 1,440).
inline constexpr int MAX_INTERVAL_MIN = 1440;

enum class Platform { windows, macos, other };
Platform current_platform();

// One command line and the minutes between the runs it registers.
struct Command
{
    std::string text;
    int interval_min = 0;
};

// The interval a crontab line keeps for the chosen one. Under an hour: the nearest step that
// divides 60 (ties to the shorter one, so tenders are not found later than asked). From an hour
// on: the hours rounded to the nearest whole (halves to even), then the nearest step that divides
// 24 (ties to the shorter one); 24 hours is once a day.
int cron_interval(int interval_min);
// The crontab time fields of cron_interval: "*/{m} * * * *", "0 * * * *", "0 */{h} * * *" or
// "0 0 * * *".
std::string cron_schedule(int interval_min);
// The crontab line itself: the schedule, the quoted program path with " --monitor" (each "%"
// escaped, as cron turns a bare one into a line break), the output dropped and the tag.
std::string cron_line(int interval_min, const std::string& program);
// A shell command that keeps every other crontab line and replaces an earlier line of the
// program: "(crontab -l 2>/dev/null | grep -v '<tag>'; printf '%s\n' '<line>') | crontab -".
Command cron_command(int interval_min, const std::string& program);

// "schtasks /Create /F /SC MINUTE /MO {m} /TN "Korvelin Monitor" /TR "\"<program>\" --monitor"";
// /SC DAILY for a day, which /SC MINUTE cannot hold.
Command schtasks_command(int interval_min, const std::string& program);

// A shell command that writes the launchd agent (the program with --monitor every interval, in
// seconds) into ~/Library/LaunchAgents and loads it, replacing an earlier one.
Command launchd_command(int interval_min, const std::string& program);

// The command of the platform's scheduler: the Windows task on Windows, the launchd agent on
// macOS, else the crontab line.
Command scheduler_command(int interval_min, const std::string& program,
                          Platform platform = current_platform());

// The text quoted for the POSIX shell: in single quotes, each "'" written as '\''.
std::string shell_quote(const std::string& text);

// On a packaged Windows build: when a task of the former name exists, creates the current task
// with the stored monitor interval and deletes the old one. Each command runs without a console
// window and only its exit code counts; any failure ends the move silently. Nothing elsewhere.
void migrate_scheduled_task();
// Whether migrate_scheduled_task can have anything to do here (a packaged Windows build), so a
// start elsewhere makes no thread for it.
bool scheduled_task_may_migrate();

} // namespace scheduler
