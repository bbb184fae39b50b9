// The similar-work finder: firms gathered from similar tenders on the fake portal (the buyer and
// parties without an identifier left out, counts, won value, the contact of the last
// participation that has one, the near region through the buyers' regions, the ranking), the
// score's parts as a table, and the AI web search on a fake AI service (codes and kinds, the
// limit, verification against the pages the search opened, an answer without web search).
#include "works/subcontractors.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "support/fake_ai.h"
#include "support/fake_portal.h"
#include "support/fake_services.h"

namespace {

using subcontractors::SubcontractorRow;

constexpr double NOW = 1795996800; // 2026-11-30T00:00:00Z

Json party(const std::string& code, const std::string& name, const std::string& region,
           const Json& contact = {})
{
    Json p{{"name", name}, {"address", {{"region", region}, {"locality", "м. " + region.substr(0, 6)}}}};
    if (!code.empty())
        p["identifier"] = {{"scheme", "UA-EDR"}, {"id", code}};
    if (!contact.is_null())
        p["contactPoint"] = contact;
    return p;
}

struct Bid
{
    Json party;
    double amount;
};

// A finished tender with its bids; `winner` (an index, -1 none) has an active award at `award`.
Json finished(const std::string& tid, const std::string& region, const std::string& modified,
              const std::vector<Bid>& bids, int winner, double award, const std::string& cpv = "45450000-6")
{
    Json b = Json::array(), a = Json::array();
    for (const Bid& bid : bids)
        b.push_back({{"value", {{"amount", bid.amount}, {"currency", "UAH"}}},
                     {"tenderers", Json::array({bid.party})}});
    if (winner >= 0)
        a.push_back({{"status", "active"},
                     {"value", {{"amount", award}, {"currency", "UAH"}}},
                     {"suppliers", Json::array({bids[static_cast<std::size_t>(winner)].party})}});
    return {{"id", "id-" + tid},
            {"tenderID", tid},
            {"title", "Ремонт " + tid},
            {"status", "complete"},
            {"dateModified", modified},
            {"value", {{"amount", 500000}, {"currency", "UAH"}}},
            {"procuringEntity",
             {{"name", "Замовник " + tid},
              {"identifier", {{"scheme", "UA-EDR"}, {"id", "44444444"}}},
              {"address", {{"region", region}}}}},
            {"items", {{{"description", "Роботи"}, {"classification", {{"id", cpv}}}}}},
            {"bids", b},
            {"awards", a}};
}

Json own_tender(const std::string& region = "Харківська область")
{
    return prozorro::normalize_tender({{"id", "own-id"},
                                       {"tenderID", "UA-OWN"},
                                       {"title", "Ремонт покрівлі школи"},
                                       {"procuringEntity",
                                        {{"name", "Школа"},
                                         {"identifier", {{"scheme", "UA-EDR"}, {"id", "11111111"}}},
                                         {"address", {{"region", region}}}}},
                                       {"items",
                                        {{{"description", "Ремонт покрівлі"},
                                          {"quantity", 120},
                                          {"unit", {{"name", "м2"}}},
                                          {"classification", {{"id", "45450000-6"}}}}}}});
}

class Finder : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal", "prozorro_api"});
        analysis::clear_cache();
        util::set_fixed_time(NOW);
    }
    void TearDown() override
    {
        util::set_fixed_time(std::nullopt);
        analysis::clear_cache();
        FakeServicesTest::TearDown();
    }
    // Every search lists these tenders, and their full records are served.
    void similar(const std::vector<Json>& tenders)
    {
        std::vector<Json> rows;
        for (const Json& t : tenders) {
            portal.add_tender(t);
            rows.push_back(fake_portal::tender_row(t["tenderID"]));
        }
        portal.on_search([rows](const fake_portal::Query&) { return fake_portal::Answer{rows, -1}; });
    }
    static const SubcontractorRow* find(const std::vector<SubcontractorRow>& rows, const std::string& code)
    {
        for (const SubcontractorRow& r : rows)
            if (r.code == code)
                return &r;
        return nullptr;
    }
};

