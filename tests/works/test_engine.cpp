// The executor search engine: the paced and cached fetch against a fake source host, refusals
// and challenge pages, bad answers, the merge of candidates and the run over the sources.
#include "works/engine.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/clock.h"
#include "support/fake_services.h"
#include "works/adapters.h"
#include "works/sources.h"

namespace {

using executors::polite_get;
using executors::SourceBlocked;

// The pacing's clock for a test: time moves only when the engine sleeps or the test advances it,
// so request times are exact.
class VirtualClock
{
public:
    // Both functions capture this, so the engine must drop the clock before the object dies;
    // Engine::TearDown does that. The first function tells the time, the second is the engine's
    // sleep.
    executors::PaceClock clock()
    {
        return {[this] { return now(); }, [this](double s) { advance(s); }};
    }
    double now()
    {
        std::lock_guard lock(m_mutex);
        return m_t;
    }
    // A sleep returns at once and just moves the time on, so the pauses cost no real time.
    void advance(double s)
    {
        std::lock_guard lock(m_mutex);
        m_t += s;
    }

private:
    // Request handlers read the time on server threads while the fetching thread moves it.
    std::mutex m_mutex;
    // The start value itself has no meaning, but the exact times expected below count from it.
    double m_t = 1000;
};

// Pacing, its clock and the source functions are set through free functions and outlive a test, so
// SetUp and TearDown clean them around each one. The two fake servers listen on different ports
// and so count as two hosts.
class Engine : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Pacing state left by an earlier test is dropped first; otherwise the first request here
        // might have to wait and the exact times would shift.
        executors::reset_pacing();
        executors::set_pace_clock(m_clock.clock());
    }
    void TearDown() override
    {
        // std::nullopt takes away the clock whose functions point into m_clock, before the fixture
        // is destroyed.
        executors::set_pace_clock(std::nullopt);
        executors::reset_pacing();
        // Leaves each source of the run order without a function. Stubs hold references to locals
        // of a finished test, so none may stay behind to be called later.
        for (const auto id : executors::RUN_ORDER)
            executors::set_source_func(std::string(id), nullptr);
        FakeServicesTest::TearDown();
    }
    // A path of `fake` that answers `reply` and writes down the pacing clock's time of each request.
    void timed(support::FakeServer& fake, const std::string& path, support::Reply reply)
    {
        // The answer is captured by value because the handler outlives this call. The time is
        // taken inside the handler, so it is when the request arrived and not when polite_get was
        // called.
        fake.on("GET", path, [this, reply](const support::Recorded&) {
            std::lock_guard lock(m_times_mutex);
            m_times.push_back(m_clock.now());
            return reply;
        });
    }
    std::vector<double> times()
    {
        std::lock_guard lock(m_times_mutex);
        return m_times;
    }

    VirtualClock m_clock;
    support::FakeServer m_host;
    support::FakeServer m_other;
    std::mutex m_times_mutex;
    std::vector<double> m_times;
};

TEST_F(Engine, RequestsToOneHostAreTwoSecondsApartAndCachedAnswersAskNothing)
{
    timed(m_host, "/api", support::Reply::json(R"({"ok":1})"));
    timed(m_other, "/api", support::Reply::json(R"({"ok":2})"));
    EXPECT_EQ(polite_get(m_host.url() + "/api", {{"q", "1"}}), Json({{"ok", 1}}));
    polite_get(m_host.url() + "/api", {{"q", "2"}});  // waits for the host
    polite_get(m_other.url() + "/api", {{"q", "1"}}); // another host: no wait
    m_clock.advance(10);
    polite_get(m_host.url() + "/api", {{"q", "3"}}); // long enough since the last one: no wait
    // q=1 goes at 1000 and q=2 waits until 1002. The other host is asked at that same 1002. Ten
    // seconds more make 1012, past the 1004 at which the first host is free again, so q=3 goes at
    // once.
    EXPECT_EQ(times(), (std::vector<double>{1000, 1002, 1002, 1012}));

    // The same request again comes from the cache: no request and no pause.
    EXPECT_EQ(polite_get(m_host.url() + "/api", {{"q", "1"}}), Json({{"ok", 1}}));
    EXPECT_EQ(m_host.total(), 3);
    EXPECT_EQ(m_clock.now(), 1012.0);
    const auto sent = m_host.requests();
    EXPECT_EQ(sent[0].headers.find("Accept")->second, "application/json");
}

