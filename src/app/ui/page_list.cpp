#include "app/ui/page_list.h"

#include "ai/ui/ai_pages.h"
#include "core/ui/pages.h"
#include "pricing/ui/pricing_pages.h"
#include "search/ui/search_pages.h"

namespace page_list {

namespace {

// A page not part of the program yet: its entry shows a one-line placeholder until the area that
// builds it registers the same name.
void later_page(const char* name, pages::Host host, int order, const char* label, bool scrolled = true)
{
    pages::Page p;
    p.name = name;
    p.host = host;
    p.order = order;
    p.label = label;
    p.scrolled = scrolled;
    pages::add(p);
}

// The window's own hosts among the main tabs: the workspace, the partners tab and the settings
// frame (built once the start-up load is done).
void register_hosts()
{
    const struct
    {
        const char* name;
        int order;
        const char* label;
        const char* tip;
    } hosts[] = {
        {"workspace", 20, "Робота з тендером",
         "Документи → роботи і виконавці → кошторис → доцільність для вибраного тендера"},
        {"partners_hub", 40, "Партнери", "База виконавців: ціни, строки, рейтинг; мої закупівельні ціни"},
        {"settings", 50, "Налаштування", ""},
    };
    for (const auto& h : hosts) {
        pages::Page p;
        p.name = h.name;
        p.order = h.order;
        p.label = h.label;
        p.tip = h.tip;
        pages::add(p);
    }
}

void register_later_pages()
{
    using pages::Host;
    later_page("funnel_page", Host::main, 30, "Воронка");

    later_page("documents_page", Host::workspace, 10, "Документи");
    later_page("works_page", Host::workspace, 20, "Роботи і виконавці");
    later_page("similar_work_page", Host::workspace, 30, "Схожі роботи");
    later_page("estimate_page", Host::workspace, 40, "Кошторис");
    later_page("commercial_estimate_page", Host::workspace, 50, "Комерційний кошторис");
    later_page("catalog_page", Host::workspace, 52, "Мій каталог");
    later_page("winprices_page", Host::workspace, 54, "Ціни переможців");
    later_page("feasibility_page", Host::workspace, 60, "Доцільність");
    later_page("submission_page", Host::workspace, 70, "Подання");

    later_page("partners_page", Host::partners, 10, "Виконавці і постачальники");
    later_page("purchases_page", Host::partners, 20, "Мої ціни");

    later_page("settings_sources", Host::settings, 40, "Джерела");
    later_page("settings_notify", Host::settings, 50, "Сповіщення");
    later_page("settings_monitor", Host::settings, 60, "Моніторинг");
    later_page("settings_counterparty", Host::settings, 70, "Контрагенти");
    later_page("settings_logistics", Host::settings, 80, "Логістика", false);
    later_page("settings_customs", Host::settings, 90, "Мито", false);
    later_page("settings_team", Host::settings, 100, "Команда");
    later_page("settings_service", Host::settings, 110, "Сервіс");
}

} // namespace

void register_all()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Placeholders first: an area that registers the same name later replaces its entry in place.
    register_hosts();
    register_later_pages();
    search_pages::register_pages();
    ai_pages::register_pages();
    pricing_pages::register_pages();
}

} // namespace page_list
