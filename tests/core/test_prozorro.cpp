/*
 * Checks how raw tender answers and portal rows become one record shape, how keys, regions, stems
 * and bids are read from such records, and how details and search pages are fetched. The record
 * tests call plain functions on literal JSON or on recorded answers, and those that read recorded
 * answers skip themselves when the files are absent. The fetch and search tests script replies on
 * a local HTTP server, run the client against it, then compare both the result and the requests
 * the server recorded. Several loads can reach a handler at once, so counters and flags shared
 * with handlers are atomic, and progress callbacks collect under a mutex.
 */
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUrl>

#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "support/fake_services.h"
#include "support/fake_server.h"
#include "support/locale.h"
#include "support/paths.h"

namespace {

using support::Reply;

const char* F_3LOTS = "prozorro/tender_aboveThreshold_complete_3lots_UA-2024-04-26-006781-a.json";
const char* F_ACTIVE = "prozorro/tender_aboveThreshold_active.tendering_docs_UA-2023-09-08-012599-a.json";
const char* F_PQ = "prozorro/tender_priceQuotation_complete_UA-2024-05-13-004111-a.json";
const char* F_USD = "prozorro/docexample_tender_requestForProposal_complete_USD_EUR.json";

// Replies that ask the client to close its connection, so the server stops at once at the end of
// a test instead of waiting out an idle kept-alive connection.
Reply json_reply(const std::string& body, int status = 200)
{
    Reply r = Reply::json(body, status);
    r.headers.emplace_back("Connection", "close");
    return r;
}

Reply text_reply(const std::string& body, int status, const std::string& type)
{
    Reply r = Reply::text(body, status, type);
    r.headers.emplace_back("Connection", "close");
    return r;
}

// A file that cannot be opened reads as an empty string, which Json::parse then rejects with an
// exception. Tests therefore ask has_shared_data before they load a record.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The public API's answer ({"data": {...}}) of a shared record.
Json shared_answer(const char* rel)
{
    return Json::parse(read_file(support::shared_data(rel)));
}

// Form fields of a recorded body, in the order they were sent.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body)
{
    // A list of pairs rather than a map, so that order and repeated names stay visible to the
    // comparison.
    std::vector<std::pair<std::string, std::string>> out;
    for (const QByteArray& part : QByteArray::fromStdString(body).split('&')) {
        const auto eq = part.indexOf('=');
        auto decode = [](QByteArray s) {
            // Plus signs must become spaces before percent-decoding, because a real plus arrives
            // as %2B: "a%2Bb+c" gives "a+b c". In the other order both would end as spaces.
            s.replace('+', ' ');
            return QUrl::fromPercentEncoding(s).toStdString();
        };
        out.emplace_back(decode(part.left(eq)), decode(part.mid(eq + 1)));
    }
    return out;
}

// total and rows are independent, as in a paged answer that announces 95 matches but carries 20.
// The number in each tenderID is 100000 + first_index + i, so it tells the row's place across
// pages: first_index 20 and i 0 give "UA-2026-01-01-100020-a".
Json search_answer(int total, int rows, int first_index = 0)
{
    Json data = Json::array();
    for (int i = 0; i < rows; ++i)
        data.push_back({{"tenderID", "UA-2026-01-01-" + std::to_string(100000 + first_index + i) + "-a"}});
    return {{"total", total}, {"data", data}};
}

// Fixture for tests that make requests. The portal and the record API share one fake server, so a
// handler tells them apart by path: /api/search and /api/tenders/.../summary for the portal,
// /api/2.5/tenders for the API.
class ProzorroTest : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // An override replaces the base SetUp, so the base version has to be called by hand,
        // before this fixture adds its own services.
        support::FakeServicesTest::SetUp();
        serve(fake, {"portal", "prozorro_api"});
    }
    support::FakeServer fake;
};

// --- normalize_tender on real records ---

struct RecordCase
{
    // The cases are filled by position, so the order of these fields must match the order of the
    // values in the table below. The six numbers are expected list sizes.
    const char* file;
    std::size_t lots, bids, awards, contracts, documents, items;
    // An empty object stands for a record without a guarantee, which differs from a guarantee
    // whose amount is 0, as in the first case.
    Json guarantee;
    std::string cpv;
    std::string region;
};

