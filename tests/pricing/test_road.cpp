// The whole road of a tender's analysis without the window: the tender from the API, its
// documents, their AI analysis, the items' requirements, the automatic estimate with web offers
// checked against the shop's pages, the margin, and the stored estimate; every outside service
// on fakes that speak their real wire formats.
#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "ai/compliance.h"
#include "ai/docs.h"
#include "ai/offer_check.h"
#include "ai/supplier_page.h"
#include "ai/usage.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using support::Reply;

// The fake requirements answer quotes two phrases from this text word for word, "роздільна
// здатність не менше 4 Мп" and "8 каналів". The test counts both as exact quotes, so rewording
// either phrase here changes that count.
const std::string TECH_TEXT =
    "Технічна специфікація.\n"
    "1. Камера відеоспостереження IP: роздільна здатність не менше 4 Мп, захист IP67, кількість 10 шт.\n"
    "2. Відеореєстратор мережевий: 8 каналів, підтримка накопичувача 4 ТБ, кількість 1 шт.\n"
    "Гарантія на весь товар не менше 24 місяців. Строк поставки 30 днів.\n";

// The price stands on the page twice, in the JSON-LD block and in the visible text. Both say 3200
// UAH, the same as the fake offer and the fake page check, so all four have to change together.
std::string camera_page()
{
    std::string body =
        "<html><head><script type=\"application/ld+json\">{\"offers\":{\"price\":\"3200\",\"priceCurrency\":"
        "\"UAH\",\"availability\":\"https://schema.org/InStock\"}}</script></head><body>"
        "<h1>IP-камера DS-4M</h1><p>Роздільна здатність 4 Мп, захист IP67.</p><p>Ціна 3 200 грн</p>";
    // The repeated paragraph makes the visible text longer without adding a second price or
    // another value for the resolution.
    for (int i = 0; i < 5; ++i)
        body += "<p>Доставка по Україні, гарантія 24 місяці, офіційний дистриб'ютор виробника.</p>";
    return body + "</body></html>";
}

