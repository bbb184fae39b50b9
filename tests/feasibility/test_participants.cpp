// The parties of a tender and their history on the portal: classification and legal forms, the
// participant list of real tender records, winners' discounts, and the history built from the
// portal search (on a fake) with its seven-day cache.
#include <fstream>

#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "core/storage.h"
#include "support/fake_portal.h"
#include "feasibility/analysis.h"
#include "support/fake_services.h"
#include "support/paths.h"

namespace {

using analysis::classify_party;
using analysis::Participant;

const std::string THREE_LOTS = "prozorro/tender_aboveThreshold_complete_3lots_UA-2024-04-26-006781-a.json";
const std::string PRICE_QUOTATION = "prozorro/tender_priceQuotation_complete_UA-2024-05-13-004111-a.json";

Json raw_record(const std::string& rel)
{
    std::ifstream in(support::shared_data(rel));
    return Json::parse(in)["data"];
}

TEST(Participants, ClassifiesPartiesByIdentifierAndName)
{
    struct Case
    {
        Json identifier;
        std::string name;
        std::string code, kind, form;
    };
    const std::vector<Case> cases = {
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}},
         "ТОВАРИСТВО З ДОДАТКОВОЮ ВІДПОВІДАЛЬНІСТЮ «Гарант»",
         "12345678",
         "company",
         "ТДВ"},
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}},
         "ТОВАРИСТВО З ОБМЕЖЕНОЮ ВІДПОВІДАЛЬНІСТЮ «Будсервіс»",
         "12345678",
         "company",
         "ТОВ"},
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}}, "ТОВ Ромашка", "12345678", "company", "ТОВ"},
        // compared in upper case with the blanks around removed
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}}, "  ат «Банк» ", "12345678", "company", "АТ"},
        // the letters АТ without a blank after them are no form
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}}, "АТЛАНТ-СЕРВІС", "12345678", "company", ""},
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}}, "ПРАТ «Завод»", "12345678", "company", "ПрАТ"},
        {{{"scheme", "UA-EDR"}, {"id", "12345678"}},
         "НАУКОВО-ВИРОБНИЧЕ ПІДПРИЄМСТВО «Іскра»",
         "12345678",
         "company",
         "НВП"},
        // ten digits are an entrepreneur whatever the name, with or without an UA scheme
        {{{"id", "2882006796"}}, "ЖУКОВЕЦЬ СЕРГІЙ ВОЛОДИМИРОВИЧ", "2882006796", "fop", "ФОП"},
        {{{"scheme", "UA-IPN"}, {"id", "2882006796"}}, "ТОВ Помилкова назва", "2882006796", "fop", "ФОП"},
        // a foreign scheme is a non-resident even with eight digits, and keeps the form it matched
        {{{"scheme", "GB-COH"}, {"id", "08123456"}}, "ТОВ Лондон", "08123456", "foreign", "ТОВ"},
        // the code is the digits of the id; an id without digits stays as it is
        {{{"scheme", "UA-EDR"}, {"id", "UA 1234-5678"}}, "", "12345678", "company", ""},
        {{{"scheme", "UA-EDR"}, {"id", "ABC"}}, "", "ABC", "unknown", ""},
        // no identifier: the name alone can still say ФОП
        {Json::object(), "Фізична особа-підприємець Петренко", "", "fop", "ФОП"},
        // the legal name stands in for a missing name
        {{{"scheme", "UA-EDR"}, {"id", "123"}, {"legalName", "КП «Водоканал»"}}, "", "123", "unknown", "КП"},
    };
    for (const auto& c : cases) {
        const auto pc = classify_party(c.identifier, c.name);
        EXPECT_EQ(pc.code, c.code) << c.name;
        EXPECT_EQ(pc.kind, c.kind) << c.name << " " << c.identifier.dump();
        EXPECT_EQ(pc.form, c.form) << c.name;
    }
}

TEST(Participants, LabelsKindWithForm)
{
    EXPECT_EQ(analysis::party_type_label({"12345678", "UA-EDR", "company", "ТОВ"}), "Юрособа (ТОВ)");
    EXPECT_EQ(analysis::party_type_label({"12345678", "UA-EDR", "company", ""}), "Юрособа");
    EXPECT_EQ(analysis::party_type_label({"2882006796", "", "fop", "ФОП"}), "ФОП");
    EXPECT_EQ(analysis::party_type_label({"1", "GB", "foreign", "ТОВ"}), "Нерезидент (ТОВ)");
    EXPECT_EQ(analysis::party_type_label({"", "", "strange", ""}), "Інше");
}

