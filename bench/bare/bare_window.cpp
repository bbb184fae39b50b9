// The reference side of the start-up benchmark: a bare Qt main window of the program's window
// size, in a minimal program of its own, so its start pays for Qt Widgets and nothing else.
// Prints "shown <ns>" (the monotonic clock once the window is first shown) and ends.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    // The program's own sizing rule: 1550×920 within the screen, maximized on a small screen.
    bool small = false;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->availableGeometry().size();
        w.resize(std::max(800, std::min(1550, area.width() - 20)),
                 std::max(560, std::min(920, area.height() - 40)));
        small = area.width() < 1550 || area.height() < 920;
    } else {
        w.resize(1550, 920);
    }
    if (small)
        w.showMaximized();
    else
        w.show();
    QTimer::singleShot(0, &app, [&app] {
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        std::printf("shown %lld\n", ns);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
