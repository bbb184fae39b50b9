// Supplier pages against a fake shop: text, markup prices, availability, dead pages and the
// per-run memory of pages.
#include "ai/supplier_page.h"

#include <atomic>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using compliance::fetch_page;
using support::Reply;

// A shop page with its price in JSON-LD. The repeated paragraph gives it enough visible text to
// count as readable, since a page with almost none is rejected. The low price of an aggregate
// offer stands beside the real one to check that the right field is taken.
std::string product_page(const std::string& extra = {})
{
    std::string filler;
    for (int i = 0; i < 10; ++i)
        filler +=
            "<p>Камера відеоспостереження з роздільною здатністю 4 Мп, захист IP67, гарантія 24 місяці.</p>";
    return "<html><head><script type=\"application/ld+json\">{\"@type\":\"Product\",\"offers\":{\"@type\":"
           "\"AggregateOffer\",\"lowPrice\":125.27,\"price\":\"825.00\",\"priceCurrency\":\"UAH\","
           "\"availability\":\"https://schema.org/InStock\"}}</script></head><body>" +
           filler + extra + "</body></html>";
}

// The content type can be replaced so that a test can leave out the charset and make the reader
// work out the encoding itself.
Reply html(const std::string& body, const std::string& type = "text/html; charset=utf-8")
{
    Reply r = Reply::text(body, 200, type);
    return r;
}

// GoogleTest builds a new fixture object for each test, so the shop starts with no routes and its
// request counts begin at zero.
class SupplierPage : public support::FakeServicesTest
{
protected:
    support::FakeServer shop;
    // Fetched pages are remembered outside the fixture, so the cache is cleared before and after
    // each test. A leftover entry would answer a fetch without asking the shop and upset the
    // request counts.
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        compliance::clear_page_cache();
    }
    void TearDown() override
    {
        compliance::clear_page_cache();
        FakeServicesTest::TearDown();
    }
    std::string at(const std::string& path) const { return shop.url() + path; }
};

TEST_F(SupplierPage, ReadsTextMarkupPricesAndAvailability)
{
    shop.on("GET", "/p", html(product_page()));
    const auto p = fetch_page(at("/p"));
    EXPECT_TRUE(p.ok);
    EXPECT_FALSE(p.dead);
    EXPECT_EQ(p.status.value_or(0), 200);
    ASSERT_TRUE(p.structured_prices.has_value());
    EXPECT_EQ(*p.structured_prices,
              (std::vector<compliance::Price>{{825.0, "UAH"}})); // lowPrice is not taken
    EXPECT_EQ(p.availability.value_or("?"), "in_stock");
    EXPECT_NE(p.text.find("Камера відеоспостереження"), std::string::npos);
    const std::string line = "\nЦіна (розмітка товару): 825 UAH";
    // Checks that the price line is the very end of the text. The price reaches whoever reads only
    // the text, and the markup's "825.00" is written there as 825.
    EXPECT_EQ(p.text.rfind(line), p.text.size() - line.size());
    EXPECT_EQ(shop.requests()[0].headers.find("Accept")->second,
              "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");

    // Fetched once per run.
    fetch_page(at("/p"));
    EXPECT_EQ(shop.count("GET", "/p"), 1);
}

TEST_F(SupplierPage, MicrodataCp1251AndRedirects)
{
    // The bytes below are Windows-1251 text, and neither the page nor the content type names a
    // charset. They are not valid UTF-8, so the encoding has to be recognised for the Ukrainian
    // sentence to come out. The decimal comma in the price must also be read, giving 1299.5.
    std::string cp1251 = "<html><body><span itemprop=\"price\" content=\"1299,50\">1 299,50</span>";
    for (int i = 0; i < 12; ++i)
        cp1251 += "<p>\xd2\xe5\xf5\xed\xb3\xf7\xed\xe0 \xf1\xef\xe5\xf6\xe8\xf4\xb3\xea\xe0\xf6\xb3\xff "
                  "\xf2\xee\xe2\xe0\xf0\xf3 "
                  "\xe2 \xed\xe0\xff\xe2\xed\xee\xf1\xf2\xb3.</p>";
    cp1251 += "</body></html>";
    shop.on("GET", "/cp", html(cp1251, "text/html"));
    Reply hop1 = Reply::text("", 302);
    // Both hops use relative addresses, which have to be resolved against the shop's address
    // before they can be followed. final_url then names the last page, not the one asked for.
    hop1.headers = {{"Location", "/hop2"}};
    Reply hop2 = Reply::text("", 301);
    hop2.headers = {{"Location", "/cp"}};
    shop.on("GET", "/hop1", hop1);
    shop.on("GET", "/hop2", hop2);

    const auto p = fetch_page(at("/hop1"));
    EXPECT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.final_url, at("/cp"));
    EXPECT_NE(p.text.find("Технічна специфікація товару в наявності."), std::string::npos);
    EXPECT_EQ(*p.structured_prices, (std::vector<compliance::Price>{{1299.5, ""}}));
    // There is no schema.org mark on this page, so the verdict comes from the phrase "в наявності"
    // in the decoded text.
    EXPECT_EQ(p.availability.value_or("?"), "in_stock");
}

