// Offer checks against a fake shop and a fake AI service: quotes that must stand on the page,
// numbers in quotes, page prices and stock, verdicts and the report.
#include "ai/offer_check.h"

#include <gtest/gtest.h>

#include "ai/supplier_page.h"
#include "core/storage.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using support::Reply;

// The body goes first and is followed by six copies of one sentence. That sentence has no digits,
// so a price or a required number can only come from the body or head a test passes in. Head is
// for markup such as a JSON-LD block.
std::string shop_page(const std::string& body, const std::string& head = {})
{
    std::string filler;
    for (int i = 0; i < 6; ++i)
        filler +=
            "<p>Опис товару для сторінки магазину, доставка по всій Україні, гарантія від виробника.</p>";
    return "<html><head>" + head + "</head><body>" + body + filler + "</body></html>";
}

// Two critical specs and one non-critical warranty term, which is why the verdicts below count "з
// 2". Array order matters: the model's "n" is the 1-based position here, so n 2 is the 63/25/12 м
// requirement.
const Json REQ = {
    {"model_required", ""},
    {"equivalent_allowed", true},
    {"requirements",
     {{{"param", "Роздільна здатність"}, {"value", "не менше 4 Мп"}, {"kind", "spec"}, {"critical", true}},
      {{"param", "Дальність ІЧ"}, {"value", "63/25/12 м"}, {"kind", "spec"}, {"critical", true}},
      {{"param", "Гарантія"}, {"value", "24 місяці"}, {"kind", "warranty"}, {"critical", false}}}}};

// The shop and the AI service are separate servers, so ai.total() and ai.requests() hold model
// calls only, with no page fetches mixed in.
class OfferCheck : public support::FakeServicesTest
{
protected:
    support::FakeServer shop;
    support::FakeServer ai;
    support::AiRouter router;
    Json answer; // the model's checks

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Tests serve their own pages and may reuse /cam, so a page kept from one test must not
        // answer for another. TearDown clears it again for whatever runs next.
        compliance::clear_page_cache();
        serve(ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // The lambda reads the answer member when the request arrives, so a test sets or changes
        // it after SetUp, but before the check that should see it.
        router.route("", [this](const Json&) { return answer; });
        router.install(ai);
        // This page holds 4 Мп, 63 м and 900 грн, but neither 25 nor 12 and no warranty length.
        // The quote tests depend on those gaps, so take care when adding text here.
        shop.on("GET", "/cam",
                Reply::text(shop_page("<h1>Камера IPC-4M</h1><p>Матриця 4 Мп, ІЧ-підсвічування до 63 "
                                      "м.</p><p>Ціна 900 грн</p>"),
                            200, "text/html; charset=utf-8"));
    }
    void TearDown() override
    {
        compliance::clear_page_cache();
        FakeServicesTest::TearDown();
    }

    // The default price equals the one on /cam, so the two agree unless a test passes another. An
    // empty path gives an empty url rather than the shop's root, and extra is applied last so it
    // can override a field such as source.
    Json offer(const std::string& path, double price = 900, const Json& extra = Json::object()) const
    {
        Json o = {{"supplier", "ТОВ «Камери, Лінзи»"},
                  {"product", "Камера IPC-4M"},
                  {"url", path.empty() ? "" : shop.url() + path},
                  {"unit_price", price},
                  {"currency", "UAH"},
                  {"source", "web"},
                  {"country_code", "UA"}};
        for (const auto& [k, v] : extra.items())
            o[k] = v;
        return o;
    }

    static Json model_answer(std::vector<Json> checks)
    {
        return {{"is_product_page", true},
                {"product_on_page", "Камера IPC-4M"},
                {"price_on_page", 900},
                {"currency", "UAH"},
                {"checks", checks}};
    }

