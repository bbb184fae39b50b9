// The item prices page driven offscreen: the whole run against a fake public API, a fake AI
// service, a fake shop and a fake bank; the stored estimate, the tenders cache and the funnel row
// it writes; a store that fails; the recalculation while the bank hangs; the manual estimate;
// the retry of failed requirement items; a run wound down by the conveyor's stop; the result
// view and its export read back.
#include "pricing/ui/estimate_tab.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/page_list.h"
#include "app/ui/router.h"
#include "core/ui/tender_context.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "ai/compliance.h"
#include "ai/docs.h"
#include "ai/offer_check.h"
#include "ai/supplier_page.h"
#include "app/wiring.h"
#include "core/storage.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "pricing/ui/estimate_view.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/print_qstring.h"
#include "support/url_catcher.h"
#include "support/wait.h"

namespace {

using estimate_tab::AutoEstimateWidget;
using support::Reply;
using support::wait_until;

const std::string KEY = "e0000000000000000000000000000001"; // an internal id of 32 characters
const std::string TID = "UA-2026-12-01-000321-a";

const std::string TECH_TEXT =
    "Технічна специфікація.\n"
    "1. Камера відеоспостереження IP: роздільна здатність не менше 4 Мп, 10 шт.\n"
    "2. Відеореєстратор мережевий: 8 каналів, 1 шт.\n"
    "Гарантія на весь товар не менше 24 місяців. Строк поставки 30 днів з дати договору.\n"
    "Постачальник доставляє товар власним транспортом до місця поставки замовника.\n";

const char* const RATES = R"([{"r030":840,"cc":"USD","rate":41.0},{"r030":978,"cc":"EUR","rate":45.0}])";

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string cell(QTableWidget* t, int r, int c)
{
    const QTableWidgetItem* it = t->item(r, c);
    return it ? it->text().toStdString() : std::string();
}

Json requirement_item(int index, const std::string& name, const std::string& status = "ok")
{
    return {{"index", index},
            {"name_in_doc", name},
            {"found_in_doc", true},
            {"model_required", ""},
            {"equivalent_allowed", true},
            {"requirements",
             {{{"param", "Параметр"},
               {"value", "так"},
               {"kind", "spec"},
               {"critical", true},
               {"quote", name},
               {"doc", "tz.txt"}}}},
            {"status", status}};
}

// A computed estimate of two items without any AI: a Ukrainian own purchase and an import in
// dollars, which needs the bank's rates.
Json computed(const Json& tender, double broker = 9000)
{
    std::vector<Json> items = {
        {{"description", "Камера відеоспостереження IP"},
         {"quantity", 10},
         {"unit", "шт"},
         {"offers",
          {{{"country_code", "UA"},
            {"supplier", "ТОВ Камери"},
            {"url", "https://shop.example/camera"},
            {"unit_price", 3000},
            {"currency", "UAH"},
            {"price_includes_vat", true},
            {"fact", true},
            {"note", "закупівля 2026"}}}}},
        {{"description", "Відеореєстратор мережевий"},
         {"quantity", 1},
         {"unit", "шт"},
         {"hs_code", "852190"},
         {"unit_weight_kg", 2},
         {"unit_volume_m3", 0.01},
         {"offers",
          {{{"country_code", "CN"},
            {"supplier", "Factory"},
            {"url", ""},
            {"unit_price", 120},
            {"currency", "USD"},
            {"note", "оцінка"}},
           {{"country_code", "DE"}, {"supplier", "Händler"}, {"unit_price", 400}, {"currency", "EUR"}},
           {{"country_code", "PL"}, {"supplier", "Sklep"}, {"unit_price", 0}, {"currency", "PLN"}}}}}};
    Json est = estimate::compute_estimate(items, {{"broker_fee_uah", broker}});
    est["warnings"] = Json::array({"перше попередження"});
    est["ai_cost_usd"] = 0.125;
    est["rates"] = {{"USD", 41.0}, {"EUR", 45.0}, {"PLN", nullptr}};
    est["created"] = "2026-12-10 09:30";
    est["n_web_items"] = 1;
    est["tender"] = tender;
    return est;
}

// The requirement records of the items a call lists ("index | name | ..." lines).
Json requirement_items(const Json& body)
{
    const std::string user = body.dump();
    Json items = Json::array();
    if (user.find("0 | Камера") != std::string::npos)
        items.push_back(requirement_item(0, "Камера відеоспостереження IP"));
    if (user.find("1 | Відеореєстратор") != std::string::npos)
        items.push_back(requirement_item(1, "Відеореєстратор мережевий"));
    return items;
}

class EstimatePage : public support::FakeServicesTest
{
protected:
    support::FakeServer site; // the public API, its document store and the bank
    support::FakeServer ai;
    support::AiRouter router;
    support::UrlCatcher catcher;
    std::vector<common::Prompt> prompts;
    QString save_path;
    common::PromptHook previous_hook;
    std::atomic<int> req_calls{0};
    std::vector<std::string> asked; // the requirement calls' bodies