// The dead flag means that the link itself is useless: the page is gone (404, 410) or there is no
// web address. A refusal, a PDF or a page filled in by script keeps the flag off, because a person
// may still open it in a browser.
TEST_F(SupplierPage, FailuresCarryTheirReasonAndDeadFlag)
{
    shop.on("GET", "/403", Reply::text("forbidden", 403));
    shop.on("GET", "/404", Reply::text("nope", 404));
    shop.on("GET", "/410", Reply::text("gone", 410));
    shop.on("GET", "/pdf", Reply::text("%PDF-1.7 ...", 200, "application/pdf"));
    // The script's code does not count as text, which leaves a single word, too little for a
    // readable page.
    shop.on("GET", "/short",
            html("<html><body><div id=app></div><script>render()</script>Завантаження…</body></html>"));
    struct Case
    {
        std::string url;
        bool dead;
        std::string error;
    };
    const std::vector<Case> cases = {
        {at("/403"), false, "сайт не дав прочитати сторінку (HTTP 403)"},
        {at("/404"), true, "сторінки не існує (HTTP 404)"},
        {at("/410"), true, "сторінки не існує (HTTP 410)"},
        {at("/pdf"), false, "сайт не дав прочитати сторінку (HTTP 200)"},
        {at("/short"), false, "сторінка без тексту (вміст підвантажується скриптом)"},
        {"", true, "немає посилання"},
        {"shop.example/p", true, "немає посилання: адреса не веб-сторінки (лише http:// або https://)"},
        {"file:///etc/passwd", true, "немає посилання: адреса не веб-сторінки (лише http:// або https://)"},
    };
    for (const auto& c : cases) {
        const auto p = fetch_page(c.url);
        EXPECT_FALSE(p.ok) << c.url;
        EXPECT_EQ(p.dead, c.dead) << c.url;
        EXPECT_EQ(p.error, c.error) << c.url;
    }
    // Remembered failures are not asked again; addresses that are no web address are not remembered.
    fetch_page(at("/404"));
    EXPECT_EQ(shop.count("GET", "/404"), 1);
}

TEST_F(SupplierPage, FailuresThatMayPassAreRememberedOnlyForAWhile)
{
    // Starting a server and stopping it yields an address where nothing listens any more, so the
    // connection fails without relying on a fixed port.
    support::FakeServer gone;
    const std::string url = gone.url() + "/p";
    gone.stop();
    util::set_fixed_time(1000000);
    const auto first = fetch_page(url);
    EXPECT_EQ(first.error, "немає з'єднання");
    EXPECT_FALSE(first.dead);

    // Atomic because the handler reads it while answering a request, outside the test's own
    // thread, which is waiting in fetch_page.
    std::atomic<bool> healthy{false};
    shop.on("GET", "/flaky", [&](const support::Recorded&) {
        return healthy ? html(product_page()) : Reply::text("busy", 503);
    });
    EXPECT_EQ(fetch_page(at("/flaky")).error, "сайт не дав прочитати сторінку (HTTP 503)");
    // The count is taken instead of assumed to be one, so the check holds however many times a
    // single fetch tries a busy page.
    const int asked = shop.count("GET", "/flaky");
    EXPECT_FALSE(fetch_page(at("/flaky")).ok); // still remembered
    EXPECT_EQ(shop.count("GET", "/flaky"), asked);
    healthy = true;
    // One second past the waiting time, counted from the 1000000 at which the failure was
    // remembered, so the page is asked for again and the good answer replaces the failure.
    util::set_fixed_time(1000000 + compliance::PAGE_RETRY_AFTER_S + 1);
    EXPECT_TRUE(fetch_page(at("/flaky")).ok);
    // Ends the fixed time, which would otherwise go on for code that runs later in the same
    // process.
    util::set_fixed_time(std::nullopt);
}