TEST(ProzorroNormalize, RealRecordsKeepListsGuaranteeAndEntity)
{
    const std::vector<RecordCase> cases = {
        {F_3LOTS,
         3,
         3,
         4,
         3,
         6,
         10,
         {{"amount", 0}, {"currency", "UAH"}},
         "33150000-6",
         "Дніпропетровська область"},
        {F_ACTIVE,
         1,
         0,
         0,
         0,
         19,
         1,
         {{"amount", 500000.0}, {"currency", "UAH"}},
         "45454000-4",
         "Київська область"},
        {F_PQ, 0, 2, 1, 1, 2, 1, Json::object(), "09130000-9", "Тернопільська область"},
        {F_USD, 2, 1, 2, 2, 1, 2, Json::object(), "55523100-3", "м. Київ"},
    };
    // GTEST_SKIP returns from the whole test, so one absent file also ends the cases after it.
    for (const auto& c : cases) {
        if (!support::has_shared_data(c.file))
            GTEST_SKIP() << "shared records absent";
        SCOPED_TRACE(c.file);
        // raw and t are const, and a const operator[] on this JSON type requires the key to exist.
        // Every key indexed below must therefore be present in all four records.
        const Json raw = shared_answer(c.file)["data"];
        const Json t = prozorro::normalize_tender(raw);
        EXPECT_EQ(t["id"], raw["id"]);
        EXPECT_EQ(t["tenderID"], raw["tenderID"]);
        EXPECT_EQ(t["lots"].size(), c.lots);
        EXPECT_EQ(t["bids"].size(), c.bids);
        EXPECT_EQ(t["awards"].size(), c.awards);
        EXPECT_EQ(t["contracts"].size(), c.contracts);
        EXPECT_EQ(t["documents"].size(), c.documents);
        EXPECT_EQ(t["items"].size(), c.items);
        EXPECT_EQ(t["guarantee"], c.guarantee);
        EXPECT_EQ(t["classification"]["id"], c.cpv);
        EXPECT_EQ(t["cpvs"], Json::array({c.cpv})); // repeated item codes listed once
        // The top-level classification is compared with that of the first item, so the order of
        // items matters to the result.
        EXPECT_EQ(t["classification"]["description"], raw["items"][0]["classification"]["description"]);
        EXPECT_EQ(t["procuringEntity"]["name"], raw["procuringEntity"]["name"]);
        EXPECT_EQ(t["procuringEntity"]["identifier"], raw["procuringEntity"]["identifier"]);
        EXPECT_EQ(t["procuringEntity"]["address"]["region"], c.region);
        // A full record takes its date from dateCreated, while a portal row already brings a field
        // named date.
        EXPECT_EQ(t["date"], raw["dateCreated"]);
        EXPECT_EQ(t["status"], raw["status"]);
        EXPECT_EQ(t["procurementMethodType"], raw["procurementMethodType"]);
        // A period without data is still an object, so a reader can look inside it without first
        // testing for the key.
        EXPECT_EQ(t["auctionPeriod"], Json::object());
        EXPECT_EQ(t["_detailed"], true);
        // contains is used because looking up an absent key through a const operator[] is not
        // allowed.
        EXPECT_FALSE(t.contains("owner")); // other raw fields are dropped
        EXPECT_FALSE(t.contains("criteria"));
        // Lists are passed on with the outside field names untouched.
        if (c.contracts) {
            // Comparing whole lists catches a renamed or lost inner field that the size check
            // above would miss. A record without contracts is left out, since raw need not have
            // the key at all.
            EXPECT_EQ(t["contracts"], raw["contracts"]);
        }
    }
}

TEST(ProzorroNormalize, ContractInAnotherCurrencyAndVatFlagKept)
{
    if (!support::has_shared_data(F_USD))
        GTEST_SKIP() << "shared records absent";
    const Json t = prozorro::normalize_tender(shared_answer(F_USD)["data"]);
    // The tender's own currency and those of its contracts are separate: UAH at the top must not
    // overwrite USD and EUR below.
    EXPECT_EQ(t["value"]["currency"], "UAH");
    EXPECT_EQ(t["value"]["valueAddedTaxIncluded"], false);
    EXPECT_EQ(t["contracts"][0]["value"]["currency"], "USD");
    EXPECT_EQ(t["contracts"][1]["value"]["currency"], "EUR");
    EXPECT_EQ(prozorro::bid_amount(t["bids"][0]), 1300.0); // sum of the lot values
    EXPECT_EQ(prozorro::bid_tenderer_name(t["bids"][0]), "ДКП «Школяр»");
}

