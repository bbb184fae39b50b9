#include "search/ui/search_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "search/ui/profiles.h"
#include "search/ui/search.h"

namespace search_pages {

namespace {

search::TenderSearchWidget* search_page(QWidget* w)
{
    return qobject_cast<search::TenderSearchWidget*>(w);
}

} // namespace

void register_pages()
{
    pages::Page tenders;
    tenders.name = "search_page";
    tenders.host = pages::Host::main;
    tenders.order = 10;
    tenders.label = "Тендери";
    tenders.tip = "Пошук за вашими напрямами, фільтри, нові з останнього входу";
    tenders.make = [] { return new search::TenderSearchWidget; };
    tenders.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = search_page(w);
        QObject::connect(page, &search::TenderSearchWidget::tender_selected, page,
                         [&shell](const Json& t) { shell.select_tender(t); });
        QObject::connect(page, &search::TenderSearchWidget::edit_directions, page,
                         [&shell] { shell.open_page("settings_directions"); });
        QObject::connect(page, &search::TenderSearchWidget::analyze_requested, page,
                         [&shell](const Json& t) { shell.route(routes::ANALYZE_TENDER, t, nullptr); });
        QObject::connect(page, &search::TenderSearchWidget::open_work_requested, page,
                         [&shell](const Json& t) { shell.route(routes::OPEN_WORK, t, nullptr); });
        QObject::connect(page, &search::TenderSearchWidget::funnel_requested, page,
                         [&shell, page](const Json& t) {
                             shell.route(routes::ADD_TO_FUNNEL, t, nullptr);
                             page->card()->show_funnel_mark();
                         });
    };
    // The verdict column reads the tenders cache, which may have changed meanwhile.
    tenders.on_shown = [](QWidget* w) { search_page(w)->refresh_verdicts(); };
    tenders.on_loaded = [](QWidget* w) { search_page(w)->refresh_verdicts(); };
    tenders.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::DIRECTIONS_CHANGED)
            search_page(w)->reload_directions();
        else if (event == events::VERDICT_STORED)
            search_page(w)->refresh_verdicts();
    };
    tenders.tenders = [](QWidget* w) { return search_page(w)->current_tenders(); };
    pages::add(tenders);

    pages::Page company;
    company.name = "settings_company";
    company.host = pages::Host::settings;
    company.order = 20;
    company.label = "Компанія";
    company.make = [] { return new profiles::CompanyWidget; };
    company.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = qobject_cast<profiles::CompanyWidget*>(w);
        QObject::connect(page, &profiles::CompanyWidget::saved, page, [&shell] { shell.refresh_banner(); });
    };
    pages::add(company);

    pages::Page directions;
    directions.name = "settings_directions";
    directions.host = pages::Host::settings;
    directions.order = 30;
    directions.label = "Напрями";
    directions.scrolled = false;
    directions.make = [] { return new profiles::DirectionsWidget; };
    directions.wire = [](QWidget* w, pages::Shell& shell) {
        auto* editor = qobject_cast<profiles::DirectionsEditor*>(w);
        QObject::connect(editor, &profiles::DirectionsEditor::changed, editor,
                         [&shell] { shell.broadcast(events::DIRECTIONS_CHANGED); });
    };
    pages::add(directions);
}

} // namespace search_pages
