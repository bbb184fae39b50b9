/*
 * Hooks the service area into the page registry: two dialog factories, and one settings page whose
 * callbacks turn widget signals into window events and back. The factories read the updater's
 * state when they are called, so a dialog matches the version held and the address in force at
 * that moment.
 */
#include "service/ui/service_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "service/ui/service_page.h"
#include "service/ui/update.h"
#include "service/updater.h"

namespace service_pages {

namespace {

// The callbacks use the result directly, so they rely on the registry passing them the widget that
// service.make built.
service_page::ServiceWidget* service_of(QWidget* w)
{
    return qobject_cast<service_page::ServiceWidget*>(w);
}

} // namespace

void register_pages()
{
    pages::add_dialog(dialogs::UPDATE, [](QWidget* parent) -> QDialog* {
        const auto held = updater::held_update();
        return held ? new update_ui::UpdateDialog(*held, parent) : nullptr;
    });
    pages::add_dialog(dialogs::FEEDBACK, [](QWidget* parent) -> QDialog* {
        return new update_ui::FeedbackDialog(updater::feedback_url(updater::effective_update_url()), parent);
    });

    // The service page asks the window through events: the wizard, the tour and the close after a
    // restore are the window's; the window's weekly copy refills the page's table.
    pages::Page service;
    service.name = pages::names::SETTINGS_SERVICE;
    service.host = pages::Host::settings;
    service.order = 110;
    service.label = "Сервіс";
    service.make = [] { return new service_page::ServiceWidget; };
    service.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = service_of(w);
        // The page is the context object, so the connection ends with it; the shell is captured by
        // reference and has to outlive the page.
        QObject::connect(page, &service_page::ServiceWidget::wizard_requested, page,
                         [&shell] { shell.broadcast(events::WIZARD_REQUESTED); });
        QObject::connect(page, &service_page::ServiceWidget::tour_requested, page,
                         [&shell] { shell.broadcast(events::TOUR_REQUESTED); });
        QObject::connect(page, &service_page::ServiceWidget::restored, page,
                         [&shell] { shell.broadcast(events::RESTORED); });
    };
    service.on_shown = [](QWidget* w) { service_of(w)->refresh(); };
    service.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::BACKUP_MADE)
            service_of(w)->refresh_backups();
    };
    pages::add(service);
}

} // namespace service_pages