TEST(ProzorroNormalize, PortalRowAndValueRules)
{
    // A portal row is flatter than an API record: buyer and region are plain texts, and the value
    // and period have other names. The same function has to place them where an API record keeps
    // them, for example buyer under procuringEntity.name.
    const Json row = {{"tenderID", "UA-2026-10-22-004400-a"},
                      {"title", "  Труби сталеві  "},
                      {"tender_value", {{"amount", "125000.50"}, {"currency", "UAH"}}},
                      {"buyer", "КП «Водоканал»"},
                      {"region", "Харківська область"},
                      {"tender_period", {{"endDate", "2026-11-01T10:00:00+02:00"}}},
                      {"date", "2026-10-22T09:00:00+03:00"}};
    const Json t = prozorro::normalize_tender(row);
    EXPECT_EQ(t["title"], "Труби сталеві");
    EXPECT_EQ(t["value"]["amount"], 125000.5);
    // The row says nothing of VAT, so this pins the default of true. The test above shows that an
    // explicit false is kept.
    EXPECT_EQ(t["value"]["valueAddedTaxIncluded"], true);
    EXPECT_EQ(t["procuringEntity"]["name"], "КП «Водоканал»");
    EXPECT_EQ(t["procuringEntity"]["address"]["region"], "Харківська область");
    EXPECT_EQ(t["tenderPeriod"]["endDate"], "2026-11-01T10:00:00+02:00");
    EXPECT_EQ(t["date"], "2026-10-22T09:00:00+03:00");
    // A missing id is an empty text while a missing status is "-": code that looks up a record
    // must see no id, whereas the dash is a filler for a text field.
    EXPECT_EQ(t["id"], "");
    EXPECT_EQ(t["status"], "-");
    EXPECT_EQ(t["guarantee"], Json::object());
    EXPECT_EQ(t["_detailed"], false);

    // Text that is not a number gives null and not 0, so an unknown amount cannot be mistaken for
    // a free tender.
    EXPECT_TRUE(prozorro::normalize_tender({{"value", {{"amount", "немає"}}}})["value"]["amount"].is_null());
    const Json blank =
        prozorro::normalize_tender({{"status", ""}, {"buyer", ""}, {"value", {{"currency", ""}}}});
    EXPECT_EQ(blank["status"], "-"); // an empty text counts as missing
    EXPECT_EQ(blank["procuringEntity"]["name"], "-");
    EXPECT_EQ(blank["value"]["currency"], "UAH");
    const Json bare = prozorro::normalize_tender(Json::object());
    EXPECT_EQ(bare["value"]["currency"], "UAH");
    EXPECT_EQ(bare["procuringEntity"]["name"], "-");
    EXPECT_EQ(bare["date"], "-");
}

TEST(ProzorroNormalize, TextAmountReadsUnderACommaLocale)
{
    // Under a locale with a decimal comma, a locale-bound reader such as strtod stops at the dot
    // and reads "35696786.7" as 35696786. The object stays in scope for the whole test, and
    // active() tells whether such a locale could be set.
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    EXPECT_EQ(prozorro::normalize_tender({{"value", {{"amount", "35696786.7"}}}})["value"]["amount"],
              35696786.7);
    EXPECT_EQ(util::to_number(Json("1500.25")), 1500.25);
    // Takes the same number reading through the lot values of a bid; cut at the dot, "0.5" would
    // come out as 0.
    EXPECT_EQ(prozorro::bid_amount({{"lotValues", {{{"value", {{"amount", "0.5"}}}}}}}), 0.5);
}

