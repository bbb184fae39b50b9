// The automatic estimate's rules against a fake AI service: item builders, triage, the web limit
// and batches, the budget refusal, failed batches, the stored form and the margin.
#include "pricing/auto_estimate.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "ai/usage.h"
#include "core/config.h"
#include "core/storage.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using support::Reply;

// Both builders fill gaps rather than refuse a line: where the source gives no usable quantity,
// unit or description, a default takes its place, and the cases below are those gaps.
TEST(AutoEstimateItems, FromTheTenderAndFromTypedLines)
{
    // Four kinds of input in one tender: a padded description with a fractional quantity, a
    // quantity of zero, an empty description with no quantity at all, and a quantity that is text.
    const Json tender = {{"title", "Закупівля"},
                         {"items",
                          {{{"description", " Кабель "}, {"quantity", 0.5}, {"unit", {{"name", "м"}}}},
                           {{"description", "Стіл"}, {"quantity", 0}},
                           {{"description", ""}},
                           {{"description", "Лампа"}, {"quantity", "abc"}}}}};
    const auto items = estimate::items_from_tender(tender);
    ASSERT_EQ(items.size(), 4u);
    // The 0.5 must come through unrounded. Zero, absent and "abc" each become 1, so a row is not
    // costed at nothing.
    const std::vector<double> quantities = {0.5, 1, 1, 1};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(items[i]["quantity"].get<double>(), quantities[i]) << i;
    EXPECT_EQ(items[0]["description"], "Кабель");
    EXPECT_EQ(items[0]["unit"], "м");
    EXPECT_EQ(items[1]["unit"], "шт");
    // An item with an empty description borrows the title of the tender.
    EXPECT_EQ(items[2]["description"], "Закупівля");
    // A tender that lists no items still yields one row for the whole purchase, with a unit of its
    // own in place of the usual piece.
    const auto whole =
        estimate::items_from_tender({{"title", "Ремонт"}, {"classification", {{"id", "45000000-7"}}}});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["unit"], "послуга/комплект");

    // The three item lines use a semicolon, a bar and a tab as separators. "1 500,5" has a space
    // between thousands and a decimal comma and must read as 1500.5. The line starting with # and
    // the two blank ones, one of them only spaces, give no item, and the unreadable last quantity
    // becomes 1.
    const auto typed =
        estimate::parse_manual_items("Кабель ВВГ; 1 500,5; м\nСтіл|2\n# коментар\n\n   \nЛампа\tабв");
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[0]["description"], "Кабель ВВГ");
    EXPECT_EQ(typed[0]["quantity"].get<double>(), 1500.5);
    EXPECT_EQ(typed[0]["unit"], "м");
    EXPECT_EQ(typed[1]["quantity"].get<double>(), 2);
    EXPECT_EQ(typed[1]["unit"], "шт");
    EXPECT_EQ(typed[2]["quantity"].get<double>(), 1);
}

