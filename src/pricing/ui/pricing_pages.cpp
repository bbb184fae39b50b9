#include "pricing/ui/pricing_pages.h"

#include "core/ui/pages.h"
#include "pricing/ui/purchases_tab.h"

namespace pricing_pages {

void register_pages()
{
    // Each page of the area adds its entry here.

    // The own purchases, a tab of the partners hub; it reads the store afresh when shown, since
    // price lists and remembered estimate prices land in the same table from other tabs.
    pages::Page purchases;
    purchases.name = "purchases_page";
    purchases.host = pages::Host::partners;
    purchases.order = 20;
    purchases.label = "Мої ціни";
    purchases.make = [] { return new purchases_tab::PurchasesWidget; };
    purchases.on_shown = [](QWidget* w) { static_cast<purchases_tab::PurchasesWidget*>(w)->refresh(); };
    pages::add(purchases);
}

} // namespace pricing_pages