TEST(Participants, ListsBiddersAndWinnersOfARealTender)
{
    if (!support::has_shared_data(THREE_LOTS))
        GTEST_SKIP() << "public records absent";
    const Json t = prozorro::normalize_tender(raw_record(THREE_LOTS));
    const auto list = analysis::extract_participants(t);
    ASSERT_EQ(list.size(), 3u);
    // Winners first by bid, ascending: Жуковець bid 85 150, Червінська bid 38 800 + 732 630.
    EXPECT_EQ(list[0].party.code, "2567116356");
    EXPECT_EQ(list[0].bid, 85150);
    EXPECT_EQ(list[1].party.code, "2554911143");
    EXPECT_EQ(list[1].bid, 771430);
    EXPECT_EQ(list[1].award, 732630); // the last award with an amount
    EXPECT_TRUE(list[1].winner);
    EXPECT_EQ(list[1].award_status, "active");
    EXPECT_EQ(list[1].contact.value("email", ""), "chsveta2018@gmail.com");
    EXPECT_EQ(list[1].scale, "mid");
    EXPECT_EQ(list[1].region, "Хмельницька область"); // the party's own address
    // The rejected bidder is last, one record with both roles.
    EXPECT_EQ(list[2].party.code, "2882006796");
    EXPECT_FALSE(list[2].winner);
    EXPECT_EQ(list[2].award_status, "unsuccessful");
    EXPECT_EQ(list[2].roles, (std::vector<std::string>{"award", "bid"}));
    for (const auto& p : list) {
        EXPECT_EQ(p.party.kind, "fop");
        EXPECT_EQ(p.party.form, "ФОП");
    }
    EXPECT_EQ(analysis::winners_of(t), (std::vector<std::string>{"2554911143", "2567116356", "2554911143"}));
}

TEST(Participants, KeysPartiesByCodeElseNameAndSortsWithoutBidLast)
{
    const Json t = {
        {"bids",
         {{{"value", {{"amount", 500}}}, {"tenderers", {{{"name", "Без коду"}}}}},
          {{"value", {{"amount", 300}}},
           {"tenderers", {{{"identifier", Json::object()}}}}}, // neither: skipped
          {{"value", Json::object()}, {"tenderers", {{{"name", "Б"}, {"identifier", {{"id", "22222222"}}}}}}},
          {{"value", {{"amount", 400}}},
           {"tenderers", {{{"name", "А"}, {"identifier", {{"id", "11111111"}}}}}}}}},
        {"awards",
         {{{"status", "active"},
           {"value", {{"amount", 450}}},
           {"suppliers", {{{"name", "Переможець"}, {"identifier", {{"id", "33333333"}}}}}}}}}};
    const auto list = analysis::extract_participants(t);
    std::vector<std::string> order;
    for (const auto& p : list)
        order.push_back(p.party.code.empty() ? p.name : p.party.code);
    // The winner without a bid first, then bids ascending, the party without a bid last.
    EXPECT_EQ(order, (std::vector<std::string>{"33333333", "11111111", "Без коду", "22222222"}));
    EXPECT_EQ(list[0].roles, (std::vector<std::string>{"award"}));
    EXPECT_FALSE(list[3].bid.has_value());
}

Json discount_tender(double expected, std::optional<bool> tender_vat, double award,
                     std::optional<bool> award_vat)
{
    Json value = {{"amount", expected}};
    if (tender_vat)
        value["valueAddedTaxIncluded"] = *tender_vat;
    Json award_value = {{"amount", award}};
    if (award_vat)
        award_value["valueAddedTaxIncluded"] = *award_vat;
    return {{"value", value},
            {"awards",
             {{{"status", "pending"},
               {"value", {{"amount", 1}}},
               {"suppliers", {{{"identifier", {{"id", "11111111"}}}}}}},
              {{"status", "active"},
               {"value", award_value},
               {"suppliers", {{{"identifier", {{"id", "11111111"}}}}}}}}}};
}

