// The executor sources against fake services: the job site's vacancy interface (grouping by
// employer, the agency penalty, the Kyiv rules of its city id, refusals, challenge pages, empty
// and garbage answers), the Opendatabot company list and the Places search (rows, scores, the
// cache, a missing or refused key), the AI web search (rows confirmed only on pages the search
// opened), the Prozorro pool shared by the works of one tender, the licence links, the links of
// the browser sources, and one run of the search over every source with one of them refusing.
#include "works/adapters.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "partners/partners.h"
#include "support/fake_ai.h"
#include "support/fake_portal.h"
#include "support/errors.h"
#include "support/fake_services.h"
#include "works/receiver.h"
#include "works/sources.h"

namespace {

using executors::SourceBlocked;
using executors::SourceRows;
using support::error_of;
using support::Recorded;
using support::Reply;

// Gives a visible mark for an absent parameter, so that a test can tell a parameter that was left
// out from one sent empty.
std::string param_or_none(const Recorded& r, const std::string& name)
{
    const auto it = r.params.find(name);
    return it == r.params.end() ? "<none>" : it->second;
}

// A tender of a buyer in `region` (and `locality`).
Json tender(const std::string& region = "Харківська область", const std::string& locality = "м. Харків")
{
    // The sources get the tender in its normalized form, so the raw record passes through the same
    // conversion first. Other tests rely on its id: the Prozorro pool key and the saved captures
    // both use "tender-id-1".
    return prozorro::normalize_tender({{"id", "tender-id-1"},
                                       {"tenderID", "UA-2026-12-01-000001-a"},
                                       {"title", "Капітальний ремонт покрівлі школи"},
                                       {"procuringEntity",
                                        {{"name", "Школа"},
                                         {"identifier", {{"scheme", "UA-EDR"}, {"id", "11111111"}}},
                                         {"address", {{"region", region}, {"locality", locality}}}}},
                                       {"items",
                                        {{{"description", "Ремонт покрівлі"},
                                          {"quantity", 120},
                                          {"unit", {{"name", "м2"}}},
                                          {"classification", {{"id", "45260000-7"}}}}}}});
}

// The id "w1" ties the work to captures saved for it, and the work type is what partners are
// entered with. With an empty profession the job sites search by the keywords.
works::WorkItem work(const std::string& keywords, const std::string& profession = "")
{
    works::WorkItem w;
    w.id = "w1";
    w.name = "Монтаж покрівлі";
    w.work_type = "Покрівельні роботи";
    w.keywords = keywords;
    w.profession = profession;
    w.volume = 120;
    w.unit = "м2";
    return w;
}

const std::vector<std::string> NO_KVED;

// The pacing never really sleeps: its clock moves by the waits.
class Adapters : public support::FakeServicesTest
{
protected:
    // The base fixture is prepared first, then the services are pointed at the fake server, and
    // only then are the sources registered. One server stands for all the listed services, so
    // m_sites.total() counts the requests of every one of them together, and a total of 0 proves
    // that a source asked nothing.
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(m_sites, {"robota", "robota_site", "places", "opendatabot", "opendatabot_site", "olx", "workua",
                        "open_data", "portal"});
        executors::reset_pacing();
        // Both functions hold a pointer to this fixture, so TearDown() has to take the clock away
        // before the object is gone.
        executors::set_pace_clock(
            executors::PaceClock{[this] { return now(); }, [this](double s) { advance(s); }});
        adapters::register_all();
    }
    void TearDown() override
    {
        for (const auto id : executors::RUN_ORDER)
            executors::set_source_func(std::string(id), nullptr);
        executors::set_pace_clock(std::nullopt);
        executors::reset_pacing();
        FakeServicesTest::TearDown();
    }
    double now()
    {
        // The same lock guards now() and advance(), so the clock can be read and moved from
        // different threads.
        std::lock_guard lock(m_mutex);
        return m_t;
    }
    void advance(double s)
    {
        std::lock_guard lock(m_mutex);
        m_t += s;
    }
    // Picks the requests to one exact path in the order the server lists them. Query values are
    // kept apart in params, so the path is given without them. Tests read front entries and back()
    // as the earliest and the latest request.
    std::vector<Recorded> sent(const std::string& path) const
    {
        std::vector<Recorded> out;
        for (const Recorded& r : m_sites.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    support::FakeServer m_sites;

private:
    std::mutex m_mutex;
    // Changes only through advance(), so the time that passes in a test is the sum of the waits
    // the pacing asked for.
    double m_t = 1000;
};

// ---- shared pieces ---------------------------------------------------------------------------------

TEST(AdapterPieces, TenderCityAndWordTokens)
{
    struct City
    {
        std::string region, locality, city;
    };
    // The locality wins and loses its "м. " mark. When it is empty or only spaces the region takes
    // its place: "м. Київ" becomes "Київ", while "Львівська область" stays whole. With neither,
    // the result is empty.
    for (const City& c : std::vector<City>{{"Харківська область", "м. Харків", "Харків"},
                                           {"м. Київ", "", "Київ"},
                                           {"Львівська область", "  ", "Львівська область"},
                                           {"", "", ""}})
        EXPECT_EQ(adapters::_tender_city(tender(c.region, c.locality)), c.city)
            << c.region << "/" << c.locality;

    struct Tokens
    {
        std::string query;
        std::set<std::string> tokens;
    };
    // A token is the lower-cased start of a word, at most five letters long, so that different
    // endings of one word still meet: "ПОКРІВЛІ" gives "покрі". Four letters are enough ("їжак"),
    // three are not ("дах"). An apostrophe belongs to the word and counts as one of the five,
    // hence "м'яки".
    for (const Tokens& t :
         std::vector<Tokens>{{"Монтаж ПОКРІВЛІ", {"монта", "покрі"}},
                             {"їжак ґанок є3 hvac", {"їжак", "ґанок", "hvac"}},
                             {"м'який дах, 2024 рік", {"м'яки"}}, // short words and digits do not count
                             {"", {}}})
        EXPECT_EQ(adapters::_word_tokens(t.query), t.tokens) << t.query;
}

// ---- licence links ---------------------------------------------------------------------------------

TEST_F(Adapters, LicenceLinksNameTheMatchingRegistriesElseTheOpenDataSearch)
{
    // Two texts give three links: the first text names two kinds of work and matches a registry
    // for each, the second matches none and falls back to the search.
    const auto links =
        adapters::license_links({"Ліцензія на будівництво та протипожежні роботи", "Дозвіл на щось"});
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].registry, "Реєстр будівельної діяльності (ліцензії ДІАМ)");
    EXPECT_EQ(links[0].url, config::base_url("construction_register") + "/");
    EXPECT_EQ(links[1].registry, "Ліцензійний реєстр ДСНС");
    EXPECT_EQ(links[2].registry, "Пошук на " + config::host_of(m_sites.url()));
    // The whole licence text becomes the query, percent-encoded as UTF-8 with "+" for each space.
    EXPECT_EQ(links[2].url, m_sites.url() +
                                "/dataset?q=%D0%94%D0%BE%D0%B7%D0%B2%D1%96%D0%BB+%D0%BD%D0%B0+%D1%"
                                "89%D0%BE%D1%81%D1%8C");
    EXPECT_EQ(links[2].license, "Дозвіл на щось");