TEST(ProzorroRecord, KeysUrlsCpvsAndText)
{
    // Holds both identifiers, so the checks below show which one wins: tender_key prefers the
    // internal id and falls back to tenderID, then to an empty text.
    const Json both = {{"id", "0123456789abcdef0123456789abcdef"}, {"tenderID", "UA-2026-10-22-004400-a"}};
    EXPECT_EQ(prozorro::tender_key(both), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(prozorro::tender_key({{"tenderID", "UA-2026-10-22-004400-a"}}), "UA-2026-10-22-004400-a");
    EXPECT_EQ(prozorro::tender_key(Json::object()), "");
    // The public id is the other way round: tenderID first, the internal id only without one.
    EXPECT_EQ(prozorro::public_id(both), "UA-2026-10-22-004400-a");
    EXPECT_EQ(prozorro::public_id({{"id", "abc"}}), "abc");
    EXPECT_EQ(prozorro::public_id({{"id", "abc"}, {"tenderID", ""}}), "abc");
    EXPECT_EQ(prozorro::public_id(Json::object()), "");
    // The address is built from the configured base and the public id, so the base is fixed here
    // to make the expected text exact. A record with no identifier yields no address at all.
    config::set_base_url("portal", "https://portal.example");
    EXPECT_EQ(prozorro::tender_url(both), "https://portal.example/tender/UA-2026-10-22-004400-a");
    EXPECT_FALSE(prozorro::tender_url(Json::object()));

    // The code of the tender itself comes first, then item codes in order of first appearance. The
    // second item repeats the tender's code and the third repeats the first item's, so three items
    // add just one entry.
    const Json t = {
        {"classification", {{"id", "44160000-9"}}},
        {"items",
         {{{"classification", {{"id", "44163000-0"}, {"description", "Труби"}}}, {"description", "Труба"}},
          {{"classification", {{"id", "44160000-9"}}}},
          {{"classification", {{"id", "44163000-0"}}}}}}};
    EXPECT_EQ(prozorro::tender_cpvs(t), (std::vector<std::string>{"44160000-9", "44163000-0"}));
    // The extra braces around the item make items an array with one object in it; with one pair
    // fewer it would be an object.
    const Json text_t = {{"title", "Труби"}, {"items", {{{"description", "ТРУБА"}}}}};
    // The spacing is pinned exactly, two spaces after the title and one at the end, so a change in
    // how the parts are joined shows up here. Lower-casing has to work on Cyrillic letters too.
    EXPECT_EQ(prozorro::tender_text(text_t), "труби  труба ");
}

TEST(ProzorroRecord, StemRegionsAndBids)
{
    // Quotes, commas and case go before the ending does, so "«Кабелі»," and "‘Кабелі’" both end as
    // "кабе". A word with no ending to cut, such as "кран", stays whole.
    const std::vector<std::pair<std::string, std::string>> stems = {
        {"приладів", "прилад"},
        {"труба", "труб"},
        {"кран", "кран"},
        {"«Кабелі»,", "кабе"},
        // Typographic apostrophes are the apostrophe, also where the ends are stripped.
        {"комп’ютерів", "комп'ютер"},
        {"Комп\u02BCютерів", "комп'ютер"},
        {"‘Кабелі’", "кабе"}};
    for (const auto& [word, want] : stems)
        EXPECT_EQ(prozorro::stem(word), want) << word;

    // The city of Kyiv is not the region of the same name, hence near and not same.
    EXPECT_EQ(prozorro::region_relation("київська", "м. Київ"), "near");
    EXPECT_EQ(prozorro::region_relation("київська", "Київська обл."), "same");
    EXPECT_EQ(prozorro::region_relation("київська", ""), "other");
    EXPECT_EQ(prozorro::region_relation("київська", "Львівська область"), "other");
    // An empty text is found inside any other text, so a plain substring test would call this pair
    // the same region.
    EXPECT_EQ(prozorro::region_relation("", "Київська обл."), "other");
    EXPECT_EQ(prozorro::region_relation("київська", "Київська\u00a0область"), "same");

    // The bid's own value wins over its lots: the answer is 10, neither 5 nor the sum 15.
    EXPECT_EQ(
        prozorro::bid_amount({{"value", {{"amount", 10}}}, {"lotValues", {{{"value", {{"amount", 5}}}}}}}),
        10.0);
    // With no readable amount the result is empty and not 0, so callers must test it before use.
    EXPECT_FALSE(prozorro::bid_amount({{"lotValues", {{{"value", {{"amount", "x"}}}}}}}));
    EXPECT_EQ(prozorro::bid_tenderer_name({{"tenderers", {{{"identifier", {{"legalName", "ТОВ А"}}}}}}}),
              "ТОВ А");
    EXPECT_EQ(prozorro::bid_tenderer_name(Json::object(), "?"), "?");
    // safe runs the callable and returns the second argument when it throws. The lambda states its
    // int result because a body that only throws would be deduced as void.
    EXPECT_EQ(prozorro::safe([]() -> int { throw std::runtime_error("x"); }, 7), 7);
}

// --- fetches ---

TEST_F(ProzorroTest, FetchByPublicIdResolvesInternalIdAndKeepsSixHours)
{
    if (!support::has_shared_data(F_PQ))
        GTEST_SKIP() << "shared records absent";
    const Json answer = shared_answer(F_PQ);
    const std::string id = answer["data"]["id"];
    const std::string tid = answer["data"]["tenderID"];
    // A record known by its public id needs two requests: the portal summary turns tenderID into
    // the internal id, and the API then returns the record under that id.
    fake.on("GET", "/api/tenders/" + tid + "/summary", json_reply(Json{{"id", id}}.dump()));
    fake.on("GET", "/api/2.5/tenders/" + id, json_reply(answer.dump()));

    const Json stub = {{"tenderID", tid}};
    const Json full = prozorro::get_full_cached(stub);
    EXPECT_EQ(full["id"], id);
    EXPECT_EQ(full["_detailed"], true);
    // A second ask is served from the store, without any request.
    const Json again = prozorro::get_full_cached(stub);
    EXPECT_EQ(again["id"], id);
    // Both counts are taken after two calls, so a count of 1 shows that the second call repeated
    // neither step.
    EXPECT_EQ(fake.count("GET", "/api/2.5/tenders/" + id), 1);
    EXPECT_EQ(fake.count("GET", "/api/tenders/" + tid + "/summary"), 1);
    // A detailed record is returned as it is.
    EXPECT_EQ(prozorro::get_full_cached(full), full);
}

TEST_F(ProzorroTest, UnknownPublicIdGivesTheStubBackAndErrorsAreRaised)
{
    // A 404 for the summary means the id is unknown, which is no error: the caller gets its own
    // record back unchanged, title included.
    fake.on("GET", "/api/tenders/UA-2026-01-01-000001-a/summary", json_reply(R"({"error":"no"})", 404));
    const Json stub = {{"tenderID", "UA-2026-01-01-000001-a"}, {"title", "x"}};
    EXPECT_EQ(prozorro::fetch_full_by_any_id(stub), stub);

    // Status 200 alone is not enough. An HTML page in place of the summary gives an empty result,
    // again without an exception.
    fake.on("GET", "/api/tenders/UA-2026-01-01-000002-a/summary", text_reply("<html>", 200, "text/html"));
    EXPECT_FALSE(prozorro::resolve_internal_id("UA-2026-01-01-000002-a"));

    // The detail request is stricter than the summary lookup: here a 404 is raised to the caller.
    fake.on("GET", "/api/2.5/tenders/0123456789abcdef0123456789abcdef", json_reply(R"({"errors":[]})", 404));
    EXPECT_THROW(prozorro::fetch_tender_detail("0123456789abcdef0123456789abcdef"), net::TransportError);
}

TEST_F(ProzorroTest, DeeplyNestedAnswerIsRefusedWithTheOrdinaryError)
{
    // 80,000 nested arrays under `attributes`, about 160 KB.
    const std::string id = "deep0000000000000000000000000000";
    // The brackets are balanced, so the body is well-formed JSON and only its depth can be the
    // ground for refusal. Copying or dumping a value this deep recurses level by level and could
    // exhaust the stack.
    const std::string deep = R"({"data":{"id":")" + id + R"(","tenderID":"T-deep","attributes":)" +
                             std::string(80000, '[') + std::string(80000, ']') + "}}";
    fake.on("GET", "/api/2.5/tenders/" + id, json_reply(deep));
    try {
        prozorro::fetch_tender_detail(id);
        ADD_FAILURE() << "a deep answer was accepted";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Сервер " + config::host_of(fake.url()) + " повернув відповідь, що не є JSON");
    }
    // From the pool threads it is left out like any failed tender.
    EXPECT_TRUE(prozorro::fetch_full_many({Json{{"id", id}, {"tenderID", "T-deep"}}}, 2).empty());
}

TEST_F(ProzorroTest, FetchManyLoadsInParallelAndLeavesOutFailures)
{
    std::atomic<int> in_flight{0};
    std::atomic<int> peak{0};
    fake.otherwise([&](const support::Recorded& r) {
        // Records the highest number of requests handled at once. A failed compare_exchange_weak
        // reloads seen with the current peak, so the loop ends as soon as another thread has
        // stored a value at least as high.
        const int now = ++in_flight;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Holding each request for a moment makes the loads overlap; with instant replies the peak
        // could stay at 1 even when they run in parallel.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The count drops before the reply leaves. Otherwise the client could start its next load
        // while this one was still counted, and the peak could exceed the limit of 4.
        --in_flight;
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        if (id == "bad0000000000000000000000000000b")
            return json_reply("{}", 404);
        // A successful answer that carries nothing but the id is left out of the result just like
        // the 404, so 12 inputs give 10 records.
        if (id == "empty000000000000000000000000000")
            return json_reply(R"({"data":{"id":"empty000000000000000000000000000"}})");
        return json_reply(
            Json{{"data", {{"id", id}, {"tenderID", "T-" + id}, {"items", {{{"id", "1"}}}}}}}.dump());
    });
    std::vector<Json> input;
    for (int i = 0; i < 10; ++i) {
        char id[33];
        // The buffer holds 32 digits and the terminating zero: i = 3 becomes 31 zeros followed by
        // a 3.
        std::snprintf(id, sizeof id, "%032d", i);
        input.push_back({{"id", id}, {"tenderID", "T-" + std::string(id)}});
    }
    input.push_back({{"id", "bad0000000000000000000000000000b"}});
    input.push_back({{"id", "empty000000000000000000000000000"}});

    std::vector<std::pair<int, std::string>> reports;
    std::mutex m;
    util::Job job;
    job.progress = [&](int p, const std::string& msg) {
        std::lock_guard lock(m);
        reports.emplace_back(p, msg);
    };
    // Four loads at a time, with progress running from 10 to 90 percent under the given label.
    const auto got = prozorro::fetch_full_many(input, 4, job, 10, 90, "Деталі");
    EXPECT_EQ(got.size(), 10u);
    // The result is keyed by tenderID and not by the internal id, hence the "T-" prefix.
    EXPECT_TRUE(got.count("T-" + input[3]["id"].get<std::string>()));
    EXPECT_GT(peak.load(), 1);
    EXPECT_LE(peak.load(), 4);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::pair<int, std::string>{10, "Деталі: 0/12"}));
    EXPECT_EQ(reports.back(), (std::pair<int, std::string>{90, "Деталі: 12/12"}));
    // Reports come at the start, after each fifth record and at the end, which gives 0, 5, 10 and
    // 12 of 12.
    EXPECT_EQ(reports.size(), 4u); // start, 5, 10, 12
    EXPECT_TRUE(prozorro::fetch_full_many({}).empty());
}