    Json tender_record() const
    {
        return {
            {"id", KEY},
            {"tenderID", TID},
            {"title", "Система відеоспостереження"},
            {"value", {{"amount", 60000}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"procuringEntity", {{"name", "Школа №1"}, {"address", {{"region", "Київська область"}}}}},
            {"items",
             {{{"description", "Камера відеоспостереження IP"}, {"quantity", 10}, {"unit", {{"name", "шт"}}}},
              {{"description", "Відеореєстратор мережевий"}, {"quantity", 1}, {"unit", {{"name", "шт"}}}}}},
            {"documents",
             {{{"id", "d-tz"},
               {"title", "tz.txt"},
               {"format", "text/plain"},
               {"url", site.url() + "/files/tz.txt"},
               {"dateModified", "2026-12-01T10:00:00+02:00"}}}},
            {"_detailed", true}};
    }

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        estimate::reset_rates();
        compliance::clear_page_cache();
        serve(site, {"prozorro_api", "nbu"});
        serve(ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        Json light = tender_record();
        site.on("GET", "/api/2.5/tenders/" + KEY, Reply::json(Json{{"data", light}}.dump()));
        site.on("GET", "/files/tz.txt", Reply::text(TECH_TEXT));
        site.on("GET", "/NBUStatService/v1/statdirectory/exchange", Reply::json(RATES));
        site.on("GET", "/shop/camera",
                Reply::text("<html><body><h1>IP-камера</h1><p>4 Мп</p><p>Ціна 3 200 грн</p></body></html>",
                            200, "text/html; charset=utf-8"));

        router.route(compliance::REQ_SYSTEM.substr(0, 40), [this](const Json& body) {
            ++req_calls;
            asked.push_back(body.dump());
            return Json{{"items", requirement_items(body)}};
        });
        router.route(estimate::PREFILTER_SYSTEM.substr(0, 40), [](const Json&) {
            return Json{{"items",
                         {{{"index", 0},
                           {"needs_web", true},
                           {"is_service", false},
                           {"hs_code", "852589"},
                           {"search_query_en", "IP camera"},
                           {"reason", "обладнання"}},
                          {{"index", 1},
                           {"needs_web", false},
                           {"is_service", false},
                           {"hs_code", "852190"},
                           {"search_query_en", "NVR"},
                           {"reason", "обладнання"}}}}};
        });
        router.route(estimate::OFFER_SYSTEM.substr(0, 40), [this](const Json& body) {
            const Json camera = support::offer_answer({"UA", "ТОВ Камери", site.url() + "/shop/camera",
                                                       "IP-камера", 3200, "UAH", true, 0, "web", false});
            const Json nvr =
                support::offer_answer({"CN", "Factory", "", "NVR", 120, "USD", false, 5, "estimate", false});
            const auto element = [](int index, const Json& offer) {
                return Json{{"index", index},      {"search_query_en", "q"}, {"hs_code", "852589"},
                            {"is_service", false}, {"unit_weight_kg", 1.0},  {"unit_volume_m3", 0.004},
                            {"vat_rate_pct", 20},  {"search_notes", ""},     {"offers", {offer}}};
            };
            // One batch holds the items it was sent, numbered from 0 within the batch.
            const std::string user = body.dump();
            Json items = Json::array();
            const bool cam = user.find("Камера") != std::string::npos;
            const bool rec = user.find("Відеореєстратор") != std::string::npos;
            if (cam)
                items.push_back(element(0, camera));
            if (rec)
                items.push_back(element(cam ? 1 : 0, nvr));
            return Json{{"items", items}};
        });
        router.route(compliance::CHECK_SYSTEM.substr(0, 40), [](const Json&) {
            return Json{
                {"is_product_page", true},
                {"product_on_page", "IP-камера"},
                {"price_on_page", 3200},
                {"currency", "UAH"},
                {"checks", {{{"n", 1}, {"status", "yes"}, {"page_quote", "4 Мп"}, {"comment", "так"}}}}};
        });
        router.web({site.url() + "/shop/camera"}, {"IP camera"});
        router.install(ai);

        previous_hook = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("save_path"))
                return save_path.isEmpty() ? QVariant() : QVariant(save_path);
            return p.kind == QStringLiteral("question") ? QVariant(true) : QVariant();
        });
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }

    void TearDown() override
    {
        EXPECT_TRUE(wait_until([] { return Worker::live_workers().empty(); }, 20000));
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        common::set_prompt_hook(previous_hook);
        estimate::reset_rates();
        compliance::clear_page_cache();
        FakeServicesTest::TearDown();
    }

    void add_funnel_row(const std::string& status)
    {
        storage::execute("INSERT INTO pipeline (key, tender_id, title, status, created, updated) "
                         "VALUES (?, ?, ?, ?, 1, 1)",
                         {KEY, TID, "Система відеоспостереження", status});
    }
    std::string funnel_status()
    {
        const auto rows = storage::query("SELECT status FROM pipeline WHERE key=?", {KEY});
        return rows.empty() ? std::string() : util::text_of(rows[0]["status"]);
    }
    // The cost an estimate wrote into the tender's funnel row, if any.
    std::optional<double> funnel_cost()
    {
        const auto rows = storage::query("SELECT cost FROM pipeline WHERE key=?", {KEY});
        return rows.empty() ? std::nullopt : util::to_number(rows[0]["cost"]);
    }
    bool stored() { return estimate::load_estimate(KEY).has_value(); }

    void store_documents() { ASSERT_EQ(docs::download_and_extract(tender_record()).size(), 1u); }

    bool wait_done(AutoEstimateWidget& page, int ms = 20000)
    {
        return wait_until([&] { return !page.busy(); }, ms);
    }
};

