// Similar tenders on the fake portal: the queries made (codes by regions, statuses, text), the rows
// read per query, the merge, the loading of full records and the six-hour cache; then the market
// statistics over the records, failed tenders counted in their share only.
#include <cstring>
#include <map>
#include <numeric>

#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "support/fake_portal.h"
#include "feasibility/analysis.h"
#include "support/fake_services.h"

namespace {

using fake_portal::Built;
using fake_portal::Query;

// The record goes through normalize_tender, so the tests hand over a tender in its normalised
// shape. One item is made per code, in the given order. The inner id is the same in each call, so
// tenders differ by `tid`, not by "id".
Json tender_in(const std::string& region, std::vector<std::string> cpvs, const std::string& tid = "UA-SELF")
{
    Json items = Json::array();
    for (const auto& c : cpvs)
        items.push_back({{"description", "Товар"}, {"classification", {{"id", c}}}});
    return prozorro::normalize_tender(
        {{"id", "self-id"},
         {"tenderID", tid},
         {"title", "Тендер"},
         {"procuringEntity", {{"name", "Замовник"}, {"address", {{"region", region}}}}},
         {"items", items}});
}

// The list keeps the first sight of a code in the given order, drops codes without a check digit
// and stops at four.
TEST(Similar, ListsCodesWithCheckDigitOnly)
{
    struct Case
    {
        std::vector<std::string> codes;
        std::vector<std::string> expected;
    };
    // In the first row "45450000" goes for want of a check digit and the second "45450000-6" as a
    // repeat, which leaves two codes. The second row loses its fifth code to the limit.
    const std::vector<Case> cases = {
        {{"45450000-6", "45450000", "45453000-7", "45450000-6"}, {"45450000-6", "45453000-7"}},
        {{"1-1", "2-2", "3-3", "4-4", "5-5"}, {"1-1", "2-2", "3-3", "4-4"}},
        {{"45450000"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analysis::tender_cpv_list(tender_in("", c.codes)), c.expected) << util::join(c.codes, ",");
    // Codes only an item carries count after the record's list.
    Json t = {{"cpvs", {"11111111-1"}}, {"items", {{{"classification", {{"id", "22222222-2"}}}}}}};
    // `t` is built by hand and not normalised, so tender_cpv_list has to reach into the items
    // itself.
    EXPECT_EQ(analysis::tender_cpv_list(t), (std::vector<std::string>{"11111111-1", "22222222-2"}));
}

// Closeness grows with the leading digits two codes share: 45450000 and 45453000 agree in four and
// give 0.6, 45453000 and 45453100 in five and give 0.8, 45453000 and 45000000 in two and give
// 0.35. No common start, or an empty target, gives 0. With several codes the best pair counts, so
// an unrelated 33000000 does not lower an exact match.
TEST(Similar, MeasuresCpvCloseness)
{
    struct Case
    {
        std::vector<std::string> codes, target;
        double expected;
    };
    const std::vector<Case> cases = {
        {{"45450000-6"}, {"45453000-7"}, 0.6},
        {{"45453000-7"}, {"45453000-7"}, 1.0},
        {{"45453000-7"}, {"45453100-1"}, 0.8},
        {{"45453000-7"}, {"45000000-7"}, 0.35},
        {{"45453000-7"}, {"33000000-0"}, 0.0},
        {{"33000000-0", "45453000-7"}, {"45453000-9"}, 1.0}, // only the part before the hyphen counts
        {{"45453000-7"}, {}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(analysis::cpv_similarity(c.codes, c.target), c.expected)
            << util::join(c.codes, ",") << " ~ " << util::join(c.target, ",");
}

// The answer cache and the fixed clock outlive a test, so both are put back around each one.
// Otherwise a stored answer for "UA-SELF", the id most tests use, could serve the next test and
// its queries would never be made.
class Search : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;

    void SetUp() override
    {
        // The override replaces the base version, so the base set-up has to be called by hand,
        // here first and in TearDown last.
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal", "prozorro_api"});
        analysis::clear_cache();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT has left the test body early, so a fixed time
        // cannot reach the next test.
        util::set_fixed_time(std::nullopt);
        analysis::clear_cache();
        FakeServicesTest::TearDown();
    }

    // Rows of public ids "<prefix>-<i>" for every query, `total` reported.
    void rows_for_all(int n, int total)
    {
        // `n` and `total` are captured by value because the handler is called after this function
        // has returned.
        portal.on_search([=](const Query& q) {
            fake_portal::Answer a;
            // A query without codes is named by its text. Key and region in the row id keep the
            // rows of different queries apart, so the merge meets no duplicates:
            // "45450000-6/01-06-0" is the first row for that code and range.
            const std::string key = q.list("cpv").empty() ? q.text("text") : q.list("cpv")[0];
            for (int i = 0; i < n; ++i)
                a.rows.push_back(
                    fake_portal::tender_row(key + "/" + q.text("region") + "-" + std::to_string(i)));
            a.total = total;
            return a;
        });
    }
    // (cpv or text, region) of each search, in the order the queries were built (the pool starts
    // them in that order; the answers may come back in any).
    std::vector<std::pair<std::string, std::string>> plan() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& q : portal.searches("tenders"))
            out.emplace_back(q.list("cpv").empty() ? "text:" + q.text("text") : q.list("cpv")[0],
                             q.text("region"));
        // Sorted by code, then by region, so a comparison does not hang on the order of arrival.
        // Expected lists have to be sorted the same way.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A search is made for each pair of code and range: two codes near Київ, with two ranges, give 4
// queries, and near Харківська, with six ranges, 12.
TEST_F(Search, QueriesEachCodeInTheRegionsOfTheScope)
{
    struct Case
    {
        const char* what;
        std::string region;
        std::string scope;
        std::vector<std::string> ranges;
    };
    // An empty range is a query without a region filter. Scope "all", a buyer without a region and
    // a region missing from the table all end there, with one such query per code.
    const std::vector<Case> cases = {
        {"near, Київ", "м. Київ", "near", {"01-06", "07-09"}},
        {"same, Київ", "м. Київ", "same", {"01-06"}},
        {"all", "м. Київ", "all", {""}},
        {"a buyer without region", "", "near", {""}},
        {"a region not in the table", "Автономна Республіка Крим", "same", {""}},
        {"near, Харківська",
         "Харківська область",
         "near",
         {"61-64", "40-42", "36-39", "49-53", "83-87", "91-94"}},
    };
    rows_for_all(0, 0);
    for (const auto& c : cases) {
        portal.clear_queries();
        // The last argument turns the cache off. The cases share one tender id and some share a
        // scope, so a stored answer could otherwise take the place of the queries being checked.
        const auto s = analysis::similar_tenders(tender_in(c.region, {"45450000-6", "33000000-0"}), c.scope,
                                                 40, 60, analysis::MARKET_STATUSES, {}, {}, false);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const char* code : {"45450000-6", "33000000-0"})
            for (const auto& r : c.ranges)
                expected.emplace_back(code, r);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(plan(), expected) << c.what;
        EXPECT_EQ(s.queries, static_cast<int>(expected.size())) << c.what;
        EXPECT_EQ(s.scope, c.scope);
        for (const auto& q : portal.searches("tenders"))
            EXPECT_EQ(q.list("status"), analysis::MARKET_STATUSES) << c.what;
    }
}

// The call names no statuses, so the default applies. The expected list is written out and not
// taken from a constant, so a change of the default shows up here.
TEST_F(Search, DefaultsToStatusesThatLetFailedTendersIn)
{
    rows_for_all(0, 0);
    analysis::similar_tenders(tender_in("м. Київ", {"45450000-6"}), "same");
    ASSERT_EQ(portal.searches("tenders").size(), 1u);
    EXPECT_EQ(portal.searches("tenders")[0].list("status"),
              (std::vector<std::string>{"complete", "active.awarded", "active.qualification", "unsuccessful",
                                        "cancelled"}));
}

TEST_F(Search, AddsTextQueriesForTheFirstThreeRangesOnly)
{
    rows_for_all(0, 0);
    // Полтавська has seven neighbours: eight ranges, one code, three text queries.
    const auto s = analysis::similar_tenders(tender_in("Полтавська область", {"45450000-6"}), "near", 40, 60,
                                             analysis::RESULT_STATUSES, "  Ремонт покрівлі ");
    EXPECT_EQ(s.queries, 8 + 3);
    std::vector<std::string> text_ranges;
    for (const auto& q : portal.searches("tenders")) {
        // A query carries a code or the text, not both, so a non-empty text picks out the text
        // queries. The spaces around the given text are gone by then.
        if (!q.text("text").empty()) {
            EXPECT_EQ(q.text("text"), "Ремонт покрівлі");
            EXPECT_TRUE(q.list("cpv").empty());
            EXPECT_EQ(q.list("status"), analysis::RESULT_STATUSES);
            text_ranges.push_back(q.text("region"));
        }
    }
    std::sort(text_ranges.begin(), text_ranges.end());
    EXPECT_EQ(text_ranges, (std::vector<std::string>{"07-09", "14-17", "36-39"}));
}

TEST_F(Search, ReadsFewerRowsPerQueryAsQueriesGrow)
{
    // 100 rows per query: the pages read tell how many rows a query asked for.
    rows_for_all(100, 100);
    // Gives the page requests per search: the log holds an entry for each page, and page 1 occurs
    // once per search. One search of 40 rows at 20 a page logs two requests, 2 / 1 = 2.0.
    const auto pages_per_search = [&] {
        int first = 0, all = 0;
        for (const auto& q : portal.queries()) {
            first += q.page == 1;
            ++all;
        }
        return static_cast<double>(all) / first;
    };
    // One code, one range: 40 rows, two pages.
    analysis::similar_tenders(tender_in("м. Київ", {"45450000-6"}, "UA-A"), "same", 40, 60,
                              analysis::RESULT_STATUSES, {}, {}, false);
    EXPECT_DOUBLE_EQ(pages_per_search(), 2.0);
    // Four codes by seven ranges (Київська and six neighbours): 28 queries of 20 rows, one page each.
    portal.clear_queries();
    const auto s = analysis::similar_tenders(
        tender_in("Київська область", {"11111111-1", "22222222-2", "33333333-3", "44444444-4"}, "UA-B"),
        "near", 40, 60, analysis::RESULT_STATUSES, {}, {}, false);
    EXPECT_EQ(s.queries, 28);
    EXPECT_DOUBLE_EQ(pages_per_search(), 1.0);
    // found_total sums what the portal reports for each query, 2800 here, although only 28 * 20 =
    // 560 rows were asked for.
    EXPECT_EQ(s.found_total, 28 * 100);
}

// The merge takes the first row of each query, then the second, and so on. Position 0 gives a0 and
// b0, position 1 gives a1 once, position 2 skips the tender itself and adds b1, position 3 adds
// a2.
TEST_F(Search, MergesByPositionWithoutTheTenderItself)
{
    // Two codes in one range: query A answers a0 a1 SELF a2, query B answers b0 a1 b1.
    const std::map<std::string, std::vector<std::string>> answers = {
        {"11111111-1", {"a0", "a1", "UA-SELF", "a2"}},
        {"22222222-2", {"b0", "a1", "b1"}},
    };
    portal.on_search([&](const Query& q) {
        fake_portal::Answer a;
        for (const auto& tid : answers.at(q.list("cpv")[0]))
            a.rows.push_back(fake_portal::tender_row(tid));
        // The first query reports more than the four rows it returns. found_total is the plain sum
        // 14 + 3 = 17, not lowered for the repeated a1 or for the tender itself.
        a.total = q.list("cpv")[0] == "11111111-1" ? 14 : 3;
        return a;
    });
    for (const char* tid : {"a0", "a1", "a2", "b0", "b1"})
        portal.add_tender(fake_portal::build(Built{.tid = tid}));
    const Json self = tender_in("м. Київ", {"11111111-1", "22222222-2"});

    std::vector<std::pair<int, std::string>> progress;
    // A job holds the progress callback first and the cancel check second; here the check is left
    // empty.
    util::Job job{[&](int p, const std::string& m) { progress.emplace_back(p, m); }, {}};
    const auto s = analysis::similar_tenders(self, "same", 40, 60, analysis::MARKET_STATUSES, {}, job);
    std::vector<std::string> order;
    for (const auto& t : s.tenders)
        order.push_back(t["tenderID"]);
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2"}));
    EXPECT_EQ(s.found_total, 17);
    EXPECT_EQ(s.queries, 2);
    EXPECT_EQ(s.region, "м. Київ");
    EXPECT_EQ(s.base_key, "київ");
    EXPECT_EQ(s.cpvs, (std::vector<std::string>{"11111111-1", "22222222-2"}));
    EXPECT_TRUE(s.tenders[0].value("_detailed", false));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(),
              std::make_pair(
                  3, std::string("Пошук схожих закупівель: 2 запитів (CPV: 11111111-1, 22222222-2)...")));
    EXPECT_EQ(progress.back(), std::make_pair(90, std::string("Завантаження схожих закупівель: 5/5")));

    // A smaller max_details cuts the merge.
    analysis::clear_cache();
    // Without the emptied cache the earlier answer for 60 records would serve this request for 3.
    // The cut keeps the merged order, so a0, b0 and a1 remain and both queries are represented.
    const auto three = analysis::similar_tenders(self, "same", 40, 3);
    ASSERT_EQ(three.tenders.size(), 3u);
    EXPECT_EQ(three.tenders[2]["tenderID"], "a1");
}

TEST_F(Search, RunsFourQueriesAndEightRecordLoadsAtOnce)
{
    // Two codes in Київська and its six neighbours: 14 queries, each answering a tender of its own.
    portal.on_search([](const Query& q) {
        return fake_portal::Answer{{fake_portal::tender_row(q.list("cpv")[0] + "/" + q.text("region"))}, 1};
    });
    const Json t = tender_in("Київська область", {"11111111-1", "22222222-2"});
    // Each row the handler makes up needs a record under the same "code/range" id, or its load
    // would fail and the tender would be dropped from the 14.
    for (const auto& code : t["cpvs"])
        for (const char* range : {"07-09", "01-06", "10-13", "14-17", "18-20", "36-39", "21-24"})
            portal.add_tender(fake_portal::build(Built{.tid = code.get<std::string>() + "/" + range}));
    // The delay holds requests open so that they overlap. With instant answers the peaks could
    // stay at one and the lower bounds below would fail.
    portal.set_delay_ms(120);
    const auto s = analysis::similar_tenders(t, "near", 40, 60, analysis::MARKET_STATUSES, {}, {}, false);
    EXPECT_EQ(s.queries, 14);
    EXPECT_EQ(s.tenders.size(), 14u);
    // The upper bounds are the real limits; the lower ones are loose, because the overlap reached
    // depends on thread timing. A record peak above 4 shows that loading may run wider than
    // searching.
    EXPECT_LE(portal.max_in_flight("search"), 4);
    EXPECT_GT(portal.max_in_flight("search"), 1);
    // A summary and a record per tender, eight tenders at a time.
    EXPECT_LE(portal.max_in_flight("record"), 8);
    EXPECT_GT(portal.max_in_flight("record"), 4);
}

TEST_F(Search, FailedQueriesAndDetailsOnlyShrinkTheAnswer)
{
    portal.add_tender(fake_portal::build(Built{.tid = "ok-1"}));
    // The second code's first page always fails.
    portal.server().on("POST", "/api/search/tenders", [&](const support::Recorded& r) {
        // "cpv[0]" is the request field with the first code of a query. The second code gets
        // status 400, so it yields neither rows nor a total.
        const auto it = r.params.find("cpv[0]");
        if (it != r.params.end() && it->second == "22222222-2")
            return support::Reply::json(R"({"errors":["boom"]})", 400);
        const Json body = {{"total", 2},
                           {"data", {fake_portal::tender_row("ok-1"), fake_portal::tender_row("missing-1")}}};
        return support::Reply::json(body.dump());
    });
    const auto s = analysis::similar_tenders(tender_in("м. Київ", {"11111111-1", "22222222-2"}), "same");
    // The failed query still counts as made but adds nothing to found_total, which is the 2
    // reported for the first code. "missing-1" is part of that 2, yet it has no record and is left
    // out of the tenders.
    EXPECT_EQ(s.queries, 2);
    EXPECT_EQ(s.found_total, 2);
    ASSERT_EQ(s.tenders.size(), 1u);
    EXPECT_EQ(s.tenders[0]["tenderID"], "ok-1");
}

TEST_F(Search, NeedsACodeOrAText)
{
    try {
        // The code lacks its check digit, so the tender's code list is empty and, with no text
        // either, there is nothing to ask. The error comes before a request is sent.
        analysis::similar_tenders(tender_in("м. Київ", {"45450000"}));
        FAIL() << "no error";
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "У тендера немає кодів CPV — задайте текстовий запит.");
    }
    EXPECT_EQ(portal.server().total(), 0);
    rows_for_all(0, 0);
    // A text makes up for the missing codes: one range and no code query give one search.
    EXPECT_EQ(analysis::similar_tenders(tender_in("м. Київ", {"45450000"}), "same", 40, 60,
                                        analysis::MARKET_STATUSES, "ремонт")
                  .queries,
              1);
}

// A stored answer serves a request with the same tender, scope, statuses and text while it is
// under six hours old and was made for at least as many records. `searches` counts from the start
// of the test, so the expected numbers are running totals.
TEST_F(Search, KeepsAnswersSixHoursForEqualOrSmallerRequests)
{
    std::vector<Json> rows;
    for (int i = 0; i < 70; ++i) {
        const std::string tid = "T-" + std::to_string(i);
        rows.push_back(fake_portal::tender_row(tid));
        portal.add_tender(fake_portal::build(Built{.tid = tid}));
    }
    portal.on_search([&](const Query&) { return fake_portal::Answer{rows, 70}; });
    const Json t = tender_in("м. Київ", {"45450000-6"});
    util::set_fixed_time(1.9e9);
    const auto searches = [&] { return portal.searches("tenders").size(); };

    const auto first = analysis::similar_tenders(t, "same", 40, 60);
    EXPECT_EQ(first.tenders.size(), 40u); // one query reads 40 rows
    EXPECT_FALSE(first.cached);
    EXPECT_EQ(searches(), 1u);

    std::string message;
    util::Job job{[&](int, const std::string& m) { message = m; }, {}};
    util::set_fixed_time(1.9e9 + 3600);
    // The text " " is trimmed to nothing and matches the first request. What counts is that the
    // entry was made for 60 records, not that it holds 40.
    const auto smaller = analysis::similar_tenders(t, "same", 40, 30, analysis::MARKET_STATUSES, " ", job);
    EXPECT_EQ(searches(), 1u);
    EXPECT_TRUE(smaller.cached);
    EXPECT_EQ(smaller.tenders.size(), 30u);
    // `max` and `ts` are those of the stored request. As `ts` keeps the time of storing, a hit
    // does not lengthen the life of the entry.
    EXPECT_EQ(*smaller.max, 60);
    EXPECT_DOUBLE_EQ(*smaller.ts, 1.9e9);
    EXPECT_EQ(message, "Схожі закупівлі з кешу: 30");

    // Another scope, other statuses or another text are other searches.
    analysis::similar_tenders(t, "near", 40, 30);
    analysis::similar_tenders(t, "same", 40, 30, analysis::RESULT_STATUSES);
    analysis::similar_tenders(t, "same", 40, 30, analysis::MARKET_STATUSES, "дах");
    EXPECT_EQ(searches(), 1u + 2 + 1 + 2); // near: two ranges; text: a code and a text query
    // The text is compared trimmed and in lower case.
    analysis::similar_tenders(t, "same", 40, 30, analysis::MARKET_STATUSES, "  ДАХ ");
    EXPECT_EQ(searches(), 6u);

    // A larger request searches again and replaces the entry.
    const auto larger = analysis::similar_tenders(t, "same", 40, 80);
    EXPECT_EQ(searches(), 7u);
    EXPECT_FALSE(larger.cached);
    analysis::similar_tenders(t, "same", 40, 80);
    EXPECT_EQ(searches(), 7u);

    // Six hours after it was stored, any request searches again.
    util::set_fixed_time(1.9e9 + 3600 + 21600);
    // The age is now exactly 21600 seconds, counted from the entry for 80 records, so an answer
    // that reaches the limit is already too old.
    analysis::similar_tenders(t, "same", 40, 10);
    EXPECT_EQ(searches(), 8u);

    // use_cache false searches and still stores.
    analysis::similar_tenders(t, "same", 40, 10, analysis::MARKET_STATUSES, {}, {}, false);
    EXPECT_EQ(searches(), 9u);
    EXPECT_TRUE(analysis::similar_tenders(t, "same", 40, 10).cached);
}

TEST_F(Search, CachesNothingForATenderWithoutIdsOrAfterACancel)
{
    portal.on_search([](const Query&) { return fake_portal::Answer{{fake_portal::tender_row("X-1")}, 1}; });
    Json anonymous = tender_in("м. Київ", {"45450000-6"});
    // With both ids blank nothing tells this tender from another, so its answer is not stored and
    // two equal calls make two searches.
    anonymous["id"] = "";
    anonymous["tenderID"] = "";
    analysis::similar_tenders(anonymous, "same");
    analysis::similar_tenders(anonymous, "same");
    EXPECT_EQ(portal.searches("tenders").size(), 2u);

    const Json t = tender_in("м. Київ", {"45450000-6"});
    // Atomic, because the portal's handler writes it while the search reads it, possibly on
    // different threads.
    std::atomic<bool> stop{false};
    portal.on_search([&](const Query&) {
        stop = true; // the user cancels while the query runs
        return fake_portal::Answer{{fake_portal::tender_row("X-1")}, 1};
    });
    util::Job job{{}, [&] { return stop.load(); }};
    EXPECT_THROW(analysis::similar_tenders(t, "same", 40, 60, analysis::MARKET_STATUSES, {}, job),
                 util::SearchCancelled);
    // The handler sets `stop` again during the next search, but that call passes no job and so
    // does not ask. The searches add up to 2 + 1 + 1 = 4, since the cancelled one left no entry.
    stop = false;
    const auto after = analysis::similar_tenders(t, "same");
    EXPECT_FALSE(after.cached);
    EXPECT_EQ(portal.searches("tenders").size(), 4u);
}

// --- Market statistics ---

Json decided(const std::string& tid, std::vector<std::string> bidders, int winner, double award,
             const std::string& status = "complete")
{
    // `winner` is an index into `bidders`, or -1 for none. Each bid is set to the same sum as the
    // award.
    Built b{.tid = tid, .status = status};
    for (const auto& code : bidders)
        b.bidders.emplace_back(code, award);
    b.winner = winner;
    b.award = award;
    return prozorro::normalize_tender(fake_portal::build(b));
}

TEST(Market, ComputesBiddersDiscountsAndWinners)
{
    // Expected value 100 000 with VAT; awards with VAT give discount 1 - award / 100 000.
    const std::vector<Json> tenders = {
        decided("1", {"11111111", "22222222"}, 0, 90000),
        decided("2", {"11111111", "22222222", "33333333"}, 1, 80000),
    };
    // Bidder counts 2 and 3 have the mean 2.5, and so does their median, which averages the two
    // middle values. The median of discounts 0.1 and 0.2 does not average but takes 0.2. The upper
    // quartile stays empty with fewer than four discounts.
    const auto m = analysis::market_stats(tenders);
    EXPECT_EQ(m.n, 2);
    EXPECT_EQ(m.with_bids, 2);
    EXPECT_DOUBLE_EQ(*m.avg_bidders, 2.5);
    EXPECT_DOUBLE_EQ(*m.median_bidders, 2.5);
    EXPECT_NEAR(*m.median_discount, 0.2, 1e-9); // the upper of two middle values
    EXPECT_NEAR(*m.avg_discount, 0.15, 1e-9);
    EXPECT_FALSE(m.p75_discount);
    EXPECT_DOUBLE_EQ(*m.unsuccessful_share, 0.0);
    EXPECT_EQ(m.top_winners, (std::vector<std::pair<std::string, int>>{{"11111111", 1}, {"22222222", 1}}));
}

TEST(Market, PicksTheUpperQuartileFromFourDiscounts)
{
    // The discounts are 0.05, 0.1, 0.2 and 0.3. Once sorted, index 4 * 3 / 4 = 3 gives the
    // quartile 0.3 and index 4 / 2 = 2 the median 0.2.
    std::vector<Json> tenders;
    for (double award : {95000.0, 90000.0, 80000.0, 70000.0})
        tenders.push_back(decided(std::to_string(award), {"11111111"}, 0, award));
    auto m = analysis::market_stats(tenders);
    EXPECT_NEAR(*m.p75_discount, 0.3, 1e-9);
    EXPECT_NEAR(*m.median_discount, 0.2, 1e-9);
    EXPECT_EQ(m.top_winners, (std::vector<std::pair<std::string, int>>{{"11111111", 4}}));
    tenders.pop_back();
    EXPECT_FALSE(analysis::market_stats(tenders).p75_discount);
}

TEST(Market, GivesNothingForAnEmptyList)
{
    const auto m = analysis::market_stats({});
    EXPECT_EQ(m.n, 0);
    EXPECT_EQ(m.with_bids, 0);
    EXPECT_TRUE(m.top_winners.empty());
    for (const auto& v : {m.avg_bidders, m.median_bidders, m.median_discount, m.avg_discount, m.p75_discount,
                          m.unsuccessful_share})
        EXPECT_FALSE(v.has_value());
}

TEST(Market, CountsFailedTendersInTheirShareOnly)
{
    // Two completed tenders, one unsuccessful with a single rejected bidder, one cancelled with
    // an award that had been active: the failed ones change the share and nothing else.
    std::vector<Json> tenders = {
        decided("1", {"11111111", "22222222"}, 0, 90000),
        decided("2", {"11111111", "22222222"}, 1, 80000),
        decided("3", {"33333333"}, -1, 0, "unsuccessful"),
        decided("4", {"44444444", "55555555", "66666666"}, 0, 10000, "cancelled"),
    };
    // The cancelled tender's award would be a discount of 0.9. If counted, it would lift the
    // average to (0.1 + 0.2 + 0.9) / 3 = 0.4 but leave the median at 0.2, so the average is the
    // check that notices it.
    const auto m = analysis::market_stats(tenders);
    EXPECT_EQ(m.n, 4);
    EXPECT_DOUBLE_EQ(*m.unsuccessful_share, 0.5);
    EXPECT_EQ(m.with_bids, 2);
    EXPECT_DOUBLE_EQ(*m.median_bidders, 2.0);
    EXPECT_NEAR(*m.median_discount, 0.2, 1e-9);
    EXPECT_NEAR(*m.avg_discount, 0.15, 1e-9);
    EXPECT_EQ(m.top_winners, (std::vector<std::pair<std::string, int>>{{"11111111", 1}, {"22222222", 1}}));
}

// A tender of many lots: each lot first has an award that was disqualified, then an active one;
// winners repeat across lots (a repeated winner is measured by its first active award), some
// awards carry two suppliers, some no lot, one lot id twice and some lots no value of their own.
Json many_lots(int lots)
{
    auto party = [](const std::string& code) { return Json{{"identifier", {{"id", code}}}}; };
    // Pads with zeros to eight digits, which keeps the codes distinct: head "1" with 149 becomes
    // "10000149".
    auto code_of = [](const char* head, int i) {
        std::string digits = std::to_string(i);
        return head + std::string(8 - std::strlen(head) - digits.size(), '0') + digits;
    };
    Json t = {{"tenderID", "UA-MANY"},
              {"status", "complete"},
              {"value", {{"amount", 5000000}, {"valueAddedTaxIncluded", true}}},
              {"lots", Json::array()},
              {"awards", Json::array()},
              {"bids", Json::array()}};
    for (int i = 0; i < lots; ++i) {
        // Lot 7 repeats the id of lot 6, so a lookup by lot id meets two lots.
        const std::string lot_id = i == 7 ? "L6" : "L" + std::to_string(i);
        Json lot = {{"id", lot_id}};
        if (i % 9 != 0)
            lot["value"] = {{"amount", 10000 + 100 * i}, {"valueAddedTaxIncluded", i % 4 != 0}};
        t["lots"].push_back(lot);
        // The rejected award stands before the active one and has a supplier code starting with 9,
        // so taking the first award of a lot would give a wrong winner.
        t["awards"].push_back({{"status", "unsuccessful"},
                               {"lotID", lot_id},
                               {"value", {{"amount", 9000}}},
                               {"suppliers", {party(code_of("9", i))}}});
        // Winner codes repeat after 150 lots and award sums after 50, so in 600 lots each of these
        // winners appears 4 times.
        Json won = {{"status", "active"},
                    {"value", {{"amount", 7000 + 37 * (i % 50)}}},
                    {"suppliers", {party(code_of("1", i % 150))}}};
        if (i % 13 != 0)
            won["lotID"] = lot_id;
        if (i % 50 == 0)
            won["suppliers"].push_back(party(code_of("2", i)));
        t["awards"].push_back(won);
        t["bids"].push_back({{"tenderers", {party(code_of("9", i))}}, {"value", {{"amount", 9000}}}});
    }
    return prozorro::normalize_tender(t);
}

TEST(Market, MeasuresEveryWinnerOfATenderOfManyLotsAsOneAtATime)
{
    const Json t = many_lots(600);
    const auto winners = analysis::winners_of(t);
    const auto measured = analysis::winner_discounts(t);
    ASSERT_EQ(measured.size(), winners.size());
    ASSERT_EQ(winners.size(), 612u); // 600 lots, 12 of them with a second supplier
    std::vector<double> discounts;
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < winners.size(); ++i) {
        EXPECT_EQ(measured[i].first, winners[i]);
        // The list measured in one call must agree with award_discount asked winner by winner,
        // also where no discount can be worked out and both are empty.
        EXPECT_EQ(measured[i].second, analysis::award_discount(t, winners[i])) << winners[i];
        if (measured[i].second)
            discounts.push_back(*measured[i].second);
        ++counts[winners[i]];
    }
    ASSERT_GT(discounts.size(), 400u);

