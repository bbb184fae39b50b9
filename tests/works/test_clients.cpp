// The outside source clients against fake services: the Places search, the Opendatabot company
// list, and the OLX login end to end through the capture receiver (authorisation page, callback,
// token exchange, account read), its refresh after expiry and the respondents list.
#include "works/clients.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/net.h"
#include "core/storage.h"
#include "support/errors.h"
#include "support/fake_portal.h"
#include "support/fake_services.h"
#include "works/receiver.h"
#include "works/receiver_fixture.h"
#include "works/sources.h"

namespace {

using fake_portal::param;
using support::error_of;
using support::Recorded;
using support::Reply;

// Fixture for the three services. Each test gets its own m_fake, so its answers and recorded
// requests start empty. A test registers the answers it needs, makes the call, then reads back
// what was sent.
class Clients : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // From here requests for these three services land on m_fake, so tests name paths and not
        // hosts. The OLX login test shows it: its authorisation address begins with m_fake.url().
        serve(m_fake, {"places", "olx", "opendatabot"});
    }
    support::FakeServer m_fake;
};

// --- Google Places -----------------------------------------------------------------------------

TEST_F(Clients, PlacesSearchSendsTheFixedRequestAndSkipsClosedPlaces)
{
    // The stored key is the one sent, because the search below passes std::nullopt in place of a
    // key.
    sources::save({{"google_key", "places-key-123456"}});
    // The second place is closed for good and must vanish; the third has no businessStatus and
    // must stay. The third also lacks a national number, so its international one becomes the
    // phone, while the first has both and keeps the national one.
    m_fake.on("POST", "/v1/places:searchText", Reply::json(R"({"places":[
        {"displayName":{"text":"Електрик Київ"},"formattedAddress":"вул. Хрещатик, 1","nationalPhoneNumber":"044 123 4567",
         "internationalPhoneNumber":"+380441234567","websiteUri":"https://el.kyiv.ua","rating":4.7,"userRatingCount":31,
         "googleMapsUri":"https://maps.google.com/?cid=1","businessStatus":"OPERATIONAL"},
        {"displayName":{"text":"Закрита"},"businessStatus":"CLOSED_PERMANENTLY"},
        {"displayName":{"text":"Без статусу"},"internationalPhoneNumber":"+380501112233"}]})"));
    const auto places = clients::places_search("електрик", std::nullopt, 50);
    // A wrong count must stop the test here, because the lines below index into the list.
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(Json(places[0]), (Json{{"name", "Електрик Київ"},
                                     {"address", "вул. Хрещатик, 1"},
                                     {"phone", "044 123 4567"},
                                     {"website", "https://el.kyiv.ua"},
                                     {"rating", 4.7},
                                     {"reviews", 31},
                                     {"maps", "https://maps.google.com/?cid=1"}}));
    EXPECT_EQ(places[1].name, "Без статусу");
    EXPECT_EQ(places[1].phone, "+380501112233");
    EXPECT_FALSE(places[1].rating);
    EXPECT_EQ(places[1].reviews, 0);

    const Recorded sent = m_fake.requests().back();
    EXPECT_EQ(sent.headers.find("X-Goog-Api-Key")->second, "places-key-123456");
    EXPECT_EQ(sent.headers.find("X-Goog-FieldMask")->second, clients::PLACES_FIELDS);
    // Parsed JSON is compared, so the order of the fields does not matter. The call asked for 50
    // and pageSize is 20: the limit is cut before sending.
    EXPECT_EQ(
        Json::parse(sent.body),
        (Json{{"textQuery", "електрик"}, {"languageCode", "uk"}, {"regionCode", "UA"}, {"pageSize", 20}}));
    // The limit is held within 1 to 20: 0 becomes 1, while 5 and 20 pass unchanged.
    for (const auto& [limit, size] : {std::pair{0, 1}, {5, 5}, {20, 20}}) {
        clients::places_search("x", std::string("other-key-123"), limit);
        EXPECT_EQ(Json::parse(m_fake.requests().back().body)["pageSize"], size) << limit;
    }
}