    // The second licence is only spaces and must give no row. The row names the licence to check
    // and its note the registry; link_only marks it as a place to look rather than a company
    // found.
    works::WorkItem w = work("");
    w.licenses = {"Охоронна діяльність", "  "};
    const SourceRows got = adapters::src_licenses(tender(), w, NO_KVED, {});
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0]["name"], "Перевірити: Охоронна діяльність");
    EXPECT_EQ(got.rows[0]["note"], "Ліцензії на охоронну діяльність (МВС)");
    EXPECT_EQ(got.rows[0]["source"], "Реєстр ліцензій");
    EXPECT_TRUE(got.rows[0]["link_only"].get<bool>());
}

// ---- the job site ----------------------------------------------------------------------------------

Json vacancy(const Json& notebook, const std::string& company, const std::string& title,
             const std::string& city = "Харків")
{
    // The notebook number is passed as Json, so that a vacancy can also carry null there, as one
    // without an employer's number does.
    return {{"notebookId", notebook}, {"companyName", company}, {"name", title}, {"cityName", city}};
}

TEST_F(Adapters, JobSiteGroupsVacanciesByEmployerAndScoresThem)
{
    m_sites.on("GET", "/dictionary/city", Reply::json(R"([
        {"id": 21, "ua": "Харків", "regionName": {"ua": "Харківська"}, "vacancyCount": 900}])"));
    // Vacancies are grouped by notebook number, and the employer's name is trimmed. The first four
    // share number 7 and make one row. The last two must vanish: one has no number, the other a
    // name of spaces only. Seven usable vacancies thus give four rows.
    const Json docs =
        Json::array({vacancy(7, "  ТОВ Дах  ", "Покрівельник"), vacancy(7, "ТОВ Дах", "Бляхар"),
                     vacancy(7, "ТОВ Дах", "Покрівельник"), vacancy(7, "ТОВ Дах", "Монтажник"),
                     vacancy(8, "Кадрова агенція Старт", "Покрівельник"),
                     vacancy(9, "BestHR", "Покрівельник"), vacancy(10, "Shroud", "Покрівельник"),
                     vacancy(nullptr, "Без номера", "x"), vacancy(11, "  ", "Без назви")});
    m_sites.on("GET", "/vacancy/search", Reply::json(Json{{"documents", docs}}.dump()));

    // The profession is set along with the keywords and wins over them as the query; the spaces
    // around it are cut before it is sent.
    const SourceRows got =
        adapters::src_robota(tender(), work("монтаж покрівлі", " покрівельник "), NO_KVED, {});
    const auto searches = sent("/vacancy/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(param_or_none(searches[0], "keyWords"), "покрівельник");
    // The number comes from the dictionary entry whose region fits the tender's, so the dictionary
    // has to be asked before the search.
    EXPECT_EQ(param_or_none(searches[0], "cityId"), "21");
    EXPECT_EQ(param_or_none(searches[0], "page"), "0");
    EXPECT_EQ(param_or_none(searches[0], "count"), "40");

    struct Case
    {
        std::string name;
        double score;
        std::string note;
    };
    // A single vacancy scores 8 + 2 = 10, and a suspected agency loses 6 of that, leaving 4.
    // "BestHR" must be taken for an agency, while "Shroud" must not, though it has the letters
    // "hr" inside. In the note the titles are sorted and the repeated "Покрівельник" stands once.
    const std::vector<Case> want{
        {"ТОВ Дах", 14, "наймає: Бляхар; Монтажник; Покрівельник"}, // 8 + min(6, 2 × 4)
        {"Кадрова агенція Старт", 4, "кадрове агентство? наймає: Покрівельник"},
        {"BestHR", 4, "кадрове агентство? наймає: Покрівельник"},
        {"Shroud", 10, "наймає: Покрівельник"},
    };
    ASSERT_EQ(got.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.rows[i]["name"], want[i].name);
        // Scores are compared as doubles whatever number type the row holds.
        EXPECT_DOUBLE_EQ(got.rows[i]["score"].get<double>(), want[i].score) << want[i].name;
        EXPECT_EQ(got.rows[i]["note"], want[i].note);
        EXPECT_EQ(got.rows[i]["source"], sources::label_of("robota"));
    }
    EXPECT_EQ(got.rows[0]["url"], m_sites.url() + "/company7");
    EXPECT_EQ(got.rows[0]["region"], "Харків");
    // All four vacancies stay in the row, the repeated title too: repeats are dropped from the
    // note only, and the score counts them as well.
    EXPECT_EQ(got.rows[0]["vacancies"].size(), 4u);

    // The same search again is answered from the cache, the dictionary too.
    adapters::src_robota(tender(), work("монтаж покрівлі", "покрівельник"), NO_KVED, {});
    // The two requests are one for the dictionary and one for the search. The profession had
    // spaces around it the first time and none now, so the cache entry must depend on the trimmed
    // query.
    EXPECT_EQ(m_sites.total(), 2);
}