TEST_F(Engine, PacingHoldsAcrossThreads)
{
    // A scaled steady clock: one pacing second is 100 ms, so a 2 s gap is real enough to measure.
    const auto start = std::chrono::steady_clock::now();
    // Real seconds times ten. The sleep given to PaceClock divides by ten, so both halves agree: a
    // wait of 2 takes 200 ms.
    const auto scaled = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 10;
    };
    // Replaces the virtual clock from SetUp. There a sleep returns at once and moves the time for
    // all threads, so it could not show threads really waiting for each other.
    executors::set_pace_clock(executors::PaceClock{
        scaled, [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s / 10)); }});
    std::mutex mutex;
    std::vector<double> at;
    m_host.on("GET", "/api", [&](const support::Recorded&) {
        std::lock_guard lock(mutex);
        at.push_back(scaled());
        return support::Reply::json("[]");
    });
    std::vector<std::thread> threads;
    // Each thread sends its own n, as a cached answer could otherwise stand in for a request. i is
    // copied because the loop goes on changing it.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { polite_get(m_host.url() + "/api", {{"n", std::to_string(i)}}); });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(at.size(), 3u);
    std::sort(at.begin(), at.end());
    // Each request was sent 2 s after the one before; the loopback adds a few milliseconds.
    EXPECT_GT(at[1] - at[0], 1.5);
    // Without pacing shared between threads the gaps would be close to 0. The bound is 1.5 and not
    // 2 to leave room for timer jitter.
    EXPECT_GT(at[2] - at[1], 1.5);
}

TEST_F(Engine, RefusalsAndErrorAnswers)
{
    // The word starts right after the 3,000th character, just outside the part that is searched
    // for challenge marks.
    std::string late_mark(3000, 'x');
    late_mark += "captcha";
    struct Case
    {
        const char* path;
        support::Reply reply;
        bool accept_json;
        const char* blocked; // SourceBlocked with this status, or nullptr
        const char* error;   // another error with this text after the host, or nullptr
        int requests;        // what reached the host per call
    };
    // A refusal is known by its status or by its content: a 200 with a challenge title or with
    // "captcha" is refused too, and letter case is ignored, as ReCAPTCHA shows. A 404 is an
    // ordinary error.
    const Case cases[] = {
        {"/forbidden", support::Reply::text("<html>Доступ заборонено</html>", 403, "text/html"), false, "403",
         nullptr, 1},
        // The client repeats a busy answer three times before the engine sees it.
        {"/busy", support::Reply::text("busy", 503), true, "503", nullptr, 4},
        {"/cf", support::Reply::text("<title>Just a moment...</title>", 200, "text/html"), false, "200",
         nullptr, 1},
        {"/captcha", support::Reply::json(R"({"form":"ReCAPTCHA"})"), true, "200", nullptr, 1},
        {"/gone", support::Reply::json(R"({"error":"no"})", 404), true, nullptr, ": HTTP 404", 1},
        // Past the first 3,000 characters the word is the page's own text.
        {"/late", support::Reply::text(late_mark, 200, "text/html"), false, nullptr, nullptr, 1},
    };
    for (const auto& c : cases) {
        m_host.on("GET", c.path, c.reply);
        const std::string url = m_host.url() + c.path;
        const std::string host = "127.0.0.1:" + std::to_string(m_host.port());
        // Two rounds tell a cached answer from a repeated request: /busy reaches the host 2 × 4 =
        // 8 times, /forbidden twice, and /late once, because its second round comes from the
        // cache.
        for (int round = 0; round < 2; ++round) { // nothing was cached after a failure
            try {
                const Json got = polite_get(url, {}, c.accept_json);
                // Reached when nothing was thrown, so the case must expect neither kind of error.
                // In the table that is /late alone, hence the comparison with late_mark.
                EXPECT_TRUE(!c.blocked && !c.error) << c.path;
                EXPECT_EQ(got, late_mark) << c.path;
            } catch (const SourceBlocked& e) {
                ASSERT_TRUE(c.blocked) << c.path << ": " << e.what();
                EXPECT_EQ(e.what(), host + ": сайт обмежив автоматичний доступ (HTTP " + c.blocked + ")");
            } catch (const util::Error& e) {
                ASSERT_TRUE(c.error) << c.path << ": " << e.what();
                EXPECT_EQ(e.what(), host + c.error);
            }
        }
        // A good answer is asked once; a failure is not cached and is asked again.
        EXPECT_EQ(m_host.count("GET", c.path), c.blocked || c.error ? 2 * c.requests : 1) << c.path;
    }
}