TEST_F(EstimatePage, RunFillsTableSummaryStoreCacheAndFunnel)
{
    store_documents();
    add_funnel_row("новий");
    AutoEstimateWidget page;
    page.resize(1300, 900);
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);
    std::vector<int> progress;
    QObject::connect(page.progress_bar(), &QProgressBar::valueChanged, &page,
                     [&progress](int v) { progress.push_back(v); });

    // A light record (a search row): the job loads it whole.
    page.set_tender({{"id", KEY}, {"tenderID", TID}, {"title", "Система відеоспостереження"}}, true);
    ASSERT_TRUE(page.busy());
    EXPECT_FALSE(page.run_btn()->isEnabled());
    EXPECT_TRUE(page.stop_btn()->isEnabled());
    ASSERT_TRUE(wait_done(page)) << page.status_lbl()->text().toStdString();
    ASSERT_TRUE(page.result()) << page.status_lbl()->text().toStdString();
    EXPECT_TRUE(page.holds("result"));
    EXPECT_EQ(req_calls.load(), 1) << page.result()->at("warnings").dump();

    // The requirements took 1-15, the estimate 15-100.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 1) != progress.end());
    const auto mapped = std::find_if(progress.begin(), progress.end(), [](int v) { return v >= 15; });
    EXPECT_TRUE(std::all_of(mapped, progress.end(), [](int v) { return v >= 15; }));
    EXPECT_EQ(progress.back(), 100);

    QTableWidget* t = page.table();
    ASSERT_EQ(t->columnCount(), 18);
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_FALSE(t->isSortingEnabled());
    EXPECT_EQ(t->horizontalHeaderItem(estimate_view::SOURCE_COL)->text(), QStringLiteral("Джерело"));
    EXPECT_EQ(t->horizontalHeaderItem(estimate_view::COMPLIANCE_COL)->text(),
              QStringLiteral("Відповідність ТЗ"));
    EXPECT_EQ(cell(t, 0, 1), "Камера відеоспостереження IP");
    EXPECT_EQ(cell(t, 0, 2), "10");
    EXPECT_EQ(cell(t, 0, 4), "Україна");
    EXPECT_EQ(cell(t, 0, 6), "✓ " + site.url() + "/shop/camera");
    EXPECT_EQ(cell(t, 0, 8), "3 200.00 UAH");
    EXPECT_EQ(q(cell(t, 0, 10)),
              common::num_text(util::to_number(page.result()->at("rows")[0]["costs"]["goods"]).value()));
    EXPECT_EQ(cell(t, 1, 6), "≈ оцінка AI");
    EXPECT_EQ(cell(t, 2, 1), "РАЗОМ");
    EXPECT_TRUE(t->item(2, 15)->font().bold());
    EXPECT_EQ(t->item(2, 15)->text(),
              common::num_text(util::to_number(page.result()->at("totals")["landed"]).value()));
    EXPECT_EQ(t->toolTip(), estimate_view::TABLE_TIP);

    const std::string summary = page.summary()->text().toStdString();
    EXPECT_NE(summary.find("Собівартість під ключ: "), std::string::npos);
    EXPECT_NE(summary.find("Бюджет: 60\u00a0000.00 грн (з ПДВ)"), std::string::npos);
    EXPECT_NE(summary.find("Маржа без ПДВ (платник ПДВ): "), std::string::npos);
    EXPECT_NE(summary.find("Курси НБУ: USD 41.00"), std::string::npos);
    EXPECT_NE(summary.find("Відповідність ТЗ (обрані): ✓ "), std::string::npos);
    // The requirement note leads the warnings.
    const Json& warnings = page.result()->at("warnings");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0], compliance::requirements_status_text(page.result()->at("req_result")));
    EXPECT_EQ(page.status_lbl()->text(), QStringLiteral("Автосмета готова"));
    EXPECT_TRUE(page.recalc_btn()->isEnabled());
    EXPECT_TRUE(page.export_btn()->isEnabled());
    EXPECT_FALSE(page.retry_btn()->isVisible());

    // Stored, cached with its identity, funnelled, announced.
    EXPECT_TRUE(stored());
    const auto entry = storage::cache_tenders().get(KEY);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("tenderID"), TID);
    EXPECT_EQ(entry->at("region"), "Київська область");
    EXPECT_EQ(entry->at("estimate_date"), page.result()->at("created"));
    EXPECT_TRUE(entry->at("rating").is_number());
    EXPECT_TRUE(entry->at("vat_payer").get<bool>());
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done[0][0].toString(), q(KEY));
    EXPECT_TRUE(done[0][2].isValid());
    ASSERT_TRUE(funnel_cost().has_value());
    EXPECT_EQ(funnel_status(), "рахуємо");
    const auto row = storage::query("SELECT cost, margin_pct FROM pipeline WHERE key=?", {KEY});
    EXPECT_NEAR(util::to_number(row[0]["cost"]).value(),
                util::to_number(page.result()->at("margin")["cost"]).value(), 0.01);

    // The cache entry is saved: a reload reads it from the table.
    storage::cache_tenders().reload();
    EXPECT_TRUE(storage::cache_tenders().get(KEY).has_value());
}

TEST_F(EstimatePage, RequirementsCheckWithoutDocumentsLeadsWithItsNote)
{
    AutoEstimateWidget page;
    page.set_tender(tender_record(), true);
    ASSERT_TRUE(wait_done(page));
    ASSERT_TRUE(page.result());
    EXPECT_EQ(req_calls.load(), 0);
    EXPECT_EQ(page.result()->at("warnings")[0],
              "Документи не завантажено — перевірено лише посилання (вкладка «Документи»)");
    EXPECT_FALSE(page.result()->contains("req_result"));
}

TEST_F(EstimatePage, AnExistingCacheEntryKeepsItsIdentity)
{
    storage::cache_tenders().set(KEY,
                                 {{"id", KEY}, {"tenderID", TID}, {"title", "Стара назва"}, {"amount", 1}});
    AutoEstimateWidget page;
    page.on_done(computed(tender_record()), true);
    const auto entry = storage::cache_tenders().get(KEY);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("title"), "Стара назва");
    EXPECT_EQ(entry->at("amount"), 1);
    EXPECT_EQ(entry->at("estimate_date"), "2026-12-10 09:30");
    EXPECT_TRUE(entry->at("landed_uah").is_number());
}