TEST_F(Adapters, JobSiteCityIdFollowsTheRegionWithKyivRules)
{
    // The counts make each rule pick a different entry. For the city of Kyiv the first three
    // entries compete and 900 beats 700 and 500. For the Kyiv region "Київець" is out, and 700
    // wins. The Lviv entries have no count at all, which must not break the comparison.
    m_sites.on("GET", "/dictionary/city", Reply::json(R"([
        {"id": 1, "ua": "Київ", "regionName": {"ua": "Київ"}, "vacancyCount": 500},
        {"id": 2, "ua": "Біла Церква", "regionName": {"ua": "Київська"}, "vacancyCount": 700},
        {"id": 3, "ua": "Київець", "regionName": {"ua": "Інша"}, "vacancyCount": 900},
        {"id": 4, "ua": "Львів", "regionName": {"ua": "Львівська"}},
        {"id": 5, "ua": "Дрогобич", "regionName": {"ua": "Львівська"}},
        {"id": 6, "ua": "Одеса", "regionName": {"ua": "Одеська"}, "vacancyCount": 10},
        {"id": 7, "ua": "Ізмаїл", "regionName": {"ua": "Одеська"}, "vacancyCount": 10}])"));
    struct Case
    {
        std::string region;
        long long city;
    };
    // The locality is left empty, so the region alone decides. The result 0 stands for no city
    // found and is no error.
    for (const Case& c :
         std::vector<Case>{{"м. Київ", 3}, // Kyiv-named entries and the Kyiv region's: the most vacancies
                           {"Київська область", 2},  // the region alone: "Київець" lies elsewhere
                           {"Львівська область", 4}, // no counts: the first one
                           {"Одеська область", 6},   // a tie: the first one
                           {"Волинська область", 0}, // nothing matches
                           {"", 0}})
        EXPECT_EQ(adapters::_robota_city(tender(c.region, "")), c.city) << c.region;
    EXPECT_EQ(m_sites.count("GET", "/dictionary/city"), 1); // kept for 30 days
}

TEST_F(Adapters, JobSiteRefusalsEmptyAndGarbageAnswers)
{
    // A refused dictionary only loses the city; a refused search stops the source.
    m_sites.on("GET", "/dictionary/city", Reply::json("{}", 403));
    // Each query has its own answer: the client repeats a busy answer before it gives up.
    const std::map<std::string, Reply> answers{
        {"перший", Reply::json("{}", 429)},
        {"другий", Reply::text("<html>Just a moment...</html>", 200, "text/html")},
        {"третій", Reply::json(R"({"documents": []})")},
        {"четвертий", Reply::json("<html>not json")}};
    // The answer is chosen by the query and not by the order of requests, so repeats of the busy
    // answer cannot use up the next case's reply. A query outside the four makes at() throw.
    m_sites.on("GET", "/vacancy/search",
               [&answers](const Recorded& r) { return answers.at(param_or_none(r, "keyWords")); });
    const auto run = [&](const std::string& q) {
        return adapters::src_robota(tender(), work(q), NO_KVED, {});
    };
    // The text of the refusal names the host and the HTTP status, and reaches the user as the
    // source's note.
    EXPECT_EQ(error_of<SourceBlocked>([&] { run("перший"); }),
              config::host_of(m_sites.url()) + ": сайт обмежив автоматичний доступ (HTTP 429)");
    // The dictionary answered 403, yet the search was still sent, with 0 for the city.
    EXPECT_EQ(param_or_none(sent("/vacancy/search").back(), "cityId"), "0");
    // This answer has status 200, so the challenge page can be recognized only by its content.
    EXPECT_NE(error_of<SourceBlocked>([&] { run("другий"); }).find("сайт обмежив автоматичний доступ"),
              std::string::npos);
    EXPECT_TRUE(run("третій").rows.empty());
    // An unreadable answer is an ordinary error, not a refusal by the site: the two types must
    // stay apart for the caller.
    EXPECT_NE(error_of<util::Error>([&] { run("четвертий"); }).find("не є JSON"), std::string::npos);
    // Only good answers are kept: the refused query asks again.
    const int asked = m_sites.count("GET", "/vacancy/search");
    // Only growth is checked and not an exact number, because one run may send several requests
    // while it repeats a busy answer.
    EXPECT_THROW(run("перший"), SourceBlocked);
    EXPECT_GT(m_sites.count("GET", "/vacancy/search"), asked);
    // A work without a query asks nothing.
    const int before = m_sites.total();
    // Neither keywords nor a profession are set, so the source has to return before it asks even
    // for the dictionary.
    works::WorkItem empty;
    EXPECT_TRUE(adapters::src_robota(tender(), empty, NO_KVED, {}).rows.empty());
    EXPECT_EQ(m_sites.total(), before);
}

TEST_F(Adapters, SecondJobSiteAndBrowserGiveLinksOnly)
{
    // The profession holds a space and two plus signs to test the address. The space turns into
    // "+" first and the whole is then encoded, so all three come out as %2B.
    const SourceRows wu =
        adapters::src_workua(tender(), work("монтаж покрівлі", "покрівельник C++"), NO_KVED, {});
    ASSERT_EQ(wu.rows.size(), 1u);
    EXPECT_EQ(wu.rows[0]["url"], m_sites.url() +
                                     "/jobs-%D0%BF%D0%BE%D0%BA%D1%80%D1%96%D0%B2%D0%B5%D0%BB%D1%8C%D0%BD%"
                                     "D0%B8%D0%BA%2BC%2B%2B/");
    EXPECT_EQ(wu.rows[0]["name"], sources::label_of("workua") + ": вакансії «покрівельник C++»");
    EXPECT_TRUE(wu.rows[0]["link_only"].get<bool>());

    // No profession is given here, so the links are built from the keywords.
    const SourceRows br = adapters::src_browser(tender(), work("монтаж покрівлі"), NO_KVED, {});
    std::vector<std::string> names;
    for (const Json& r : br.rows) {
        names.push_back(r["name"]);
        EXPECT_TRUE(r["link_only"].get<bool>());
        EXPECT_EQ(r["source"], "Браузер");
    }
    // The whole list is compared, so the order of the links is fixed as well as their number.
    EXPECT_EQ(names, (std::vector<std::string>{"Google Maps: «монтаж покрівлі»", "Budport: «монтаж покрівлі»",
                                               "Prom.ua: «монтаж покрівлі»",
                                               sources::label_of("robota") + ": «монтаж покрівлі»",
                                               "Google: «монтаж покрівлі»"}));
    EXPECT_NE(br.rows[0]["url"].get<std::string>().find("%20%D0%A5%D0%B0%D1%80%D0%BA%D1%96%D0%B2"),
              std::string::npos); // the buyer's city joins the map search
    // Both sources must stop at a work without a query: a link to an empty search would be of no
    // use.
    for (const auto& f : {adapters::src_workua, adapters::src_browser})
        EXPECT_TRUE(f(tender(), works::WorkItem{}, NO_KVED, {}).rows.empty());
    // The links are put together from addresses alone, so none of the calls above may reach the
    // server.
    EXPECT_EQ(m_sites.total(), 0);
}

