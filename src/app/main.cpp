// Program entry: the command line, then the window or the headless monitor run.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/monitor_cli.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/main_window.h"

namespace {

void write_all(std::FILE* stream, const std::string& text)
{
    if (stream == nullptr || text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Made as soon as the application object exists, before any window: Qt's own texts (file dialogs,
// standard buttons) in Ukrainian, and spin boxes and lists that take the wheel only when focused.
void prepare_application()
{
    common::load_qt_translations();
    common::install_wheel_guard();
}
Q_COREAPP_STARTUP_FUNCTION(prepare_application)

} // namespace

int main(int argc, char** argv)
{
    // Help and option errors end here, before the data folder is touched.
    const monitor_cli::Parsed parsed = monitor_cli::parse_args(std::vector<std::string>(argv, argv + argc));
    if (!parsed.run) {
        write_all(stdout, parsed.out);
        write_all(stderr, parsed.err);
        return parsed.exit_code;
    }
    try {
        config::load();
        storage::load();
    } catch (const std::exception& e) {
        write_all(stderr, std::string(e.what()) + "\n");
        return 1;
    }
    if (parsed.options.monitor)
        return monitor_cli::run_monitor_cli(parsed.options, monitor_cli::default_hooks());
    return main_window::run_app(argc, argv);
}
