#include "works/ui/works_pages.h"

#include "core/ui/pages.h"
#include "works/area.h"
#include "works/ui/works_tab.h"

namespace works_pages {

void register_pages()
{
    // The works step's first page: the window keeps it in step with the current tender, and the
    // conveyor runs its breakdown as the step's action.
    pages::Page page;
    page.name = "works_page";
    page.host = pages::Host::workspace;
    page.order = 20;
    page.label = "Роботи і виконавці";
    page.tip = "Розбивка тендера на роботи, хто виконує, пошук виконавців, КП і підсумкове рішення";
    page.step = works::area::WORKS_STEP;
    page.step_label = "Роботи і виконавці";
    page.step_order = 1;
    page.follows = true;
    page.make = [] { return new works_tab::WorksWidget; };
    page.on_shown = [](QWidget* w) {
        if (auto* tab = qobject_cast<works_tab::WorksWidget*>(w))
            tab->refresh_all();
    };
    pages::add(page);
}

} // namespace works_pages
