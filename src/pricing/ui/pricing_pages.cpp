#include "pricing/ui/pricing_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "pricing/ui/estimate_tab.h"

namespace pricing_pages {

void register_pages()
{
    // Each page of the area adds its entry here.

    // The item prices of the cost step; the window's tender changes reach it through
    // follow_tender, which shows the stored estimate of a new tender.
    pages::Page estimate;
    estimate.name = "estimate_page";
    estimate.host = pages::Host::workspace;
    estimate.order = 40;
    estimate.label = "Ціни позицій";
    estimate.make = [] { return new estimate_tab::AutoEstimateWidget; };
    estimate.set_tender = [](QWidget* w, const Json& tender) {
        qobject_cast<estimate_tab::AutoEstimateWidget*>(w)->follow_tender(tender);
    };
    estimate.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = qobject_cast<estimate_tab::AutoEstimateWidget*>(w);
        QObject::connect(page, &estimate_tab::AutoEstimateWidget::estimate_done, page,
                         [&shell] { shell.broadcast("estimate_done"); });
    };
    pages::add(estimate);
}

} // namespace pricing_pages