TEST(Participants, MeasuresWinnersDiscountNetOfVat)
{
    struct Case
    {
        const char* what;
        Json tender;
        std::optional<double> discount;
    };
    const std::vector<Case> cases = {
        {"both with VAT", discount_tender(120000, true, 90000, true), 0.25},
        {"the award says nothing: the tender's flag", discount_tender(120000, false, 90000, std::nullopt),
         0.25},
        {"award without VAT against a value with", discount_tender(120000, true, 90000, false),
         1 - 90000 / 100000.0},
        {"neither says: both with VAT", discount_tender(120000, std::nullopt, 90000, std::nullopt), 0.25},
        {"1.5 times the expected value", discount_tender(100000, true, 150000, true), std::nullopt},
        {"a little under 1.5 times", discount_tender(100000, true, 149000, true), -0.49},
        {"5 % of the expected value", discount_tender(100000, true, 5000, true), std::nullopt},
        {"no expected value", discount_tender(0, true, 5000, true), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = analysis::award_discount(c.tender, "11111111");
        ASSERT_EQ(d.has_value(), c.discount.has_value()) << c.what;
        if (d) {
            EXPECT_NEAR(*d, *c.discount, 1e-9) << c.what;
        }
    }
    EXPECT_FALSE(analysis::award_discount(discount_tender(120000, true, 90000, true), "99999999"));
}

TEST(Participants, MeasuresAWinnerAgainstItsOwnLot)
{
    if (!support::has_shared_data(THREE_LOTS))
        GTEST_SKIP() << "public records absent";
    const Json t = prozorro::normalize_tender(raw_record(THREE_LOTS));
    // Червінська's first active award is lot 2: 38 800 of 50 767.
    EXPECT_NEAR(*analysis::award_discount(t, "2554911143"), 1 - 38800.0 / 50767, 1e-9);
    EXPECT_NEAR(*analysis::award_discount(t, "2567116356"), 1 - 85150.0 / 91612, 1e-9);
    // The rejected bidder has no active award.
    EXPECT_FALSE(analysis::award_discount(t, "2882006796"));

    // A tender of one lot measures against the tender's value whatever its lot says.
    Json one = discount_tender(120000, true, 90000, true);
    one["lots"] = {{{"id", "L1"}, {"value", {{"amount", 100000}}}}};
    one["awards"][1]["lotID"] = "L1";
    EXPECT_NEAR(*analysis::award_discount(one, "11111111"), 0.25, 1e-9);
    // With two lots the winner's own lot counts (its VAT flag missing: with VAT).
    Json two = one;
    two["lots"].push_back({{"id", "L2"}, {"value", {{"amount", 20000}}}});
    EXPECT_NEAR(*analysis::award_discount(two, "11111111"), 0.1, 1e-9);
}

TEST(Participants, FormatsTotalsAndContractTenderIds)
{
    EXPECT_EQ(analysis::fmt_total(std::nullopt), "?");
    EXPECT_EQ(analysis::fmt_total(10000), "10000+");
    EXPECT_EQ(analysis::fmt_total(25000), "10000+");
    EXPECT_EQ(analysis::fmt_total(9999), "9999");
    EXPECT_EQ(analysis::fmt_total(0), "0");
    EXPECT_EQ(analysis::tender_id_of_contract("UA-2018-01-09-000706-a-a1"), "UA-2018-01-09-000706-a");
    EXPECT_EQ(analysis::tender_id_of_contract("UA-2018-01-09-000706"), "UA-2018-01-09-000706");
    EXPECT_EQ(analysis::tender_id_of_contract(""), "");
}

// --- Histories on the fake portal ---

class History : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal", "prozorro_api"});
    }

    // Tender search answers `tids` (reporting `tenders_total`), contract search `contracts`.
    void script(const std::vector<std::string>& tids, int tenders_total, const std::vector<Json>& contracts,
                int contracts_total)
    {
        portal.on_search([=](const fake_portal::Query& q) {
            fake_portal::Answer a;
            if (q.kind == "tenders") {
                for (const auto& tid : tids)
                    a.rows.push_back(fake_portal::tender_row(tid));
                a.total = tenders_total;
            } else {
                a.rows = contracts;
                a.total = contracts_total;
            }
            return a;
        });
    }
};

std::vector<Json> contract_rows(int n)
{
    std::vector<Json> rows;
    const char* statuses[] = {"active", "terminated", "cancelled"};
    for (int i = 0; i < n; ++i)
        rows.push_back({{"contractID", "UA-2024-05-" + std::to_string(10 + i) + "-000001-a-a1"},
                        {"status", statuses[i % 3]},
                        {"value", {{"amount", i == 4 ? Json("немає") : Json(1000.0 * (i + 1))}}},
                        {"buyer", {{"name", "Замовник " + std::to_string(i)}}}});
    return rows;
}

