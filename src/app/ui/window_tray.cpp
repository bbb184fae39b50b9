/*
 * Puts an icon in the system tray and connects it to the window and to the notifications. A
 * notification passes from the registered callback through the bridge's signal to the icon's
 * balloon, while clicks come back as `show_window` or as signals for the window to handle.
 */
#include "app/ui/window_tray.h"

#include <string>

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

#include "core/config.h"
#include "core/ui/about.h"
#include "core/util.h"
#include "funnel/notify.h"

namespace window_tray {

WindowTray::WindowTray(QWidget* window) : QObject(window), m_window(window)
{
    // Without a tray, `m_tray` and `m_bridge` stay null and no callback is registered.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QIcon icon = about::app_icon();
    if (icon.isNull())
        icon = window->style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    m_tray = new QSystemTrayIcon(icon, window);
    m_tray->setToolTip(util::qs(config::APP_TITLE));
    // `setContextMenu` takes no ownership, so the window is the menu's parent and deletes it.
    auto* menu = new QMenu(window);
    connect(menu->addAction(QStringLiteral("Показати вікно")), &QAction::triggered, this,
            &WindowTray::show_window);
    connect(menu->addAction(QStringLiteral("Запустити моніторинг")), &QAction::triggered, this,
            &WindowTray::monitor_requested);
    connect(menu->addAction(QStringLiteral("Вийти")), &QAction::triggered, window, &QWidget::close);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Opening the context menu also arrives here, with another reason, and must not raise the
        // window.
        if (reason == QSystemTrayIcon::Trigger)
            show_window();
    });
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
        show_window();
        emit message_clicked();
    });
    m_bridge = new TrayBridge(this);
    connect(m_bridge, &TrayBridge::show, this, [this](const QString& title, const QString& text) {
        if (m_tray)
            m_tray->showMessage(title, text, QSystemTrayIcon::Information, 15000);
    });
    // The monitor pass calls this from its own thread: it only emits, and Qt queues the signal.
    QPointer<TrayBridge> bridge = m_bridge;
    notify::set_tray_callback([bridge](const std::string& title, const std::string& text) {
        if (bridge)
            emit bridge->show(util::qs(title), util::qs(text));
    });
    m_tray->show();
}

void WindowTray::release()
{
    notify::set_tray_callback(nullptr);
}

void WindowTray::hide()
{
    // The icon is null where the system has no tray.
    if (m_tray)
        m_tray->hide();
}

void WindowTray::show_window()
{
    // `showNormal` brings back a hidden or minimized window; raising and activating then put it in
    // front and ask for focus.
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace window_tray