TEST_F(Finder, GathersFirmsOfSimilarTendersWithoutTheBuyer)
{
    const Json mail{{"name", "Олена"}, {"email", "a@alfa.ua"}};
    const Json phone{{"name", "Петро"}, {"telephone", "+380501"}};
    const Json alfa1 = party("22222222", "ТОВ «Альфа»", "Харківська область", mail);
    const Json alfa2 = party("22222222", "ТОВ «Альфа»", "Харківська область", phone);
    const Json alfa3 = party("22222222", "ТОВ «Альфа»", "Харківська область", Json{{"name", "без зв'язку"}});
    const Json beta = party("33333333", "ТОВ «Бета»", "Київська область");
    const Json buyer = party("11111111", "Школа", "Харківська область");
    const Json nobody = party("", "Хтось без коду", "Харківська область");
    similar({finished("UA-1", "Харківська область", "2026-10-01T10:00:00+03:00",
                      {{alfa1, 100000}, {beta, 120000}, {buyer, 90000}}, 0, 98000),
             finished("UA-2", "Харківська область", "2026-11-01T10:00:00+02:00",
                      {{alfa2, 70000}, {beta, 60000}, {nobody, 1}}, 1, 59000),
             finished("UA-3", "Полтавська область", "2026-09-01T10:00:00+03:00", {{alfa3, 50000}}, -1, 0,
                      "45451000-3")});

    const subcontractors::Found found = subcontractors::find_subcontractors(own_tender());
    ASSERT_EQ(found.rows.size(), 2u); // neither the buyer nor the party without an identifier
    EXPECT_EQ(found.similar.tenders.size(), 3u);
    const SubcontractorRow* a = find(found.rows, "22222222");
    const SubcontractorRow* b = find(found.rows, "33333333");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bids, 3);
    EXPECT_EQ(a->wins, 1);
    EXPECT_DOUBLE_EQ(a->won_value, 98000);
    EXPECT_EQ(a->contact, phone); // the last participation with a telephone or an e-mail
    EXPECT_EQ(a->last, "2026-11-01T10:00:00+02:00");
    EXPECT_EQ(a->cpvs, (std::vector<std::string>{"45450000-6", "45451000-3"}));
    EXPECT_EQ(a->buyer_regions, (std::vector<std::string>{"Полтавська область", "Харківська область"}));
    ASSERT_EQ(a->tenders.size(), 3u);
    EXPECT_EQ(a->tenders[0].tenderID, "UA-2");
    EXPECT_EQ(a->tenders[0].date, "2026-11-01");
    EXPECT_FALSE(a->tenders[0].won);
    EXPECT_EQ(a->tenders[0].amount, 70000);
    EXPECT_TRUE(a->tenders[1].won);
    EXPECT_EQ(a->tenders[1].amount, 98000);
    EXPECT_EQ(a->source, "Prozorro");
    EXPECT_EQ(a->kind, "company");
    EXPECT_EQ(a->region_rel, "same");
    // Beta is from Kyiv region but worked for buyers of the tender's own region.
    EXPECT_EQ(b->region_rel, "near");
    EXPECT_TRUE(b->contact.empty());
    // Alpha: c 1, r 1, w ln2/ln4, v ln(98001)/ln(2e7+1), e exp(-d/365) from 2026-11-01 08:00 UTC.
    const double d = (NOW - 1793520000) / 86400;
    const double expected = 35 + 25 + 20 * std::log(2) / std::log(4) +
                            10 * std::log(98001) / std::log(20000001) + 10 * std::exp(-d / 365);
    EXPECT_DOUBLE_EQ(*a->score, std::round(expected * 10) / 10);
    EXPECT_EQ(found.rows[0].code, *a->score >= *b->score ? "22222222" : "33333333");
}

TEST_F(Finder, ScoreParts)
{
    struct Case
    {
        const char* what;
        int wins;
        int top;
        double won;
        std::string base;
        std::string region;
        std::string last;
        double w, r, v, e;
    };
    const std::string recent = "2026-11-30T02:00:00+02:00"; // now: e = 1
    const std::vector<Case> cases = {
        {"one win, top below 3", 1, 1, 0, "харківська", "Харківська область", recent, 0.5, 1, 0, 1},
        {"two wins, top below 3", 2, 2, 0, "харківська", "Харківська область", recent,
         std::log(3) / std::log(4), 1, 0, 1},
        {"the top of five", 5, 5, 0, "харківська", "Харківська область", recent, 1, 1, 0, 1},
        {"won 20 million", 0, 1, 20000000, "харківська", "Полтавська область", recent, 0, 0.6, 1, 1},
        {"won more", 0, 1, 90000000, "харківська", "Волинська область", recent, 0, 0.25, 1, 1},
        {"no base region", 0, 1, 0, "", "Харківська область", recent, 0, 0.5, 0, 1},
        {"no last date", 0, 1, 0, "харківська", "Харківська область", "", 0, 1, 0, std::exp(-1)},
    };
    for (const Case& c : cases) {
        SubcontractorRow row;
        row.wins = c.wins;
        row.won_value = c.won;
        row.region = c.region;
        row.last = c.last;
        row.cpvs = {"45450000-6"};
        const double score = subcontractors::relevance(row, {"45450000-6"}, c.base, c.top);
        EXPECT_DOUBLE_EQ(score, std::round((35 + 25 * c.r + 20 * c.w + 10 * c.v + 10 * c.e) * 10) / 10)
            << c.what;
    }
    SubcontractorRow row;
    row.region = "Харківська область";
    subcontractors::relevance(row, {}, "", 1);
    EXPECT_EQ(row.region_rel, "other");
}