// ---- Opendatabot -----------------------------------------------------------------------------------

TEST_F(Adapters, OpendatabotRowsFromTheFirstFourCodesOfTheRegionCached)
{
    // The key is stored with spaces around it, as a pasted one may be; the request must carry it
    // trimmed.
    storage::update_section("counterparty", {{"opendatabot_key", " odb-key-secret-42 "}});
    // Only the first code finds companies. The last item is a plain string and must be skipped
    // without losing the two before it. The two objects differ in form: the code is a number in
    // one and text in the other, the location is text or an object, and the second has no short
    // name.
    m_sites.on("GET", "/api/v3/companies", [](const Recorded& r) {
        if (param_or_none(r, "activities") != "43.91")
            return Reply::json(R"({"data": {"count": 0, "items": []}})");
        return Reply::json(R"({"data": {"count": 3, "items": [
            {"shortName": "ТОВ Дах", "fullName": "ТОВ «Дах Плюс»", "code": 12345678, "location": "м. Київ, вул. Довга, 1",
             "phones": ["+380441112233", "+380"], "email": "d@dah.ua", "ceoName": "Іван", "employees": 12},
            {"fullName": "ФОП Петренко", "code": "1234567890", "location": {"address": "Київська обл."}, "employees": 0},
            "not an object"]}})");
    });
    // Six codes are given, of which the last two must not be asked for.
    const std::vector<std::string> kved{"43.91", "43.21", "43.22", "43.29", "43.99", "41.20"};
    const SourceRows got = adapters::src_odb_kved(tender("м. Київ", ""), work(""), kved, {});

    const auto asked = sent("/api/v3/companies");
    ASSERT_EQ(asked.size(), 4u); // the first four codes only
    EXPECT_EQ(param_or_none(asked[0], "apiKey"), "odb-key-secret-42");
    // The city of Kyiv is searched together with the region around it, so two territory codes go
    // out in one parameter, joined by a comma.
    EXPECT_EQ(param_or_none(asked[0], "katotg"), "UA80000000000093317,UA32000000000030281");
    EXPECT_EQ(param_or_none(asked[3], "activities"), "43.29");
    EXPECT_EQ(param_or_none(asked[0], "limit"), "20");

    ASSERT_EQ(got.rows.size(), 2u);
    // The short name is taken where there is one; the second row has to fall back to the full
    // name.
    EXPECT_EQ(got.rows[0]["name"], "ТОВ Дах");
    EXPECT_EQ(got.rows[0]["code"], "12345678");
    EXPECT_EQ(got.rows[0]["region"], "м. Київ, вул. Довга, 1");
    // The contact takes the complete first number and not the bare "+380" after it. The url stays
    // empty, since the record has none.
    EXPECT_EQ(got.rows[0]["contact"],
              (Json{{"telephone", "+380441112233"}, {"email", "d@dah.ua"}, {"name", "Іван"}, {"url", ""}}));
    EXPECT_EQ(got.rows[0]["note"], "КВЕД 43.91, працівників 12");
    EXPECT_EQ(got.rows[0]["url"], m_sites.url() + "/c/12345678");
    // The first company has a phone, an email, a named head and a staff count, and scores 3 above
    // the second, which has none of these and gets 10.
    EXPECT_EQ(got.rows[0]["score"], 13);
    EXPECT_EQ(got.rows[1]["name"], "ФОП Петренко");
    EXPECT_EQ(got.rows[1]["region"], "Київська обл.");
    // A staff count of 0 is treated as unknown and is left out of the note.
    EXPECT_EQ(got.rows[1]["note"], "КВЕД 43.91");
    EXPECT_EQ(got.rows[1]["score"], 10);
    EXPECT_EQ(got.rows[0]["source"], "Opendatabot (КВЕД)");

    // Every answer is kept, the empty ones too: the same search asks nothing.
    EXPECT_TRUE(storage::cache_get("web_cache", "key", "odb3:43.22:UA80000000000093317,UA32000000000030281",
                                   executors::CACHE_S));
    // The cache holds one entry for each code and region, so all four must hit to keep the count
    // at 4. If empty answers were not stored, the three codes without companies would be asked for
    // again.
    adapters::src_odb_kved(tender("м. Київ", ""), work(""), kved, {});
    EXPECT_EQ(sent("/api/v3/companies").size(), 4u);

    // A region without a code searches the whole country.
    adapters::src_odb_kved(tender("Невідома", ""), work(""), {"43.91"}, {});
    // The region parameter is left out altogether and not sent empty. The cache key then ends in a
    // bare colon, which keeps a countrywide answer apart from those of a region.
    EXPECT_EQ(param_or_none(sent("/api/v3/companies").back(), "katotg"), "<none>");
    EXPECT_TRUE(storage::cache_get("web_cache", "key", "odb3:43.91:", executors::CACHE_S));
}

TEST_F(Adapters, OpendatabotMissingOrRefusedKeyAndBadAnswers)
{
    const auto run = [&](const std::vector<std::string>& kved) {
        return adapters::src_odb_kved(tender(), work(""), kved, {});
    };
    // No key is stored yet. The source must refuse before it sends anything, and the text tells
    // the user where to enter the key.
    EXPECT_EQ(error_of<SourceBlocked>([&] { run({"43.91"}); }),
              "Opendatabot: потрібен ключ (Налаштування → Джерела)");
    storage::update_section("counterparty", {{"opendatabot_key", "odb-key-secret-42"}});
    // A code of spaces only counts as no code. The key is present by now, so this refusal comes
    // from the check of the codes.
    EXPECT_EQ(error_of<SourceBlocked>([&] { run({" "}); }), "Opendatabot: у напрямі не вказано КВЕД");
    EXPECT_EQ(m_sites.total(), 0);

    // The answers are given out in order, so the runs below must keep the same order. Each run
    // uses a single code that no earlier run had; a repeated one could be answered from the cache
    // and shift the sequence.
    m_sites.on_seq("GET", "/api/v3/companies",
                   {Reply::json("{}", 403), Reply::json(R"({"data": {}})"), Reply::json("garbage"),
                    Reply::json(R"({"error": "bad apiKey=odb-key-secret-42"})", 500)});
    EXPECT_EQ(error_of<SourceBlocked>([&] { run({"01.01"}); }),
              "Opendatabot: ключ не має доступу до /companies (HTTP 403)");
    // An answer with no item list is a valid one with no companies: it gives no error and is kept
    // in the cache.
    EXPECT_TRUE(run({"01.02"}).rows.empty());
    EXPECT_NE(error_of<util::Error>([&] { run({"01.03"}); }).find("не є JSON"), std::string::npos);
    const std::string failed = error_of<util::Error>([&] { run({"01.04"}); });
    EXPECT_NE(failed.find("HTTP 500"), std::string::npos);
    // The service repeats the key in its error text, and that text goes into the exception, so the
    // key has to be masked before it is thrown.
    EXPECT_EQ(failed.find("odb-key-secret-42"), std::string::npos) << failed;
    // Only good answers are kept.
    EXPECT_FALSE(
        storage::cache_get("web_cache", "key", "odb3:01.01:UA63000000000041885", executors::CACHE_S));
    EXPECT_TRUE(storage::cache_get("web_cache", "key", "odb3:01.02:UA63000000000041885", executors::CACHE_S));
}