// Two servers split the traffic: one plays the data sources, the other answers the model. Because
// of that split, the request total of the second server is the number of AI calls, which the test
// compares with the usage ledger.
class Road : public support::FakeServicesTest
{
protected:
    support::FakeServer site; // the procurement API, its document store, the shop and the bank
    support::FakeServer ai;
    // Picks the reply by the opening 40 characters of a system prompt, so the prompts used here
    // must differ within that length.
    support::AiRouter router;
    std::atomic<int> calls{0};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // The page cache and the exchange rates are kept outside the fixture. Without these two
        // resets a page or a rate read by an earlier test in the same process could stand in for
        // the replies set up below.
        compliance::clear_page_cache();
        estimate::reset_rates();
        serve(site, {"prozorro_api", "nbu"});
        serve(ai, {"xai"});
        // The usage limits are set to zero, and with that setting all five AI calls of the test go
        // through although each one is booked in the ledger.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // The tender lists two documents, a readable text and a signature file. The signature's
        // address gets no reply on the fake site, and the test expects one document to come out of
        // the download. The camera's quantity of 10 matters too: the fake analysis leaves it at
        // zero, so it can come only from here.
        const Json tender = {
            {"id", "t-road"},
            {"tenderID", "UA-2026-12-01-000777-a"},
            {"title", "Система відеоспостереження"},
            {"value", {{"amount", 60000}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"procuringEntity", {{"name", "Школа №1"}, {"address", {{"region", "Київська область"}}}}},
            {"items",
             {{{"description", "Камера відеоспостереження IP"},
               {"quantity", 10},
               {"unit", {{"name", "шт"}}},
               {"classification", {{"id", "32323500-8"}, {"description", "Системи відеоспостереження"}}}},
              {{"description", "Відеореєстратор мережевий"}, {"quantity", 1}, {"unit", {{"name", "шт"}}}}}},
            {"documents",
             {{{"id", "d-tz"},
               {"title", "Технічна специфікація.txt"},
               {"format", "text/plain"},
               {"url", site.url() + "/files/tz.txt"},
               {"dateModified", "2026-12-01T10:00:00+02:00"}},
              {{"id", "d-sign"},
               {"title", "sign.p7s"},
               {"format", "application/pkcs7-signature"},
               {"url", site.url() + "/files/sign"},
               {"dateModified", "2026-12-01T10:00:00+02:00"}}}}};
        // The API wraps a tender in a "data" object, so the fake has to do the same.
        site.on("GET", "/api/2.5/tenders/t-road", Reply::json(Json{{"data", tender}}.dump()));
        site.on("GET", "/files/tz.txt", Reply::text(TECH_TEXT));
        site.on("GET", "/shop/camera", Reply::text(camera_page(), 200, "text/html; charset=utf-8"));
        // The table holds dollars and euros only. An offer in pounds therefore has no rate, and
        // that is what the currency warning in the test rests on.
        site.on("GET", "/NBUStatService/v1/statdirectory/exchange",
                Reply::json(
                    R"([{"r030":840,"txt":"Долар США","rate":41.0,"cc":"USD","exchangedate":"15.12.2026"},)"
                    R"({"r030":978,"txt":"Євро","rate":45.0,"cc":"EUR","exchangedate":"15.12.2026"}])"));

        // The camera comes back with quantity 0, as if the document gave no number, while the
        // recorder keeps its 1. This forces the later step to fill the gap from the tender's own
        // items.
        router.route(docs::DOC_SYSTEM.substr(0, 40), [](const Json&) {
            return Json{
                {"summary", "Закупівля камер і відеореєстратора для шкільної системи відеоспостереження."},
                {"items",
                 {{{"description", "Камера відеоспостереження IP"},
                   {"quantity", 0},
                   {"unit", "шт"},
                   {"specs", "4 Мп, IP67"},
                   {"source", "Технічна специфікація.txt"}},
                  {{"description", "Відеореєстратор мережевий"},
                   {"quantity", 1},
                   {"unit", "шт"},
                   {"specs", "8 каналів"},
                   {"source", "Технічна специфікація.txt"}}}},
                {"participant_requirements", {"Досвід аналогічного договору"}},
                {"qualification_criteria", Json::array()},
                {"required_documents", Json::array()},
                {"pitfalls", Json::array()},
                {"delivery_terms", "30 днів"},
                {"payment_terms", ""},
                {"bid_security", ""},
                {"warranty", "24 місяці"},
                {"penalties", ""}};
        });
        // Each item gets one critical requirement, whose quote is an exact piece of the technical
        // text. The index links a requirement list to its item, 0 for the camera and 1 for the
        // recorder.
        router.route(compliance::REQ_SYSTEM.substr(0, 40), [](const Json&) {
            const Json param_req = {{"param", "Роздільна здатність"},
                                   {"value", "не менше 4 Мп"},
                                   {"kind", "spec"},
                                   {"critical", true},
                                   {"quote", "роздільна здатність не менше 4 Мп"},
                                   {"doc", "Технічна специфікація.txt"}};
            const Json nvr_req = {{"param", "Канали"},    {"value", "8"},
                                  {"kind", "spec"},       {"critical", true},
                                  {"quote", "8 каналів"}, {"doc", "Технічна специфікація.txt"}};
            return Json{{"items",
                         {{{"index", 0},
                           {"name_in_doc", "Камера відеоспостереження IP"},
                           {"found_in_doc", true},
                           {"model_required", ""},
                           {"equivalent_allowed", true},
                           {"requirements", {param_req}}},
                          {{"index", 1},
                           {"name_in_doc", "Відеореєстратор мережевий"},
                           {"found_in_doc", true},
                           {"model_required", ""},
                           {"equivalent_allowed", true},
                           {"requirements", {nvr_req}}}}}};
        });
        // Both items are marked as needing the web, so both reach the offer search and the
        // estimate reports two web items. The camera's code is written with a dot here, 8525.89,
        // and without one in the offer answer, 852589.
        router.route(estimate::PREFILTER_SYSTEM.substr(0, 40), [](const Json&) {
            return Json{{"items",
                         {{{"index", 0},
                           {"needs_web", true},
                           {"is_service", false},
                           {"hs_code", "8525.89"},
                           {"search_query_en", "IP camera 4MP IP67"},
                           {"reason", "обладнання"}},
                          {{"index", 1},
                           {"needs_web", true},
                           {"is_service", false},
                           {"hs_code", "852190"},
                           {"search_query_en", "NVR 8 channel"},
                           {"reason", "обладнання"}}}}};
        });
        // The handler captures the fixture because the offer links contain the fake site's
        // address, which is known only at run time.
        router.route(estimate::OFFER_SYSTEM.substr(0, 40), [this](const Json&) {
            // The price is taken as including VAT: the test expects the goods cost to be this
            // price divided by 1.2. The country code is in lower case, unlike those of the other
            // offers.
            const Json camera_offer =
                support::offer_answer({"ua", "ТОВ Камери", site.url() + "/shop/camera", "IP-камера DS-4M",
                                       3200, "UAH", true, 0, "web", true});
            // This link is missing from the sources the fake search reports, and the site has no
            // page for it. The offer must therefore end up rejected with the note about an
            // unconfirmed URL.
            const Json dead_offer = support::offer_answer(
                {"PL", "Sklep", site.url() + "/shop/gone", "Kamera", 150, "PLN", true, 0, "web", false});
            // As a bare number, 90 is less than the 120 of the next offer. If currencies were
            // ignored, this offer would win, so the expected winner also proves that an offer
            // without a rate is dropped.
            const Json odd_currency =
                support::offer_answer({"GB", "UK Shop", "", "NVR-8", 90, "GBP", false, 0, "estimate", false});
            // An offer from abroad, so the recorder's row has to carry a customs duty above zero.
            const Json estimate_offer = support::offer_answer(
                {"CN", "Factory", "", "NVR 8CH", 120, "USD", false, 5, "estimate", false});
            // Weight, volume and VAT rate are the same for both items. Only the index, the offers
            // and the customs code differ, so a difference between the two priced rows comes from
            // those.
            const auto element = [](int index, const Json& offers, const std::string& hs) {
                return Json{{"index", index},        {"search_query_en", "q"},
                            {"hs_code", hs},         {"is_service", false},
                            {"unit_weight_kg", 1.2}, {"unit_volume_m3", 0.004},
                            {"vat_rate_pct", 20},    {"search_notes", "перевірено магазини України"},
                            {"offers", offers}};
            };
            return Json{{"items",
                         {element(0, {camera_offer, dead_offer}, "852589"),
                          element(1, {odd_currency, estimate_offer}, "852190")}}};
        });
        // The answer has one check because the camera has one requirement, and its quote is text
        // that really stands on the page. A single page check is expected in the whole run, since
        // the camera's offer is the one with a confirmed link.
        router.route(compliance::CHECK_SYSTEM.substr(0, 40), [](const Json&) {
            return Json{{"is_product_page", true},
                        {"product_on_page", "IP-камера DS-4M"},
                        {"price_on_page", 3200},
                        {"currency", "UAH"},
                        {"checks",
                         {{{"n", 1},
                           {"status", "yes"},
                           {"page_quote", "Роздільна здатність 4 Мп"},
                           {"comment", "так"}}}}};
        });
        // Only the camera's page is given as a source of the fake search. Adding the other shop
        // link here would remove the reason for its rejection.
        router.web({site.url() + "/shop/camera"}, {"IP camera 4MP IP67 Україна"});
        router.install(ai);
    }
    void TearDown() override
    {
        // Clears the same shared state as the setup, so this fixture's page and rates do not leak
        // into tests that run later.
        compliance::clear_page_cache();
        estimate::reset_rates();
        FakeServicesTest::TearDown();
    }
};

