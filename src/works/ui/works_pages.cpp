#include "works/ui/works_pages.h"

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "partners/partners.h"
#include "works/area.h"
#include "works/ui/capture_bridge.h"
#include "works/ui/partners_tab.h"
#include "works/ui/sources_settings.h"
#include "works/ui/staffing_dialog.h"
#include "works/ui/subcontractors_tab.h"
#include "works/ui/works_tab.h"

namespace works_pages {

const char* const WORKS_PAGE = pages::names::WORKS;
const char* const SIMILAR_WORK_PAGE = pages::names::SIMILAR_WORK;

namespace {

void register_works()
{
    pages::add_tab({works::area::WORKS_STEP, 20, "Роботи + Виконавці", ""});
    // The works step's first page: the window keeps it in step with the current tender, and the
    // conveyor runs its breakdown as the step's action.
    pages::Page page;
    page.name = WORKS_PAGE;
    page.host = pages::Host::workspace;
    page.order = 20;
    page.label = "Роботи і виконавці";
    page.tip = "Розбивка тендера на роботи, хто виконує, пошук виконавців, КП і підсумкове рішення";
    page.step = works::area::WORKS_STEP;
    page.step_label = "Роботи і виконавці";
    page.step_order = 1;
    page.follows = true;
    page.make = [] { return new works_tab::WorksWidget; };
    page.tour = {{.sid = "works",
                  .order = 70,
                  .title = "2. Роботи + Виконавці",
                  .text =
                      "Розбивка на роботи (самі / виконавець), ліцензії, підбір виконавців з ваших джерел і "
                      "запити КП. Вкладка «Хто виконував схоже» — переможці схожих тендерів у Prozorro.",
                  .targets = {},
                  .show = {}}};
    page.on_shown = [](QWidget* w) {
        if (auto* tab = qobject_cast<works_tab::WorksWidget*>(w))
            tab->refresh_all();
    };
    // What the tab stores reaches the verdict and the funnel through an event (the partners tab
    // reads afresh whenever it is shown); the browser's captures reach the tab through the
    // receiver's bridge, in the window's thread.
    page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* tab = qobject_cast<works_tab::WorksWidget*>(w);
        if (!tab)
            return;
        QObject::connect(tab, &works_tab::WorksWidget::data_changed, tab,
                         [&shell] { shell.broadcast(events::WORKS_CHANGED); });
        QObject::connect(capture_bridge::bridge(), &capture_bridge::CaptureBridge::captured, tab,
                         &works_tab::WorksWidget::on_captured);
    };
    pages::add(page);
}

// "Виконавці і постачальники" on the partners tab; it reads the partners afresh whenever it is
// shown, since the works tab adds partners, requests and offers.
void register_partners()
{
    pages::Page p;
    p.name = pages::names::PARTNERS;
    p.host = pages::Host::partners;
    p.order = 10;
    p.label = "Виконавці і постачальники";
    p.make = [] { return new partners_tab::PartnersWidget; };
    p.on_shown = [](QWidget* w) { static_cast<partners_tab::PartnersWidget*>(w)->refresh(); };
    pages::add(p);
    partners_tab::set_staffing_dialog([](QWidget* parent, std::int64_t partner_id) {
        const auto partner = partners::get_partner(partner_id);
        if (!partner)
            return false;
        staffing_dialog::StaffingDialog dialog(parent, *partner);
        return dialog.exec() == QDialog::Accepted;
    });
}

// "Хто виконував схоже (Prozorro)", the second sub-tab of the works step; the window keeps it in
// step with the current tender and keeps its rows per tender.
void register_similar_work()
{
    pages::Page p;
    p.name = SIMILAR_WORK_PAGE;
    p.host = pages::Host::workspace;
    p.order = 30;
    p.label = "Схожі роботи";
    p.tip = "Хто виграє або подається у схожих закупівлях";
    p.step = works::area::WORKS_STEP;
    p.step_label = "Хто виконував схоже (Prozorro)";
    p.step_order = 2;
    p.follows = true;
    p.make = [] { return new subcontractors_tab::SubcontractorsWidget; };
    pages::add(p);
}

// "Джерела" in the settings tab: the executor sources, their keys and the capture receiver, whose
// state line is read again whenever the page is shown.
void register_sources_settings()
{
    pages::Page p;
    p.name = pages::names::SETTINGS_SOURCES;
    p.host = pages::Host::settings;
    p.order = 40;
    p.label = "Джерела";
    p.make = [] { return new sources_settings::SourcesSettingsWidget; };
    p.on_shown = [](QWidget* w) {
        if (auto* page = qobject_cast<sources_settings::SourcesSettingsWidget*>(w))
            page->show_receiver_state();
    };
    pages::add(p);
}

} // namespace

void register_pages()
{
    register_works();
    register_partners();
    register_similar_work();
    register_sources_settings();
}

} // namespace works_pages