// ---- Places ----------------------------------------------------------------------------------------

TEST_F(Adapters, PlacesScoresByRatingReviewsAndPhoneAndCachesTheList)
{
    // Nothing is stored for this service yet; a missing key is reported as a refusal with a hint
    // and not as an empty result.
    EXPECT_EQ(error_of<SourceBlocked>([&] { adapters::src_places(tender(), work("монтаж"), NO_KVED, {}); }),
              "Google Places: потрібен ключ (Налаштування → Джерела)");
    sources::save({{"google_key", "places-key-123456"}});
    // Each place tries one rule: few reviews, enough reviews, a phone, a rating of 0, and the
    // highest rating. Missing fields are part of the test, as the address, the links and the phone
    // may each be absent.
    m_sites.on("POST", "/v1/places:searchText", Reply::json(R"({"places": [
        {"displayName": {"text": "Мало відгуків"}, "formattedAddress": "Харків, вул. Сумська, 1", "rating": 4.8,
         "userRatingCount": 3, "googleMapsUri": "https://maps/1"},
        {"displayName": {"text": "Багато відгуків"}, "formattedAddress": "Харків", "rating": 4.8, "userRatingCount": 12,
         "websiteUri": "https://site.ua"},
        {"displayName": {"text": "З телефоном"}, "rating": 4.8, "userRatingCount": 12, "nationalPhoneNumber": "057 1"},
        {"displayName": {"text": "Без оцінки"}, "formattedAddress": "Харків", "rating": 0, "nationalPhoneNumber": "057 2"},
        {"displayName": {"text": "Відмінний"}, "rating": 5, "userRatingCount": 400}]})"));
    const SourceRows got = adapters::src_places(tender(), work("монтаж покрівлі"), NO_KVED, {});
    struct Case
    {
        std::string name;
        double score;
        std::string note, url;
    };
    // The score is 6 plus the rating plus 2 for a phone. With only 3 reviews the rating counts
    // half, 4.8 / 2 = 2.4; with 12 it counts in full, so the third place gets 6 + 4.8 + 2 = 12.8.
    // A rating of 0 adds nothing and reads as no reviews. Without an address the note ends after
    // the semicolon.
    const std::vector<Case> want{
        {"Мало відгуків", 6 + 2.4, "★4.8 (3); Харків, вул. Сумська, 1", "https://maps/1"},
        {"Багато відгуків", 6 + 4.8, "★4.8 (12); Харків", "https://site.ua"},
        {"З телефоном", 6 + 4.8 + 2, "★4.8 (12); ", ""},
        {"Без оцінки", 6 + 2, "без відгуків; Харків", ""},
        {"Відмінний", 6 + 5, "★5.0 (400); ", ""},
    };
    ASSERT_EQ(got.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got.rows[i]["name"], want[i].name);
        // The sums hold fractions such as 2.4 that have no exact binary form, hence a tolerance.
        EXPECT_NEAR(got.rows[i]["score"].get<double>(), want[i].score, 1e-9) << want[i].name;
        EXPECT_EQ(got.rows[i]["note"], want[i].note);
        EXPECT_EQ(got.rows[i]["url"], want[i].url);
    }
    EXPECT_EQ(got.rows[2]["contact"]["telephone"], "057 1");
    // The buyer's city is added to the query, so the same work elsewhere is a different search.
    EXPECT_EQ(Json::parse(m_sites.requests().back().body)["textQuery"], "монтаж покрівлі Харків");
    // Only the case of a word differs here, and the count below stays at 1: the cached list is
    // found whatever the case of the query.
    adapters::src_places(tender(), work("МОНТАЖ покрівлі"), NO_KVED, {});
    EXPECT_EQ(m_sites.count("POST", "/v1/places:searchText"), 1);
}

// ---- the AI web search ----------------------------------------------------------------------------