TEST(AutoEstimateMargin, AgainstTheBudget)
{
    // The inputs are the budget, the landed cost and the net cost; the expected margin, percent
    // and rating follow from them.
    struct Case
    {
        bool vat_payer;
        double amount, landed, net;
        double margin, percent, rating;
    };
    // A VAT payer is measured without VAT: 1,200,000 / 1.2 = 1,000,000, less the net 780,000
    // leaves 220,000, which is 22 % of 1,000,000. A non-payer is measured on full sums: 1,200,000
    // less 900,000 is 300,000, or 25 %. The rating is a tenth of the percent but does not fall
    // below 0, so a loss of 5 % rates 0. A budget of 0 gives zeros all through instead of a
    // division by zero.
    const std::vector<Case> cases = {
        {true, 1200000, 900000, 780000, 220000, 22, 2.2},
        {false, 1200000, 900000, 780000, 300000, 25, 2.5},
        {false, 1000000, 1050000, 0, -50000, -5, 0},
        {true, 0, 900000, 780000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Json m = estimate::calc_margin_and_rating(c.amount, c.landed, c.net, true, c.vat_payer);
        EXPECT_NEAR(m["margin_uah"].get<double>(), c.margin, 1e-6);
        EXPECT_NEAR(m["margin_percent"].get<double>(), c.percent, 1e-9);
        EXPECT_NEAR(m["rating"].get<double>(), c.rating, 1e-9);
    }
}

// A fake AI whose offer search answers every position of a batch with one estimate offer, and
// records the batches it saw.
class AutoEstimate : public support::FakeServicesTest
{
protected:
    support::FakeServer ai;
    support::FakeServer nbu;
    support::AiRouter router;
    // Held by the offer handler while it appends to batches. The tests read batches without it,
    // which is sound only after the run has returned.
    std::mutex mutex;
    std::vector<std::pair<bool, int>> batches; // (web, items)
    std::atomic<int> prefilter_calls{0};
    // Positions inside a batch, not in the whole estimate, that the fake leaves unanswered. The
    // handler reads the set without a lock, so fill it before starting a run.
    std::set<int> skip_positions;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Rates outlive a single run, so those left by an earlier test are dropped before the fake
        // bank is asked.
        estimate::reset_rates();
        serve(ai, {"xai"});
        serve(nbu, {"nbu"});
        nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange",
               Reply::json(R"([{"cc":"USD","rate":40},{"cc":"EUR","rate":44}])"));
        // A limit of 0 refuses nothing, which lets the tests make paid calls freely; the budget
        // test sets its own daily limit on top.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // The opening 40 characters of the system prompt are the route's key and tell a triage
        // call from an offer call, so the two prompts must differ within them.
        router.route(estimate::PREFILTER_SYSTEM.substr(0, 40), [this](const Json& body) {
            ++prefilter_calls;
            const std::string user = support::user_prompt(body);
            Json items = Json::array();
            // The number of items is taken from the layout of the prompt: its line breaks less
            // one, so 15 breaks give 14 answers. A change to that layout needs a change here.
            const int n = static_cast<int>(std::count(user.begin(), user.end(), '\n')) - 1;
            // Every item is said to need the web, so in the tests with triage only the limit on
            // web items can move one to a plain batch.
            for (int i = 0; i < n; ++i)
                items.push_back({{"index", i},
                                 {"needs_web", true},
                                 {"is_service", false},
                                 {"hs_code", ""},
                                 {"search_query_en", ""},
                                 {"reason", "товар"}});
            return Json{{"items", items}};
        });
        router.route(estimate::OFFER_SYSTEM.substr(0, 40), [this](const Json& body) {
            // The two endpoints differ in their request bodies: the Responses API, used for web
            // search, carries "input", while chat completions carries "messages".
            const bool web = body.contains("input");
            const int n = static_cast<int>(support::prompt_indices(support::user_prompt(body)).size());
            {
                // Batches can be answered at the same time, and a vector does not allow unguarded
                // appends from several threads.
                std::lock_guard lock(mutex);
                batches.emplace_back(web, n);
            }
            Json items = Json::array();
            for (int k = 0; k < n; ++k) {
                // The position is left out of the answer altogether, not returned with an empty
                // list of offers.
                if (skip_positions.count(k))
                    continue;
                // A service from Ukraine, priced in hryvnias with no duty and no weight, keeps
                // freight and exchange rates out of the result. The empty address gives a page
                // check nothing to open.
                items.push_back({{"index", k},
                                 {"search_query_en", "q"},
                                 {"hs_code", ""},
                                 {"is_service", true},
                                 {"unit_weight_kg", 0},
                                 {"unit_volume_m3", 0},
                                 {"vat_rate_pct", 20},
                                 {"search_notes", ""},
                                 {"offers",
                                  {{{"country_code", "UA"},
                                    {"supplier", "С"},
                                    {"url", ""},
                                    {"product", "П"},
                                    {"unit_price", 100},
                                    {"currency", "UAH"},
                                    {"price_includes_vat", true},
                                    {"duty_rate_pct", 0},
                                    {"source", "estimate"},
                                    {"official_partner", false},
                                    {"self_check", Json::array()},
                                    {"note", ""}}}}});
            }
            return Json{{"items", items}};
        });
        // Tests go on calling route after this, and the new handler takes effect: the router looks
        // up its routes at each call, not when it is installed.
        router.install(ai);
    }
    void TearDown() override
    {
        // The bank's rates of 40 and 44 must not reach tests that follow.
        estimate::reset_rates();
        FakeServicesTest::TearDown();
    }

    // Names count from 0 while the warnings count positions from 1, so "Товар 1" is reported as
    // position 2.
    static std::vector<Json> goods(int n)
    {
        std::vector<Json> items;
        for (int i = 0; i < n; ++i)
            items.push_back({{"description", "Товар " + std::to_string(i)}, {"quantity", 1}, {"unit", "шт"}});
        return items;
    }
};