TEST_F(Clients, PlacesFailuresTellAMissingKeyFromARefusedAnswer)
{
    // A key of two spaces counts as missing. It gives PermissionError, which a caller can tell
    // from the util::Error expected for the refused requests below.
    EXPECT_EQ(error_of<util::PermissionError>([] { clients::places_search("x", std::string("  ")); }),
              "Google Places: немає ключа (Налаштування → Джерела)");
    // on_seq gives one answer per request in this order, so the two calls below must keep step
    // with it. The first is JSON, from which error.message alone is quoted; the second is plain
    // text.
    m_fake.on_seq("POST", "/v1/places:searchText",
                  {Reply::json(R"({"error":{"message":"API key not valid"}})", 400),
                   Reply::text("Bad key places-key-123456 " + std::string(300, 'x'), 403)});
    EXPECT_EQ(error_of<util::Error>([] { clients::places_search("x", std::string("places-key-123456")); }),
              "Google Places: HTTP 400 — API key not valid");
    const std::string second =
        error_of<util::Error>([] { clients::places_search("x", std::string("places-key-123456")); });
    // rfind with position 0 can match only at the start, so this is a prefix test. The key echoed
    // by the service has become ***; how much of the long tail is kept is left open.
    EXPECT_EQ(second.rfind("Google Places: HTTP 403 — Bad key *** xxx", 0), 0u) << second;
    EXPECT_EQ(second.find("places-key-123456"), std::string::npos);
}

TEST_F(Clients, PlacesKeyTestTexts)
{
    // The first answer yields the count 2 and the first name as the example. The second has no
    // places array, which still means a working key with 0 results.
    m_fake.on_seq(
        "POST", "/v1/places:searchText",
        {Reply::json(R"({"places":[{"displayName":{"text":"Світло"}},{"displayName":{"text":"Б"}}]})"),
         Reply::json("{}")});
    EXPECT_EQ(clients::test_places("k-123456"), "OK: знайдено 2 (напр. «Світло»)");
    EXPECT_EQ(Json::parse(m_fake.requests().back().body)["pageSize"], 3);
    EXPECT_EQ(Json::parse(m_fake.requests().back().body)["textQuery"], "електромонтажні роботи Київ");
    EXPECT_EQ(clients::test_places("k-123456"), "OK: ключ працює, результатів 0");
}

// --- Opendatabot -------------------------------------------------------------------------------

TEST_F(Clients, OpendatabotCompaniesByActivityAndRegion)
{
    // The service sends count as the string "1234", and total must hold the number.
    m_fake.on("GET", "/api/v3/companies",
              Reply::json(R"({"data":{"count":"1234","items":[{"shortName":"ТОВ А","code":"12345678"}]}})"));
    // The city name is looked up as a list of codes, joined with a comma into one katotg
    // parameter. This name gives two.
    const auto found = clients::odb_companies("odb-key-123456", "43.21", sources::katottg_for("київ"), 7);
    EXPECT_EQ(found.total, 1234);
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0]["shortName"], "ТОВ А");
    Recorded sent = m_fake.requests().back();
    EXPECT_EQ(param(sent, "apiKey"), "odb-key-123456");
    EXPECT_EQ(param(sent, "activities"), "43.21");
    EXPECT_EQ(param(sent, "active"), "true");
    EXPECT_EQ(param(sent, "limit"), "7");
    EXPECT_EQ(param(sent, "offset"), "0");
    EXPECT_EQ(param(sent, "katotg"), "UA80000000000093317,UA32000000000030281");

    // The key test gets the same registered answer, hence 1234 again. It needs just the total, so
    // it asks for one row, and it sends the first of the two codes alone.
    EXPECT_EQ(clients::test_odb("odb-key-123456"), "OK: КВЕД 43.21 у Києві — 1234 компаній");
    sent = m_fake.requests().back();
    EXPECT_EQ(param(sent, "katotg"), "UA80000000000093317");
    EXPECT_EQ(param(sent, "limit"), "1");

    // An empty code list drops the parameter altogether instead of sending it empty.
    clients::odb_companies("odb-key-123456", "43.21", {});
    EXPECT_EQ(m_fake.requests().back().params.count("katotg"), 0u);
}

