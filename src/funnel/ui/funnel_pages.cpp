#include "funnel/ui/funnel_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "funnel/ui/funnel_tab.h"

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
    }
}

} // namespace

void register_pages()
{
    pages::Page funnel;
    funnel.name = "funnel_page";
    funnel.host = pages::Host::main;
    funnel.order = 30;
    funnel.label = "Воронка";
    funnel.make = [] { return new funnel_tab::FunnelWidget; };
    funnel.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = funnel_page(w);
        QObject::connect(page, &funnel_tab::FunnelWidget::open_tender, page,
                         [&shell](const Json& row, const QString& target) {
                             shell.route(routes::OPEN_FROM_FUNNEL, row, util::ss(target));
                         });
    };
    // Other pages and jobs change the rows: the tab reads them again when it is shown and after
    // each event that may have changed them.
    funnel.on_shown = refresh;
    funnel.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::ESTIMATE_DONE || event == events::FUNNEL_CHANGED)
            refresh(w);
    };
    pages::add(funnel);
}

} // namespace funnel_pages