// A page cut off at the cap is still usable: what was read up to there is parsed and returned as a
// success, not as an error.
TEST_F(SupplierPage, AnEndlessBodyIsReadOnlyUpToTheCap)
{
    Reply endless;
    endless.content_type = "text/html";
    std::string piece = "<p>" + std::string(64 * 1024, 'x') + "</p>";
    endless.chunks.assign(200, piece); // about 13 MB, more than the cap
    shop.on("GET", "/endless", endless);
    const auto p = fetch_page(at("/endless"));
    EXPECT_TRUE(p.ok);
    EXPECT_LE(p.text.size(), compliance::PAGE_MAX_BYTES);
}

// The text and the price sit below 100000 unclosed elements. Past the depth limit the page is
// given up as a whole, with an error and empty text, instead of returning a part that might
// mislead.
TEST_F(SupplierPage, APageNestedTooDeepIsUnreadable)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<div>";
    shop.on("GET", "/deep", Reply::text(deep + "Камера IP, ціна 825 грн", 200, "text/html"));
    const auto p = fetch_page(at("/deep"));
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.dead);
    EXPECT_EQ(p.error, "сторінку не прочитати: HTML вкладено глибше за 512 рівнів");
    EXPECT_EQ(p.text, "");
}

// Markup is preferred to phrases, and contradictory marks give no verdict even when the text says
// "в наявності". In the text the negative form has to win, because "немає в наявності" contains
// the positive phrase. A pre-order mark counts as in stock, while "під замовлення" in the text
// decides nothing.
TEST(SupplierPageText, AvailabilityFromMarkupOrPhrases)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"\"availability\": \"http://schema.org/OutOfStock\"", "", "out_of_stock"},
        {"<link itemprop=availability href=\"https:\\/\\/schema.org\\/PreOrder\">", "", "in_stock"},
        {"schema.org/InStock schema.org/OutOfStock", "в наявності", ""}, // a list of products
        {"", "Товар: немає в наявності. Схожі товари в наявності", "out_of_stock"},
        {"", "Є на складі, доставка завтра", "in_stock"},
        {"", "Статус: нема у наявності", "out_of_stock"},
        {"", "out of in stock", ""},
        {"", "Привезем під замовлення", ""},
    };
    for (const auto& [markup, text, verdict] : cases)
        EXPECT_EQ(compliance::availability(markup, text), verdict) << markup << " | " << text;
    EXPECT_EQ(compliance::availability("", std::nullopt), "");
}

// With both separators present, the last one is the decimal: "1.234,56" and "1,234.56" are equal.
// A lone point before exactly three digits groups thousands, so "12.345" is 12345 and even "0.125"
// is 125, while "12.5" stays a fraction. "1,5,6" fits neither reading and gives no value.
TEST(SupplierPageText, NumbersAsPagesWriteThem)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"12,5", 12.5},         {"12.345", 12345},       {"1.234,56", 1234.56}, {"1,234.56", 1234.56},
        {"1 234 567", 1234567}, {"12'500", 12500},       {"825,00", 825},       {"12.5", 12.5},
        {"1.234.567", 1234567}, {"1,5,6", std::nullopt}, {"1\u00a0299", 1299},  {"0.125", 125},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(compliance::parse_num(text), value) << text;
    EXPECT_TRUE(compliance::price_on_page("Ціна: 825,00 грн з ПДВ", 825));
    // A small difference is accepted: 1310 is 10.5 away from 1299.5, about 0.8 %. The 1340 on the
    // next line is 40.5 away, about 3 %, and is refused, so the tolerance lies between the two.
    EXPECT_TRUE(compliance::price_on_page("Ціна: 1 299,50 грн", 1310));
    EXPECT_FALSE(compliance::price_on_page("Ціна: 1 299,50 грн", 1340));
    EXPECT_FALSE(compliance::price_on_page("Ціна: 825 грн", std::nullopt));
    // Zero is not a price to confirm, even when the page literally shows it.
    EXPECT_FALSE(compliance::price_on_page("0 грн", 0));
}

} // namespace