TEST_F(Engine, BusyAnswersAreRepeatedAtThePaceThenTheLastOneCounts)
{
    // The client repeats a 429 after its Retry-After; each repeat still waits for the host.
    support::Reply busy = support::Reply::text("Too Many Requests", 429);
    // One second is shorter than the host's gap of two, so the pacing decides: the repeats arrive
    // at 1002, 1004 and 1006.
    busy.headers = {{"Retry-After", "1"}};
    timed(m_host, "/rate", busy);
    try {
        polite_get(m_host.url() + "/rate");
        FAIL() << "a 429 is a refusal";
    } catch (const SourceBlocked& e) {
        EXPECT_NE(std::string(e.what()).find("(HTTP 429)"), std::string::npos);
    }
    EXPECT_EQ(times(), (std::vector<double>{1000, 1002, 1004, 1006}));

    // A server error that outlasts the repeats is that answer's error, not the client's.
    m_host.on("GET", "/broken", support::Reply::text("oops", 500));
    try {
        polite_get(m_host.url() + "/broken");
        FAIL() << "a 500 is an error";
    } catch (const SourceBlocked&) {
        // The refusal has its own handler ahead of the general one, so a 500 wrongly reported as a
        // refusal fails here.
        FAIL() << "a 500 is no refusal";
    } catch (const util::Error& e) {
        EXPECT_EQ(e.what(), "127.0.0.1:" + std::to_string(m_host.port()) + ": HTTP 500");
    }
    // One request and three repeats, as for the 429.
    EXPECT_EQ(m_host.count("GET", "/broken"), 4);
}