TEST_F(History, BuildsAHistoryFromSearchesAndSample)
{
    if (!support::has_shared_data(THREE_LOTS))
        GTEST_SKIP() << "public records absent";
    const std::string code = "2554911143";
    portal.add_tender(raw_record(THREE_LOTS));
    // A lost tender, a non-competitive one and one still open, besides the real win.
    fake_portal::Built lost{.tid = "UA-2024-01-01-000001-a"};
    lost.bidders = {{code, 90000}, {"12345678", 80000}};
    lost.winner = 1;
    lost.award = 80000;
    lost.region = "Київська область";
    lost.cpv = "33140000-3";
    fake_portal::Built reporting{.tid = "UA-2024-01-01-000002-a", .proc = "reporting"};
    reporting.status = "complete";
    reporting.bidders = {{code, 1000}};
    reporting.winner = 0;
    reporting.award = 1000;
    fake_portal::Built open{.tid = "UA-2024-01-01-000003-a", .status = "active.tendering"};
    open.region = "Київська область";
    for (const auto& b : {lost, reporting, open})
        portal.add_tender(fake_portal::build(b));

    script({"UA-2024-04-26-006781-a", lost.tid, reporting.tid, open.tid, "UA-2024-09-09-999999-a"}, 57,
           contract_rows(25), 321);
    const auto h = analysis::participant_history(code, "ФОП Червінська");

    // What was asked: competitive tenders of the code, contracts of the code as supplier.
    const auto tender_searches = portal.searches("tenders");
    ASSERT_EQ(tender_searches.size(), 1u);
    EXPECT_EQ(tender_searches[0].list("tenderer"), (std::vector<std::string>{code}));
    EXPECT_EQ(tender_searches[0].list("proc_type"), analysis::COMPETITIVE_PROC);
    ASSERT_EQ(portal.searches("contracts").size(), 1u);
    EXPECT_EQ(portal.searches("contracts")[0].list("supplier"), (std::vector<std::string>{code}));

    EXPECT_EQ(h.code, code);
    EXPECT_EQ(h.name, "ФОП Червінська");
    EXPECT_EQ(h.tenders_total, 57);
    EXPECT_EQ(h.contracts_total, 321);
    EXPECT_EQ(h.contracts_counted, 25);
    EXPECT_TRUE(h.won_value_partial);
    // active and terminated rows (i % 3 != 2), the unreadable amount of row 4 counting 0
    double won = 0;
    for (int i = 0; i < 25; ++i)
        if (i % 3 != 2 && i != 4)
            won += 1000.0 * (i + 1);
    EXPECT_DOUBLE_EQ(h.won_value, won);
    ASSERT_EQ(h.recent_contracts.size(), 10u);
    EXPECT_EQ(h.recent_contracts[0].tenderID, "UA-2024-05-10-000001-a");
    EXPECT_EQ(h.recent_contracts[0].buyer, "Замовник 0");
    EXPECT_EQ(h.recent_contracts[2].status, "cancelled");
    EXPECT_FALSE(h.recent_contracts[4].amount.has_value());

    // Four records loaded (the fifth is unknown), the reporting one not counted in the figures.
    EXPECT_EQ(h.sample_n, 4);
    EXPECT_EQ(h.sample_decided, 2);
    EXPECT_EQ(h.sample_wins, 1);
    EXPECT_DOUBLE_EQ(*h.win_rate, 0.5);
    EXPECT_NEAR(*h.avg_discount, 1 - 38800.0 / 50767, 1e-9);
    EXPECT_DOUBLE_EQ(*h.avg_bidders, 2.5); // 3 bids and 2 bids
    // Groups by the first three digits keep the first code met: 331 twice, then 454.
    ASSERT_EQ(h.cpv_top.size(), 2u);
    EXPECT_EQ(h.cpv_top[0]["code"], "33150000-6");
    EXPECT_EQ(h.cpv_top[0]["n"], 2);
    EXPECT_EQ(h.cpv_top[1]["code"], "45450000-6");
    EXPECT_EQ(h.cpv_top[1]["n"], 1);
    ASSERT_EQ(h.regions_top.size(), 2u);
    EXPECT_EQ(h.regions_top[0], Json::array({"Київська область", 2}));
    EXPECT_EQ(h.regions_top[1], Json::array({"Дніпропетровська область", 1}));
    EXPECT_EQ(h.v, analysis::HISTORY_VERSION);
    EXPECT_TRUE(h.competitive_only);

    // Kept in the cache (in memory until the feasibility job saves it), readable back whole.
    const auto stored = storage::participants_cache().get(code);
    ASSERT_TRUE(stored);
    const auto back = analysis::history_from_json(*stored);
    EXPECT_EQ(analysis::to_json(back), analysis::to_json(h));
    EXPECT_EQ((*stored)["_ts"], h.ts);
}

