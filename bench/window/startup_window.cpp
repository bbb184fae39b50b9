// The window side of the start-up benchmark: the program's own start (command line, journal,
// configuration, the store without its caches, the window) in a program that loads nothing the
// program does not. Prints "shown <ns>" (the monotonic clock at the first turn of the event loop
// after the window was shown), then "ready <ns>" (the first turn of the event loop after the
// start-up load has put the cached tables in place and the pages have filled in: from then on the
// window answers with its caches loaded) and closes the window. With KORVELIN_BENCH_END_AT_SHOWN
// set it ends at once after "shown", so a profiler's counts cover the start alone:
//   ZT_DATA_DIR=DIR valgrind --tool=callgrind bench_startup_window   (DIR from bench_startup --prepare=DIR)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QObject>
#include <QTimer>

#include "app/startup.h"
#include "app/ui/main_window.h"

namespace {

void print_now(const char* what)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%s %lld\n", what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
}

// The next turn of the event loop: what the window queued before it has been handled.
void when_answering(main_window::MainWindow& w)
{
    QTimer::singleShot(0, &w, [&w] {
        print_now("ready");
        w.close();
    });
}

} // namespace

int main(int argc, char** argv)
{
    return startup::run(argc, argv, [](main_window::MainWindow& w) {
        QTimer::singleShot(0, &w, [&w] {
            print_now("shown");
            if (std::getenv("KORVELIN_BENCH_END_AT_SHOWN"))
                std::_Exit(0);
            if (w.is_loaded())
                when_answering(w);
            else
                QObject::connect(&w, &main_window::MainWindow::start_loaded, &w, [&w] { when_answering(w); });
        });
    });
}
