#include "pricing/ui/pricing_pages.h"

#include "core/ui/pages.h"
#include "pricing/ui/smeta_tab.h"

namespace pricing_pages {

void register_pages()
{
    // Each page of the area adds its entry here.

    // The commercial estimate, first sub-tab of the workspace's cost step; the window hands it
    // the estimate tab's current result through set_estimate_provider.
    pages::Page smeta_page;
    smeta_page.name = "commercial_estimate_page";
    smeta_page.host = pages::Host::workspace;
    smeta_page.order = 50;
    smeta_page.label = "Комерційний кошторис";
    smeta_page.make = [] { return new smeta_tab::SmetaWidget; };
    smeta_page.set_tender = [](QWidget* w, const Json& tender) {
        qobject_cast<smeta_tab::SmetaWidget*>(w)->set_tender(tender, false);
    };
    pages::add(smeta_page);
}

} // namespace pricing_pages