TEST_F(Engine, CacheKeysAndLifetimes)
{
    // The key is the address, a question mark and the parameters. The mark stays even when there
    // are no parameters.
    EXPECT_EQ(executors::_cache_key("https://api.example.ua/vacancy/search"),
              "https://api.example.ua/vacancy/search?");
    // Parameters are sorted by name and left unencoded, so the same search finds the same entry in
    // whatever order its parameters were written.
    EXPECT_EQ(executors::_cache_key("https://api.example.ua/vacancy/search",
                                    {{"page", "0"}, {"keyWords", "укладання плитки"}, {"cityId", "1"}}),
              "https://api.example.ua/vacancy/search?cityId=1&keyWords=укладання плитки&page=0");
    EXPECT_EQ(executors::_host("https://api.example.ua:8443/a/b"), "api.example.ua:8443");
    // Text without a scheme is returned whole, path included.
    EXPECT_EQ(executors::_host("api.example.ua/a"), "api.example.ua/a");

    m_host.on("GET", "/vacancy/search", support::Reply::json(R"({"documents":[]})"));
    m_host.on("GET", "/dictionary/city", support::Reply::json(R"([{"id":1,"ua":"Київ"}])"));
    // Cache ages follow the wall clock, which is fixed here, while pauses follow m_clock. The two
    // move independently.
    support::FixedClock wall(1'800'000'000);
    const std::string search = m_host.url() + "/vacancy/search";
    const std::string cities = m_host.url() + "/dictionary/city";
    const auto fetch = [&] {
        // This request takes its key from the address and the default lifetime. The one after it
        // brings its own key and a longer lifetime.
        polite_get(search, {{"keyWords", "плитка"}, {"cityId", "0"}});
        polite_get(cities, {}, true, 20, executors::CITIES_KEY, executors::CITIES_S);
    };
    fetch();
    EXPECT_TRUE(storage::cache_get("web_cache", "key", search + "?cityId=0&keyWords=плитка"));
    EXPECT_TRUE(storage::cache_get("web_cache", "key", "robota:cities"));
    wall.set(1'800'000'000 + executors::CACHE_S); // exactly as old as the lifetime: still good
    fetch();
    // Both requests belong to the first fetch; the second fetch added none.
    EXPECT_EQ(m_host.total(), 2);
    wall.set(1'800'000'000 + executors::CACHE_S + 1); // the search answer is stale, the cities not
    fetch();
    EXPECT_EQ(m_host.count("GET", "/vacancy/search"), 2);
    EXPECT_EQ(m_host.count("GET", "/dictionary/city"), 1);
    // The age of the cities still counts from the first fetch, since the later fetches read them
    // from the cache without renewing the entry.
    wall.set(1'800'000'000 + executors::CITIES_S + 1);
    fetch();
    EXPECT_EQ(m_host.count("GET", "/dictionary/city"), 2);
}

TEST_F(Engine, BadAnswersAreBoundedAndRefusedWithANote)
{
    // At 100,000 levels a reader that calls itself once per level could exhaust the stack.
    const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
    std::string deep_html;
    for (int i = 0; i < 100000; ++i)
        deep_html += "<div>";
    // A Windows-1251 page that says so in its head: "Плитка" in that code page.
    const std::string cp1251 = "<meta charset=\"windows-1251\"><p>\xCF\xEB\xE8\xF2\xEA\xE0</p>";
    struct Case
    {
        const char* path;
        support::Reply reply;
        bool accept_json;
        const char* error; // a part of the error's text, or nullptr for an answer
    };
    // The explicit length of 16 keeps the zero bytes of the PNG start, which would otherwise end
    // the string. The huge answer is one byte over the limit. The % in an expected text stands for
    // the port and is filled in at the comparison.
    const Case cases[] = {
        {"/png", support::Reply::text(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 200, "image/png"),
         false, "127.0.0.1:%: відповідь містить двійкові дані, а не текст"},
        {"/huge", support::Reply::text(std::string(executors::MAX_ANSWER_BYTES + 1, 'a'), 200, "text/html"),
         false, "127.0.0.1:%: відповідь більша за 8 МБ, її не прочитано"},
        // JSON nested too deep is refused by the client's reader before anything is built.
        {"/deep.json", support::Reply::json(deep_json), true, "повернув відповідь, що не є JSON"},
        {"/not.json", support::Reply::text("<html>ok</html>", 200, "text/html"), true,
         "повернув відповідь, що не є JSON"},
        {"/deep.html", support::Reply::text(deep_html, 200, "text/html"), false, nullptr},
        {"/cp1251", support::Reply::text(cp1251, 200, "text/html"), false, nullptr},
    };
    for (const auto& c : cases) {
        m_host.on("GET", c.path, c.reply);
        // This is real time, so an answer that makes parsing slow fails the five-second limit
        // below. Pauses between requests to the host do not count, because they pass on the
        // virtual clock.
        const auto t0 = std::chrono::steady_clock::now();
        try {
            const Json got = polite_get(m_host.url() + c.path, {}, c.accept_json);
            ASSERT_FALSE(c.error) << c.path;
            ASSERT_TRUE(got.is_string()) << c.path;
            // The page's code page bytes must come back as UTF-8. The other good answer,
            // /deep.html, must keep its full length of 500,000 characters.
            if (std::string(c.path) == "/cp1251")
                EXPECT_NE(got.get<std::string>().find("Плитка"), std::string::npos);
            else
                EXPECT_EQ(got.get<std::string>().size(), deep_html.size());
        } catch (const SourceBlocked& e) {
            // A bad answer is not a refusal, so SourceBlocked is wrong for each case of this
            // table.
            ADD_FAILURE() << c.path << ": " << e.what();
        } catch (const util::Error& e) {
            ASSERT_TRUE(c.error) << c.path << ": " << e.what();
            EXPECT_NE(
                std::string(e.what()).find(util::replace_all(c.error, "%", std::to_string(m_host.port()))),
                std::string::npos)
                << c.path << ": " << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.path;
    }
}

TEST(EngineQuery, WorkQueryTakesTheFirstFiveWordsOfTheFirstFilledField)
{
    // The arguments stand in the order of preference: keywords, then work type, then name.
    const auto work = [](std::string keywords, std::string type, std::string name) {
        works::WorkItem w;
        w.keywords = std::move(keywords);
        w.work_type = std::move(type);
        w.name = std::move(name);
        return w;
    };
    // Runs of spaces shrink to one and the sixth word is dropped. A one-letter word counts like
    // the others.
    EXPECT_EQ(executors::_work_query(work(" монтаж  вентиляції  офісу у Києві терміново ", "x", "y")),
              "монтаж вентиляції офісу у Києві");
    // Keywords made of spaces count as empty, so the work type is taken, itself trimmed.
    EXPECT_EQ(executors::_work_query(work("  ", " електромонтаж ", "y")), "електромонтаж");
    EXPECT_EQ(executors::_work_query(work("", "", "Укладання плитки")), "Укладання плитки");
    EXPECT_EQ(executors::_work_query(work("", "", "")), "");
}

// One merged row as text: name, joined sources, score and "p<id>" for a partner.
std::string shown(const Json& r)
{
    // The score is written with one decimal, so the tables below compare it as text, rounding
    // included.
    std::string s = r["name"].get<std::string>() + "|" + r["source"].get<std::string>() + "|" +
                    util::fmt_fixed(r["score"].get<double>(), 1);
    if (r.contains("partner_id"))
        s += "|p" + util::text_of(r["partner_id"]);
    return s;
}

Json row(const std::string& name, const std::string& source, double score, Json fields = Json::object())
{
    fields["score"] = score;
    return executors::_cand(name, source, fields);
}

// Rows are one firm when their codes agree or, as in the partner case, when their names agree once
// the legal form, quotes and hyphen are set aside.
TEST(EngineMerge, MergesAsTheTableSays)
{
    // A link row without an address, for the case where such a row is dropped.
    const Json link = {{"link_only", true}};
    struct Case
    {
        const char* what;
        // One inner list per source, in merge order. The first row of a firm gives the name and
        // the first of the joined labels.
        std::vector<std::vector<Json>> lists;
        std::vector<std::string> rows;
    };
    // A new label adds 3 to the score held so far, and the result is the higher of that and the
    // new row's own score: 10 + 3 = 13 beats 12, but 20 beats 13. The same label again adds
    // nothing, so 6 and 9 give 9. Sorting uses the uncapped scores, so 120 stands before 105
    // though both show 100.
    const Case cases[] = {
        {"one code from two sources: +3 for the new label",
         {{row("ТОВ Альфа", "Prozorro", 10, {{"code", "12345678"}})},
          {row("Альфа", "AI", 12, {{"code", "12345678"}})}},
         {"ТОВ Альфа|Prozorro, AI|13.0"}},
        {"the second source's higher score wins over the bonus",
         {{row("ТОВ Альфа", "Prozorro", 10, {{"code", "12345678"}})},
          {row("Альфа", "AI", 20, {{"code", "12345678"}})}},
         {"ТОВ Альфа|Prozorro, AI|20.0"}},
        {"one code twice from one source: the higher score, no bonus",
         {{row("Альфа", "AI", 6, {{"code", "1"}}), row("Альфа", "AI", 9, {{"code", "1"}})}},
         {"Альфа|AI|9.0"}},
        {"a partner and a web row of one firm by name: the partner's id, among the partners",
         {{row("Бета", "AI", 50)},
          {row("ТОВ «Альфа-Буд»", "AI", 60)},
          {row("Альфа Буд", "Партнер", 30, {{"partner_id", 7}})}},
         {"ТОВ «Альфа-Буд»|AI, Партнер|63.0|p7", "Бета|AI|50.0"}},
        {"links by address, after the firms; a link without one and a name without letters dropped",
         {{row("Перевірити: ліцензія", "Реєстр ліцензій", 0, {{"link_only", true}, {"url", "https://r.ua"}}),
           row("Перевірити: інша", "Реєстр ліцензій", 0, {{"link_only", true}, {"url", "https://r.ua"}}),
           row("Без адреси", "Браузер", 0, link), row("«—»", "AI", 90), row("Гамма", "AI", 1)}},
         {"Гамма|AI|1.0", "Перевірити: ліцензія|Реєстр ліцензій|0.0"}},
        {"scores over 100 show 100 and keep their order; rounding halves to even",
         {{row("Нижчий", "AI", 105), row("Вищий", "AI", 120), row("Дріб", "AI", 12.25),
           row("Мінус", "AI", -4)}},
         {"Вищий|AI|100.0", "Нижчий|AI|100.0", "Дріб|AI|12.2", "Мінус|AI|0.0"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : executors::merge_candidates(c.lists))
            got.push_back(shown(r));
        EXPECT_EQ(got, c.rows) << c.what;
    }
}

TEST(EngineMerge, FoldFillsOnlyWhatIsEmptyAndJoinsNotes)
{
    // Three rows share one code and have different gaps, so each later row has something to fill
    // and something it must not overwrite.
    const auto merged = executors::merge_candidates(
        {{row("Альфа", "Prozorro", 5,
              {{"code", "1"},
               {"note", "перемог 2"},
               {"contact", {{"telephone", "+380671234567"}, {"email", ""}}}})},
         {row("Альфа", "AI", 5,
              {{"code", "1"},
               {"region", "Львів"},
               {"note", "монтаж"},
               {"contact", {{"telephone", "+380500000000"}, {"email", "a@b.ua"}}}})},
         {row("Альфа", "Браузер", 5, {{"code", "1"}, {"note", "монтаж"}, {"url", "https://a.ua"}})}});
    ASSERT_EQ(merged.size(), 1u);
    const Json& m = merged[0];
    // The third row repeats the note of the second, and a note already present is not joined
    // again.
    EXPECT_EQ(m["note"], "перемог 2 | монтаж");
    // Contacts are merged field by field: the first telephone stays, while the empty email is
    // filled from the second row.
    EXPECT_EQ(m["contact"]["telephone"], "+380671234567");
    EXPECT_EQ(m["contact"]["email"], "a@b.ua");
    EXPECT_EQ(m["region"], "Львів");
    EXPECT_EQ(m["url"], "https://a.ua");
    EXPECT_EQ(m["sources"], Json::array({"Prozorro", "AI", "Браузер"}));
    // 5 + 3 + 3 = 11: the second and third labels add 3 each, and no row's own 5 is higher.
    EXPECT_EQ(m["score"], 11.0);
}

// Adds nothing to Engine. It gives the search runs a suite name of their own and keeps the
// clean-up of source functions that their stubs need.
class EngineSearch : public Engine
{
};

TEST_F(EngineSearch, RunsTheSourcesInRunOrderWithOneNoteEach)
{
    using executors::SourceRows;
    // olx is requested below but switched off here, so it must get a note and not run.
    sources::save({{"enabled", {{"olx", false}}}});
    // Makes a stub that reports half of its work and then returns fixed rows. Rows and cost are
    // captured by value, since the stub runs after this call has ended.
    const auto rows = [](std::vector<Json> r, double cost = 0) {
        return [r, cost](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                         const util::Job& job) {
            job.report(50, "пів");
            return SourceRows{r, cost};
        };
    };
    std::vector<std::string> kved_seen;
    executors::set_source_func("partners", rows({row("Альфа", "Партнер", 40, {{"partner_id", 3}})}));
    // The text of a SourceBlocked becomes the source's note as it stands, and the search goes on.
    executors::set_source_func(
        "places",
        [](const Json&, const works::WorkItem&, const std::vector<std::string>&, const util::Job&)
            -> SourceRows { throw SourceBlocked("Google Places: потрібен ключ (Налаштування → Джерела)"); });
    // Another exception also costs just this source. Its note is the label, the word for an error
    // and the text cut to 120 of its 200 characters.
    executors::set_source_func(
        "robota",
        [](const Json&, const works::WorkItem&, const std::vector<std::string>&,
           const util::Job&) -> SourceRows { throw std::runtime_error(std::string(200, 'e')); });
    // A link-only row does not count as found, so this source's note says 0 although the row is in
    // the result.
    executors::set_source_func("browser",
                               rows({row("Google Maps: «монтаж»", "Браузер", 0,
                                         {{"link_only", true}, {"url", "https://maps.example/монтаж"}})}));
    executors::set_source_func("ai_web", [&](const Json&, const works::WorkItem&,
                                             const std::vector<std::string>& kved, const util::Job&) {
        kved_seen = kved;
        return SourceRows{{row("Альфа", "AI", 9), row("Бета", "AI", 9)}, 0.07};
    });
    // If this stub ran, its row would show up among the results.
    executors::set_source_func("olx", rows({row("Не мав працювати", "OLX (відгуки)", 5)}));

    support::FixedClock wall(support::FixedClock::local_ts(QDate(2026, 12, 16), QTime(10, 5)));
    works::WorkItem work;
    work.id = "w1";
    work.name = "Монтаж";
    std::vector<std::pair<int, std::string>> progress;
    util::Job job;
    job.progress = [&](int p, const std::string& m) { progress.emplace_back(p, m); };
    // The ids come in mixed order with one that is unknown. The sources still run in the run
    // order, and the unknown id leaves neither a note nor an error.
    const auto result = executors::search_executors(
        Json::object(), work, {"ai_web", "olx", "robota", "browser", "places", "partners", "невідоме"},
        {"43.21"}, job);

    // The switched-off source comes first, then one note for each of the five that were run,
    // failed ones included.
    EXPECT_EQ(result.notes, (std::vector<std::string>{
                                "вимкнено в налаштуваннях: OLX",
                                "Мої партнери: 1",
                                "Google Places: потрібен ключ (Налаштування → Джерела)",
                                "robota.ua: помилка — " + std::string(120, 'e'),
                                "Посилання для браузера: 0",
                                "AI-пошук: 2",
                            }));
    std::vector<std::string> got;
    for (const auto& r : result.rows)
        got.push_back(shown(r));
    // The partner row has 40, the AI label adds 3, and 43 beats the AI row's own 9. The link
    // stands after the firms.
    EXPECT_EQ(got, (std::vector<std::string>{"Альфа|Партнер, AI|43.0|p3", "Бета|AI|9.0",
                                             "Google Maps: «монтаж»|Браузер|0.0"}));
    // The total is the sum over the sources. The other stubs cost 0, and those that threw add
    // nothing.
    EXPECT_DOUBLE_EQ(result.cost_usd, 0.07);
    EXPECT_EQ(kved_seen, std::vector<std::string>{"43.21"});
    EXPECT_EQ(result.work_id, "w1");
    EXPECT_EQ(result.ts, "2026-12-16 10:05");
    // Five sources: the first at 0, its own half at 9; the fourth at 57; the end at 100.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0], (std::pair<int, std::string>{0, "Мої партнери…"}));
    // Each of the five sources covers 19 points: half of 19 is cut down to 9, and the fourth
    // starts at 3 × 19 = 57.
    EXPECT_EQ(progress[1], (std::pair<int, std::string>{9, "Мої партнери: пів"}));
    EXPECT_NE(std::find(progress.begin(), progress.end(),
                        std::pair<int, std::string>{57, "Посилання для браузера…"}),
              progress.end());
    EXPECT_EQ(progress.back(), (std::pair<int, std::string>{100, "Готово"}));
    EXPECT_EQ(executors::to_json(result)["notes"].size(), 6u);
}

// A source of the registry without its adapter, or an adapter under an id the registry does not
// know, is a fault of the program: it is said, not passed over.
TEST_F(EngineSearch, ASourceWithoutItsAdapterFailsLoudly)
{
    // A misspelt id is refused at registration, so it cannot turn into a source that silently
    // finds nothing.
    EXPECT_THROW(executors::set_source_func(
                     "olx_typo", [](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                                    const util::Job&) { return executors::SourceRows{}; }),
                 std::invalid_argument);
    // An empty function takes the adapter away. The search then throws an error naming the
    // source's label, where a failing adapter would just leave a note.
    executors::set_source_func(sources::ROBOTA, {});
    try {
        executors::search_executors(Json::object(), {}, {sources::ROBOTA});
        ADD_FAILURE() << "no error";
    } catch (const util::Error& e) {
        EXPECT_NE(std::string(e.what()).find(sources::label_of(sources::ROBOTA)), std::string::npos)
            << e.what();
    }
    adapters::register_all();
}

TEST_F(EngineSearch, CancellingEndsTheWholeSearch)
{
    int calls = 0;
    // SearchCancelled passes through the search, unlike other exceptions, which become notes. Both
    // stubs add to calls, so it shows how far the run got.
    executors::set_source_func("partners",
                               [&](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                                   const util::Job&) -> executors::SourceRows {
                                   ++calls;
                                   throw util::SearchCancelled();
                               });
    executors::set_source_func("ai_web", [&](const Json&, const works::WorkItem&,
                                             const std::vector<std::string>&, const util::Job&) {
        ++calls;
        return executors::SourceRows{};
    });
    EXPECT_THROW(executors::search_executors(Json::object(), {}, {"partners", "ai_web"}),
                 util::SearchCancelled);
    // partners runs before ai_web, so a count of 1 means the second source was not started.
    EXPECT_EQ(calls, 1);
    util::Job stop;
    // This job is cancelled from the start. The search looks at it before running a source, so
    // calls stays at 1.
    stop.cancelled = [] { return true; };
    EXPECT_THROW(executors::search_executors(Json::object(), {}, {"ai_web"}, {}, stop),
                 util::SearchCancelled);
    EXPECT_EQ(calls, 1);
    // Nothing requested, nothing run: an empty result without notes.
    const auto none = executors::search_executors(Json::object(), {}, {});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(none.notes.empty());
}

} // namespace
