// Counterparty checks against fake registries: the order of the sources (a keyed card, a 404 or a
// 202 counting as an answer, the public status after a refused key), the cache (errors, warnings
// and "retry" never served; cache_days 0 meaning 7), the cards read into levels and flags, the
// labels and the HTML card (escaped), batches, key checks, the shared results of the run, and a
// planted key that never reaches a message, the store or the error journal.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/storage.h"
#include "core/worker.h"
#include "feasibility/counterparty.h"
#include "feasibility/cp_check.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using support::Reply;

// Both values are distinctive on purpose: a search through messages, rows or the journal can hit
// them only if a key got through.
const std::string KEY = "odb-secret-key-4242";
const std::string YC_KEY = "yc-secret-key-9191";
// Eight digits make it a company code. The path constants further down are built from it at
// start-up, so it has to stay defined above them.
const std::string CODE = "12345678";

// One fake server plays both registries, so a total of 0 requests proves that neither was asked.
// The tests judge the checker from outside, by the returned card, the number of requests per path
// and the rows left in the store.
class Counterparty : public support::FakeServicesTest
{
protected:
    support::FakeServer registry;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(registry, {"opendatabot", "youscore"});
    }
    // Both keys are written on each call, so a case never inherits a key from the case before it.
    static void keys(const std::string& odb, const std::string& yc)
    {
        storage::update_section("counterparty", {{"opendatabot_key", odb}, {"youcontrol_key", yc}});
    }
    // The count runs over the whole life of the server. A test that checks several cases in a row
    // has to compare it with a value taken beforehand.
    int asked(const std::string& path) const { return registry.count("GET", path); }
    // A journal that does not exist reads as an empty string, so a test need not care whether
    // anything was logged.
    std::string journal() const
    {
        std::ifstream in(path("error.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Codes and data of all rows are joined into one text, so a single search covers the whole
    // table.
    static std::string stored_rows()
    {
        std::string all;
        for (const auto& row : storage::query("SELECT code, data FROM counterparty"))
            all += util::json_text(row["code"]) + util::json_text(row["data"]);
        return all;
    }
};

// Requests are counted by path alone. The key travels as a query parameter, so it does not belong
// in these strings.
const std::string ODB_CARD = "/api/v3/full-company/" + CODE;
const std::string ODB_PUBLIC = "/api/v3/public/company/" + CODE;
const std::string YC_CARD = "/v1/usr/" + CODE;
const std::string YC_EXPRESS = "/v1/expressAnalysis/" + CODE;

TEST_F(Counterparty, InvalidCodesAskNothingAndDigitsAreKept)
{
    // The blanks are dropped first, leaving nine digits, which fits neither the eight of a company
    // nor the ten of a person. The whole object is compared, so an extra field such as "checked"
    // would fail here too.
    const Json bad = counterparty::check_counterparty("123 456 789");
    EXPECT_EQ(bad, (Json{{"code", "123456789"},
                         {"level", "unknown"},
                         {"status", "некоректний код ЄДРПОУ/ІПН"},
                         {"flags", Json::array()},
                         {"links", Json::object()}}));
    EXPECT_EQ(registry.total(), 0);

    // The fields sit under "data" here, while other replies in these tests give them at the top
    // level; the reader takes both shapes.
    registry.on("GET", ODB_PUBLIC, Reply::json(R"({"data":{"name":"ТОВ Тест","active":true}})"));
    const Json ok = counterparty::check_counterparty("1234 5678");
    EXPECT_EQ(ok["code"], CODE);
    EXPECT_EQ(ok["level"], "active");
    EXPECT_EQ(ok["status"], "зареєстровано, діє");
    // A company gets three links; the sole proprietor in the next test gets two.
    EXPECT_EQ(ok["links"].size(), 3u);
    EXPECT_TRUE(ok.contains("checked"));
    // Stored: the second check is served from the store.
    const Json again = counterparty::check_counterparty(CODE);
    EXPECT_EQ(again["cached"], true);
    // Still one request after two checks, although the first code was typed with a blank: the
    // store is keyed by the digits.
    EXPECT_EQ(asked(ODB_PUBLIC), 1);
}

TEST_F(Counterparty, SourcesAnswerInOrder)
{
    // A row gives the keys and the scripted replies, then what must come out: some fields of the
    // card, the requests made and whether a row is left in the store.
    struct Case
    {
        const char* what;
        std::string odb_key, yc_key, code;
        // A path not listed here answers 404 from the second case on, because the loop resets the
        // three counted paths after each case.
        std::vector<std::pair<std::string, Reply>> replies;
        Json want;                 // fields the result must have
        std::vector<int> requests; // odb card, yc card, public
        bool stored;
    };
    const std::string fop = "1234567890";
    // A count of 4 is one call repeated by the transport: 429, 500 and 502 are tried again, while
    // 403, 404 and 202 end after one request. So a 500 on the keyed card followed by a 502 on the
    // public status expects {4, 0, 4}. Cards with a warning or an error are expected to leave no
    // row; the "retry" card does leave one.
    const std::vector<Case> cases = {
        {"no key, a sole proprietor: links only",
         "",
         "",
         fop,
         {},
         {{"level", "unknown"},
          {"status", "ФОП: без ключа API доступні лише посилання"},
          {"source", "немає ключа"},
          {"links",
           {{"ЄДР (Мін'юст)", "https://usr.minjust.gov.ua/content/free-search"},
            {"Prozorro", "https://prozorro.gov.ua/search/tender?tenderer[0]=" + fop}}}},
         {0, 0, 0},
         true},
        {"a refused key falls back to the public status with a warning",
         KEY,
         "",
         CODE,
         {{ODB_CARD, Reply::json("{}", 403)},
          {ODB_PUBLIC, Reply::json(R"({"name":"ТОВ А","active":false})")}},
         {{"level", "inactive"},
          {"status", "не активна"},
          {"warning", "Ключ не спрацював: Opendatabot: доступ заборонено (HTTP 403) — перевірте ключ/тариф"},
          {"source",
           "Opendatabot (публічний статус; борги/санкції/суди — з ключем API) — ключ API не спрацював"}},
         {1, 0, 1},
         false},
        {"not found in the register is an answer: YouScore is not asked",
         KEY,
         YC_KEY,
         CODE,
         {{ODB_CARD, Reply::json("{}", 404)}},
         {{"level", "unknown"}, {"status", "не знайдено в ЄДР"}, {"source", "Opendatabot API"}},
         {1, 0, 0},
         true},
        {"YouScore still preparing the card",
         "",
         YC_KEY,
         CODE,
         {{YC_CARD, Reply::json("{}", 202)}},
         {{"level", "unknown"},
          {"status", "YouControl оновлює дані — повторіть за хвилину"},
          {"retry", true},
          {"source", "YouControl API"}},
         {0, 1, 0},
         true},
        {"a failed key and a failed public status: an error, nothing stored",
         KEY,
         "",
         CODE,
         {{ODB_CARD, Reply::json("помилка для apiKey=" + KEY, 500)}, {ODB_PUBLIC, Reply::json("{}", 502)}},
         {{"level", "error"}},
         {4, 0, 4},
         false},
        {"a rate limit on the keyed card, then the public status",
         KEY,
         "",
         CODE,
         {{ODB_CARD, Reply::json("{}", 429)}, {ODB_PUBLIC, Reply::json(R"({"active":true})")}},
         {{"level", "active"},
          {"warning", "Ключ не спрацював: Opendatabot: перевищено ліміт запитів, спробуйте пізніше"}},
         {4, 0, 1},
         false},
        {"a slow answer still counts",
         "",
         YC_KEY,
         CODE,
         {{YC_CARD,
           [] {
               // The reply is built in a lambda called on the spot, because the delay has to be
               // set on a finished Reply.
               Reply r = Reply::json(R"({"shortName":"ТОВ Повільне","status":"зареєстровано"})");
               // The 300 ms must be waited out within one request. Giving up and asking again
               // would show as a second call, where the row expects {0, 1, 0}.
               r.delay_ms = 300;
               return r;
           }()}},
         {{"level", "ok"}, {"name", "ТОВ Повільне"}, {"active", true}},
         {0, 1, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Most cases share one code, so a row stored by the case before would be served and no
        // source would be asked.
        storage::execute("DELETE FROM counterparty");
        for (const auto& [p, r] : c.replies)
            registry.on("GET", p, r);
        keys(c.odb_key, c.yc_key);
        // Counts taken before the check, so that the differences below belong to this case alone.
        const int before_odb = asked(ODB_CARD), before_yc = asked(YC_CARD), before_pub = asked(ODB_PUBLIC);
        const Json r = counterparty::check_counterparty(c.code);
        // Just the fields named in the case are compared; the rest of the card is free to differ.
        for (auto it = c.want.begin(); it != c.want.end(); ++it)
            EXPECT_EQ(r[it.key()], it.value()) << it.key();
        EXPECT_EQ(asked(ODB_CARD) - before_odb, c.requests[0]);
        EXPECT_EQ(asked(YC_CARD) - before_yc, c.requests[1]);
        EXPECT_EQ(asked(ODB_PUBLIC) - before_pub, c.requests[2]);
        // The store is read directly, since "stored" and "served" are different things: the 202
        // card is in the table, yet the check below must not return it as cached.
        EXPECT_EQ(storage::cache_get("counterparty", "code", c.code).has_value(), c.stored);
        // A stored "retry" or anything not stored asks again; the rest is served.
        const Json again = counterparty::check_counterparty(c.code);
        EXPECT_EQ(again.contains("cached"), c.stored && !r.contains("retry"));
        // The reset comes after the second check, which still needs this case's replies when
        // nothing was stored. Without it, an old reply would answer a path that the next case
        // leaves out.
        registry.on("GET", ODB_CARD, Reply::json("{}", 404));
        registry.on("GET", YC_CARD, Reply::json("{}", 404));
        registry.on("GET", ODB_PUBLIC, Reply::json("{}", 404));
    }
}

TEST_F(Counterparty, APlantedKeyNeverShows)
{
    keys(KEY, YC_KEY);
    // The body quotes the key twice, bare and after "apiKey=", and both places must come out as
    // ***.
    registry.on("GET", ODB_CARD, Reply::json("ключ " + KEY + " не підходить; apiKey=" + KEY, 400));
    // The pieces join into {"error":"bad key ..."} with the key inside, so the second registry
    // echoes its own key as well.
    registry.on("GET", YC_CARD, Reply::json(R"({"error":"bad key )" + YC_KEY + R"("})", 401));
    registry.on("GET", ODB_PUBLIC, Reply::json("{}", 503));
    const Json r = counterparty::check_counterparty(CODE);
    EXPECT_EQ(r["level"], "error");
    const std::string status = r["status"];
    EXPECT_NE(status.find("Opendatabot HTTP 400: ключ *** не підходить; apiKey=***"), std::string::npos)
        << status;
    // A status the transport repeats (503) ends in its own error, which names the host alone.
    EXPECT_NE(status.find("(HTTP 503)"), std::string::npos) << status;
    EXPECT_NE(status.find("(IP має бути в білому списку YouScore)"), std::string::npos) << status;
    EXPECT_NE(status.find("***"), std::string::npos);
    // Here the key comes in as an argument instead of from the settings, which is a second way
    // into a message.
    const auto [ok, message] = counterparty::verify_key("youcontrol", YC_KEY);
    EXPECT_FALSE(ok);
    // These are the places where a key could surface: the whole result, the key check's message,
    // the journal, the table and the HTML card. Each is searched for both keys.
    for (const std::string& text :
         {r.dump(), message, journal(), stored_rows(), counterparty::detail_html(r)}) {
        EXPECT_EQ(text.find(KEY), std::string::npos) << text;
        EXPECT_EQ(text.find(YC_KEY), std::string::npos) << text;
    }
    // The key went out as the query parameter the registries expect.
    const auto sent = registry.requests();
    // Has to stop the test when it fails, because front() on an empty list is undefined.
    ASSERT_FALSE(sent.empty());
    // Opendatabot is asked before YouScore, so the first request carries KEY and not YC_KEY.
    EXPECT_EQ(sent.front().params.find("apiKey")->second, KEY);
}

TEST_F(Counterparty, CardsReadIntoLevelsAndFlags)
{
    // The card is parsed directly, without a request. It mixes numbers, numbers written as text
    // and a count that is no number, to show how each is read.
    const Json odb = counterparty::_parse_odb_full(
        {{"data",
          {{"registry",
            {{"fullName", "ТОВАРИСТВО \"А\""},
             {"status", "припинено"},
             {"ceoName", "Петренко П."},
             {"capital", "1000"}}},
           {"factors",
            {{{"type", "ruFounders"}, {"indicator", "positive"}, {"text", "Засновники з РФ"}},
             {{"type", "debt"}, {"total", 1500.5}},
             {{"type", "wagedebt"}, {"total", "300"}},
             {{"type", "courtCases"}, {"count", 3}},
             {{"factorGroup", "court"}, {"type", "x"}, {"count", "бага"}},
             {{"type", "sanctionPerson"}, {"indicator", "neutral"}}}}}}},
        CODE);
    // Two things here are critical by themselves: the founders' flag and the stopped status.
    EXPECT_EQ(odb["level"], "critical");
    EXPECT_EQ(odb["name"], "ТОВАРИСТВО \"А\"");
    EXPECT_EQ(odb["active"], false);
    // 1500.5 of tax debt plus "300" of wage debt: both types go into one sum, and a number given
    // as text counts.
    EXPECT_EQ(odb["tax_debt"], 1800.5);
    // 3 from "courtCases" plus 0 from the court factor whose count is not a number.
    EXPECT_EQ(odb["courts"], 3);
    // The presence of the factor is enough, even with a neutral indicator.
    EXPECT_EQ(odb["sanctions"], true);
    EXPECT_EQ(odb["capital"], "1000");
    // Six factors and one more flag made from the status.
    ASSERT_EQ(odb["flags"].size(), 7u);
    // The registry calls this factor "positive"; the reader raises it to critical because of its
    // type.
    EXPECT_EQ(odb["flags"][0]["indicator"], "critical");
    // A factor without a text shows its type, and one without an indicator is neutral.
    EXPECT_EQ(odb["flags"][1]["text"], "debt");
    EXPECT_EQ(odb["flags"][1]["indicator"], "neutral");
    EXPECT_EQ(odb["flags"].back(), (Json{{"group", "edr"},
                                         {"type", "inactive"},
                                         {"text", "Статус: припинено"},
                                         {"indicator", "critical"}}));

    // Counts and sums are outside numbers: huge, negative or endless ones cannot overflow the card.
    const struct
    {
        // Each pair is added up by the parser. In the first row 9e18 + 9e18 passes the range of a
        // signed 64-bit integer and 1e308 + 1e308 that of a double, so the limits must apply
        // before the sum can overflow.
        Json count_a, count_b, debt_a, debt_b;
        // The expected count is capped at 1000000000. Negatives count as 0, so -5 and 2 give 2;
        // 1e300 also counts as 0, which leaves the 1 beside it.
        long long courts;
        // The expected debt is capped at 1e15. -100 and 50 give 50, and NaN with 1 gives 1.
        double debt;
    } bounds[] = {
        {Json(9000000000000000000LL), Json(9000000000000000000LL), 1e308, 1e308, 1000000000, 1e15},
        {Json(-5), Json(2), -100.0, 50.0, 2, 50},
        {Json(1e300), Json(1), std::nan(""), 1.0, 1, 1},
    };
    for (const auto& b : bounds) {
        // The two counts reach the sum by different routes, one by the type "courtCases" and the
        // other by the group "court".
        const Json card = counterparty::_parse_odb_full(
            {{"factors",
              {{{"type", "courtCases"}, {"count", b.count_a}},
               {{"factorGroup", "court"}, {"type", "courtOther"}, {"count", b.count_b}},
               {{"type", "debt"}, {"total", b.debt_a}},
               {{"type", "wagedebt"}, {"total", b.debt_b}}}}},
            CODE);
        EXPECT_EQ(card["courts"], b.courts) << b.count_a.dump();
        EXPECT_EQ(card["tax_debt"], b.debt) << b.count_a.dump();
        EXPECT_THAT(counterparty::detail_html(card),
                    ::testing::Not(::testing::HasSubstr("Судові справи: -")));
    }

    // "скасовано" stops a firm only in the Opendatabot card.
    EXPECT_EQ(counterparty::_parse_odb_full({{"registry", {{"status", "скасовано"}}}}, CODE)["active"],
              false);
    // No status means not known, which is null and not false.
    EXPECT_EQ(counterparty::_parse_odb_full({{"registry", Json::object()}}, CODE)["active"], nullptr);
    // An empty card has nothing against the firm, so its level is "ok".
    EXPECT_EQ(counterparty::_parse_odb_full(Json::object(), CODE)["level"], "ok");

    const struct
    {
        const char* status;
        // Served as the second reply, next to the card itself; the flags are made from its
        // entries.
        Json express;
        std::string level;
        // Json rather than bool, so that a row can expect null for a status that says nothing.
        Json active;
        // In the third row "debts" and "courts" become flags, while the values "none" and 0 and
        // the bare number 5 are passed over, which gives 2. The first row is critical with 0
        // flags: unlike the Opendatabot card, a stopped status adds no flag here.
        std::size_t flags;
    } yc[] = {
        {"припинено", Json::object(), "critical", false, 0},
        {"скасовано", Json::object(), "ok", true, 0},
        {"зареєстровано",
         {{"debts", {{"value", true}, {"level", "HIGH"}, {"description", "Борги"}}},
          {"courts", {{"value", 2}}},
          {"none", {{"value", "none"}}},
          {"zero", {{"value", 0}}},
          {"flat", 5}},
         "critical",
         true,
         2},
        {"", {{"courts", {{"value", 1}, {"riskLevel", "medium"}}}}, "warning", nullptr, 1},
    };
    for (const auto& c : yc) {
        SCOPED_TRACE(c.status);
        // Each on() replaces the reply of the round before, so both paths are set again for every
        // row.
        registry.on("GET", YC_CARD, Reply::json(Json{{"name", "ТОВ Б"}, {"status", c.status}}.dump()));
        registry.on("GET", YC_EXPRESS, Reply::json(c.express.dump()));
        const Json r = counterparty::_youcontrol(CODE, YC_KEY);
        EXPECT_EQ(r["level"], c.level);
        EXPECT_EQ(r["active"], c.active);
        EXPECT_EQ(r["flags"].size(), c.flags);
    }
    // A failing express analysis leaves the card without flags.
    registry.on("GET", YC_EXPRESS, Reply::text("not json", 200));
    EXPECT_EQ(counterparty::_youcontrol(CODE, YC_KEY)["flags"], Json::array());
}

TEST_F(Counterparty, CacheDaysZeroMeansSevenAndBatchesDropRepeats)
{
    // Taken literally, 0 days would make each row stale at once, and the last check of the code
    // would ask the registry again.
    storage::update_section("counterparty", {{"cache_days", 0}});
    registry.on("GET", ODB_PUBLIC, Reply::json(R"({"active":true})"));
    std::vector<std::pair<int, std::string>> seen;
    // The first member receives progress; the second, which asks whether to stop, is left empty.
    const util::Job job{[&](int p, const std::string& m) { seen.emplace_back(p, m); }, {}};
    // The blank entry and the second CODE drop out, leaving two. "123" stays and gets its answer
    // without a request, as its code is not valid.
    const auto out = counterparty::check_many({CODE, "", CODE, "123"}, job);
    EXPECT_EQ(out.size(), 2u);
    // The percentage counts codes already finished: 0 of 2 is 0, 1 of 2 is 50, and the closing
    // message brings 100.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "Перевірка контрагента 1/2: " + CODE},
                                                              {50, "Перевірка контрагента 2/2: 123"},
                                                              {100, "Перевірку завершено"}}));
    EXPECT_EQ(counterparty::check_counterparty(CODE)["cached"], true);
    EXPECT_EQ(asked(ODB_PUBLIC), 1);

    int calls = 0;
    // The first progress message raises the counter to 1, so the stop takes effect before the
    // second code. The result of the first is still returned.
    const util::Job stop{[&](int, const std::string&) { ++calls; }, [&] { return calls >= 1; }};
    EXPECT_EQ(counterparty::check_many({CODE, "87654321"}, stop).size(), 1u);
}

TEST_F(Counterparty, KeyChecks)
{
    // A key of blanks counts as no key.
    EXPECT_EQ(counterparty::verify_key("opendatabot", "  "),
              (std::pair<bool, std::string>{
                  false, "Ключ не задано — працює без нього (публічний статус ЄДР + посилання)"}));
    // A 404 for the test code proves the key good: the register let the caller in and answered
    // that it has no such firm.
    registry.on("GET", "/api/v3/full-company/" + counterparty::TEST_CODE, Reply::json("{}", 404));
    EXPECT_EQ(counterparty::verify_key("opendatabot", KEY),
              (std::pair<bool, std::string>{true, "Ключ працює ✓ (" + counterparty::TEST_CODE +
                                                      ": не знайдено в ЄДР)"}));
    registry.on("GET", "/v1/usr/" + counterparty::TEST_CODE, Reply::json("{}", 403));
    const auto [ok, message] = counterparty::verify_key("youcontrol", YC_KEY);
    EXPECT_FALSE(ok);
    // The "{}" in the message is the body of the reply, quoted after the status.
    EXPECT_EQ(message, "YouControl HTTP 403: {} (IP має бути в білому списку YouScore)");
    // Key checks must leave no rows, or the test code would turn up among the user's
    // counterparties.
    EXPECT_EQ(storage::query("SELECT code FROM counterparty").size(), 0u);
}

// Pure text functions, so the test needs neither the fixture nor a server.
TEST(CounterpartyText, LabelsCardsAndSummaries)
{
    // The number in the label counts flags of the card's own level: two critical ones, with the
    // neutral one left out.
    const Json two_critical = {
        {"level", "critical"},
        {"flags", {{{"indicator", "critical"}}, {{"indicator", "critical"}}, {{"indicator", "neutral"}}}}};
    EXPECT_EQ(counterparty::short_label(two_critical), "⛔ критично (2)");
    EXPECT_EQ(counterparty::short_label({{"level", "warning"}}), "⚠ ризики");
    // A level that is not known gives the bare sign, a missing one reads as unknown, and null
    // gives no text at all.
    EXPECT_EQ(counterparty::short_label({{"level", "дивний"}}), "❔");
    EXPECT_EQ(counterparty::short_label(Json::object()), "❔ невідомо");
    EXPECT_EQ(counterparty::short_label(nullptr), "");

    // The name carries tags and the link an apostrophe, to test the two kinds of escaping. The
    // zero courts and the false sanctions are there to be left out of the HTML.
    Json card = {{"code", CODE},
                 {"name", "<b>ТОВ</b> 'Злам'"},
                 {"level", "warning"},
                 {"status", "діє"},
                 {"source", "Opendatabot API"},
                 {"tax_debt", 1234567.6},
                 {"courts", 0},
                 {"sanctions", false},
                 {"flags", Json::array()},
                 {"links", {{"Сайт", "https://example.org/?a='x'"}}}};
    // Twenty flags against a list that shows fifteen, 0 to 14; the label still counts all 20.
    for (int i = 0; i < 20; ++i)
        card["flags"].push_back({{"text", "ризик " + std::to_string(i)}, {"indicator", "warning"}});
    const std::string html = counterparty::detail_html(card);
    EXPECT_NE(html.find("<b>&lt;b&gt;ТОВ&lt;/b&gt; 'Злам'</b> (12345678) — ⚠ ризики (20)"), std::string::npos)
        << html;
    // 1234567.6 is rounded to whole hryvnias and grouped by thousands.
    EXPECT_NE(html.find("Податковий борг: 1 234 568 грн"), std::string::npos);
    EXPECT_EQ(html.find("Судові справи"), std::string::npos);
    EXPECT_EQ(html.find("Санкції"), std::string::npos);
    // The "<" ends the match right after the number, so the text of another flag cannot satisfy
    // it.
    EXPECT_NE(html.find("ризик 14<"), std::string::npos);
    EXPECT_EQ(html.find("ризик 15<"), std::string::npos);
    // The href is quoted with apostrophes, so one inside the address has to become &#39; or it
    // would end the attribute. In the name, which is plain text, it may stay.
    EXPECT_NE(html.find("<a href='https://example.org/?a=&#39;x&#39;'>Сайт</a>"), std::string::npos) << html;

    EXPECT_EQ(cp_check::summary({}), "Перевірено 0 контрагентів: критично 0, ризики 0");
    // The inactive firm counts as critical, hence 2. One source is named, that of the first entry,
    // and B is not added.
    EXPECT_EQ(cp_check::summary({{"1", {{"level", "critical"}, {"source", "A"}}},
                                 {"2", {{"level", "inactive"}}},
                                 {"3", {{"level", "warning"}, {"source", "B"}}}}),
              "Перевірено 3 контрагентів: критично 2, ризики 1 • A");
}

TEST_F(Counterparty, SharedResultsOfTheRun)
{
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // A process may hold one application object, so one made elsewhere is used as it is.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    // The results are shared by the whole process; leftovers of another test would change which
    // codes count as known.
    cp_check::CP_RESULTS().clear();
    cp_check::CP_RESULTS()["11111111"] = {{"level", "ok"}};

    QObject owner;
    // The callbacks write to these locals by reference, so the test must not end while a worker
    // can still call them.
    cp_check::Results got;
    std::vector<bool> enabled;
    // Everything known: answered at once, no job.
    EXPECT_EQ(cp_check::start_check(&owner, {"11111111"},
                                    {.on_done = [&](const cp_check::Results& r) { got = r; },
                                     .set_enabled = [&](bool e) { enabled.push_back(e); }}),
              nullptr);
    EXPECT_EQ(got.size(), 1u);
    // No job means the controls are never switched off, so there is nothing to switch back on.
    EXPECT_TRUE(enabled.empty());

    registry.on("GET", ODB_PUBLIC, Reply::json(R"({"active":true})"));
    // Emptied so that the wait below can be met only by the new answer.
    got.clear();
    // One code is known and the other is given twice, so the worker has a single code to ask. The
    // answer still holds both codes, the known one taken from the shared results.
    Worker* w = cp_check::start_check(&owner, {"11111111", CODE, CODE},
                                      {.on_done = [&](const cp_check::Results& r) { got = r; },
                                       .set_enabled = [&](bool e) { enabled.push_back(e); }});
    ASSERT_NE(w, nullptr);
    // The results and the switching back on arrive through separate callbacks, so the wait asks
    // for both and assumes no order between them.
    ASSERT_TRUE(support::wait_until([&] { return got.size() == 2 && enabled.size() == 2; }));
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(got[CODE]["level"], "active");
    EXPECT_EQ(cp_check::CP_RESULTS().size(), 2u);
    EXPECT_EQ(asked(ODB_PUBLIC), 1);
    // The worker can outlast its callbacks, so it is waited for before the owner and the captured
    // locals are destroyed.
    ASSERT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }));
    cp_check::CP_RESULTS().clear();
}

} // namespace
