// Program entry: the command line, then the window or the headless run.
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/main_window.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", config::APP_VERSION.c_str());
            return 0;
        }
    }
    try {
        config::load();
        storage::load();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return main_window::run_app(argc, argv);
}
