#include "feasibility/ui/feasibility_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "feasibility/area.h"
#include "feasibility/ui/cp_settings.h"
#include "feasibility/ui/feasibility_tab.h"
#include "feasibility/ui/review.h"

namespace feasibility_pages {

const char* const FEASIBILITY_PAGE = pages::names::FEASIBILITY;

void register_pages()
{
    // The funnel, below this area, opens the post-award reviews by name.
    pages::add_dialog(dialogs::REVIEW, [](QWidget* parent) { return new review::ReviewDialog(parent); });

    pages::add_tab({feasibility::area::FEASIBILITY_STEP, 40, "Доцільність", ""});

    // The feasibility step's page; the window keeps it in step with the current tender, and the
    // conveyor runs its job as the step's action. A new estimate changes the preliminary verdict.
    pages::Page page;
    page.name = FEASIBILITY_PAGE;
    page.host = pages::Host::workspace;
    page.order = 60;
    page.label = "Доцільність";
    page.tip = "Маржа, конкуренти (історія на Prozorro), ринок, ризики, строки";
    page.step = feasibility::area::FEASIBILITY_STEP;
    page.follows = true;
    page.make = [] { return new feasibility_tab::FeasibilityWidget; };
    page.tour = {
        {.sid = "feasibility",
         .order = 90,
         .title = "4. Доцільність",
         .text = "Чи варто подаватися: конкуренти і їхні ціни, ризики, маржа і підсумковий вердикт «йти / "
                 "не йти».",
         .targets = {},
         .show = {}}};
    page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* tab = qobject_cast<feasibility_tab::FeasibilityWidget*>(w);
        QObject::connect(tab, &feasibility_tab::FeasibilityWidget::verdict_stored, tab,
                         [&shell] { shell.broadcast(events::VERDICT_STORED); });
    };
    // A new estimate changes the preliminary verdict, and so do the works, their offers and an
    // assembled solution (the coverage and the cost basis).
    page.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::ESTIMATE_DONE || event == events::WORKS_CHANGED)
            qobject_cast<feasibility_tab::FeasibilityWidget*>(w)->show_verdict();
    };
    pages::add(page);

    pages::Page counterparty_page;
    counterparty_page.name = pages::names::SETTINGS_COUNTERPARTY;
    counterparty_page.host = pages::Host::settings;
    counterparty_page.order = 70;
    counterparty_page.label = "Контрагенти";
    counterparty_page.make = [] { return new cp_settings::CounterpartySettingsWidget; };
    pages::add(counterparty_page);
}

} // namespace feasibility_pages
