// Program entry: the command line, then the window or the headless monitor run.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/monitor_cli.h"
#include "core/storage.h"
#include "core/ui/main_window.h"

namespace {

void write_all(std::FILE* stream, const std::string& text)
{
    if (stream == nullptr || text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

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
        // The window shows first and loads the cached tables behind it.
        if (parsed.options.monitor)
            storage::load();
        else
            storage::load_without_caches();
    } catch (const std::exception& e) {
        write_all(stderr, std::string(e.what()) + "\n");
        return 1;
    }
    if (parsed.options.monitor)
        return monitor_cli::run_monitor_cli(parsed.options, monitor_cli::default_hooks());
    return main_window::run_app(argc, argv);
}