TEST_F(Clients, OpendatabotFailures)
{
    EXPECT_EQ(error_of<util::PermissionError>([] { clients::test_odb(" "); }), "Opendatabot: вкажіть ключ");
    // Four answers for the four requests below, in order: two in the loop, then the 400, then the
    // empty object.
    m_fake.on_seq("GET", "/api/v3/companies",
                  {Reply::json("{}", 401), Reply::json("{}", 403), Reply::text("bad odb-key-123456", 400),
                   Reply::json("{}")});
    for (const char* status : {"401", "403"})
        EXPECT_EQ(
            error_of<util::PermissionError>([] { clients::odb_companies("odb-key-123456", "43.21", {}); }),
            std::string("Opendatabot: ключ не має доступу до /companies (HTTP ") + status + ")");
    EXPECT_EQ(error_of<util::Error>([] { clients::odb_companies("odb-key-123456", "43.21", {}); }),
              "Opendatabot: HTTP 400 — bad ***");
    // An answer without data is not an error: the total is 0 and the list is empty.
    const auto empty = clients::odb_companies("odb-key-123456", "43.21", {});
    EXPECT_EQ(empty.total, 0);
    EXPECT_TRUE(empty.items.empty());
}

// --- OLX ---------------------------------------------------------------------------------------

const char* const CLIENT_ID = "client-one";
// Set as the client secret, demanded by the fake token endpoint, and later searched for in pages
// and outcomes to prove that it is masked.
const char* const SECRET = "client-secret-123456";

// A fake OLX: the authorisation page answers 302 to the redirect address with a code, the token
// endpoint grants by code and by refresh token, and the API accepts only the tokens it last gave.
class OlxLogin : public Clients
{
protected:
    void SetUp() override
    {
        Clients::SetUp();
        // The port is chosen first because three parts must agree on it: the listening receiver,
        // the redirect address built from capture_port, and the fake token endpoint that compares
        // that address.
        m_port = support::free_port();
        receiver::start_server(m_port, "0123456789abcdef");
        sources::save(
            {{"olx_client_id", CLIENT_ID}, {"olx_client_secret", SECRET}, {"capture_port", m_port}});
        // The outcome arrives while the receiver answers a browser, which can be on another thread
        // than the test's, hence the lock. The hook captures the fixture, so TearDown has to
        // remove it.
        receiver::set_on_olx_code([this](const std::string& status, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_outcomes.emplace_back(status, text);
        });
        // The state and the redirect address come back as they were sent. A client that follows
        // redirects therefore reaches the receiver with a single get.
        m_fake.on("GET", "/oauth/authorize/", [](const Recorded& r) {
            Reply reply;
            reply.status = 302;
            reply.headers.emplace_back("Location", param(r, "redirect_uri") +
                                                       "?code=code-777&state=" + param(r, "state"));
            return reply;
        });
        m_fake.on("POST", "/api/open/oauth/token", [this](const Recorded& r) {
            // The token request carries its fields as a form in the body, so they are parsed here.
            // A field that was not sent reads as an empty string, which is why a refresh is
            // recorded as "refresh_token scope=".
            httplib::Params form;
            httplib::detail::parse_query_text(r.body, form);
            auto f = [&](const char* k) {
                const auto it = form.find(k);
                return it == form.end() ? std::string() : it->second;
            };
            std::lock_guard lock(m_mutex);
            // Recorded before the checks, so refused grants count too and an empty list proves
            // that the endpoint was not asked.
            m_grants.push_back(f("grant_type") + " scope=" + f("scope"));
            if (f("client_id") != CLIENT_ID || f("client_secret") != SECRET)
                return Reply::json(R"({"error":"invalid_client"})", 401);
            if (f("grant_type") == "authorization_code" && f("code") == "code-777" &&
                f("redirect_uri") == clients::olx_redirect_uri(m_port)) {
                m_valid = "access-first-123";
                return Reply::json(
                    R"({"access_token":"access-first-123","refresh_token":"refresh-first-123",)"
                    R"("expires_in":3600})");
            }
            // This answer leaves out refresh_token and gives 120 seconds. Changing m_valid makes
            // the API reject the first access token from now on.
            if (f("grant_type") == "refresh_token" && f("refresh_token") == "refresh-first-123") {
                m_valid = "access-second-123";
                return Reply::json(R"({"access_token":"access-second-123","expires_in":120})");
            }
            return Reply::json(R"({"error":"invalid_grant"})", 400);
        });
        // Builds an API handler around a fixed answer. data is captured by value because the
        // handler runs after SetUp has returned.
        auto api = [this](const std::string& data) {
            return [this, data](const Recorded& r) {
                std::lock_guard lock(m_mutex);
                const auto auth = r.headers.find("Authorization");
                if (auth == r.headers.end() || auth->second != "Bearer " + m_valid ||
                    r.headers.find("Version")->second != "2.0")
                    return Reply::json(R"({"error":"invalid_token"})", 401);
                return Reply::json(R"({"data":)" + data + "}");
            };
        };
        m_fake.on("GET", "/api/partner/users/me",
                  api(R"({"id":5,"email":"ivan@example.com","name":"Іван"})"));
        // The second thread has no uuid, count or date, and the third points at an advert and a
        // person whose requests fail. The first two share advert 900 and person 41, so repeated
        // reads can be counted.
        m_fake.on("GET", "/api/partner/threads",
                  api(R"([{"id":1,"uuid":"u-1","advert_id":900,"interlocutor_id":41,"total_count":3,)"
                      R"("created_at":"2026-12-01 10:00:00"},{"id":2,"advert_id":900,"interlocutor_id":41},)"
                      R"({"id":3,"advert_id":901,"interlocutor_id":42}])"));
        m_fake.on("GET", "/api/partner/adverts/900", api(R"({"title":"Монтаж електрики"})"));
        m_fake.on("GET", "/api/partner/adverts/901", Reply::json("{}", 500));
        m_fake.on("GET", "/api/partner/users/41", api(R"({"name":"Петро"})"));
        m_fake.on("GET", "/api/partner/users/42", Reply::json("{}", 404));
    }
    void TearDown() override
    {
        // The server stops first, so no callback can arrive while the hook and the pending state
        // are cleared. Left in place, the hook would point to a destroyed fixture in the next
        // test.
        receiver::stop_server();
        receiver::set_on_olx_code(nullptr);
        receiver::set_olx_state("");
        Clients::TearDown();
    }
    std::string callback_url(const std::string& query) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/olx/callback?" + query;
    }
    std::vector<std::string> grants()
    {
        std::lock_guard lock(m_mutex);
        return m_grants;
    }

    int m_port = 0;
    // Guards m_valid, m_grants and m_outcomes, which server handlers use while the test waits for
    // an answer.
    std::mutex m_mutex;
    std::string m_valid;
    std::vector<std::string> m_grants;
    std::vector<std::pair<std::string, std::string>> m_outcomes;
};

