#include "pricing/ui/pricing_pages.h"

#include "core/ui/pages.h"
#include "pricing/ui/winprices_tab.h"

namespace pricing_pages {

void register_pages()
{
    // Each page of the area adds its entry here.

    // "Ціни переможців": works on the commercial estimate tab's tender and estimate; it reads
    // what it shows afresh whenever its sub-tab becomes current.
    pages::Page winprices;
    winprices.name = "winprices_page";
    winprices.host = pages::Host::workspace;
    winprices.order = 54;
    winprices.label = "Ціни переможців";
    winprices.make = [] { return new winprices_tab::WinnerPricesWidget; };
    winprices.on_shown = [](QWidget* w) {
        try {
            qobject_cast<winprices_tab::WinnerPricesWidget*>(w)->refresh();
        } catch (...) {
            // A store that cannot be read leaves the page as it was.
        }
    };
    pages::add(winprices);
}

} // namespace pricing_pages