TEST_F(ProzorroTest, FetchManyCancelEndsInBoundedTime)
{
    fake.otherwise([](const support::Recorded&) {
        Reply r = json_reply("{}");
        r.stall = true;
        return r;
    });
    // Twenty records against four threads leave sixteen waiting when the cancel comes.
    std::vector<Json> input(20, Json{{"id", "0123456789abcdef0123456789abcdef"}});
    util::Job job;
    // Cancelled once the first record is asked for, while the loads in flight stall.
    job.cancelled = [&] { return fake.total() > 0; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(prozorro::fetch_full_many(input, 4, job), util::SearchCancelled);
    // The stalled requests send no usable answer, so ending within five seconds means that they
    // were broken off and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LE(fake.total(), 4); // the records not yet started were dropped
}

TEST_F(ProzorroTest, DetailsParallelKeepsInputOrderAndRepeats)
{
    fake.otherwise([](const support::Recorded& r) {
        if (r.path.find("/summary") != std::string::npos) {
            // Cuts the public id out of the path: "/api/tenders/" has 13 characters and "/summary"
            // has 8, so a path of 24 characters leaves the 3 of "T-b".
            const std::string tid = r.path.substr(13, r.path.size() - 13 - 8);
            if (tid == "T-missing")
                return json_reply("{}", 404);
            return json_reply(Json{{"id", "id-" + tid}}.dump());
        }
        const std::string id = r.path.substr(r.path.rfind('/') + 1);
        // The internal ids made above are "id-" plus the public id, so dropping three characters
        // restores it: "id-T-b" gives "T-b".
        return json_reply(
            Json{{"data", {{"id", id}, {"tenderID", id.substr(3)}, {"items", {{{"id", "1"}}}}}}}.dump());
    });
    // Four ids give three records: the unknown one leaves no gap, and the repeated one appears
    // twice, each time in its own place.
    const auto got = prozorro::fetch_details_parallel({"T-b", "T-a", "T-missing", "T-b"});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["tenderID"], "T-b");
    EXPECT_EQ(got[1]["tenderID"], "T-a");
    EXPECT_EQ(got[2]["tenderID"], "T-b");
}