TEST_F(OlxLogin, LoginThroughTheReceiverThenRefreshAfterExpiry)
{
    // The state is registered before the address is opened, because the callback is accepted only
    // with the pending one.
    const std::string state = receiver::new_olx_state();
    receiver::set_olx_state(state);
    const std::string auth = clients::olx_auth_url(state);
    EXPECT_EQ(auth, m_fake.url() + "/oauth/authorize/?client_id=client-one&response_type=code&state=" +
                        state + "&scope=read%20write%20v2&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                        std::to_string(m_port) + "%2Folx%2Fcallback");

    // The browser: the authorisation page sends it on to the receiver's callback.
    const net::Response page = net::http().get(auth);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>OLX: вхід виконано</title>"), std::string::npos);
    EXPECT_NE(page.body.find("Обліковий запис: Іван"), std::string::npos);
    ASSERT_EQ(m_outcomes.size(), 1u);
    EXPECT_EQ(m_outcomes[0], (std::pair<std::string, std::string>{"ok", "Іван"}));
    EXPECT_EQ(grants(), std::vector<std::string>{"authorization_code scope=v2 read write"});

    Json cfg = sources::cfg();
    EXPECT_EQ(cfg["olx_access"], "access-first-123");
    EXPECT_EQ(cfg["olx_refresh"], "refresh-first-123");
    EXPECT_EQ(cfg["olx_user"], "Іван");
    // An hour less a minute. The tolerance of 30 allows for running time but stays under 60, so
    // leaving out the minute would fail.
    EXPECT_NEAR(cfg["olx_expires"].get<double>(), util::now_ts() + 3600 - 60, 30);
    // Reads the stored setting directly, past sources::cfg(), which returned the readable tokens
    // above. The store must not hold them as plain text.
    const std::string stored = storage::get_setting("sources").dump();
    EXPECT_EQ(stored.find("access-first-123"), std::string::npos);
    EXPECT_EQ(stored.find("refresh-first-123"), std::string::npos);

    // The same state a second time: refused, nothing exchanged.
    const net::Response again = net::http().get(callback_url("code=code-777&state=" + state));
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("Невірний або застарілий запит (state)."), std::string::npos);
    EXPECT_EQ(grants().size(), 1u);

    // Respondents: one advert read once, each thread's person read, failures left empty.
    const auto people = clients::olx_respondents();
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(Json(people[0]), (Json{{"name", "Петро"},
                                     {"user_id", "41"},
                                     {"advert_id", "900"},
                                     {"advert", "Монтаж електрики"},
                                     {"messages", 3},
                                     {"created", "2026-12-01 10:00:00"},
                                     {"thread", "u-1"}}));
    // Without a uuid the thread falls back to its id. A failed advert gives an empty title, and a
    // failed person a placeholder name with the user id.
    EXPECT_EQ(people[1].thread, "2");
    EXPECT_EQ(people[2].advert, "");
    EXPECT_EQ(people[2].name, "Користувач OLX #42");
    // Adverts are remembered within a run and persons are not: 900 serves two threads with one
    // request, while 41 is asked twice.
    EXPECT_EQ(m_fake.count("GET", "/api/partner/adverts/900"), 1);
    EXPECT_EQ(m_fake.count("GET", "/api/partner/users/41"), 2);
    // The request is picked by path, since the advert and user requests came after it and back()
    // would return one of those.
    Recorded threads;
    for (const Recorded& r : m_fake.requests())
        if (r.path == "/api/partner/threads")
            threads = r;
    EXPECT_EQ(param(threads, "limit"), "50");
    EXPECT_EQ(param(threads, "offset"), "0");

    // The service stops taking the token before its stored expiry: a permission error.
    {
        // The inner block releases the lock before the next call. Held longer, it would block the
        // API handler while the test waits for that handler's answer.
        std::lock_guard lock(m_mutex);
        m_valid = "revoked";
    }
    EXPECT_EQ(error_of<util::PermissionError>([] { clients::olx_respondents(); }),
              "OLX: токен недійсний або прострочений");

    // Past its expiry the token is refreshed; the answer has no refresh token, the old one stays.
    sources::save({{"olx_expires", util::now_ts() - 1}});
    // This works although m_valid was "revoked": the refresh grant sets it to the second token
    // before the threads are read.
    EXPECT_EQ(clients::olx_respondents().size(), 3u);
    EXPECT_EQ(grants().back(), "refresh_token scope=");
    cfg = sources::cfg();
    EXPECT_EQ(cfg["olx_access"], "access-second-123");
    EXPECT_EQ(cfg["olx_refresh"], "refresh-first-123");
    EXPECT_NEAR(cfg["olx_expires"].get<double>(), util::now_ts() + 120 - 60, 30);
    // Valid now: no further grant.
    EXPECT_EQ(*clients::olx_user_token(), "access-second-123");
    // The two grants are the login and the refresh. The 401 above added none, because the stored
    // expiry still lay ahead.
    EXPECT_EQ(grants().size(), 2u);
}