TEST_F(AutoEstimate, TheWebLimitSplitsBatchesAndTheRestIsEstimated)
{
    // Of 14 items, 10 may use web search. They go out as batches of 4, 4 and 2, and the remaining
    // 4 make one plain batch.
    estimate::AutoOptions o;
    o.prefilter = true;
    std::vector<std::pair<int, std::string>> progress;
    o.job.progress = [&](int p, const std::string& m) { progress.emplace_back(p, m); };
    const Json est = estimate::run_auto_estimate(goods(14), o);
    // A multiset compares the batches without regard to the order in which they reached the fake.
    std::multiset<std::pair<bool, int>> seen(batches.begin(), batches.end());
    EXPECT_EQ(seen, (std::multiset<std::pair<bool, int>>{{true, 4}, {true, 4}, {true, 2}, {false, 4}}));
    // Triage takes all 14 items in a single call.
    EXPECT_EQ(prefilter_calls.load(), 1);
    EXPECT_EQ(est["n_web_items"], 10);
    EXPECT_EQ(est["missing"], 0);
    // Row 13 is the last item and so lies beyond the first ten that got web search; its log has to
    // say why the model's estimate was used.
    const auto steps = est["rows"][13]["item"]["search_log"]["steps"];
    bool limit_logged = false;
    for (const Json& s : steps)
        limit_logged = limit_logged || s == "Поза лімітом веб-пошуку (10 позицій) — оцінка моделі";
    EXPECT_TRUE(limit_logged) << steps.dump();
    EXPECT_EQ(progress.back(), (std::pair<int, std::string>{100, "Готово"}));
    // The total of 4 counts the three web batches and the plain one together. The text is shown
    // before any batch has finished, hence 0/4.
    EXPECT_EQ(progress[1].second, "Пошук пропозицій: 0/4 пакетів (веб-пошук займає 1–3 хв)...");
}

// Rates the bank gave are the bank's; when it cannot be reached the built-in ones stand, and the
// result says so, also once stored and read back.
TEST_F(AutoEstimate, BuiltInRatesAreMarkedInTheResult)
{
    estimate::AutoOptions o;
    Json est = estimate::run_auto_estimate(goods(1), o);
    EXPECT_EQ(est["rates"]["USD"], 40);
    // With the bank's rates the key is absent, not false, so readers must test for its presence.
    EXPECT_FALSE(est.contains("rates_builtin"));

    // Without this the second run could go on using the bank's 40 and not meet the 503.
    estimate::reset_rates();
    nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange", Reply::text("down", 503));
    est = estimate::run_auto_estimate(goods(1), o);
    EXPECT_EQ(est["rates"]["USD"], config::DEFAULT_USD_RATE);
    EXPECT_EQ(est["rates_builtin"], true);
    // The mark has to survive storage, or an estimate opened later would pass built-in rates off
    // as the bank's.
    estimate::save_estimate("k1", est);
    EXPECT_EQ(estimate::load_estimate("k1")->at("rates_builtin"), true);
}

TEST_F(AutoEstimate, OneItemOrPrefilterOffSkipsTheTriage)
{
    // Triage is asked for, but with a single item there is nothing to sort, so the paid call is
    // saved.
    estimate::AutoOptions o;
    o.prefilter = true;
    estimate::run_auto_estimate(goods(1), o);
    EXPECT_EQ(prefilter_calls.load(), 0);
    o.prefilter = false;
    const Json est = estimate::run_auto_estimate(goods(3), o);
    EXPECT_EQ(prefilter_calls.load(), 0);
    EXPECT_EQ(est["prefiltered"], false);
    EXPECT_EQ(est["n_web_items"], 3); // every item needs web search
    // An empty list is an error, not an estimate with no rows.
    EXPECT_THROW(estimate::run_auto_estimate({}, o), util::Error);
}