// A store that fails ends the completion: no cache entry, no funnel move and no signal, and the
// user is told while the result stays on screen.
TEST_F(EstimatePage, FailedStoreShowsItsErrorAndWritesNothingElse)
{
    add_funnel_row("новий");
    storage::execute("CREATE TRIGGER no_estimates BEFORE INSERT ON estimates "
                     "BEGIN SELECT RAISE(ABORT, 'диск заповнено'); END");
    const auto before = storage::cache_tenders().get(KEY);
    AutoEstimateWidget page;
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);
    page.set_tender(tender_record(), false);
    page.on_done(computed(tender_record()), true);

    EXPECT_FALSE(stored());
    EXPECT_EQ(storage::cache_tenders().get(KEY), before);
    EXPECT_EQ(funnel_status(), "новий");
    EXPECT_FALSE(funnel_cost().has_value());
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(page.status_lbl()->text().startsWith(QStringLiteral("Автосмету не збережено: ")))
        << page.status_lbl()->text().toStdString();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().kind, QStringLiteral("warning"));
    EXPECT_TRUE(prompts.back().text.contains(QStringLiteral("не збережено")));
    // The result is still shown and can be exported or recalculated.
    EXPECT_EQ(page.table()->rowCount(), 3);
    EXPECT_TRUE(page.result());
    EXPECT_TRUE(page.export_btn()->isEnabled());
}

// An estimate in which no item got a price (every offer batch failed) is shown with its cause,
// but not stored, not held as the step's result and not announced, so the next run prices again.
TEST_F(EstimatePage, AnEstimateThatPricedNothingIsNeitherStoredNorDone)
{
    const Json tender = tender_record();
    std::vector<Json> items;
    for (const Json& it : tender["items"])
        items.push_back({{"description", it["description"]}, {"quantity", it["quantity"]}, {"unit", "шт"}});
    Json est = estimate::compute_estimate(items, Json::object());
    est["warnings"] = Json::array({"Вимоги з ТЗ не витягнуто: немає тексту документації",
                                   "Позиція 1 «Камера відеоспостереження IP»: немає пропозиції з ціною",
                                   "Позиції 1, 2: AI: помилка мережі: з'єднання розірвано"});
    est["tender"] = tender_record();
    AutoEstimateWidget page;
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);
    page.set_tender(tender_record(), false);
    page.on_done(est, true);

    EXPECT_FALSE(stored());
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(funnel_cost().has_value());
    EXPECT_EQ(page.table()->rowCount(), 3); // shown: two items and the totals
    // The failed batch is named as the cause, not the requirements note or a row's note.
    EXPECT_EQ(page.status_lbl()->text(),
              QStringLiteral("⚠ Жодна позиція не отримала ціни — автосмету не збережено: Позиції 1, 2: AI: "
                             "помилка мережі: з'єднання розірвано"));
    EXPECT_FALSE(page.holds("result"));
    EXPECT_FALSE(page.snapshot().has_value());
    EXPECT_EQ(page.take_failure(),
              "жодна позиція не отримала ціни (Позиції 1, 2: AI: помилка мережі: з'єднання розірвано)");
    EXPECT_EQ(page.take_failure(), "");

    // One priced item is a result: stored and done.
    page.on_done(computed(tender_record()), true);
    EXPECT_TRUE(stored());
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(page.holds("result"));
    EXPECT_EQ(page.take_failure(), "");
}

// The recalculation converts prices at the bank's rates: while the bank takes its time the
// window goes on handling events, and the result arrives afterwards with the search's time.
TEST_F(EstimatePage, RecalculationWithTheBankHangingKeepsTheWindowResponsive)
{
    AutoEstimateWidget page;
    page.set_tender(tender_record(), false);
    page.on_done(computed(tender_record()), false);
    const double fees_before = util::to_number(page.result()->at("totals")["fees"]).value();

    estimate::reset_rates();
    Reply slow = Reply::json(RATES);
    slow.delay_ms = 2500;
    site.on("GET", "/NBUStatService/v1/statdirectory/exchange", slow);
    page.broker_spin()->setValue(20000);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QTest::mouseClick(page.recalc_btn(), Qt::LeftButton);
    // The click returned while the bank has not answered: the job waits in its own thread.
    EXPECT_TRUE(page.busy());
    EXPECT_FALSE(page.recalc_btn()->isEnabled());
    ASSERT_TRUE(
        wait_until([&] { return site.count("GET", "/NBUStatService/v1/statdirectory/exchange") > 0; }, 5000));
    const int ticks_at_request = ticks;
    ASSERT_TRUE(wait_until([&] { return ticks >= ticks_at_request + 10; }, 2000));
    EXPECT_TRUE(page.busy()); // the bank is still answering, the timer kept firing

    ASSERT_TRUE(wait_done(page));
    ASSERT_TRUE(page.result());
    EXPECT_EQ(page.result()->at("created"), "2026-12-10 09:30");
    EXPECT_EQ(page.result()->at("warnings"), Json::array({"перше попередження"}));
    EXPECT_GT(util::to_number(page.result()->at("totals")["fees"]).value(), fees_before);
    EXPECT_TRUE(stored()); // a recalculation completes with persistence
    EXPECT_TRUE(page.recalc_btn()->isEnabled());
}