TEST_F(OlxLogin, CallbackIsRefusedUnlessItsStateIsPending)
{
    EXPECT_EQ(net::http().get(callback_url("code=code-777&state=abc")).status, 400); // none pending
    EXPECT_TRUE(m_outcomes.empty()); // nobody waits for a login
    receiver::set_olx_state("pending-state-1");
    EXPECT_EQ(net::http().get(callback_url("code=code-777&state=other")).status, 400);
    EXPECT_EQ(net::http().get(callback_url("state=pending-state-1")).status, 400); // no code
    EXPECT_TRUE(grants().empty());
    // The login waiting is told of each refusal.
    EXPECT_EQ(m_outcomes, (std::vector<std::pair<std::string, std::string>>{
                              {"error", "вхід відхилено: невірний або застарілий запит (state)."},
                              {"error", "OLX не підтвердив вхід (у відповіді немає коду)."}}));
    // A refused callback leaves the state pending; of many at once with it, one is exchanged.
    std::atomic<int> ok{0}, refused{0};
    // Ten identical callbacks race for one pending state. It has to be taken in one step; checked
    // and cleared separately, it could let two through.
    std::vector<std::thread> browsers;
    for (int i = 0; i < 10; ++i)
        browsers.emplace_back([&] {
            httplib::Client c("127.0.0.1", m_port);
            c.set_read_timeout(20, 0);
            auto r = c.Get("/olx/callback?code=code-777&state=pending-state-1");
            if (r && r->status == 200)
                ++ok;
            else if (r && r->status == 400)
                ++refused;
        });
    for (auto& b : browsers)
        b.join();
    // 1 + 9 = 10 also proves that each browser got an answer, since a failed connection would add
    // to neither counter.
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 9);
    EXPECT_EQ(grants().size(), 1u);
}

