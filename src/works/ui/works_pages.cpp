#include "works/ui/works_pages.h"

#include "core/ui/pages.h"
#include "works/area.h"
#include "works/ui/partners_tab.h"
#include "works/ui/subcontractors_tab.h"

namespace works_pages {

namespace {

// "Виконавці і постачальники" on the partners tab; it reads the partners afresh whenever it is
// shown, since the works tab adds partners, requests and offers.
void register_partners()
{
    pages::Page p;
    p.name = "partners_page";
    p.host = pages::Host::partners;
    p.order = 10;
    p.label = "Виконавці і постачальники";
    p.make = [] { return new partners_tab::PartnersWidget; };
    p.on_shown = [](QWidget* w) { static_cast<partners_tab::PartnersWidget*>(w)->refresh(); };
    pages::add(p);
}

// "Хто виконував схоже (Prozorro)", the second sub-tab of the works step; the window keeps it in
// step with the current tender and keeps its rows per tender.
void register_similar_work()
{
    pages::Page p;
    p.name = "similar_work_page";
    p.host = pages::Host::workspace;
    p.order = 30;
    p.label = "Схожі роботи";
    p.tip = "Хто виграє або подається у схожих закупівлях";
    p.step = works::area::WORKS_STEP;
    p.step_label = "Хто виконував схоже (Prozorro)";
    p.step_order = 2;
    p.follows = true;
    p.make = [] { return new subcontractors_tab::SubcontractorsWidget; };
    pages::add(p);
}

} // namespace

void register_pages()
{
    register_partners();
    register_similar_work();
}

} // namespace works_pages