TEST_F(EstimatePage, ManualEstimateIsShownButNeverStored)
{
    AutoEstimateWidget page;
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);
    page.req_chk()->setChecked(false);
    page.manual_edit()->setPlainText(
        QStringLiteral("Камера відеоспостереження IP; 2; шт\nВідеореєстратор мережевий; 1"));
    page.budget_edit()->setText(QStringLiteral("12 500,50"));
    QTest::mouseClick(page.manual_btn(), Qt::LeftButton);
    EXPECT_EQ(page.tender_lbl()->text(), QStringLiteral("Ручна смета: 2 позицій, бюджет 12\u00a0500.50 грн"));
    ASSERT_TRUE(wait_done(page));
    ASSERT_TRUE(page.result()) << page.status_lbl()->text().toStdString();
    EXPECT_EQ(page.table()->rowCount(), 3);
    EXPECT_EQ(page.tender()->at("title"), "Ручна смета");
    EXPECT_NE(page.summary()->text().indexOf(QStringLiteral("Бюджет: 12\u00a0500.50 грн")), -1);
    EXPECT_TRUE(storage::query("SELECT 1 FROM estimates").empty());
    EXPECT_EQ(storage::cache_tenders().size(), 0u);
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(funnel_cost().has_value());

    // Nothing typed: a message, and no job.
    page.manual_edit()->clear();
    prompts.clear();
    QTest::mouseClick(page.manual_btn(), Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Введіть хоча б одну позицію: «Назва; кількість; одиниця»."));
    EXPECT_FALSE(page.busy());
}

TEST_F(EstimatePage, DocumentItemsOfAKeyedTenderAreStoredUnderItsKey)
{
    AutoEstimateWidget page;
    page.req_chk()->setChecked(false);
    page.set_items(tender_record(),
                   {{{"description", "Камера відеоспостереження IP"}, {"quantity", 4}, {"unit", ""}}});
    EXPECT_EQ(page.manual_edit()->toPlainText(), QStringLiteral("Камера відеоспостереження IP; 4; шт"));
    EXPECT_TRUE(page.tender_lbl()->text().endsWith(QStringLiteral("позицій з документації: 1")));
    EXPECT_TRUE(page.run_btn()->isEnabled());
    EXPECT_FALSE(page.busy());
    page.budget_edit()->setText(QStringLiteral("0"));
    QTest::mouseClick(page.manual_btn(), Qt::LeftButton);
    ASSERT_TRUE(wait_done(page));
    ASSERT_TRUE(page.result());
    EXPECT_TRUE(stored());
    // A typed 0 is no budget: the tender's own stays.
    EXPECT_EQ(page.tender()->at("value")["amount"], 60000);
    EXPECT_EQ(page.table()->rowCount(), 2);
}

// The conveyor's «Стоп» winds the run down (Worker::wind_down): of five offer batches the three
// asked at once (three at a time) finish and their answers are stored, the other two are never
// asked, and the page, its warnings and its note for the conveyor say where it stopped. The
// page's own «Стоп» still cancels: nothing is delivered.
TEST_F(EstimatePage, AWoundDownRunAsksNoFurtherBatchAndStoresWhatItGot)
{
    storage::update_section("ai", {{"cheap_prefilter", false}});
    std::atomic<int> batches{0};
    std::atomic<bool> answer{false};
    router.route(estimate::OFFER_SYSTEM.substr(0, 40), [&](const Json& body) {
        ++batches;
        // The call stays in flight until the test has pressed stop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        Json items = Json::array();
        for (const int k : support::prompt_indices(support::user_prompt(body)))
            items.push_back({{"index", k},
                             {"search_query_en", "q"},
                             {"hs_code", ""},
                             {"is_service", false},
                             {"unit_weight_kg", 1.0},
                             {"unit_volume_m3", 0.01},
                             {"vat_rate_pct", 20},
                             {"search_notes", ""},
                             {"offers",
                              {support::offer_answer({"UA", "ТОВ Постачальник", "", "Товар", 100, "UAH", true,
                                                      0, "estimate", false})}}});
        return Json{{"items", items}};
    });
    std::vector<Json> items;
    for (int i = 1; i <= 40; ++i) // five plain batches of eight
        items.push_back({{"description", "Позиція " + std::to_string(i)}, {"quantity", 1}, {"unit", "шт"}});

    for (const bool wind_down : {false, true}) {
        SCOPED_TRACE(wind_down ? "wind down" : "cancel");
        batches = 0;
        answer = false;
        AutoEstimateWidget page;
        page.req_chk()->setChecked(false);
        page.web_chk()->setChecked(false);
        page.set_items(tender_record(), items, true);
        ASSERT_TRUE(wait_until([&] { return batches.load() == 3; })) << batches.load();
        ASSERT_TRUE(page.worker());
        if (wind_down)
            page.worker()->wind_down();
        else
            page.stop_btn()->click();
        answer = true;
        ASSERT_TRUE(wait_done(page)) << page.status_lbl()->text().toStdString();
        EXPECT_EQ(batches.load(), 3);
        if (!wind_down) {
            EXPECT_EQ(page.status_lbl()->text(), QStringLiteral("Помилка автосмети: Скасовано"));
            EXPECT_FALSE(stored());
            continue;
        }
        EXPECT_EQ(
            page.status_lbl()->text(),
            QStringLiteral("Автосмета готова частково: розрахунок зупинено після 3 з 5 пакетів пошуку"));
        EXPECT_EQ(page.take_note(), "збережено частково: розрахунок зупинено після 3 з 5 пакетів пошуку");
        const std::optional<Json> est = estimate::load_estimate(KEY);
        ASSERT_TRUE(est);
        ASSERT_EQ(est->at("rows").size(), 40u);
        int priced = 0;
        for (const Json& row : est->at("rows"))
            priced += row.at("best").is_object() ? 1 : 0;
        EXPECT_EQ(priced, 24);
        EXPECT_EQ(est->at("warnings").at(0).get<std::string>(),
                  "Розрахунок зупинено («Стоп»): пошук пропозицій — відповіли 3 з 5 пакетів, решту не "
                  "запитували. Що надійшло, збережено; ціни позицій без пропозиції введіть вручну або "
                  "«Розрахувати» ще раз.");
    }

    // Stopped while the triage call is in flight: its answer comes, no batch is asked, and with
    // nothing priced the page says the stop is why.
    storage::update_section("ai", {{"cheap_prefilter", true}});
    std::atomic<bool> triaged{false};
    router.route(estimate::PREFILTER_SYSTEM.substr(0, 40), [&](const Json&) {
        triaged = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return Json{{"items", Json::array()}};
    });
    batches = 0;
    answer = false;
    AutoEstimateWidget page;
    page.req_chk()->setChecked(false);
    page.web_chk()->setChecked(false);
    page.set_items(tender_record(), items, true);
    ASSERT_TRUE(wait_until([&] { return triaged.load(); }));
    page.worker()->wind_down();
    answer = true;
    ASSERT_TRUE(wait_done(page)) << page.status_lbl()->text().toStdString();
    EXPECT_EQ(batches.load(), 0);
    EXPECT_EQ(page.status_lbl()->text(),
              QStringLiteral(
                  "⚠ Жодна позиція не отримала ціни — автосмету не збережено: розрахунок зупинено після 0 з "
                  "5 пакетів пошуку"));
    EXPECT_EQ(page.take_failure(),
              "жодна позиція не отримала ціни (розрахунок зупинено після 0 з 5 пакетів пошуку)");
}

