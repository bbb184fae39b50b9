#include "funnel/ui/funnel_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "funnel/ui/funnel_settings.h"
#include "funnel/ui/funnel_tab.h"
#include "funnel/ui/monitor_settings.h"

namespace funnel_pages {

namespace {

funnel_tab::FunnelWidget* funnel_page(QWidget* w)
{
    return qobject_cast<funnel_tab::FunnelWidget*>(w);
}

// A store that cannot be read leaves the tab as it was.
void refresh(QWidget* w)
{
    try {
        if (auto* page = funnel_page(w))
            page->refresh();
    } catch (...) {
    }
}

} // namespace

void register_pages()
{
    pages::Page funnel;
    funnel.name = "funnel_page";
    funnel.host = pages::Host::main;
    funnel.order = 30;
    funnel.label = "Воронка";
    funnel.make = [] { return new funnel_tab::FunnelWidget; };
    funnel.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = funnel_page(w);
        QObject::connect(page, &funnel_tab::FunnelWidget::open_tender, page,
                         [&shell](const Json& row, const QString& target) {
                             shell.route(routes::OPEN_FROM_FUNNEL, row, util::ss(target));
                         });
    };
    // Other pages and jobs change the rows: the tab reads them again when it is shown and after
    // each event that may have changed them.
    funnel.on_shown = refresh;
    funnel.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::ESTIMATE_DONE || event == events::FUNNEL_CHANGED)
            refresh(w);
    };
    pages::add(funnel);

    pages::Page notify_page;
    notify_page.name = "settings_notify";
    notify_page.host = pages::Host::settings;
    notify_page.order = 50;
    notify_page.label = "Сповіщення";
    notify_page.make = [] { return new funnel_settings::NotifySettingsWidget; };
    pages::add(notify_page);

    // The monitor page tells the window through events: a save sets the monitor timer again and
    // the run button asks for a pass; the last-run line is read again when shown and after a pass.
    pages::Page monitor_page;
    monitor_page.name = "settings_monitor";
    monitor_page.host = pages::Host::settings;
    monitor_page.order = 60;
    monitor_page.label = "Моніторинг";
    monitor_page.make = [] { return new monitor_settings::MonitorSettingsWidget; };
    monitor_page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = qobject_cast<monitor_settings::MonitorSettingsWidget*>(w);
        QObject::connect(page, &monitor_settings::MonitorSettingsWidget::changed, page,
                         [&shell] { shell.broadcast(events::MONITOR_SAVED); });
        QObject::connect(page, &monitor_settings::MonitorSettingsWidget::run_now, page,
                         [&shell] { shell.broadcast(events::MONITOR_RUN); });
    };
    monitor_page.on_shown = [](QWidget* w) {
        qobject_cast<monitor_settings::MonitorSettingsWidget*>(w)->show_last();
    };
    monitor_page.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::MONITOR_DONE)
            qobject_cast<monitor_settings::MonitorSettingsWidget*>(w)->show_last();
    };
    pages::add(monitor_page);

    pages::Page team_page;
    team_page.name = "settings_team";
    team_page.host = pages::Host::settings;
    team_page.order = 100;
    team_page.label = "Команда";
    team_page.make = [] { return new funnel_settings::TeamSettingsWidget; };
    pages::add(team_page);
}

} // namespace funnel_pages
