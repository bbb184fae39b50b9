#pragma once
// The main window's tray icon, where the system has a tray: its menu shows the window, starts a
// monitor pass (`monitor_requested`) or closes the window; a click on the icon shows the window,
// a click on a message shows it and emits `message_clicked` (the window opens the funnel). The
// notifications' tray callback, which the monitor pass calls from its own thread, reaches the
// icon through a bridge in the GUI thread. On close the window calls `release` first and `hide`
// last.

#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

namespace window_tray {

// Carries tray messages raised in worker threads to the GUI thread.
class TrayBridge final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void show(const QString& title, const QString& text);
};

class WindowTray final : public QObject
{
    Q_OBJECT
public:
    explicit WindowTray(QWidget* window);

    // The icon; nullptr where the system has no tray.
    QSystemTrayIcon* icon() const { return m_tray; }
    // Clears the notifications' tray callback.
    void release();
    void hide();

signals:
    void monitor_requested();
    void message_clicked();

private:
    void show_window();

    QWidget* m_window;
    QSystemTrayIcon* m_tray = nullptr;
    TrayBridge* m_bridge = nullptr;
};

} // namespace window_tray
