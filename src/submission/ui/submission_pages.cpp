/*
 * Registers the submission tab and its single page with the window's page registry. The page is
 * described by data and two callbacks: one makes the widget, the other passes program events on to
 * its cash-flow page. Nothing is built here; the widget comes into being when the registry calls
 * the factory.
 */
#include "submission/ui/submission_pages.h"

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "submission/ui/cashflow_page.h"
#include "submission/ui/submission_tab.h"

namespace submission_pages {

const char* const SUBMISSION_TAB = "submission";

void register_pages()
{
    pages::add_tab({SUBMISSION_TAB, 50, "Подання",
                    "Пакет подання з чек-листом і довідками, ризики ТД і звернення, касовий розрив"});

    // The submission tab's page; the window keeps it in step with the current tender.
    pages::Page page;
    page.name = pages::names::SUBMISSION;
    page.host = pages::Host::workspace;
    page.order = 70;
    page.label = "Подання";
    page.step = SUBMISSION_TAB;
    page.follows = true;
    page.make = [] { return new submission_tab::SubmissionWidget; };
    // A new estimate, works' cost or funnel row of the tender reaches the cash flow's guess.
    page.on_event = [](QWidget* w, const std::string& event) {
        // The event brings no tender with it, so these three lead to the same call and
        // refresh_guess itself decides whether the cost or price really changed. The cast yields
        // null for another kind of widget, which is then left alone.
        if (event == events::ESTIMATE_DONE || event == events::WORKS_CHANGED ||
            event == events::FUNNEL_CHANGED)
            if (auto* tab = qobject_cast<submission_tab::SubmissionWidget*>(w))
                tab->cash()->refresh_guess();
    };
    page.tour = {{.sid = "submission",
                  .order = 100,
                  .title = "5. Подання",
                  .text =
                      "Пакет подання: чек-лист документів з цитатами з ТД і статусом кожного, довідки з "
                      "реквізитами компанії. Ризики ТД — бренд без «або еквівалент», нереальні строки — з "
                      "чернеткою питання замовнику. Касовий розрив — скільки грошей і на скільки днів "
                      "заморожено.",
                  .targets = {},
                  .show = {}}};
    pages::add(page);
}

} // namespace submission_pages
