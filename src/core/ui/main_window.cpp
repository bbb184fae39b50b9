/*
 * Sets up the Qt application and its main window, then stays in the event loop until it quits.
 */
#include "core/ui/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QStyleFactory>

#include "core/config.h"

namespace main_window {

int run_app(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QString::fromStdString(config::APP_TITLE));
    QApplication::setWindowIcon(QIcon(QString::fromStdString(config::RESOURCE_DIR + "/app_icon.png")));
    // Declared after app and so destroyed before it: no widget may outlive the application object.
    QMainWindow window;
    window.setWindowTitle(QString::fromStdString(config::APP_TITLE));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}

} // namespace main_window