    // The offer is taken by value because the check result has to be stored under "check", where
    // offer_verdict looks for it.
    std::pair<std::string, std::string> verdict_of(Json o, const Json& req = REQ)
    {
        o["check"] = compliance::check_offer(o, req);
        return compliance::offer_verdict(o, req);
    }
};

TEST_F(OfferCheck, QuotesMustStandOnThePageAndHoldTheRequiredNumbers)
{
    // One answer of each kind: a quote that stands on the page with its number, a real quote
    // lacking two of the three required numbers, and a quote the page never contained. The last
    // one says "no", showing that a refusal needs a real quote just as a confirmation does.
    answer = model_answer(
        {{{"n", 1}, {"status", "yes"}, {"page_quote", "Матриця 4 Мп"}, {"comment", "так"}},
         {{"n", 2}, {"status", "yes"}, {"page_quote", "ІЧ-підсвічування до 63 м"}, {"comment", ""}},
         {{"n", 3}, {"status", "no"}, {"page_quote", "гарантія 6 місяців"}, {"comment", ""}}});
    const Json check = compliance::check_offer(offer("/cam"), REQ);
    EXPECT_EQ(check["by"], "page");
    EXPECT_EQ(check["price_found"], true);
    // An assertion that stops the test, since the lines below index up to element 2.
    ASSERT_EQ(check["checks"].size(), 3u);
    EXPECT_EQ(check["checks"][0]["status"], "yes");
    EXPECT_EQ(check["checks"][1]["status"], "unknown"); // quotes 63 of 63/25/12
    EXPECT_EQ(check["checks"][1]["comment"], "у цитаті немає значень вимоги — не зараховано");
    EXPECT_EQ(check["checks"][2]["status"], "unknown"); // the quote is not on the page
    EXPECT_EQ(check["checks"][2]["comment"], "цитату зі сторінки не знайдено — не зараховано");
    EXPECT_EQ(check["checks"][2]["page_quote"], "");
    const std::string prompt = Json::parse(ai.requests()[0].body)["messages"][1]["content"];
    // rfind with position 0 can match only at the start, so this checks the prompt's opening and
    // leaves the page text after it free to change.
    EXPECT_EQ(
        prompt.rfind(
            "Offer: ТОВ «Камери, Лінзи» — Камера IPC-4M — 900 UAH\nRequirements:\n1. Роздільна здатність: не "
            "менше 4 Мп\n2. Дальність ІЧ: 63/25/12 м\n3. Гарантія: 24 місяці\n\nPAGE TEXT:\n",
            0),
        0u);

    Json o = offer("/cam");
    o["check"] = check;
    // Requirement 1 is confirmed and requirement 2 was demoted, giving 1 of 2. The warranty is not
    // critical and stays out of the count.
    EXPECT_EQ(
        compliance::offer_verdict(o, REQ),
        (std::pair<std::string, std::string>{"unknown", "підтверджено 1 з 2 критичних технічних вимог"}));
    o["compliance"] = "unknown";
    // The summary counts all three requirements, unlike the verdict: one yes, and two unknown
    // after the demotions.
    EXPECT_EQ(compliance::summary(o), "? 1✓ 0✗ 2?");
}