class AiAdapter : public Adapters
{
protected:
    // The AI service has a server of its own, so its requests do not mix with the counts of
    // m_sites. The base comes first, since the settings are written on top of the state it
    // prepares.
    void SetUp() override
    {
        Adapters::SetUp();
        serve(m_ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }
    // Only the name, the code and the source page vary. Whatever else differs between two rows
    // therefore comes from these three and not from the contact data.
    static Json company(const std::string& name, const std::string& edrpou, const std::string& url)
    {
        return {{"name", name},
                {"edrpou", edrpou},
                {"city", "Харків"},
                {"website", "https://f.ua"},
                {"email", "f@f.ua"},
                {"phone", "+38057"},
                {"what_they_do", "покрівля під ключ"},
                {"source_url", url}};
    }
    support::FakeServer m_ai;
};

TEST_F(AiAdapter, RowsAreConfirmedOnlyOnPagesTheSearchOpened)
{
    support::AiRouter router;
    // Lists the pages the fake search reports as opened, and its query. A company's source page is
    // checked against this list.
    router.web({"https://f.ua/about", "https://dah.ua/"}, {"покрівля Харків"});
    Json last;
    // The handler keeps a copy of the request, so that the prompt can be compared after the run.
    router.route(adapters::EXEC_SYSTEM, [&](const Json& body) {
        last = body;
        // The first company names an opened page with "#team" added, and the fragment must not
        // spoil the match. The second names a page that was not opened. The third names none.
        Json list = Json::array({company("ТОВ Дах", "ЄДРПОУ 12345678", "https://f.ua/about#team"),
                                 company("ФОП Коваль", "1234567890", "https://elsewhere.ua/"),
                                 company("Без сторінки", "", "")});
        // Together with the three above this makes eleven companies, more than the eight asked
        // for, so the last three must be cut off.
        for (int i = 0; i < 8; ++i)
            list.push_back(company("Зайвий " + std::to_string(i), "", "https://dah.ua/"));
        return Json{{"companies", list}};
    });
    router.install(m_ai);
    works::WorkItem w = work("покрівля");
    w.licenses = {"ДСНС", "Держпраці"};
    const SourceRows got = adapters::src_ai_web(tender(), w, NO_KVED, {});

    ASSERT_EQ(got.rows.size(), 8u);
    EXPECT_GT(got.cost_usd, 0);
    struct Case
    {
        std::string name, code, kind, url, note;
        double score;
    };
    // A confirmed page is worth 3 points, 9 against 6. The code keeps only its digits, and their
    // number gives the kind: 8 for a company, 10 for a sole trader, none for unknown. A company
    // without a source page gets its website as the address.
    const std::vector<Case> want{
        {"ТОВ Дах", "12345678", "company", "https://f.ua/about#team", "покрівля під ключ", 9},
        {"ФОП Коваль", "1234567890", "fop", "https://elsewhere.ua/",
         "покрівля під ключ (джерело не підтверджено)", 6},
        {"Без сторінки", "", "", "https://f.ua", "покрівля під ключ (джерело не підтверджено)", 6},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Json& r = got.rows[i];
        EXPECT_EQ(r["name"], want[i].name);
        EXPECT_EQ(r["code"], want[i].code);
        EXPECT_EQ(r["kind"], want[i].kind);
        EXPECT_EQ(r["url"], want[i].url);
        EXPECT_EQ(r["note"], want[i].note);
        EXPECT_EQ(r["score"], want[i].score) << want[i].name;
        EXPECT_EQ(r["source"], "AI");
    }
    EXPECT_EQ(got.rows[0]["contact"],
              (Json{{"email", "f@f.ua"}, {"telephone", "+38057"}, {"url", "https://f.ua"}, {"name", ""}}));
    // The whole prompt is compared, so any change of its wording shows up here. It names the
    // region and not the city, and its limit of 8 agrees with the number of rows kept.
    EXPECT_EQ(support::user_prompt(last),
              "Work: Монтаж покрівлі\nWork type: Покрівельні роботи\nVolume: 120 м2\n"
              "Required licenses: ДСНС; Держпраці\nTender: Капітальний ремонт покрівлі "
              "школи\nRegion: Харківська область\nReturn up to 8 companies.");
}

TEST_F(AiAdapter, WithoutWebSearchNothingIsConfirmedAndBadAnswersGiveNoRows)
{
    // The interface that searches the web fails, and the source goes on with the plain chat one.
    // No page is opened there, so an address that was confirmed in the test above stays
    // unconfirmed.
    m_ai.on("POST", "/v1/responses", support::json_reply(R"({"error": "down"})", 500));
    // One answer for each run, in order: a company, an empty list, entries that are not objects,
    // and a refusal.
    m_ai.on_seq("POST", "/v1/chat/completions",
                {support::json_reply(support::chat_answer(
                     Json{{"companies", {company("ТОВ Дах", "12345678", "https://f.ua/about")}}}.dump())),
                 support::json_reply(support::chat_answer(R"({"companies": []})")),
                 support::json_reply(support::chat_answer(R"({"companies": ["garbage", 5]})")),
                 support::json_reply(R"({"error": "forbidden"})", 403)});
    const auto run = [&] { return adapters::src_ai_web(tender(), work("покрівля"), NO_KVED, {}); };
    const SourceRows plain = run();
    ASSERT_EQ(plain.rows.size(), 1u);
    EXPECT_EQ(plain.rows[0]["score"], 6);
    EXPECT_EQ(plain.rows[0]["note"], "покрівля під ключ (джерело не підтверджено)");
    // The work is the same each time, yet the next answer in the list is used: a kept first answer
    // would bring its row back here.
    EXPECT_TRUE(run().rows.empty());
    EXPECT_TRUE(run().rows.empty());
    EXPECT_NE(error_of<util::Error>([&] { run(); }), "no error"); // a refusal reaches the engine
}

// ---- Prozorro --------------------------------------------------------------------------------------

class ProzorroAdapter : public Adapters
{
protected:
    // The base has already given the name "portal" to m_sites, so the call that gives it to the
    // portal's own server must come after it. The analysis cache is cleared as well, since it
    // outlives a single test.
    void SetUp() override
    {
        Adapters::SetUp();
        serve(m_portal.server(), {"portal", "prozorro_api"});
        analysis::clear_cache();
    }
    // Cleared once more on the way out, so that answers of this fake portal do not reach later
    // tests.
    void TearDown() override
    {
        analysis::clear_cache();
        Adapters::TearDown();
    }
    fake_portal::FakePortal m_portal;
};

TEST_F(ProzorroAdapter, ThePoolIsBuiltOncePerTenderAndKeptEvenWhenEmpty)
{
    m_portal.on_search([](const fake_portal::Query&) { return fake_portal::Answer{}; });
    // The key holds the tender's id and nothing of the work, and so all works of one tender find
    // the same pool.
    const std::string pool_key = "prozorro_pool:tender-id-1";
    EXPECT_TRUE(adapters::src_prozorro(tender(), work("монтаж покрівлі"), NO_KVED, {}).rows.empty());
    const auto pool = storage::cache_get("web_cache", "key", pool_key, executors::CACHE_S);
    ASSERT_TRUE(pool);
    // An empty list in the store is not the same as no entry: it records that the portal was asked
    // and found nothing. Without it each further work would repeat the wide search.
    EXPECT_EQ(*pool, Json::array());

    // Another work of the tender runs only its own text search: no search by the tender's codes.
    m_portal.clear_queries();
    // The recorded queries were cleared just before, so everything checked below belongs to this
    // second work. A query with procurement codes would mean that the pool was built again.
    adapters::src_prozorro(tender(), work("утеплення фасаду"), NO_KVED, {});
    const auto queries = m_portal.searches("tenders");
    ASSERT_FALSE(queries.empty());
    for (const auto& q : queries) {
        EXPECT_TRUE(q.list("cpv").empty());
        EXPECT_EQ(q.text("text"), "утеплення фасаду");
    }

    // A cancel stores no pool.
    storage::execute("DELETE FROM web_cache", {});
    // The stored pool has just been deleted, so this run has to build it and meets the cancel on
    // the way. Storing what was gathered so far would pass a partial pool to every later work of
    // the tender.
    util::Job stop;
    stop.cancelled = [] { return true; };
    EXPECT_THROW(adapters::src_prozorro(tender(), work("монтаж"), NO_KVED, stop), util::SearchCancelled);
    EXPECT_FALSE(storage::cache_get("web_cache", "key", pool_key, executors::CACHE_S));
}

TEST_F(ProzorroAdapter, PoolRowsMatchingTheWorkFollowItsOwnRowsWithABonus)
{
    m_portal.on_search([](const fake_portal::Query&) { return fake_portal::Answer{}; });
    // The portal finds nothing here, so any row must come from the pool. The two candidates differ
    // in the titles of their past work, which is what the match goes by.
    const Json a =
        executors::_cand("ТОВ Покрівля", "Prozorro",
                         {{"code", "22222222"}, {"score", 40}, {"titles", "ремонт покрівлі; фарбування"}});
    const Json b = executors::_cand("ТОВ Дороги", "Prozorro",
                                    {{"code", "33333333"}, {"score", 50}, {"titles", "асфальт"}});
    // Written straight into the cache, so the source takes it as a pool already built. The
    // candidate with the higher score comes first but has no fitting title, which shows that the
    // score does not help it in.
    storage::cache_put("web_cache", "key", "prozorro_pool:tender-id-1", Json::array({b, a}));
    const SourceRows got = adapters::src_prozorro(tender(), work("Покрівлі монтаж"), NO_KVED, {});
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0]["code"], "22222222");
    // The word order and the endings differ between query and title, but the start "покрі" is in
    // both, and one common token is enough. The bonus is 5: 40 + 5 = 45.
    EXPECT_EQ(got.rows[0]["score"], 45);
    // Without a work query there is nothing to match.
    EXPECT_TRUE(adapters::src_prozorro(tender(), works::WorkItem{}, NO_KVED, {}).rows.empty());
}