TEST_F(AutoEstimate, ABudgetRefusalPricesEverythingWithoutWebSearch)
{
    // The limit is a millionth of a dollar, and the usage recorded next already exceeds it, so the
    // refusal is in place before the run starts.
    storage::update_section("ai", {{"daily_limit_usd", 0.000001}});
    usage::record_usage("chat", "grok-4.7", "", {{"cost_in_usd_ticks", 100000}}, false);
    estimate::AutoOptions o;
    o.prefilter = false;
    const Json est = estimate::run_auto_estimate(goods(3), o);
    EXPECT_EQ(est["n_web_items"], 0);
    ASSERT_FALSE(est["warnings"].empty());
    // Only the ending is compared, because the reason for the refusal comes before it. Both
    // lengths are in bytes, so the cut falls correctly among the two-byte Cyrillic letters.
    const std::string w = est["warnings"][0];
    EXPECT_EQ(w.substr(w.size() - std::string(" Позиції оцінено без веб-пошуку.").size()),
              " Позиції оцінено без веб-пошуку.");
    for (const auto& [web, n] : batches)
        EXPECT_FALSE(web);
}

TEST_F(AutoEstimate, MissingAnswersAndFailedBatchesLeaveRowsWithoutOffer)
{
    // Three items fit in one batch, so position 1 of the batch is also row 1 of the estimate.
    skip_positions = {1};
    estimate::AutoOptions o;
    o.prefilter = false;
    const Json est = estimate::run_auto_estimate(goods(3), o);
    EXPECT_EQ(est["missing"], 1);
    // The unanswered row keeps its place with a null offer, so rows still line up with the items
    // given.
    EXPECT_TRUE(est["rows"][1]["best"].is_null());
    EXPECT_EQ(est["warnings"].back(), "Позиція 2 «Товар 1»: немає пропозиції з ціною — вкажіть ціну вручну");

    // An answer that breaks its schema leaves the rows without offers, each named.
    router.route(estimate::OFFER_SYSTEM.substr(0, 40), [](const Json&) { return Json{{"items", "нічого"}}; });
    const Json broken = estimate::run_auto_estimate(goods(1), o);
    EXPECT_EQ(broken["missing"], 1);
    EXPECT_EQ(broken["warnings"].back(),
              "Позиція 1 «Товар 0»: немає пропозиції з ціною — вкажіть ціну вручну");

    // Both endpoints now refuse, the one for web batches and the one for plain batches, so neither
    // can supply offers.
    ai.on("POST", "/v1/responses", support::json_reply(R"({"error":"overloaded"})", 400));
    ai.on("POST", "/v1/chat/completions", support::json_reply(R"({"error":"overloaded"})", 400));
    const Json failed = estimate::run_auto_estimate(goods(2), o);
    EXPECT_EQ(failed["missing"], 2);
    ASSERT_FALSE(failed["warnings"].empty());
    // rfind with position 0 tests the beginning of the string. The warning names both items of the
    // failed batch by number, ahead of the cause.
    EXPECT_EQ(failed["warnings"][0].get<std::string>().rfind("Позиції 1, 2: ", 0), 0u);
}

