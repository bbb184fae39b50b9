/*
 * Fills the page registry with the main tabs the window itself hosts and with the pages of eight
 * feature areas. One entry point guards against repeated runs, adds the three host entries first
 * and then calls each area's own registration function in a fixed sequence. A host entry is data
 * only: name, order, label, help and tour steps, so no widget has to exist at this point. The one
 * piece of behaviour is a callback that looks up its tour targets in the widget it is given later.
 */
#include "app/ui/page_list.h"

#include <vector>

#include "ai/ui/ai_pages.h"
#include "app/ui/workspace.h"
#include "core/ui/tender_context.h"
#include "core/ui/pages.h"
#include "feasibility/ui/feasibility_pages.h"
#include "funnel/ui/funnel_pages.h"
#include "pricing/ui/pricing_pages.h"
#include "search/ui/search_pages.h"
#include "submission/ui/submission_pages.h"
#include "service/ui/service_pages.h"
#include "works/ui/works_pages.h"

namespace page_list {

namespace {

// The window's own hosts among the main tabs: the workspace, the partners tab and the settings
// frame (built once the start-up load is done), with their tour steps and help.
void register_hosts()
{
    // The three host entries carry orders 20, 40 and 50, while their tour steps use separate
    // numbers, 50, 120 and 130, so moving a tab does not by itself move its step.
    pages::Page work;
    work.name = pages::names::WORKSPACE;
    work.order = 20;
    work.label = "Робота з тендером";
    work.tip = "Документи → роботи і виконавці → кошторис → доцільність для вибраного тендера";
    // Told over the first step's tab.
    work.tour = {
        {.sid = "workspace",
         .order = 50,
         .title = "Робота з тендером",
         .text = "Вибраний тендер і кроки аналізу. Номери кроків показують, що вже готово; «▶ Аналізувати "
                 "тендер» тут робить те саме, що й на сторінці пошуку.",
         .targets = [](QWidget* w) -> std::vector<QWidget*> {
             auto* ws = qobject_cast<workspace::TenderWorkspace*>(w);
             if (!ws)
                 return {};
             return {ws->selector(), ws->run_button()};
         },
         .show = pages::names::DOCUMENTS}};
    work.help = {
        "Робота з тендером — від документів до рішення",
        {
            "Угорі — вибраний тендер і кроки 1–4; «▶ Аналізувати тендер» проходить усі по черзі.",
            "Документи: AI витягує позиції і вимоги з точними цитатами з ТЗ.",
            "Роботи + Виконавці: «самі / виконавець», ліцензії, кандидати, запити КП.",
            "Кошторис: ціни постачальників з перевіркою відповідності ТЗ, логістика, мито, ПДВ, маржа.",
            "Доцільність: конкуренти, ризики, шанс перемоги з поясненням, вердикт «йти / не йти».",
            "Подання: чек-лист документів і довідки, ризики ТД з чернеткою питання, касовий розрив.",
            "Витрати AI видно в рядку стану внизу; ліміти — «Налаштування → AI».",
        }};
    pages::add(work);

    pages::Page partners;
    partners.name = pages::names::PARTNERS_HUB;
    partners.order = 40;
    partners.label = "Партнери";
    partners.tip = "База виконавців: ціни, строки, рейтинг; мої закупівельні ціни";
    partners.tour = {
        {.sid = "partners",
         .order = 120,
         .title = "Партнери",
         .text = "База виконавців і постачальників: ціни, строки, рейтинг, документи; «Мої ціни» — ваші "
                 "фактичні ціни, які кошторис може брати як «✓ факт».",
         .targets = {},
         .show = {}}};
    // Adjacent string literals join into one entry, and only a comma starts the next: the five
    // literals below make three help lines. Dropping a comma would silently merge two of them.
    partners.help = {
        "Партнери — ваша база виконавців",
        {
            "Виконавці і постачальники: ЄДРПОУ, контакти, ★, надійність, КП і середня ціна, кадри / "
            "критичність.",
            "«Мої ціни» — ваші фактичні ціни; кошторис може брати їх як джерело «✓ факт».",
            "Кандидатів зі сторінок у браузері можна надіслати закладкою «→ Корвелін» (див. «Роботи + "
            "Виконавці»).",
        }};
    pages::add(partners);

    pages::Page settings;
    settings.name = pages::names::SETTINGS;
    settings.order = 50;
    settings.label = "Налаштування";
    // Designated initializers must follow the order in which the members are declared, so a new
    // field has to go in at its declared place.
    settings.tour = {{.sid = "settings",
                      .order = 130,
                      .title = "Налаштування",
                      .text =
                          "Ключ AI і баланс, компанія, напрями, джерела виконавців, сповіщення (Telegram), "
                          "моніторинг, сервіс: резервні копії, майстер, цей тур.",
                      .targets = {},
                      .show = {}}};
    settings.help = {
        "Налаштування",
        {
            "AI і витрати: ключ xAI, ліміти, баланс і поповнення.",
            "Компанія і Напрями: що вмієте самі, шаблони напрямів з галочками.",
            "Джерела, Сповіщення, Моніторинг: де шукати виконавців, Telegram, автоперевірка нових "
            "тендерів.",
            "Сервіс: резервні копії, журнал помилок, майстер першого запуску, тур і посібник.",
        }};
    pages::add(settings);
}

} // namespace

void register_all()
{
    static bool done = false;
    if (done)
        return;
    // Set before the registrations run, so a call made from inside one of them returns at once. A
    // second call likewise adds nothing, where otherwise the three hosts and every area's pages
    // would be registered again.
    done = true;
    register_hosts();
    search_pages::register_pages();
    ai_pages::register_pages();
    funnel_pages::register_pages();
    feasibility_pages::register_pages();
    pricing_pages::register_pages();
    submission_pages::register_pages();
    works_pages::register_pages();
    service_pages::register_pages();
}

} // namespace page_list
