#include "app/ui/page_list.h"

#include <string>

#include "ai/ui/ai_pages.h"
#include "core/ui/pages.h"
#include "feasibility/ui/feasibility_pages.h"
#include "funnel/ui/funnel_pages.h"
#include "pricing/ui/pricing_pages.h"
#include "search/ui/search_pages.h"
#include "submission/ui/submission_pages.h"
#include "service/ui/service_pages.h"
#include "works/area.h"
#include "works/ui/works_pages.h"

namespace page_list {

namespace {

// A page not part of the program yet: its entry shows a one-line placeholder until the area that
// builds it registers the same name, which takes its place.
void later_page(const char* name, pages::Host host, int order, const char* label)
{
    pages::Page p;
    p.name = name;
    p.host = host;
    p.order = order;
    p.label = label;
    pages::add(p);
}

// A workspace page not part of the program yet, in its step (kept in step with the current tender
// once it is built).
void later_step_page(const char* name, int order, const char* label, const std::string& step,
                     const char* step_label = "", int step_order = 0)
{
    pages::Page p;
    p.name = name;
    p.host = pages::Host::workspace;
    p.order = order;
    p.label = label;
    p.step = step;
    p.step_label = step_label;
    p.step_order = step_order;
    p.follows = true;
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
    later_step_page("works_page", 20, "Роботи і виконавці", works::area::WORKS_STEP, "Роботи і виконавці", 1);
    later_step_page("similar_work_page", 30, "Схожі роботи", works::area::WORKS_STEP,
                    "Хто виконував схоже (Prozorro)", 2);
    pages::add_tab({works::area::WORKS_STEP, 20, "Роботи + Виконавці", ""});

    later_page("partners_page", Host::partners, 10, "Виконавці і постачальники");

    later_page("settings_sources", Host::settings, 40, "Джерела");
    later_page("settings_notify", Host::settings, 50, "Сповіщення");
    later_page("settings_monitor", Host::settings, 60, "Моніторинг");
    later_page("settings_counterparty", Host::settings, 70, "Контрагенти");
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
    funnel_pages::register_pages();
    feasibility_pages::register_pages();
    pricing_pages::register_pages();
    submission_pages::register_pages();
    works_pages::register_pages();
    service_pages::register_pages();
}

} // namespace page_list
