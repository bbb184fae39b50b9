#include "works/ui/works_pages.h"

#include "core/ui/pages.h"
#include "works/ui/partners_tab.h"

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

} // namespace

void register_pages()
{
    register_partners();
}

} // namespace works_pages