TEST_F(History, ServesAFreshEnoughCachedHistory)
{
    script({}, 0, {}, 0);
    const auto entry = [](int v, int sample_n, std::optional<int> tenders_total, double age_days) {
        Json j = {{"code", "12345678"},
                  {"name", "Кешований"},
                  {"v", v},
                  {"sample_n", sample_n},
                  {"_ts", util::now_ts() - age_days * 86400}};
        if (tenders_total)
            j["tenders_total"] = *tenders_total;
        return j;
    };
    struct Case
    {
        const char* what;
        Json cached;
        int sample;
        bool served;
    };
    const std::vector<Case> cases = {
        {"the party has only 5 tenders", entry(2, 5, 5, 1), 20, true},
        {"the party has 30 tenders, 5 sampled", entry(2, 5, 30, 1), 20, false},
        {"a larger sample was stored", entry(2, 20, 30, 1), 10, true},
        {"an entry of version 1", entry(1, 20, 5, 1), 20, false},
        {"older than seven days", entry(2, 20, 5, 7.01), 20, false},
        {"no sample size stored", Json{{"v", 2}, {"_ts", util::now_ts()}}, 0, false},
        {"no totals stored", entry(2, 0, std::nullopt, 1), 20, true},
    };
    for (const auto& c : cases) {
        storage::participants_cache().set("12345678", c.cached);
        const int before = portal.server().total();
        const auto h = analysis::participant_history("12345678", "Новий", c.sample);
        EXPECT_EQ(portal.server().total() == before, c.served) << c.what;
        EXPECT_EQ(h.name, c.served ? "Кешований" : "Новий") << c.what;
    }
    // Without the cache it is always rebuilt.
    storage::participants_cache().set("12345678", entry(2, 5, 5, 1));
    const int before = portal.server().total();
    analysis::participant_history("12345678", "Новий", 20, 300, false);
    EXPECT_GT(portal.server().total(), before);
}

TEST_F(History, LoadsSamplePagesFourAndRecordsSixAtOnce)
{
    std::vector<std::string> tids;
    for (int i = 0; i < 14; ++i) {
        tids.push_back("UA-2024-02-02-0000" + std::to_string(10 + i) + "-a");
        portal.add_tender(fake_portal::build(fake_portal::Built{.tid = tids.back()}));
    }
    // 120 contract rows reported: six pages, five of them after the first.
    script(tids, 14, contract_rows(120), 120);
    portal.set_delay_ms(120);
    const auto h = analysis::participant_history("12345678", "", 14);
    EXPECT_EQ(h.sample_n, 14);
    EXPECT_EQ(h.contracts_counted, 120);
    // Record loads: a summary and a record per tender, six tenders at a time.
    EXPECT_LE(portal.max_in_flight("record"), 6);
    EXPECT_GT(portal.max_in_flight("record"), 1);
    // The contracts search reads its later pages four at a time while the tenders search (one
    // page) runs beside it.
    EXPECT_LE(portal.max_in_flight("search"), 4 + 1);
    EXPECT_GT(portal.max_in_flight("search"), 1);
}

TEST_F(History, FailedSearchAndCancelReachTheCaller)
{
    portal.server().on("POST", "/api/search/contracts", support::Reply::json(R"({"errors":["boom"]})", 500));
    script({}, 0, {}, 0);
    EXPECT_THROW(analysis::participant_history("12345678"), prozorro::SearchUnavailable);
    EXPECT_FALSE(storage::participants_cache().get("12345678"));

    portal.server().on("POST", "/api/search/contracts", [](const support::Recorded&) {
        return support::Reply::json(R"({"total":0,"data":[]})");
    });
    util::Job cancel{{}, [] { return true; }};
    EXPECT_THROW(analysis::participant_history("12345678", "", 20, 300, true, cancel), util::SearchCancelled);
    EXPECT_FALSE(storage::participants_cache().get("12345678"));
}

} // namespace