TEST_F(Finder, WithoutCodesOrTextTheSearchsErrorPasses)
{
    Json t = own_tender();
    t["items"] = Json::array();
    t.erase("classification");
    t["cpvs"] = Json::array();
    try {
        subcontractors::find_subcontractors(t);
        FAIL() << "no error";
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "У тендера немає кодів CPV — задайте текстовий запит.");
    }
}

class AiSuppliers : public support::FakeServicesTest
{
protected:
    support::FakeServer ai;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }
    static Json supplier(const std::string& name, const std::string& edrpou, const std::string& url)
    {
        return {{"name", name},
                {"edrpou", edrpou},
                {"city", "Харків"},
                {"website", "https://f.ua"},
                {"email", "f@f.ua"},
                {"phone", "+38057"},
                {"what_they_do", "покрівля"},
                {"source_url", url}};
    }
    static Json answer()
    {
        return {{"suppliers",
                 {supplier("ТОВ Покрівля", "код 12345678", "https://f.ua/about#team"),
                  supplier("ФОП Іваненко", "1234567890", "https://elsewhere.ua/x"),
                  supplier("Дев'ять", "123456789", ""), supplier("Без коду", "немає", "https://other.ua/"),
                  supplier("Зайвий", "87654321", "https://f.ua/")}}};
    }
};

TEST_F(AiSuppliers, RowsCarryCodesKindsAndAreVerifiedOnOpenedPages)
{
    ai.on(
        "POST", "/v1/responses",
        support::json_reply(
            support::responses_answer(answer().dump(), {"https://f.ua/about"}, {"покрівля харків"}).dump()));
    const subcontractors::AiSuppliers found = subcontractors::ai_find_suppliers(own_tender(), 4);
    ASSERT_EQ(found.rows.size(), 4u);
    struct Expect
    {
        std::string code, kind;
        bool verified;
    };
    const std::vector<Expect> expected = {{"12345678", "company", true},
                                          {"1234567890", "fop", false},
                                          {"123456789", "unknown", false},
                                          {"", "unknown", false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found.rows[i].code, expected[i].code) << i;
        EXPECT_EQ(found.rows[i].kind, expected[i].kind) << i;
        EXPECT_EQ(found.rows[i].verified, expected[i].verified) << i;
        EXPECT_EQ(found.rows[i].source, "AI (Grok)");
        EXPECT_FALSE(found.rows[i].score);
    }
    EXPECT_EQ(found.rows[0].region, "Харків");
    EXPECT_EQ(found.rows[0].contact,
              (Json{{"email", "f@f.ua"}, {"telephone", "+38057"}, {"name", ""}, {"url", "https://f.ua"}}));
    EXPECT_FALSE(found.warning);
    EXPECT_GT(found.cost_usd, 0);

    const Json body = Json::parse(ai.requests().back().body);
    const std::string prompt = support::user_prompt(body);
    EXPECT_EQ(prompt, "Tender: Ремонт покрівлі школи\nCPV: 45450000-6\nItems: Ремонт покрівлі (120 м2)\n"
                      "Buyer region: Харківська область\nReturn up to 4 companies.");
    EXPECT_EQ(support::system_prompt(body), subcontractors::SUPPLIER_SYSTEM);
}

TEST_F(AiSuppliers, AnAnswerWithoutWebSearchVerifiesNothing)
{
    ai.on("POST", "/v1/responses", support::json_reply(R"({"error":"down"})", 500));
    ai.on("POST", "/v1/chat/completions", support::json_reply(support::chat_answer(answer().dump())));
    const subcontractors::AiSuppliers found = subcontractors::ai_find_suppliers(own_tender());
    ASSERT_EQ(found.rows.size(), 5u);
    for (const SubcontractorRow& r : found.rows)
        EXPECT_FALSE(r.verified) << r.name;
    ASSERT_TRUE(found.warning);
    EXPECT_NE(found.warning->find("Веб-пошук недоступний"), std::string::npos);
}

} // namespace