    const auto m = analysis::market_stats({t});
    std::sort(discounts.begin(), discounts.end());
    EXPECT_DOUBLE_EQ(*m.median_discount, discounts[discounts.size() / 2]);
    EXPECT_DOUBLE_EQ(*m.p75_discount, discounts[discounts.size() * 3 / 4]);
    EXPECT_NEAR(*m.avg_discount,
                std::accumulate(discounts.begin(), discounts.end(), 0.0) /
                    static_cast<double>(discounts.size()),
                1e-12);
    EXPECT_EQ(counts["10000000"], 4);
    EXPECT_EQ(counts["10000149"], 4);
    // Equal counts keep the order in which the winners were first met.
    std::vector<std::pair<std::string, int>> top;
    // 150 winners tie at 4 and the second suppliers have 1 each, so the top ten are the first ten
    // met, 10000000 to 10000009.
    for (int k = 0; k < 10; ++k)
        top.emplace_back("1" + std::string(6, '0') + std::to_string(k), 4);
    EXPECT_EQ(m.top_winners, top);
}

TEST_F(Search, FindsFailedTendersOfTheMarketThroughTheDefaultSearch)
{
    // The portal answers by status: with the failed statuses asked it returns them too.
    portal.on_search([](const Query& q) {
        fake_portal::Answer a;
        const auto st = q.list("status");
        a.rows.push_back(fake_portal::tender_row("done-1"));
        if (std::find(st.begin(), st.end(), "cancelled") != st.end())
            a.rows.push_back(fake_portal::tender_row("cancelled-1"));
        return a;
    });
    portal.add_tender(fake_portal::build(
        Built{.tid = "done-1", .bidders = {{"11111111", 9e4}}, .winner = 0, .award = 9e4}));
    portal.add_tender(fake_portal::build(Built{.tid = "cancelled-1", .status = "cancelled"}));
    const Json t = tender_in("м. Київ", {"45450000-6"});
    // One failed tender of two gives 0.5. With RESULT_STATUSES the portal leaves the cancelled row
    // out and the share is 0 of 1. The other status list is also a separate cache entry, so the
    // second call searches anew.
    EXPECT_DOUBLE_EQ(*analysis::market_stats(analysis::similar_tenders(t, "same").tenders).unsuccessful_share,
                     0.5);
    EXPECT_DOUBLE_EQ(*analysis::market_stats(
                          analysis::similar_tenders(t, "same", 40, 60, analysis::RESULT_STATUSES).tenders)
                          .unsuccessful_share,
                     0.0);
}

} // namespace