// An offer that names no currency is costed as dollars and the warnings say so; one in a
// currency the rates lack is left out and named.
TEST_F(AutoEstimate, OffersWithoutACurrencyAreCostedAsDollarsAndNamed)
{
    router.route(estimate::OFFER_SYSTEM.substr(0, 40), [](const Json&) {
        // Prices here exclude VAT, and with no duty and no weight the unit cost is simply price
        // times rate, which keeps the sums checkable by hand.
        const auto offer = [](double price, const std::string& currency) {
            return Json{{"country_code", "UA"},
                        {"supplier", "С"},
                        {"url", ""},
                        {"product", "П"},
                        {"unit_price", price},
                        {"currency", currency},
                        {"price_includes_vat", false},
                        {"duty_rate_pct", 0},
                        {"source", "estimate"},
                        {"official_partner", false},
                        {"self_check", Json::array()},
                        {"note", ""}};
        };
        return Json{{"items",
                     {{{"index", 0},
                       {"search_query_en", "q"},
                       {"hs_code", ""},
                       {"is_service", true},
                       {"unit_weight_kg", 0},
                       {"unit_volume_m3", 0},
                       {"vat_rate_pct", 20},
                       {"search_notes", ""},
                       {"offers", {offer(350, ""), offer(14500, "UAH"), offer(10, "XYZ")}}}}}};
    });
    estimate::AutoOptions o;
    o.prefilter = false;
    const Json est = estimate::run_auto_estimate(goods(1), o);
    std::vector<std::string> warnings;
    for (const Json& w : est["warnings"])
        warnings.push_back(w.get<std::string>());
    // Comparing the whole list also shows that the offer in hryvnias raises no warning.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"Товар 0: ⚠ валюту не вказано — ціну 350 (Україна) пораховано як USD",
                                        "Товар 0: ⚠ невідома валюта «XYZ»: пропозицію не враховано"}));
    // 350 dollars are 14,000 UAH: cheaper than 14,500 UAH.
    EXPECT_EQ(est["rows"][0]["best"]["unit_price"], 350);
    EXPECT_DOUBLE_EQ(est["rows"][0]["costs"]["unit_uah"].get<double>(), 14000);
}

TEST_F(AutoEstimate, StoredEstimatesKeepTheirBestOffers)
{
    estimate::AutoOptions o;
    o.prefilter = false;
    skip_positions = {1};
    Json est = estimate::run_auto_estimate(goods(2), o);
    // The run is given items only, so the tender is attached by hand before saving; its id is the
    // key used for storage here.
    est["tender"] = {{"id", "tk"}, {"tenderID", "UA-1"}, {"title", "Т"}, {"documents", Json::array()}};
    estimate::save_estimate("tk", est);
    const auto back = estimate::load_estimate("tk");
    ASSERT_TRUE(back.has_value());
    // A loaded row holds the best offer itself, equal to the one before saving, and exposes no
    // index into the offers.
    EXPECT_EQ((*back)["rows"][0]["best"], est["rows"][0]["best"]);
    EXPECT_TRUE((*back)["rows"][1]["best"].is_null());
    EXPECT_FALSE((*back)["rows"][0].contains("best_index"));
    EXPECT_FALSE((*back)["tender"].contains("documents"));
    EXPECT_FALSE(back->contains("prefilter_cost_usd"));
    EXPECT_FALSE(estimate::load_estimate("").has_value());
    // A record cut short reads as no estimate at all, and loading it does not throw.
    storage::execute("UPDATE estimates SET data='{' WHERE tender_key='tk'");
    EXPECT_FALSE(estimate::load_estimate("tk").has_value());
}

} // namespace

namespace {

TEST_F(AutoEstimate, AReliableOwnPurchaseIsNotSearched)
{
    // The purchase has to be stored before the run. Its description is the same as the first
    // item's, which makes the match certain enough to skip the search.
    ASSERT_TRUE(purchases::add_purchase({{"description", "Папір офісний А4 80 г/м2 500 аркушів"},
                                         {"unit_price", 210},
                                         {"currency", "UAH"},
                                         {"country_code", "UA"},
                                         {"date", "2026-11-02"}}));
    std::vector<Json> items = {
        {{"description", "Папір офісний А4 80 г/м2 500 аркушів"}, {"quantity", 20}, {"unit", "пачка"}},
        {{"description", "Степлер канцелярський"}, {"quantity", 2}, {"unit", "шт"}}};
    estimate::AutoOptions o;
    o.prefilter = false;
    const Json est = estimate::run_auto_estimate(items, o);
    EXPECT_EQ(est["n_fact_covered"], 1);
    EXPECT_EQ(est["n_facts"], 1);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].second, 1); // only the stapler was searched
    EXPECT_EQ(est["rows"][0]["best"]["fact"], true);
    bool logged = false;
    // The phrase is searched for inside each step, since the log line has other text before it.
    for (const Json& s : est["rows"][0]["item"]["search_log"]["steps"])
        logged = logged || s.get<std::string>().find("— веб-пошук не потрібен") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The checks of the offers against their pages are paid calls too: a cancel while they run lets