// The «Позиції» box holds the documentation items of the tender they came from: another tender
// shown clears them, so «Рахувати вручну» never prices one tender's items under another's name;
// the same tender and lines typed by hand stay.
TEST_F(EstimatePage, AnotherTenderDoesNotKeepTheDocumentItemsOfTheLastOne)
{
    AutoEstimateWidget page;
    const QString items = QStringLiteral("Камера відеоспостереження IP; 4; шт");
    page.set_items(tender_record(),
                   {{{"description", "Камера відеоспостереження IP"}, {"quantity", 4}, {"unit", ""}}});
    ASSERT_EQ(page.manual_edit()->toPlainText(), items);
    page.set_tender(tender_record(), false);
    EXPECT_EQ(page.manual_edit()->toPlainText(), items);

    const Json other = {{"id", "other-key"}, {"tenderID", "UA-OTHER"}, {"title", "Інша закупівля"}};
    page.set_tender(other, false);
    EXPECT_EQ(page.manual_edit()->toPlainText(), QString());
    prompts.clear();
    QTest::mouseClick(page.manual_btn(), Qt::LeftButton);
    ASSERT_EQ(prompts.size(), 1u); // nothing left to price
    EXPECT_FALSE(page.busy());

    const QString typed = QStringLiteral("Кабель UTP cat.6; 305; м");
    page.manual_edit()->setPlainText(typed);
    page.set_tender(tender_record(), false);
    EXPECT_EQ(page.manual_edit()->toPlainText(), typed);
}

// A result opened from the store lists one failed item and keeps no requirement records of its
// own: the retry rebuilds them from the rows, asks again for the failed part of the documents,
// and checks the supplier pages of the item it fixed, not those of the others.
TEST_F(EstimatePage, RetryChecksOnlyTheFixedItems)
{
    store_documents();
    site.on("GET", "/shop/nvr",
            Reply::text("<html><body><h1>NVR</h1><p>8 каналів</p></body></html>", 200,
                        "text/html; charset=utf-8"));
    Json est = computed(tender_record());
    est["rows"][0]["item"]["offers"][0]["url"] = site.url() + "/shop/camera";
    est["rows"][0]["item"]["offers"][0]["source"] = "web";
    est["rows"][0]["item"]["offers"][0]["fact"] = false;
    est["rows"][0]["item"]["requirements"] = requirement_item(0, "Камера відеоспостереження IP");
    est["rows"][1]["item"]["offers"][0]["url"] = site.url() + "/shop/nvr";
    est["rows"][1]["item"]["offers"][0]["source"] = "web";
    est["rows"][1]["item"]["requirements"] = {{"index", 1}, {"status", "failed"}, {"error", "обрив"}};
    est["req_result"] = {{"failed_indices", {1}}, {"cost_usd", 0.01}, {"partial", true}};
    est["warnings"] = Json::array({"Вимоги з ТЗ: 1 з 2 позицій", "інше попередження"});
    est["verified_pages"] = true;
    AutoEstimateWidget page;
    page.on_done(est, false);
    EXPECT_FALSE(page.retry_btn()->isHidden());
    EXPECT_EQ(page.retry_btn()->text(), QStringLiteral("Повторити невдалі (1)"));
    EXPECT_TRUE(page.status_lbl()->text().startsWith(QStringLiteral("Автосмета готова частково")));
    EXPECT_NE(cell(page.table(), 1, 7).find("⚠ ТЗ не витягнуто"), std::string::npos);

    QTest::mouseClick(page.retry_btn(), Qt::LeftButton);
    EXPECT_FALSE(page.retry_btn()->isEnabled());
    EXPECT_FALSE(page.run_btn()->isEnabled());
    ASSERT_TRUE(wait_done(page, 30000));
    ASSERT_TRUE(page.result()) << page.status_lbl()->text().toStdString();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("1 | Відеореєстратор"), std::string::npos);
    EXPECT_GE(site.count("GET", "/shop/nvr"), 1);
    EXPECT_EQ(site.count("GET", "/shop/camera"), 0);
    EXPECT_TRUE(page.result()->at("rows")[1]["best"].contains("check"));
    EXPECT_TRUE(util::list(page.result()->at("req_result"), "failed_indices").empty());
    EXPECT_TRUE(page.retry_btn()->isHidden());
    EXPECT_EQ(page.result()->at("created"), "2026-12-10 09:30");
    EXPECT_EQ(page.result()->at("rows")[1]["item"]["requirements"]["status"], "ok");
    EXPECT_EQ(page.result()->at("warnings"),
              Json::array({compliance::requirements_status_text(page.result()->at("req_result")),
                           "інше попередження"}));
    EXPECT_TRUE(stored());
}