// ---- OLX, captures and partners -------------------------------------------------------------------

TEST_F(Adapters, OlxGivesItsSearchLinkAndRespondentsOnlyAfterALogin)
{
    // Without a login the source has only the address of a search to offer, and makes it without
    // any request.
    const SourceRows anon = adapters::src_olx(tender(), work("монтаж покрівлі"), NO_KVED, {});
    ASSERT_EQ(anon.rows.size(), 1u);
    EXPECT_EQ(anon.rows[0]["name"], "OLX послуги: «монтаж покрівлі»");
    EXPECT_EQ(anon.rows[0]["source"], "OLX");
    EXPECT_EQ(anon.rows[0]["url"], sources::browser_links("монтаж покрівлі").front().url);
    EXPECT_TRUE(anon.rows[0]["link_only"].get<bool>());
    EXPECT_EQ(m_sites.total(), 0);

    // The access token is good for another hour, so it can be used as it is; the fake server has
    // no answer set for a renewal.
    sources::save({{"olx_access", "olx-access-token-1"},
                   {"olx_refresh", "olx-refresh-token-1"},
                   {"olx_expires", util::now_ts() + 3600}});
    m_sites.on("GET", "/api/partner/threads", Reply::json(R"({"data": [
        {"id": 1, "advert_id": "10", "interlocutor_id": "u1", "total_count": 3},
        {"id": 2, "advert_id": "11", "interlocutor_id": "u2", "total_count": 1}]})"));
    m_sites.on("GET", "/api/partner/adverts/10",
               Reply::json(R"({"data": {"title": "Потрібен МОНТАЖ даху"}})"));
    // The advert of the second thread cannot be read. That must not cost the respondent: the row
    // stays, with the advert's number in place of its title.
    m_sites.on("GET", "/api/partner/adverts/11", Reply::json("{}", 500));
    m_sites.on("GET", "/api/partner/users/u1", Reply::json(R"({"data": {"name": "Олег"}})"));
    m_sites.on("GET", "/api/partner/users/u2", Reply::json(R"({"data": {"name": "Ірина"}})"));
    // Runs once with a query and once without. The query adds the search link in front, so there
    // are 3 rows against 2 and the first respondent moves from position 0 to 1.
    for (const std::string& q : {std::string("монтаж покрівлі"), std::string()}) {
        works::WorkItem w;
        w.keywords = q;
        const SourceRows got = adapters::src_olx(tender(), w, NO_KVED, {});
        ASSERT_EQ(got.rows.size(), q.empty() ? 2u : 3u) << q;
        const Json& oleg = got.rows[q.empty() ? 0 : 1];
        EXPECT_EQ(oleg["name"], "Олег");
        EXPECT_EQ(oleg["source"], "OLX (відгуки)");
        EXPECT_EQ(oleg["note"], "відгукнувся на «Потрібен МОНТАЖ даху», повідомлень 3");
        // A respondent starts at 5. The advert's title shares the start "монта" with the query, in
        // another case, and that adds 6; with no query there is nothing to share.
        EXPECT_EQ(oleg["score"], q.empty() ? 5 : 11);
        EXPECT_EQ(oleg["olx_user"], "u1");
        EXPECT_EQ(oleg["url"], m_sites.url() + "/myaccount/answers/");
        EXPECT_EQ(got.rows.back()["note"], "відгукнувся на «11», повідомлень 1");
        // This advert has no readable title to match, so the score stays at 5 in both runs.
        EXPECT_EQ(got.rows.back()["score"], 5);
    }
}