// no further check start, and the estimate ends as cancelled.
TEST_F(AutoEstimate, ACancelDuringThePageChecksStartsNoFurtherOne)
{
    support::FakeServer shop;
    // Counts the page requests that reached the shop. Both variables are atomic because the
    // server's handler changes them while the test or the run reads them.
    std::atomic<int> pages{0};
    std::atomic<bool> cancel{false};
    shop.otherwise([&](const support::Recorded&) {
        ++pages;
        // The first page request itself raises the cancel, so it cannot come before the checks
        // have begun.
        cancel = true;
        Reply r = Reply::text("<html><body>Товар 100 грн</body></html>", 200, "text/html; charset=utf-8");
        // The slow answer keeps the running checks busy while the cancel is noticed, so a further
        // check would have to start after it.
        r.delay_ms = 300;
        return r;
    });
    // Must be larger than the number of checks that run at once; otherwise all of them could start
    // before the cancel, and the last comparison would fail.
    const int n = 12;
    router.route(estimate::OFFER_SYSTEM.substr(0, 40), [&](const Json& body) {
        Json items = Json::array();
        for (int k : support::prompt_indices(support::user_prompt(body)))
            items.push_back({{"index", k},
                             {"search_query_en", "q"},
                             {"hs_code", ""},
                             {"is_service", false},
                             {"unit_weight_kg", 0},
                             {"unit_volume_m3", 0},
                             {"vat_rate_pct", 20},
                             {"search_notes", ""},
                             {"offers",
                              {support::offer_answer({"UA", "Магазин", shop.url() + "/p/" + std::to_string(k),
                                                      "Товар", 100, "UAH", true, 0, "web", false})}}});
        return Json{{"items", items}};
    });
    estimate::AutoOptions o;
    o.prefilter = false;
    o.web_items = 0; // plain batches: one call for all the items
    o.verify = true;
    o.job.cancelled = [&] { return cancel.load(); };
    EXPECT_THROW(estimate::run_auto_estimate(goods(n), o), util::SearchCancelled);
    // At least one page was asked for, which proves that the cancel struck during the checks and
    // not earlier.
    EXPECT_GT(pages.load(), 0);
    EXPECT_LT(pages.load(), n);
}

// Without an AI key the estimate still runs: the own purchase prices its item, nothing reaches the
// AI service, and the item left without a price is named for typing in by hand.
TEST_F(AutoEstimate, WithoutTheAiServiceOwnPricesStillPriceTheirItems)
{
    ASSERT_TRUE(purchases::add_purchase({{"description", "Папір офісний А4 80 г/м2 500 аркушів"},
                                         {"unit_price", 210},
                                         {"currency", "UAH"},
                                         {"country_code", "UA"},
                                         {"date", "2026-11-02"}}));
    std::vector<Json> items = {
        {{"description", "Папір офісний А4 80 г/м2 500 аркушів"}, {"quantity", 20}, {"unit", "пачка"}},
        {{"description", "Степлер канцелярський"}, {"quantity", 2}, {"unit", "шт"}},
        {{"description", "Скріпки 28 мм"}, {"quantity", 5}, {"unit", "уп"}}};
    estimate::AutoOptions o;
    // The fixture's key stays in the settings; this option alone keeps the run away from the AI
    // service.
    o.ai = false;
    o.verify = true;
    const Json est = estimate::run_auto_estimate(items, o);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(prefilter_calls.load(), 0);
    EXPECT_EQ(est["rows"][0]["best"]["fact"], true);
    // Accepts a null as well as any other value that is not an offer.
    EXPECT_FALSE(est["rows"][1]["best"].is_object());
    EXPECT_EQ(est["verified_pages"], false); // asked for, but no page could be checked
    EXPECT_EQ(est["check_cost_usd"], 0);
    // The list is searched as one text, so the place of this warning among the others does not
    // matter. The 2 in it stands for the stapler and the paper clips.
    const std::string warnings = est["warnings"].dump();
    EXPECT_NE(warnings.find("Ключ xAI не задано: ціни взято лише з «Мої ціни»; без ціни лишилось 2 поз."),
              std::string::npos)
        << warnings;
}

} // namespace