TEST_F(EstimatePage, StoredEstimateIsShownWithoutStoringAgain)
{
    AutoEstimateWidget page;
    page.on_done(computed(tender_record()), true);
    storage::execute("DELETE FROM tenders");
    storage::cache_tenders().reload();
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);

    AutoEstimateWidget other;
    other.follow_tender(tender_record());
    ASSERT_TRUE(other.result());
    EXPECT_EQ(other.status_lbl()->text(),
              QStringLiteral("Збережена автосмета від 2026-12-10 09:30 — «Розрахувати», щоб оновити"));
    EXPECT_EQ(other.table()->rowCount(), 3);
    EXPECT_EQ(storage::cache_tenders().size(), 0u);
    EXPECT_EQ(done.count(), 0);
}

// After a restart the tender comes back as a light entry of the recent list (no items, no
// documents): its budget must still be read without VAT, as the stored estimate was.
TEST_F(EstimatePage, StoredEstimateOfABudgetWithoutVatSurvivesARestart)
{
    Json tender = tender_record();
    tender["value"]["valueAddedTaxIncluded"] = false;
    QString summary;
    {
        AutoEstimateWidget page;
        page.on_done(computed(tender), true);
        summary = page.summary()->text();
    }
    ASSERT_TRUE(summary.contains(QStringLiteral("(без ПДВ)"))) << summary.toStdString();
    tender_select::push_recent(tender);
    const Json stub = tender_select::load_recent().front().to_json();
    EXPECT_EQ(stub["value"]["valueAddedTaxIncluded"], false);

    // A stub stored before the flag was kept must not turn the budget into one with VAT either.
    Json old_stub = stub;
    old_stub["value"].erase("valueAddedTaxIncluded");
    for (const Json& light : {stub, old_stub}) {
        AutoEstimateWidget page;
        page.follow_tender(light);
        ASSERT_TRUE(page.result());
        EXPECT_EQ(page.result()->at("tender")["value"]["valueAddedTaxIncluded"], false) << light.dump();
        EXPECT_EQ(page.summary()->text(), summary); // the same budget, margin and rating
    }
}

// The window's sync: an estimate held for A goes when B is shown and comes back from memory when
// A is chosen again, without a store, a cache or funnel write or an announcement.
TEST_F(EstimatePage, AHeldEstimateComesBackWhenItsTenderIsChosenAgain)
{
    page_list::register_all(); // the pages that follow the current tender
    AutoEstimateWidget page;
    tender_context::TenderContext ctx;
    router::Host host;
    host.ctx = &ctx;
    host.page = [&page](const std::string& name) -> QWidget* {
        return name == "estimate_page" ? &page : nullptr;
    };
    router::Router r(std::move(host));
    QObject::connect(&ctx, &tender_context::TenderContext::changed, &r, [&r](const Json& t) { r.sync(t); });

    ctx.set(tender_record());
    page.on_done(computed(tender_record()), false); // computed in this session, not stored
    ASSERT_TRUE(page.result());
    const Json created = page.result()->at("created");
    QSignalSpy done(&page, &AutoEstimateWidget::estimate_done);

    ctx.set({{"id", "fedcba9876543210fedcba9876543210"}, {"tenderID", "UA-2026-12-01-000002-b"}});
    EXPECT_FALSE(page.result());
    EXPECT_EQ(page.table()->rowCount(), 0);

    ctx.set(tender_record());
    ASSERT_TRUE(page.result());
    EXPECT_EQ(page.result()->at("created"), created);
    EXPECT_EQ(page.table()->rowCount(), 3);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(storage::cache_tenders().get(KEY).has_value());
    EXPECT_FALSE(funnel_cost().has_value());
    EXPECT_EQ(done.count(), 0);
}

