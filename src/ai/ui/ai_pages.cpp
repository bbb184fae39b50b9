#include "ai/ui/ai_pages.h"

#include <QObject>

#include "ai/area.h"
#include "ai/ui/ai_settings.h"
#include "ai/ui/docs_tab.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"

namespace ai_pages {

const char* const DOCUMENTS_PAGE = pages::names::DOCUMENTS;

void register_pages()
{
    pages::Page page;
    page.name = pages::names::SETTINGS_AI;
    page.host = pages::Host::settings;
    page.order = 10;
    page.label = "AI і витрати";
    page.make = [] { return new ai_settings::AISettingsWidget; };
    page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* ai = qobject_cast<ai_settings::AISettingsWidget*>(w);
        QObject::connect(ai, &ai_settings::AISettingsWidget::balance_changed, ai,
                         [&shell] { shell.refresh_banner(); });
        // A key just saved takes the first-start banner away at once.
        QObject::connect(ai, &ai_settings::AISettingsWidget::saved, ai, [&shell] { shell.refresh_banner(); });
    };
    // The spending table and the balance line read the ledger, which other pages add to.
    page.on_shown = [](QWidget* w) { qobject_cast<ai_settings::AISettingsWidget*>(w)->refresh_usage(); };
    page.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::BALANCE_READ)
            qobject_cast<ai_settings::AISettingsWidget*>(w)->refresh_usage();
    };
    pages::add(page);

    // The first step of the tender workspace; a plain change of the current tender shows it
    // without starting a download.
    pages::Page documents;
    documents.name = DOCUMENTS_PAGE;
    documents.host = pages::Host::workspace;
    documents.order = 10;
    documents.label = "Документи";
    documents.step = ai::area::DOCS_STEP;
    documents.follows = true;
    documents.make = [] { return new docs_tab::DocsWidget; };
    documents.tour = {
        {.sid = "docs",
         .order = 60,
         .title = "1. Документи",
         .text = "Документація тендера: завантаження, текст, ТЗ. AI витягує позиції і вимоги — кожна "
                 "вимога з точною цитатою з документа, щоб її можна було перевірити.",
         .targets = {},
         .show = {}}};
    // The items found in the documentation go to the estimate page, which waits for the user.
    documents.wire = [](QWidget* w, pages::Shell& shell) {
        auto* docs = qobject_cast<docs_tab::DocsWidget*>(w);
        QObject::connect(docs, &docs_tab::DocsWidget::go_estimate, docs,
                         [&shell](const QVariant& tender, const QVariant& items) {
                             shell.route(routes::OPEN_ESTIMATE_WITH_ITEMS, tender.value<Json>(),
                                         items.value<Json>());
                         });
    };
    pages::add(documents);
    pages::add_tab({ai::area::DOCS_STEP, 10, "Документи", ""});
}

} // namespace ai_pages
