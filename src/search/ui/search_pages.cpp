/*
 * Describes three pages as records of data and callbacks and hands each to the page registry: the
 * tender search page for the main host, and the company and directions pages for the settings
 * host. A record's make builds the widget, and its wire connects that widget's signals to the
 * shell, which selects tenders, opens pages, routes requests and broadcasts events. The callbacks
 * receive a plain QWidget and cast it back to the concrete page type. The pages don't call each
 * other: an edit of the directions reaches the search page as a broadcast event.
 */
#include "search/ui/search_pages.h"

#include <vector>

#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTableWidget>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "search/ui/profiles.h"
#include "search/ui/search.h"

namespace search_pages {

namespace {

// Gives null when w is null or another kind of widget. The tour steps check for that, while the
// page callbacks below use the result directly, so they must be given the widget that make
// returned.
search::TenderSearchWidget* search_page(QWidget* w)
{
    return qobject_cast<search::TenderSearchWidget*>(w);
}

// The tour's steps over the Tenders page, each with the widgets it highlights.
std::vector<pages::TourStep> tour_steps()
{
    using Widgets = std::vector<QWidget*>;
    // Adapts a picker written for the search page to the plain QWidget signature of a step's
    // targets. The picker is captured by value because the returned function outlives this call.
    // Widgets are looked up when the step asks for them, since no page exists yet while the steps
    // are built; a widget of another type gives an empty list.
    auto over = [](auto pick) {
        return [pick](QWidget* w) -> Widgets {
            auto* page = search_page(w);
            return page ? pick(page) : Widgets{};
        };
    };
    // The first step targets the parent of the edit button, so the highlight covers the container
    // around it and not the button alone.
    return {
        {.sid = "directions",
         .order = 10,
         .title = "Мої напрями",
         .text =
             "Тут ваші напрями діяльності (шаблони з фразами і кодами CPV). Програма шукає тендери окремо за "
             "кожним напрямом. Додати чи змінити напрям — «Редагувати в Налаштуваннях →».",
         .targets = over(
             [](search::TenderSearchWidget* p) -> Widgets { return {p->edit_dirs_btn()->parentWidget()}; }),
         .show = {}},
        {.sid = "search",
         .order = 20,
         .title = "Пошук тендерів",
         .text = "Додатковий запит (фраза або код CPV) і фільтри: сума, статус, регіон, дата. «Знайти» — "
                 "пошук за "
                 "всіма відміченими напрямами одночасно.",
         .targets = over([](search::TenderSearchWidget* p) -> Widgets {
             return {p->query(), p->search_btn()};
         }),
         .show = {}},
        {.sid = "results",
         .order = 30,
         .title = "Результати",
         .text =
             "Список знайдених тендерів: замовник, сума, дедлайн, напрям. Клік — картка тендера; подвійний "
             "клік "
             "— відкрити в роботі. Праворуч — картка вибраного тендера; ліворуч — вибірки (нові, дедлайн ≤ 3 "
             "дні).",
         .targets = over([](search::TenderSearchWidget* p) -> Widgets { return {p->table()}; }),
         .show = {}},
        {.sid = "analyze",
         .order = 40,
         .title = "▶ Аналізувати тендер",
         .text =
             "Одна кнопка запускає всі кроки по черзі: документи → роботи і виконавці → кошторис → "
             "доцільність. "
             "Готові кроки не повторюються, тож AI вдруге не витрачається. Поруч: «Відкрити в роботі», «У "
             "воронку», «Сховати».",
         .targets = over([](search::TenderSearchWidget* p) -> Widgets {
             return {p->card()->analyze_btn(), p->card()->hide_btn()};
         }),
         .show = {}},
    };
}

} // namespace

void register_pages()
{
    pages::Page tenders;
    tenders.name = pages::names::SEARCH;
    tenders.host = pages::Host::main;
    tenders.order = 10;
    tenders.label = "Тендери";
    tenders.tip = "Пошук за вашими напрямами, фільтри, нові з останнього входу";
    // Created without a parent, so the caller of make has to take ownership.
    tenders.make = [] { return new search::TenderSearchWidget; };
    // The page is the context object of each connection, so the connections end with it. The
    // lambdas hold the shell by reference, so the shell must outlive the page.
    tenders.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = search_page(w);
        QObject::connect(page, &search::TenderSearchWidget::tender_selected, page,
                         [&shell](const Json& t) { shell.select_tender(t); });
        QObject::connect(page, &search::TenderSearchWidget::edit_directions, page,
                         [&shell] { shell.open_page(pages::names::SETTINGS_DIRECTIONS); });
        QObject::connect(page, &search::TenderSearchWidget::analyze_requested, page,
                         [&shell](const Json& t) { shell.route(routes::ANALYZE_TENDER, t, nullptr); });
        QObject::connect(page, &search::TenderSearchWidget::open_work_requested, page,
                         [&shell](const Json& t) { shell.route(routes::OPEN_WORK, t, nullptr); });
        QObject::connect(page, &search::TenderSearchWidget::funnel_requested, page,
                         [&shell, page](const Json& t) {
                             // The route goes first because the mark depends on the tender's
                             // funnel row in the store; in the reverse order the button would be
                             // updated before the row could be there.
                             shell.route(routes::ADD_TO_FUNNEL, t, nullptr);
                             page->card()->show_funnel_mark();
                         });
    };
    // The verdict column reads the tenders cache, which may have changed meanwhile.
    tenders.on_shown = [](QWidget* w) { search_page(w)->refresh_verdicts(); };
    tenders.on_loaded = [](QWidget* w) { search_page(w)->refresh_verdicts(); };
    // Changed directions rebuild the direction list, a stored verdict only renews the rows and the
    // card, and other events are ignored.
    tenders.on_event = [](QWidget* w, const std::string& event) {
        if (event == events::DIRECTIONS_CHANGED)
            search_page(w)->reload_directions();
        else if (event == events::VERDICT_STORED)
            search_page(w)->refresh_verdicts();
    };
    // Covers the rows left after the view and filters, not everything the search found.
    tenders.tenders = [](QWidget* w) { return search_page(w)->current_tenders(); };
    tenders.tour = tour_steps();
    tenders.help = {
        "Тендери — пошук за вашими напрямами",
        {
            "Ліворуч — «Мої напрями»: відмітьте потрібні; кожен напрям шукається окремо (фрази + CPV з "
            "підкодами).",
            "Поле запиту — додаткова фраза або код CPV; фільтри — сума, статус, регіон, дата публікації.",
            "«Вибірки»: усі, нові з останнього входу, дедлайн ≤ 3 дні, сховані.",
            "Виберіть тендер у списку → «▶ Аналізувати тендер» або «Відкрити в роботі», «У воронку».",
            "«Експорт у Excel» — поточний список.",
        }};
    pages::add(tenders);

    pages::Page company;
    company.name = pages::names::SETTINGS_COMPANY;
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
    directions.name = pages::names::SETTINGS_DIRECTIONS;
    directions.host = pages::Host::settings;
    directions.order = 30;
    directions.label = "Напрями";
    directions.scrolled = false;
    directions.make = [] { return new profiles::DirectionsWidget; };
    directions.wire = [](QWidget* w, pages::Shell& shell) {
        // DirectionsWidget has to stay derived from DirectionsEditor, whose changed signal is used
        // here; otherwise the cast gives null and nothing is connected.
        auto* editor = qobject_cast<profiles::DirectionsEditor*>(w);
        // The broadcast comes back to the search page through its on_event, which then calls
        // reload_directions().
        QObject::connect(editor, &profiles::DirectionsEditor::changed, editor,
                         [&shell] { shell.broadcast(events::DIRECTIONS_CHANGED); });
    };
    pages::add(directions);
}

} // namespace search_pages
