// The window side of the start-up benchmark: the program's own start (command line, journal,
// configuration, the store without its caches, the window) in a program that loads nothing the
// program does not. Prints "shown <ns>" (the monotonic clock at the first turn of the event loop
// after the window was shown) and closes the window; with KORVELIN_BENCH_END_AT_SHOWN set it ends
// there at once, so a profiler's counts cover the start alone:
//   ZT_DATA_DIR=DIR valgrind --tool=callgrind bench_startup_window   (DIR from bench_startup --prepare=DIR)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QTimer>

#include "app/startup.h"
#include "app/ui/main_window.h"

int main(int argc, char** argv)
{
    return startup::run(argc, argv, [](main_window::MainWindow& w) {
        QTimer::singleShot(0, &w, [&w] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf(
                "shown %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            if (std::getenv("KORVELIN_BENCH_END_AT_SHOWN"))
                std::_Exit(0);
            w.close();
        });
    });
}
