// The program's start: the command line, then the window or the headless monitor run.
#include "app/startup.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "app/monitor_cli.h"
#include "app/ui/main_window.h"
#include "app/wiring.h"
#include "core/config.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "funnel/log.h"
#include "funnel/team.h"
#include "service/updater.h"
#include "app/log.h"
#include "core/journal.h"

namespace startup {

namespace {

void write_all(std::FILE* stream, const std::string& text)
{
    if (stream == nullptr || text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// What the start has to tell: always a line on the standard error; for the window also a message
// box before any main window, so that a user who started the program by double-click sees it.
void tell_at_start(const std::string& text, bool windowed, bool failure, int& argc, char** argv)
{
    write_all(stderr, text + "\n");
    if (!windowed)
        return;
    std::unique_ptr<QApplication> own;
    if (QApplication::instance() == nullptr) {
        own = std::make_unique<QApplication>(argc, argv);
        common::prepare_application();
    }
    QMessageBox box(failure ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(config::APP_TITLE), QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

} // namespace

int run(int argc, char** argv, const std::function<void(main_window::MainWindow&)>& on_shown)
{
    // Help and option errors end here, before the data folder is touched.
    const monitor_cli::Parsed parsed = monitor_cli::parse_args(std::vector<std::string>(argv, argv + argc));
    if (!parsed.run) {
        write_all(stdout, parsed.out);
        write_all(stderr, parsed.err);
        return parsed.exit_code;
    }
    const bool windowed = !parsed.options.monitor;
    journal::install();
    // The window's fonts are read while the configuration and the store load.
    if (windowed)
        main_window::warm_up_fonts();
    wiring::connect_areas();
    try {
        config::load();
        // The window shows first and loads the cached tables behind it.
        if (parsed.options.monitor)
            storage::load();
        else
            storage::load_without_caches();
    } catch (const storage::DatabaseUnusable& e) {
        // The database file is left as it is; the journal keeps the reason beside it.
        journal::write(lc_app(), e.what());
        tell_at_start(e.what(), windowed, true, argc, argv);
        return 1;
    } catch (const std::exception& e) {
        tell_at_start(e.what(), windowed, true, argc, argv);
        return 1;
    }
    for (const std::string& notice : storage::take_notices())
        tell_at_start(notice, windowed, false, argc, argv);
    // A failed swap is told to the user in the window; a headless run leaves its note for it.
    if (const auto swap = windowed ? updater::take_swap_failure() : std::nullopt)
        tell_at_start(*swap, windowed, true, argc, argv);
    // A snapshot write the window's last end cut off leaves its temporary file in the team folder,
    // which a synchronised folder would carry to every colleague. A headless run, which may start
    // while the window writes, leaves them to the sync's own rule for old ones.
    try {
        if (windowed)
            team::remove_own_temps();
    } catch (const std::exception& e) {
        journal::write(lc_funnel(), std::string("team temporary files: ") + e.what(), "[команда]");
    }
    if (parsed.options.monitor)
        return monitor_cli::run_monitor_cli(parsed.options, monitor_cli::default_hooks());
    return main_window::run_app(argc, argv, on_shown);
}

} // namespace startup