// Each stage works on the output of the one before: the tender gives the documents, the documents
// give the analysis, the analysis gives the items, and the items with their requirements give the
// estimate. A fault in an early stage can therefore show up first in a later check.
TEST_F(Road, FromATenderIdToAStoredEstimate)
{
    const Json tender = prozorro::fetch_tender_detail("t-road");
    // The same key marks the requirements run, the estimate run and the stored record, so the
    // final load finds what this run saved.
    const std::string key = prozorro::tender_key(tender);
    const auto documents = docs::download_and_extract(tender);
    // Two documents are listed and one is returned. The assertion stops the test here, because the
    // next line reads the first element.
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_EQ(documents[0].status, "ok");

    const Json analysis = docs::ai_analyze_docs(tender, documents, false);
    // The list built here goes to both the requirements step and the estimate. Its order has to
    // stay the same, since the fake answers refer to items by index.
    std::vector<Json> items = docs::items_for_estimate(analysis, tender);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["quantity"], 10.0); // taken from the portal's items
    EXPECT_EQ(items[0]["qty_source"], "prozorro");

    compliance::ExtractOptions ro;
    ro.tender = tender;
    ro.tender_key = key;
    ro.model = "grok-4.20-0309-non-reasoning";
    const Json rq = compliance::extract_requirements(items, documents, ro);
    EXPECT_EQ(rq["stats"]["quote_exact"], 2);

    estimate::AutoOptions eo;
    eo.context = "Система відеоспостереження; buyer region: Київська область";
    eo.tender_key = key;
    // The requirements are handed over as a plain list in the order of the items, so position 0
    // still belongs to the camera.
    eo.requirements = rq["items"].get<std::vector<Json>>();
    eo.verify = true;
    eo.prefilter = true;
    Json est = estimate::run_auto_estimate(items, eo);
    // The tender, the requirements and the margin are not put in by the estimate run. They are
    // added before saving so that the stored record holds them as well.
    est["tender"] = tender;
    est["req_result"] = rq;
    const double amount = tender["value"]["amount"].get<double>();
    est["margin"] = estimate::calc_margin_and_rating(amount, est["totals"]["landed"].get<double>(),
                                                     est["totals"]["landed_net"].get<double>());
    estimate::save_estimate(key, est);

    // The camera: the checked shop offer wins; the dead page is rejected.
    const Json& camera = est["rows"][0];
    EXPECT_EQ(camera["best"]["supplier"], "ТОВ Камери");
    EXPECT_EQ(camera["best"]["compliance"], "ok");
    EXPECT_EQ(camera["best"]["verified"], true);
    EXPECT_EQ(camera["item"]["offers"][1]["compliance"], "rejected");
    EXPECT_NE(camera["item"]["offers"][1]["note"].get<std::string>().find("URL не підтверджено пошуком."),
              std::string::npos);
    // Ten cameras at 3200 UAH make 32000 with VAT, and dividing by 1.2 leaves about 26666.67 as
    // the cost of goods.
    EXPECT_NEAR(camera["costs"]["goods"].get<double>(), 10 * 3200 / 1.2, 1e-6);

    // The recorder: the pound is unknown to the rates, so that offer is left out with a warning;
    // the Chinese estimate is priced with its duty.
    const Json& nvr = est["rows"][1];
    EXPECT_EQ(nvr["best"]["supplier"], "Factory");
    bool currency_warned = false;
    // The list may hold other warnings too, so the loop looks for the one about the pound instead
    // of comparing the whole list.
    for (const Json& w : est["warnings"])
        currency_warned =
            currency_warned || w.get<std::string>().find("невідома валюта «GBP»") != std::string::npos;
    EXPECT_TRUE(currency_warned) << est["warnings"].dump();
    EXPECT_GT(nvr["costs"]["duty"].get<double>(), 0);
    EXPECT_EQ(est["n_web_items"], 2);
    EXPECT_EQ(est["prefiltered"], true);
    EXPECT_EQ(est["missing"], 0);
    EXPECT_GT(est["margin"]["revenue"].get<double>(), 0);

    // AI calls: analysis, one requirement chunk, the triage, one web batch, one page check.
    EXPECT_EQ(ai.total(), 5);
    const auto rows = usage::usage_rows();
    EXPECT_EQ(rows.size(), 5u);
    // A multiset ignores the order of the ledger rows but still shows a kind that was booked
    // twice, which a plain set would hide.
    std::multiset<std::string> kinds;
    for (const auto& r : rows)
        kinds.insert(r.kind);
    EXPECT_EQ(kinds,
              (std::multiset<std::string>{"compliance", "docs", "estimate", "prefilter", "requirements"}));
    // The estimate's AI money is what the ledger booked for its own calls.
    double booked = 0;
    // The document analysis and the requirements were paid for before the estimate started, so
    // their rows are left out of the sum.
    for (const auto& r : rows)
        if (r.kind == "prefilter" || r.kind == "estimate" || r.kind == "compliance")
            booked += r.cost_usd;
    EXPECT_NEAR(est["ai_cost_usd"].get<double>(), booked, 1e-6);

    // The stored estimate gives back the same best offers.
    const auto loaded = estimate::load_estimate(key);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)["rows"][0]["best"], camera["best"]);
    EXPECT_EQ((*loaded)["rows"][1]["best"], nvr["best"]);
    EXPECT_EQ((*loaded)["tender"]["tenderID"], "UA-2026-12-01-000777-a");
    // Saving drops the tender's document list, while the tender in memory still has it.
    EXPECT_FALSE((*loaded)["tender"].contains("documents"));
    EXPECT_EQ((*loaded)["req_result"]["stats"], rq["stats"]);

    // A second run of the requirements asks nothing: the tender and its documents did not change.
    const int before = ai.total();
    // The total counts all requests since the start, so it is compared with the value read just
    // before this call. The items, documents and options are the same as in the first run.
    compliance::extract_requirements(items, documents, ro);
    EXPECT_EQ(ai.total(), before);
}

} // namespace