TEST_F(Adapters, CapturesAndPartnersComeWithTheirOwnScores)
{
    // A captured row starts at 7 and gains 2 for a phone and 2 for a code: 11, 9 and 7 for the
    // three rows.
    receiver::save_capture(
        {{"url", "https://firms.ua/list"}},
        Json::array({{{"name", "Телефон і код"}, {"phone", "+380501"}, {"code", "12345678"}},
                     {{"name", "Тільки телефон"}, {"phone", "+380502"}},
                     {{"name", "Нічого"}}}),
        "tender-id-1", "w1");
    // Belongs to the same tender but to another work, so it must not appear: the three rows
    // expected below are those of "w1" alone.
    receiver::save_capture({{"url", "https://other.ua/"}}, Json::array({{{"name", "Інша робота"}}}),
                           "tender-id-1", "w2");
    const SourceRows cap = adapters::src_capture(tender(), work("покрівля"), NO_KVED, {});
    ASSERT_EQ(cap.rows.size(), 3u);
    for (const auto& [i, score] : std::vector<std::pair<std::size_t, double>>{{0, 11}, {1, 9}, {2, 7}})
        EXPECT_EQ(cap.rows[i]["score"], score) << cap.rows[i]["name"];

    // The two partners differ in name and region only, so the region must explain the whole
    // difference in their scores.
    partners::upsert_partner(
        {{"name", "Наш Харків"}, {"region", "Харківська область"}, {"work_types", {"Покрівельні роботи"}}});
    partners::upsert_partner(
        {{"name", "Наш Львів"}, {"region", "Львівська область"}, {"work_types", {"Покрівельні роботи"}}});
    const SourceRows own = adapters::src_partners(tender(), work("покрівля"), NO_KVED, {});
    ASSERT_EQ(own.rows.size(), 2u);
    // The order of the rows is not part of the check, so each partner is found by name.
    const Json& kharkiv = own.rows[0]["name"] == "Наш Харків" ? own.rows[0] : own.rows[1];
    const Json& lviv = own.rows[0]["name"] == "Наш Харків" ? own.rows[1] : own.rows[0];
    EXPECT_DOUBLE_EQ(kharkiv["score"].get<double>(), lviv["score"].get<double>() + 10); // the buyer's region
    // Outside the buyer's region the score is the partner's reliability and nothing more; the
    // buyer's region adds 10 to it.
    EXPECT_DOUBLE_EQ(lviv["score"].get<double>(), lviv["reliability"].get<double>());
}

// ---- one search over every source -------------------------------------------------------------------

TEST_F(ProzorroAdapter, ASearchOverEverySourceKeepsTheRowsOfAllButTheRefusingOne)
{
    // The portal finds nothing, no Places key is stored and the job site refuses with 403.
    // Opendatabot is the one source set up to return a company, so the place of its row in the
    // result can be checked.
    m_portal.on_search([](const fake_portal::Query&) { return fake_portal::Answer{}; });
    storage::update_section("counterparty", {{"opendatabot_key", "odb-key-secret-42"}});
    m_sites.on("GET", "/dictionary/city", Reply::json("[]"));
    m_sites.on("GET", "/vacancy/search", Reply::json("{}", 403));
    m_sites.on(
        "GET", "/api/v3/companies",
        Reply::json(
            R"({"data": {"items": [{"shortName": "ТОВ Дах", "code": "12345678", "phones": ["+1"]}]}})"));
    works::WorkItem w = work("монтаж покрівлі");
    w.licenses = {"ліцензія на будівництво"};
    std::vector<std::string> all;
    for (const auto id : executors::RUN_ORDER)
        all.emplace_back(id);
    // One note comes back for each source, also for those that failed: a failure must not end the
    // search or hide the rows of the others.
    auto result = executors::search_executors(tender(), w, all, {"43.91"});
    // Without an AI key the AI source fails with a note of its own.
    ASSERT_EQ(result.notes.size(), 11u);
    // Only the beginning is compared, as the rest is the error's own text. The note is then
    // removed, so that the remaining ten can be compared word for word.
    EXPECT_EQ(result.notes.back().rfind("AI-пошук: помилка — ", 0), 0u) << result.notes.back();
    result.notes.pop_back();

    const std::string host = config::host_of(m_sites.url());
    // The numbers count companies and not links. Licences, OLX, the second job site and the
    // browser therefore show 0, though together they add eight rows. The order is that of the run.
    const std::vector<std::string> notes{
        "Мої партнери: 0",
        "Захоплені з браузера: 0",
        "Prozorro: 0",
        "Реєстри ліцензій: 0",
        "Google Places: потрібен ключ (Налаштування → Джерела)",
        "Opendatabot (КВЕД): 1",
        "OLX: 0",
        sources::label_of("robota") + ": " + host + ": сайт обмежив автоматичний доступ (HTTP 403)",
        sources::label_of("workua") + ": 0",
        "Посилання для браузера: 0",
    };
    EXPECT_EQ(result.notes, notes);
    ASSERT_FALSE(result.rows.empty());
    // The one real company stands before all the links, wherever its source comes in the run.
    EXPECT_EQ(result.rows[0]["name"], "ТОВ Дах");
    EXPECT_FALSE(util::flag(result.rows[0], "link_only"));
    // The links of the licence registry, OLX, the second job site and the browser follow.
    EXPECT_EQ(result.rows.size(), 1u + 1 + 1 + 1 + 5);
}

TEST_F(Adapters, NoKeyOrTokenReachesANote)
{
    // A key an earlier version left in the plain section, a stored token, and a key in a failing
    // request's address.
    sources::save({{"olx_refresh", "olx-refresh-token-55555"}});
    // Written past sources::save(), so the key really lies in the plain settings section and has
    // to be masked from there too.
    storage::set_setting("sources", Json{{"google_key", "legacy-places-key-9876"}});
    executors::set_source_func("places",
                               [](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                                  const util::Job&) -> SourceRows {
                                   // The key lies across the note's cut: masked first, no part of it is left.
                                   throw util::Error(std::string(110, '.') + " legacy-places-key-9876");
                               });
    // Throws the refusal type, whose text becomes the note without the word for an error; the
    // stored token in it must be masked all the same.
    executors::set_source_func("olx",
                               [](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                                  const util::Job&) -> SourceRows {
                                   throw SourceBlocked("OLX: токен olx-refresh-token-55555 відхилено");
                               });
    executors::set_source_func("odb_kved",
                               [](const Json&, const works::WorkItem&, const std::vector<std::string>&,
                                  const util::Job&) -> SourceRows {
                                   // This key was never stored, so comparing with known secrets
                                   // cannot find it. It has to be recognized by the parameter name
                                   // in front of it.
                                   throw util::Error("https://odb/api?apiKey=unknown-key-abcdef&x=1");
                               });
    const auto result = executors::search_executors(tender(), work("монтаж"), {"places", "olx", "odb_kved"});
    ASSERT_EQ(result.notes.size(), 3u);
    for (const std::string& note : result.notes) {
        // Only the beginning of the Places key is looked for, since a cut through the key would
        // leave just that part.
        for (const char* secret : {"legacy-p", "olx-refresh-token", "unknown-key"})
            EXPECT_EQ(note.find(secret), std::string::npos) << note;
        EXPECT_NE(note.find("***"), std::string::npos) << note;
    }
    // OLX was named second in the call but its note is the third: the notes follow the run order
    // and not the order of the request. The words around the token stay readable.
    EXPECT_EQ(result.notes[2], "OLX: токен *** відхилено");
}

} // namespace