// The view of a result: rows without offers, the note with the other offers, the cut warnings,
// the charts and the double clicks.
TEST_F(EstimatePage, ResultViewEdgeCases)
{
    AutoEstimateWidget page;
    Json tender = tender_record();
    tender["value"] = nullptr; // no budget
    Json est = computed(tender);
    est["warnings"] = Json::array({std::string(700, 'w')});
    page.on_done(est, false);
    QTableWidget* t = page.table();
    // The import row lists the dearer other offer with its landed cost; the one without a price
    // has none of its own and is left out.
    const std::string note = cell(t, 1, 17);
    EXPECT_EQ(note.rfind("Мито ", 0), 0u) << note;
    EXPECT_NE(note.find(" Інші варіанти: Німеччина "), std::string::npos) << note;
    EXPECT_EQ(note.find("Польща"), std::string::npos);
    EXPECT_EQ(cell(t, 0, 6), "✓ факт https://shop.example/camera");
    EXPECT_EQ(cell(t, 1, 6), "≈ оцінка AI");
    const QString summary = page.summary()->text();
    EXPECT_EQ(summary.indexOf(QStringLiteral("Бюджет: ")), -1);
    // "⚠ " and 598 of the 700 characters make the 600.
    EXPECT_TRUE(summary.contains(QStringLiteral("⚠ ") + QString(598, QLatin1Char('w'))));
    EXPECT_FALSE(summary.contains(QString(599, QLatin1Char('w'))));
    ASSERT_EQ(page.total_plot()->texts().size(), 1);
    EXPECT_FALSE(page.total_plot()->texts()[0].contains(QStringLiteral("маржа")));

    // Double clicks: a source without an address opens nothing, the totals row nothing, another
    // cell the details of its row.
    emit t->cellDoubleClicked(1, estimate_view::SOURCE_COL);
    emit t->cellDoubleClicked(2, 3);
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_FALSE(page.details());
    emit t->cellDoubleClicked(0, estimate_view::SOURCE_COL);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("https://shop.example/camera"));
    emit t->cellDoubleClicked(1, 2);
    ASSERT_TRUE(page.details());
    EXPECT_EQ(page.details()->windowTitle(), QStringLiteral("Позиція 2: перевірка і хід пошуку"));
    // It fits its screen with room for a title bar, so «Закрити» is never below the edge.
    const QRect room = page.details()->screen()->availableGeometry();
    EXPECT_LE(page.details()->height() + 40, room.height())
        << page.details()->height() << " in " << room.height();
    EXPECT_LE(page.details()->width(), room.width());
    page.details()->close();

    // A chosen offer that names no currency shows the dollars its price was read in, on its row
    // and in the export.
    Json bare = est;
    bare["rows"][1]["best"].erase("currency");
    page.on_done(bare, false);
    EXPECT_EQ(cell(t, 1, 8), "120.00 USD (валюту не вказано)");
    const std::string exported = util::text_of(estimate_view::export_rows(bare)[1][9]);
    EXPECT_NE(exported.find(" USD (валюту не вказано)"), std::string::npos) << exported;

    // No offer at all.
    Json none = computed(tender);
    for (Json& row : none["rows"]) {
        row["best"] = nullptr;
        row["costs"] = nullptr;
    }
    for (auto& [k, v] : none["totals"].items())
        v = 0.0;
    none["missing"] = 2;
    none["shipments"] = Json::array();
    page.on_done(none, false);
    EXPECT_EQ(cell(t, 0, 6), "немає пропозицій");
    EXPECT_EQ(cell(t, 1, 4), "-");
    EXPECT_EQ(cell(t, 1, 10), "");
    EXPECT_EQ(cell(t, 2, 15), "0.00");
    EXPECT_EQ(page.item_plot()->texts(), QStringList{QStringLiteral("Немає даних")});
    EXPECT_NE(page.summary()->text().indexOf(QStringLiteral("без пропозицій: 2 • Доставка: -")), -1);

    // Rates the bank did not give are named as built in, not as the bank's.
    EXPECT_NE(page.summary()->text().indexOf(QStringLiteral("Курси НБУ: ")), -1);
    none["rates_builtin"] = true;
    page.on_done(none, false);
    EXPECT_EQ(page.summary()->text().indexOf(QStringLiteral("Курси НБУ")), -1);
    EXPECT_NE(page.summary()->text().indexOf(QStringLiteral("Вбудовані курси (сервіс НБУ недоступний): ")),
              -1);
}

TEST_F(EstimatePage, ExportReadBackWithOpenpyxl)
{
    AutoEstimateWidget page;
    prompts.clear();
    page.on_export();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Спочатку порахуйте ціни позицій («Розрахувати»)."));

    page.on_done(computed(tender_record()), false);
    save_path = q(path("автосмета.xlsx"));
    prompts.clear();
    page.on_export();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Зберегти автосмету"));
    EXPECT_TRUE(prompts[0].text.endsWith(q("smeta_" + TID + ".xlsx")));
    EXPECT_EQ(prompts[1].text, QStringLiteral("Збережено: ") + save_path);

    save_path = q(path("автосмета.csv"));
    page.on_export();
    QFile csv(save_path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    EXPECT_TRUE(
        text.contains(QStringLiteral("№;Позиція;К-сть;Од.;Країна;Постачальник;Посилання;Перевірено")));

    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    QProcess proc;
    proc.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import sys, json, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                       "rows = [[c.value for c in r] for r in ws.iter_rows()]\n"
                                       "print(json.dumps({'rows': rows, 'bold': ws['A1'].font.bold}))\n"),
                        q(path("автосмета.xlsx"))});
    ASSERT_TRUE(proc.waitForFinished(60000));
    if (proc.exitCode() != 0)
        GTEST_SKIP() << "python3 with openpyxl is not available: "
                     << proc.readAllStandardError().toStdString();
    const Json book = Json::parse(proc.readAllStandardOutput().toStdString());
    const Json& rows = book["rows"];
    EXPECT_TRUE(book["bold"].get<bool>());
    ASSERT_EQ(rows.size(), 5u); // header, two items, totals, budget line
    ASSERT_EQ(rows[0].size(), 19u);
    for (std::size_t c = 0; c < 19; ++c)
        EXPECT_EQ(rows[0][c], estimate_view::EXPORT_HEADERS[c]);
    EXPECT_EQ(rows[1][1], "Камера відеоспостереження IP");
    EXPECT_EQ(rows[1][6], "https://shop.example/camera");
    EXPECT_EQ(rows[1][7], "факт");
    EXPECT_EQ(rows[1][9], "3000 UAH");
    EXPECT_NEAR(rows[1][11].get<double>(),
                util::to_number(page.result()->at("rows")[0]["costs"]["goods"]).value(), 0.01);
    EXPECT_EQ(rows[2][7], "оцінка AI");
    EXPECT_EQ(rows[2][9], "120 USD");
    EXPECT_EQ(rows[3][1], "РАЗОМ");
    EXPECT_NEAR(rows[3][16].get<double>(), util::to_number(page.result()->at("totals")["landed"]).value(),
                0.01);
    const std::string closing = rows[4][1];
    EXPECT_EQ(closing.rfind("Бюджет: 60000; маржа ", 0), 0u) << closing;
    EXPECT_NE(closing.find("/10"), std::string::npos);
}

} // namespace