// --- portal search ---

TEST_F(ProzorroTest, SearchFormFieldsInOrder)
{
    fake.on("POST", "/api/search/tenders", json_reply(search_answer(1, 1).dump()));
    // Mixes every kind of filter value. The empty list, the empty text and the null must send no
    // field, while each list element becomes a field of its own with an index, such as status[0].
    const Json filters = {{"text", "труби"},           {"status", {"active.tendering", "active.enquiries"}},
                          {"cpv", Json::array()},      {"region", ""},
                          {"sort_by", "value.amount"}, {"tenderer", {"12345678"}},
                          {"proc_type", nullptr}};
    const Json answer = prozorro::prozorro_search_page("tenders", filters, 3);
    EXPECT_EQ(answer["total"], 1);
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The page number travels among the request parameters and not in the form body.
    EXPECT_EQ(reqs[0].params.find("page")->second, "3");
    // sort_by and order lead the form, and order is sent as desc although the filters do not name
    // it.
    const std::vector<std::pair<std::string, std::string>> want = {{"sort_by", "value.amount"},
                                                                   {"order", "desc"},
                                                                   {"text", "труби"},
                                                                   {"status[0]", "active.tendering"},
                                                                   {"status[1]", "active.enquiries"},
                                                                   {"tenderer[0]", "12345678"}};
    EXPECT_EQ(form_fields(reqs[0].body), want);

    fake.on("POST", "/api/search/contracts", json_reply(search_answer(0, 0).dump()));
    prozorro::prozorro_search_page("contracts", {{"supplier", {"87654321"}}});
    const auto last = fake.requests().back();
    // Without a sort_by filter, contracts are sorted by dateSigned; the check below shows that the
    // page defaults to 1.
    EXPECT_EQ(form_fields(last.body).front(), (std::pair<std::string, std::string>{"sort_by", "dateSigned"}));
    EXPECT_EQ(last.params.find("page")->second, "1");
}