TEST_F(OlxLogin, FailedExchangeIsReportedWithSecretsMasked)
{
    m_fake.on("POST", "/api/open/oauth/token",
              Reply::text(std::string("bad client_secret=") + SECRET + " for code-777", 400));
    receiver::set_olx_state("pending-state-2");
    // A browser asks once (the program's HTTP client would repeat after a 500).
    httplib::Client browser("127.0.0.1", m_port);
    auto answer = browser.Get("/olx/callback?code=code-777&state=pending-state-2");
    ASSERT_TRUE(answer);
    const httplib::Response& page = *answer;
    // The receiver answers with a 500 of its own, while the text names the service's 400.
    EXPECT_EQ(page.status, 500);
    EXPECT_NE(page.body.find("<title>OLX: помилка</title>"), std::string::npos);
    EXPECT_NE(page.body.find("OLX OAuth: HTTP 400 — bad"), std::string::npos);
    EXPECT_EQ(page.body.find(SECRET), std::string::npos);
    ASSERT_EQ(m_outcomes.size(), 1u);
    EXPECT_EQ(m_outcomes[0].first, "error");
    EXPECT_EQ(m_outcomes[0].second.find(SECRET), std::string::npos);
    EXPECT_TRUE(sources::cfg()["olx_refresh"].get<std::string>().empty());
}

TEST_F(OlxLogin, TokenWithoutLifetimeLastsAnHourLessAMinute)
{
    m_fake.on("POST", "/api/open/oauth/token", Reply::json(R"({"access_token":"access-third-123"})"));
    // The replaced handler does not set m_valid, so it is set by hand. Otherwise the account read
    // that supplies the name would get a 401.
    m_valid = "access-third-123";
    // A fixed clock makes the expiry exact: 1,800,000,000 + 3600 - 60 = 1,800,003,540.
    util::set_fixed_time(1'800'000'000.0);
    EXPECT_EQ(clients::olx_exchange_code("any"), "Іван");
    util::set_fixed_time(std::nullopt);
    EXPECT_EQ(sources::cfg()["olx_expires"].get<double>(), 1'800'000'000.0 + 3600 - 60);
    EXPECT_EQ(sources::cfg()["olx_refresh"], "");
}

TEST_F(OlxLogin, ExpiredTokenWithoutSecretGivesNoTokenAndRespondentsRefuse)
{
    // The token is 10 seconds past its expiry and a refresh token exists, but the empty secret
    // leaves the refresh without its credentials. No grant is even tried.
    sources::save({{"olx_access", "access-old-123"},
                   {"olx_refresh", "refresh-old-123"},
                   {"olx_expires", util::now_ts() - 10},
                   {"olx_client_secret", ""}});
    EXPECT_FALSE(clients::olx_user_token());
    EXPECT_EQ(error_of<util::PermissionError>([] { clients::olx_respondents(); }),
              "OLX: увійдіть через OLX (Налаштування → Джерела), щоб імпортувати відгуки");
    EXPECT_TRUE(grants().empty());
}

TEST_F(OlxLogin, KeyTestWithAnApplicationToken)
{
    EXPECT_EQ(error_of<util::PermissionError>([] { clients::test_olx(CLIENT_ID, ""); }),
              "OLX: вкажіть client_id і client_secret");
    // The body is matched as raw text, so the scope is compared in its encoded form, with %20 for
    // each space.
    m_fake.on("POST", "/api/open/oauth/token", [](const Recorded& r) {
        return r.body.find("grant_type=client_credentials") != std::string::npos &&
                       r.body.find("scope=v2%20read%20write") != std::string::npos
                   ? Reply::json(R"({"access_token":"app-token-123"})")
                   : Reply::json("{}", 400);
    });
    m_fake.on("GET", "/api/partner/regions", [](const Recorded& r) {
        return r.headers.find("Authorization")->second == "Bearer app-token-123"
                   ? Reply::json(R"({"data":[{"id":1},{"id":2}]})")
                   : Reply::json("{}", 401);
    });
    // No refresh token is stored yet, so the text ends with the advice to log in. Once one is
    // saved below, it names the account instead.
    EXPECT_EQ(clients::test_olx(CLIENT_ID, SECRET),
              "OK: client token отримано, регіонів 2; для відгуків натисніть «Увійти через OLX»");
    sources::save({{"olx_refresh", "refresh-any-123"}, {"olx_user", "Іван"}});
    EXPECT_EQ(clients::test_olx(CLIENT_ID, SECRET),
              "OK: client token отримано, регіонів 2; вхід виконано (Іван)");
}

} // namespace
