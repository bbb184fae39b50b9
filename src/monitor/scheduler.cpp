#include "monitor/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "core/config.h"
#include "core/settings_table.h"
#include "core/util.h"
#include "monitor/monitor.h"
#include "core/journal.h"
#include "monitor/log.h"

namespace scheduler {

namespace {

// Minute steps that divide the hour and hour steps that divide the day: what crontab keeps evenly.
const std::vector<int> MINUTE_STEPS = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 60};
const std::vector<int> HOUR_STEPS = {1, 2, 3, 4, 6, 8, 12, 24};

int clamp_interval(int interval_min)
{
    return std::clamp(interval_min, 1, MAX_INTERVAL_MIN);
}

// The step of `steps` nearest to `value` (ties to the smaller).
int nearest(const std::vector<int>& steps, double value)
{
    int best = steps.front();
    for (int s : steps)
        if (std::abs(s - value) < std::abs(best - value))
            best = s;
    return best;
}

// The Windows task's /TR value: the quoted program and its argument, inner quotes escaped.
std::string schtasks_run(const std::string& program)
{
    return "\"\\\"" + program + "\\\" --monitor\"";
}

} // namespace

Platform current_platform()
{
#if defined(Q_OS_WIN)
    return Platform::windows;
#elif defined(Q_OS_MACOS)
    return Platform::macos;
#else
    return Platform::other;
#endif
}

std::string shell_quote(const std::string& text)
{
    return "'" + util::replace_all(text, "'", "'\\''") + "'";
}

int cron_interval(int interval_min)
{
    const int m = clamp_interval(interval_min);
    if (m < 60)
        return nearest(MINUTE_STEPS, m);
    // Whole hours, halves to even (1.5 → 2, 2.5 → 2), then a step that divides the day.
    const double hours = std::nearbyint(m / 60.0);
    std::vector<int> minutes;
    for (int h : HOUR_STEPS)
        minutes.push_back(h * 60);
    if (std::find(HOUR_STEPS.begin(), HOUR_STEPS.end(), static_cast<int>(hours)) != HOUR_STEPS.end())
        return static_cast<int>(hours) * 60;
    return nearest(minutes, m);
}

std::string cron_schedule(int interval_min)
{
    const int m = cron_interval(interval_min);
    if (m < 60)
        return "*/" + std::to_string(m) + " * * * *";
    if (m == 60)
        return "0 * * * *";
    if (m == MAX_INTERVAL_MIN)
        return "0 0 * * *";
    return "0 */" + std::to_string(m / 60) + " * * *";
}

std::string cron_line(int interval_min, const std::string& program)
{
    // cron turns a bare "%" of the command into a line break; "\%" stands for the sign itself.
    const std::string run = util::replace_all(shell_quote(program) + " --monitor", "%", "\\%");
    return cron_schedule(interval_min) + " " + run + " >/dev/null 2>&1 " + CRON_TAG;
}

Command cron_command(int interval_min, const std::string& program)
{
    // printf and not echo: the echo of dash and of macOS's sh reads backslashes as escapes, which
    // would eat the "\%" of the line.
    return {"(crontab -l 2>/dev/null | grep -v '" + CRON_TAG + "'; printf '%s\\n' " +
                shell_quote(cron_line(interval_min, program)) + ") | crontab -",
            cron_interval(interval_min)};
}

Command schtasks_command(int interval_min, const std::string& program)
{
    const int m = clamp_interval(interval_min);
    const std::string schedule = m >= MAX_INTERVAL_MIN ? "/SC DAILY" : "/SC MINUTE /MO " + std::to_string(m);
    return {"schtasks /Create /F " + schedule + " /TN \"" + TASK_NAME + "\" /TR " + schtasks_run(program), m};
}

Command launchd_command(int interval_min, const std::string& program)
{
    const int m = clamp_interval(interval_min);
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict>"
        "<key>Label</key><string>" +
        LAUNCHD_LABEL + "</string><key>ProgramArguments</key><array><string>" + util::html_escape(program) +
        "</string><string>--monitor</string></array><key>StartInterval</key><integer>" +
        std::to_string(m * 60) +
        "</integer><key>StandardOutPath</key><string>/dev/null</string>"
        "<key>StandardErrorPath</key><string>/dev/null</string></dict></plist>";
    const std::string file = "\"$HOME/Library/LaunchAgents/" + LAUNCHD_LABEL + ".plist\"";
    return {"mkdir -p \"$HOME/Library/LaunchAgents\" && launchctl unload " + file +
                " 2>/dev/null; printf '%s\\n' " + shell_quote(plist) + " > " + file +
                " && launchctl load -w " + file,
            m};
}

Command scheduler_command(int interval_min, const std::string& program, Platform platform)
{
    switch (platform) {
    case Platform::windows:
        return schtasks_command(interval_min, program);
    case Platform::macos:
        return launchd_command(interval_min, program);
    case Platform::other:
        break;
    }
    return cron_command(interval_min, program);
}

namespace {

// Runs one command line through the command shell without a console window; its exit code, or -1
// when it did not run to its end.
int run_hidden(const std::string& command)
{
    QProcess process;
#ifdef Q_OS_WIN
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/c ") + util::qs(command));
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#else
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), util::qs(command)});
#endif
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

} // namespace

bool scheduled_task_may_migrate()
{
    return current_platform() == Platform::windows && config::FROZEN;
}

void migrate_scheduled_task()
{
    if (!scheduled_task_may_migrate())
        return;
    try {
        if (run_hidden("schtasks /Query /TN \"" + OLD_TASK_NAME + "\"") != 0)
            return;
        long long minutes = settings_table::get(monitor::monitor_cfg(), monitor::keys::INTERVAL_MIN);
        if (minutes <= 0)
            minutes = 60;
        const std::string program = util::ss(QDir::toNativeSeparators(
            QDir(util::qs(config::APP_DIR)).filePath(QStringLiteral("Korvelin.exe"))));
        if (run_hidden(
                schtasks_command(static_cast<int>(std::min<long long>(minutes, MAX_INTERVAL_MIN)), program)
                    .text) != 0)
            return;
        run_hidden("schtasks /Delete /F /TN \"" + OLD_TASK_NAME + "\"");
    } catch (...) {
        // the move reports nothing: the old task keeps running under its name
        journal::write_current(lc_monitor(), "Завдання планувальника не перенесено");
    }
}

} // namespace scheduler