TEST_F(OfferCheck, VerdictsOfDeadRefusedAndNonProductPages)
{
    shop.on("GET", "/404", Reply::text("nope", 404));
    shop.on("GET", "/403", Reply::text("denied", 403));
    // The param differs from REQ in letter case and has a double space, yet must match it. The
    // expected reason prints REQ's own spelling.
    const Json claims = {
        {"self_check", {{{"param", "роздільна  здатність"}, {"status", "no"}, {"evidence", "2 Мп"}}}}};
    answer = model_answer({});
    answer["is_product_page"] = false;
    // A missing link or a 404 rejects the offer outright, while a 403 proves nothing about the
    // product and leaves it unknown. With the page refused, the offer's own self_check still
    // counts, so a "no" on a critical spec rejects it.
    const std::vector<std::tuple<std::string, Json, std::string, std::string>> cases = {
        {"", {}, "rejected", "посилання не працює: немає посилання"},
        {"/404", {}, "rejected", "посилання не працює: сторінки не існує (HTTP 404)"},
        {"/403", {}, "unknown", "підтверджено 0 з 2 критичних технічних вимог"},
        {"/403", claims, "rejected", "не відповідає: Роздільна здатність (не менше 4 Мп)"},
        {"/cam", {}, "unknown", "за посиланням не сторінка товару (пошук/категорія)"},
    };
    for (const auto& [path, extra, status, reason] : cases) {
        const auto v = verdict_of(offer(path, 900, extra.is_object() ? extra : Json::object()));
        EXPECT_EQ(v.first, status) << path;
        EXPECT_EQ(v.second, reason) << path;
    }
    EXPECT_EQ(compliance::offer_verdict({{"fact", true}}, REQ).second, "власна закупівля");
    // The model's answer still says this is not a product page, but with no requirements that
    // reason must not appear.
    EXPECT_EQ(verdict_of(offer("/cam"), Json::object()).second, "вимоги з ТЗ не витягнуто");

    // No critical technical requirement: never "ok", even when all say yes.
    const Json soft = {
        {"requirements", {{{"param", "Колір"}, {"value", "білий"}, {"kind", "spec"}, {"critical", false}}}}};
    answer = model_answer({{{"n", 1}, {"status", "yes"}, {"page_quote", "Камера IPC-4M"}, {"comment", ""}}});
    EXPECT_EQ(verdict_of(offer("/cam"), soft).second, "підтверджено 0 з 0 критичних технічних вимог");
}

// On /markup 825 against 900 is a gap of about 8%, so the page price wins and the old one is kept
// in ai_unit_price. On /low 125.27 is about 15% of 825, too far off to be believed, so it is only
// recorded as ignored. On /three the markup gives three different prices, so none is taken.
TEST_F(OfferCheck, PagePricesReplaceDifferingAiPricesWithinReason)
{
    const std::string ld =
        "<script type=\"application/ld+json\">{\"offers\":{\"price\":\"825.00\",\"priceCurrency\":"
        "\"UAH\",\"availability\":\"https://schema.org/OutOfStock\"}}</script>";
    shop.on("GET", "/markup", Reply::text(shop_page("<h1>Камера</h1>", ld), 200, "text/html"));
    shop.on("GET", "/low",
            Reply::text(shop_page("<h1>Камера</h1>", "<meta itemprop=\"price\" content=\"125.27\">"), 200,
                        "text/html"));
    shop.on("GET", "/three",
            Reply::text(shop_page("<span itemprop=\"price\" content=\"700\"></span><span itemprop=\"price\" "
                                  "content=\"800\"></span><span itemprop=\"price\" content=\"850\"></span>"),
                        200, "text/html"));
    std::vector<Json> items = {
        {{"description", "Камера"},
         {"quantity", 2},
         {"unit", "шт"},
         {"offers", Json::array({offer("/markup"), offer("/low", 825), offer("/three")})}}};
    std::vector<std::string> progress;
    compliance::check_offers(items, {Json::object()}, "tk", 4,
                             [&](const std::string& m) { progress.push_back(m); });
    const Json& offers = items[0]["offers"];
    EXPECT_EQ(offers[0]["unit_price"], 825.0);
    EXPECT_EQ(offers[0]["ai_unit_price"], 900.0);
    EXPECT_EQ(
        offers[0]["compliance_reason"],
        "вимоги з ТЗ не витягнуто; ціну взято зі сторінки (825 UAH, ШІ вказав 900); ⚠ немає в наявності");
    EXPECT_EQ(offers[1]["check"]["page_price_ignored"], 125.27);
    EXPECT_EQ(offers[1]["unit_price"], 825);
    EXPECT_FALSE(offers[2]["check"].contains("page_price"));
    EXPECT_EQ(progress.back(), "Перевірка сторінок постачальників: 3/3");
    EXPECT_EQ(ai.total(), 0); // no requirements, no model check
}

