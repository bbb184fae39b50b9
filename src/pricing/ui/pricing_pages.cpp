#include "pricing/ui/pricing_pages.h"

#include <QObject>

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "pricing/area.h"
#include "pricing/ui/catalog_tab.h"
#include "pricing/ui/estimate_tab.h"
#include "pricing/ui/pricing_settings.h"
#include "pricing/ui/purchases_tab.h"
#include "pricing/ui/smeta_tab.h"
#include "pricing/ui/winprices_tab.h"
#include "core/journal.h"
#include "pricing/log.h"

namespace pricing_pages {

const char* const ESTIMATE_PAGE = pages::names::ESTIMATE;
const char* const SMETA_PAGE = pages::names::COMMERCIAL_ESTIMATE;

void register_pages()
{
    // Each page of the area adds its entry here. The cost step's tab holds four of them, the
    // commercial estimate first; the item prices run the step in the conveyor.
    pages::add_tab({pricing::area::ESTIMATE_STEP, 30, "Кошторис", ""});

    // The item prices of the cost step; the window keeps it in step with the current tender and
    // shows the stored estimate of a new one.
    pages::Page estimate;
    estimate.name = ESTIMATE_PAGE;
    estimate.host = pages::Host::workspace;
    estimate.order = 40;
    estimate.label = "Ціни позицій";
    estimate.tip = "Ціни обладнання/матеріалів з інтернету, логістика, мито → собівартість і маржа";
    estimate.step = pricing::area::ESTIMATE_STEP;
    estimate.step_label = "Ціни позицій (AI-пошук)";
    estimate.step_order = 2;
    estimate.follows = true;
    estimate.make = [] { return new estimate_tab::AutoEstimateWidget; };
    estimate.wire = [](QWidget* w, pages::Shell& shell) {
        auto* page = qobject_cast<estimate_tab::AutoEstimateWidget*>(w);
        QObject::connect(page, &estimate_tab::AutoEstimateWidget::estimate_done, page,
                         [&shell] { shell.broadcast(events::ESTIMATE_DONE); });
    };
    pages::add(estimate);

    // The commercial estimate, first sub-tab of the workspace's cost step; the window hands it
    // the estimate tab's current result through set_estimate_provider.
    pages::Page smeta_page;
    smeta_page.name = SMETA_PAGE;
    smeta_page.host = pages::Host::workspace;
    smeta_page.order = 50;
    smeta_page.label = "Комерційний кошторис";
    smeta_page.step = pricing::area::ESTIMATE_STEP;
    smeta_page.step_label = "Кошторис";
    smeta_page.step_order = 1;
    smeta_page.make = [] { return new smeta_tab::SmetaWidget; };
    smeta_page.tour = {{.sid = "estimate",
                        .order = 80,
                        .title = "3. Кошторис",
                        .text = "Детальний кошторис і ціни позицій: пропозиції постачальників з перевіркою "
                                "відповідності ТЗ, логістика, мито, ПДВ, собівартість і маржа.",
                        .targets = {},
                        .show = {}}};
    pages::add(smeta_page);

    // "Ціни переможців": works on the commercial estimate tab's tender and estimate; it reads
    // what it shows afresh whenever its sub-tab becomes current and whenever the current tender
    // changes (after the commercial estimate has followed it), shown or not.
    pages::Page winprices;
    winprices.name = pages::names::WINPRICES;
    winprices.host = pages::Host::workspace;
    winprices.order = 54;
    winprices.label = "Ціни переможців";
    winprices.tip = "Ціни за одиницю з договорів Prozorro у схожих закупівлях поруч із нашою собівартістю";
    winprices.step = pricing::area::ESTIMATE_STEP;
    winprices.step_order = 4;
    winprices.make = [] { return new winprices_tab::WinnerPricesWidget; };
    winprices.wire = [](QWidget* w, pages::Shell&) {
        winprices_tab::bind_to_estimate(qobject_cast<winprices_tab::WinnerPricesWidget*>(w));
    };
    winprices.on_shown = [](QWidget* w) {
        try {
            qobject_cast<winprices_tab::WinnerPricesWidget*>(w)->refresh();
        } catch (...) {
            // A store that cannot be read leaves the page as it was.
            journal::write_current(lc_pricing(), "Ціни переможців не оновлено");
        }
    };
    pages::add(winprices);

    // The catalog sub-tab works on the commercial estimate page's estimate in memory and matches
    // it afresh whenever it is shown and whenever the current tender changes.
    pages::Page catalog;
    catalog.name = pages::names::CATALOG;
    catalog.host = pages::Host::workspace;
    catalog.order = 52;
    catalog.label = "Мій каталог";
    catalog.tip = "Ваші ціни і прайси постачальників для рядків кошторису; повторне використання цін";
    catalog.step = pricing::area::ESTIMATE_STEP;
    catalog.step_order = 3;
    catalog.make = [] { return new catalog_tab::CatalogWidget; };
    catalog.on_shown = [](QWidget* w) { static_cast<catalog_tab::CatalogWidget*>(w)->refresh(); };
    pages::add(catalog);

    // The own purchases, a tab of the partners hub; it reads the store afresh when shown, since
    // price lists and remembered estimate prices land in the same table from other tabs.
    pages::Page purchases;
    purchases.name = pages::names::PURCHASES;
    purchases.host = pages::Host::partners;
    purchases.order = 20;
    purchases.label = "Мої ціни";
    purchases.make = [] { return new purchases_tab::PurchasesWidget; };
    purchases.on_shown = [](QWidget* w) { static_cast<purchases_tab::PurchasesWidget*>(w)->refresh(); };
    pages::add(purchases);

    // The freight tariffs and the customs duty pages of the settings tab: each holds a table
    // that takes the page's height, so neither sits in a scroll area.
    pages::Page logistics;
    logistics.name = pages::names::SETTINGS_LOGISTICS;
    logistics.host = pages::Host::settings;
    logistics.order = 80;
    logistics.label = "Логістика";
    logistics.scrolled = false;
    logistics.make = [] { return new pricing_settings::LogisticsSettingsWidget; };
    pages::add(logistics);

    pages::Page customs;
    customs.name = pages::names::SETTINGS_CUSTOMS;
    customs.host = pages::Host::settings;
    customs.order = 90;
    customs.label = "Мито";
    customs.scrolled = false;
    customs.make = [] { return new pricing_settings::CustomsSettingsWidget; };
    pages::add(customs);
}

} // namespace pricing_pages
