#include "funnel/ui/funnel_pages.h"

#include <functional>
#include <utility>

#include <QObject>
#include <QTimer>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "funnel/ui/funnel_settings.h"
#include "funnel/ui/funnel_tab.h"
#include "funnel/ui/monitor_settings.h"
#include "core/journal.h"
#include "funnel/log.h"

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
        journal::write_current(lc_funnel(), "Вкладку воронки не оновлено");
    }
}

// A page of the settings tab built by `make`.
pages::Page settings_page(const char* name, int order, const char* label, std::function<QWidget*()> make)
{
    pages::Page p;
    p.name = name;
    p.host = pages::Host::settings;
    p.order = order;
    p.label = label;
    p.make = std::move(make);
    return p;
}

monitor_settings::MonitorSettingsWidget* monitor_page_of(QWidget* w)
{
    return qobject_cast<monitor_settings::MonitorSettingsWidget*>(w);
}

} // namespace

void register_pages()
{
    pages::Page funnel;
    funnel.name = pages::names::FUNNEL;
    funnel.host = pages::Host::main;
    funnel.order = 30;
    funnel.label = "Воронка";
    funnel.make = [] { return new funnel_tab::FunnelWidget; };
    funnel.tour = {{.sid = "funnel",
                    .order = 110,
                    .title = "Воронка",
                    .text = "Тендери, з якими ви працюєте: статус, ціна і маржа, дедлайни з нагадуваннями, "
                            "результат. Сюди тендер потрапляє кнопкою «У воронку».",
                    .targets = {},
                    .show = {}}};
    funnel.help = {
        "Воронка — тендери в роботі",
        {
            "Статуси: новий → рахуємо → подаємось → подали → виграли / програли / відмова.",
            "Дедлайни уточнень і подання з нагадуваннями за 72, 24 і 3 години (у треї і Telegram, якщо "
            "налаштовано).",
            "Ціну, собівартість, маржу і нотатки можна редагувати прямо в таблиці.",
            "Статистика за напрямами: подали, виграли, win rate, виручка, середня маржа.",
        }};
    funnel.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = funnel_page(w);
        QObject::connect(page, &funnel_tab::FunnelWidget::open_tender, page,
                         [&shell](const Json& row, const QString& target) {
                             shell.route(routes::OPEN_FROM_FUNNEL, row, util::ss(target));
                         });
    };
    // Other pages and jobs change the rows: the tab reads them again when it is shown and after
    // each event that may have changed them. When shown, it reads them at the next turn of the
    // event loop: the tab appears at once with the rows it holds, and the window is not held for
    // the showing and the reading together.
    funnel.on_shown = [](QWidget* w) { QTimer::singleShot(0, w, [w] { refresh(w); }); };
    funnel.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::ESTIMATE_DONE || event == events::FUNNEL_CHANGED ||
            event == events::WORKS_CHANGED)
            refresh(w);
    };
    pages::add(funnel);

    pages::add(settings_page(pages::names::SETTINGS_NOTIFY, 50, "Сповіщення",
                             [] { return new funnel_settings::NotifySettingsWidget; }));

    // The monitor page tells the window through events: a save sets the monitor timer again and
    // the run button asks for a pass; the last-run line is read again when shown and after a pass.
    pages::Page monitor_page = settings_page(pages::names::SETTINGS_MONITOR, 60, "Моніторинг",
                                             [] { return new monitor_settings::MonitorSettingsWidget; });
    monitor_page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = monitor_page_of(w);
        QObject::connect(page, &monitor_settings::MonitorSettingsWidget::changed, page,
                         [&shell] { shell.broadcast(events::MONITOR_SAVED); });
        QObject::connect(page, &monitor_settings::MonitorSettingsWidget::run_now, page,
                         [&shell] { shell.broadcast(events::MONITOR_RUN); });
    };
    monitor_page.on_shown = [](QWidget* w) {
        monitor_page_of(w)->show_last();
        monitor_page_of(w)->take_profile_code(); // the profile may have got its code since
    };
    monitor_page.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::MONITOR_DONE)
            monitor_page_of(w)->show_last();
    };
    pages::add(monitor_page);

    pages::add(settings_page(pages::names::SETTINGS_TEAM, 100, "Команда",
                             [] { return new funnel_settings::TeamSettingsWidget; }));
}

} // namespace funnel_pages