// Of offers 0 to 7, those at 0 to 5 get a compliance field and the last two stay untouched. With
// source "estimate" an empty url is not a dead link, unlike the same empty url on a "web" offer.
// The requirements are also written into the item.
TEST_F(OfferCheck, OnlyTheFirstSixOffersOfAnItemAreChecked)
{
    Json offers = Json::array();
    for (int i = 0; i < 8; ++i)
        offers.push_back(offer("", 100 + i, {{"source", "estimate"}}));
    std::vector<Json> items = {{{"description", "Камера"}, {"offers", offers}}};
    compliance::check_offers(items, {REQ});
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(items[0]["offers"][i].contains("compliance"), i < 6) << i;
    EXPECT_EQ(items[0]["offers"][0]["compliance_reason"], "оцінка AI без сторінки");
    EXPECT_EQ(items[0]["requirements"], REQ);
}

TEST(OfferCheckText, NumbersInQuotesAndTheReport)
{
    // The share is the required numbers found in the quote over those in the value: 63 alone gives
    // 1/3, and 1,5 and 2.5 without the 3 give 2/3. Comma and point decimals are equal. A value
    // with the single number 4 gives 1.0 even for an empty quote.
    const std::vector<std::tuple<std::string, std::string, double>> cases = {
        {"63/25/12 м", "до 63 м", 1.0 / 3},
        {"63/25/12 м", "63, 25 і 12 м", 1.0},
        {"не менше 4 Мп", "", 1.0},
        {"1,5 / 2.5 / 3", "1.5 та 2,5", 2.0 / 3},
    };
    for (const auto& [value, quote, share] : cases)
        EXPECT_DOUBLE_EQ(compliance::numbers_confirmed(value, quote), share) << value << " | " << quote;

    // The description and product carry markup to show that both are escaped. The amounts pass a
    // million to exercise digit grouping, and 1234567.6 must round up to 1 234 568 in the
    // whole-hryvnia figure.
    const Json item = {{"description", "Камера <IP>"},
                       {"quantity", 3},
                       {"unit", "шт"},
                       {"requirements", REQ},
                       {"offers",
                        {{{"supplier", "ТОВ «Камери, Лінзи»"},
                          {"country_code", "PL"},
                          {"product", "<script>x</script>"},
                          {"unit_price", 1234567.5},
                          {"ai_unit_price", 1250000},
                          {"check", {{"page_price", 1234567.5}}},
                          {"currency", "UAH"},
                          {"_landed_alone", 1234567.6},
                          {"_chosen", true},
                          {"compliance", "ok"},
                          {"compliance_reason", "усі"},
                          {"url", "https://shop.example/c?a=1&b=2"}}}}};
    const std::string html = compliance::detail_html(item);
    EXPECT_NE(html.find("<h3>Камера &lt;IP&gt;</h3><p>Кількість: 3 шт</p>"), std::string::npos);
    EXPECT_NE(html.find("★ ОБРАНО Польща — ТОВ «Камери, Лінзи»"), std::string::npos);
    // Prices as money, the way the estimate's table writes them, never cut to six digits.
    EXPECT_NE(html.find("<br>Ціна: 1 234 567.50 UAH • під ключ (окремо): 1 234 568 грн<br>"),
              std::string::npos);
    EXPECT_NE(html.find(" • ШІ назвав ціну 1 250 000.00, на сторінці 1 234 567.50<br>"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("Відповідність: <b>✓ відповідає</b> — усі"), std::string::npos);
    // The offer's check holds no per-requirement results, so this "так" reflects the requirement's
    // critical flag and not a confirmation.
    EXPECT_NE(html.find("<td>63/25/12 м</td><td>так</td>"), std::string::npos);
}

} // namespace