TEST_F(ProzorroTest, SearchRaisesAfterThreeFailedAttemptsNamingThePortal)
{
    struct Case
    {
        Reply reply;
        std::string reason;
    };
    // The first case is valid JSON with status 200 but no data list, which must count as a failed
    // attempt as well.
    const std::vector<Case> cases = {
        {json_reply(R"({"total": 3})"), "HTTP 200"}, // no data
        {json_reply(R"({"error": "bad"})", 400), "HTTP 400"},
        {text_reply("<html>oops</html>", 200, "text/html"), "не є JSON"},
    };
    for (const auto& c : cases) {
        // Each case gets its own server, so the count of three attempts at the end belongs to that
        // case alone. The portal address has to be moved to it before the search.
        support::FakeServer server;
        config::set_base_url("portal", server.url());
        server.on("POST", "/api/search/tenders", c.reply);
        try {
            prozorro::prozorro_search_page("tenders", Json::object());
            ADD_FAILURE() << "no error for " << c.reason;
        } catch (const util::Error& e) {
            const std::string msg = e.what();
            // rfind with position 0 can match only at the start, so this is a test for a prefix.
            EXPECT_EQ(msg.rfind("Пошук " + config::portal_host() + " (tenders) недоступний: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        }
        EXPECT_EQ(server.count("POST", "/api/search/tenders"), 3);
    }
}

TEST_F(ProzorroTest, SearchAllReadsOnlyThePagesNeeded)
{
    fake.on("POST", "/api/search/tenders", [](const support::Recorded& r) {
        const int page = std::stoi(r.params.find("page")->second);
        // Four pages of 20 rows and a last one of 15 make up the announced 95.
        return json_reply(search_answer(95, page < 5 ? 20 : 15, (page - 1) * 20).dump());
    });
    std::vector<std::string> messages;
    std::mutex m;
    util::Job job;
    job.progress = [&](int, const std::string& msg) {
        std::lock_guard lock(m);
        messages.push_back(msg);
    };
    // A limit of 50 at 20 rows a page needs three pages. They bring 60 rows, of which the last 10
    // are cut.
    const auto res = prozorro::prozorro_search_all("tenders", Json::object(), 50, 4, job);
    EXPECT_EQ(res.total, 95);
    ASSERT_EQ(res.rows.size(), 50u);
    // Stopping at the limit still counts as complete, although 45 matches were not read; what
    // makes a result incomplete is a failed page, as the next test shows.
    EXPECT_TRUE(res.complete());
    EXPECT_TRUE(res.warnings.empty());
    EXPECT_EQ(fake.count("POST", "/api/search/tenders"), 3);
    // Rows follow page order although the pages ran at once.
    EXPECT_EQ(res.rows[20]["tenderID"], "UA-2026-01-01-100020-a");
    // Row 49 is the tenth row of page three, so this also checks where the cut falls.
    EXPECT_EQ(res.rows[49]["tenderID"], "UA-2026-01-01-100049-a");
    // One message follows the first page, which is what reveals the total, and one follows each of
    // the other two pages.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Знайдено на Prozorro: 95. Завантаження сторінок 1/3...");
    EXPECT_EQ(messages[2], "Завантаження сторінок 3/3...");

    // With no matches, the first request is still needed to learn that, and progress counts it as
    // page 1 of 1 and not 1 of 0.
    support::FakeServer empty;
    config::set_base_url("portal", empty.url());
    empty.on("POST", "/api/search/tenders", json_reply(search_answer(0, 0).dump()));
    messages.clear();
    const auto none = prozorro::prozorro_search_all("tenders", Json::object(), 100, 4, job);
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(empty.count("POST", "/api/search/tenders"), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"Знайдено на Prozorro: 0. Завантаження сторінок 1/1..."});
}

TEST_F(ProzorroTest, SearchAllFailedLaterPageWarnsAndKeepsRows)
{
    fake.on("POST", "/api/search/tenders", [](const support::Recorded& r) {
        const int page = std::stoi(r.params.find("page")->second);
        if (page == 2)
            return json_reply(R"({"error":"busy"})", 400);
        return json_reply(search_answer(60, 20, (page - 1) * 20).dump());
    });
    const auto res = prozorro::prozorro_search_all("tenders", Json::object(), 100);
    // The total stays what the portal announced, 60, even though one page of 20 is lost and 40
    // rows remain. Callers see the gap through complete(), failed_pages and the warning.
    EXPECT_EQ(res.total, 60);
    EXPECT_EQ(res.rows.size(), 40u);
    EXPECT_FALSE(res.complete());
    EXPECT_EQ(res.failed_pages, std::vector<int>{2});
    ASSERT_EQ(res.warnings.size(), 1u);
    EXPECT_NE(res.warnings[0].find(config::portal_host()), std::string::npos);
    EXPECT_NE(res.warnings[0].find("сторінки 2 із 3"), std::string::npos) << res.warnings[0];
    EXPECT_NE(res.warnings[0].find("неповні"), std::string::npos);

    // The first page's failure reaches the caller.
    support::FakeServer down;
    config::set_base_url("portal", down.url());
    down.on("POST", "/api/search/tenders", json_reply("{}", 400));
    // Without the first page there is neither a total nor any rows to keep, so this failure is
    // raised and not turned into a warning.
    EXPECT_THROW(prozorro::prozorro_search_all("tenders", Json::object(), 100), util::Error);
}

TEST_F(ProzorroTest, SearchAllCancelledBetweenPages)
{
    std::atomic<bool> cancel{false};
    fake.on("POST", "/api/search/tenders", [&](const support::Recorded& r) {
        // Page 1 leaves the flag alone, so the search learns the total and begins the later pages;
        // the first of those to arrive sets off the cancel.
        if (r.params.find("page")->second != "1")
            cancel = true;
        return json_reply(search_answer(200, 20).dump());
    });
    util::Job job;
    job.cancelled = [&] { return cancel.load(); };
    EXPECT_THROW(prozorro::prozorro_search_all("tenders", Json::object(), 200, 2, job),
                 util::SearchCancelled);
    // 200 rows at 20 a page would take 10 requests, so fewer than 10 shows that waiting pages were
    // dropped.
    EXPECT_LT(fake.count("POST", "/api/search/tenders"), 10);
}

} // namespace
