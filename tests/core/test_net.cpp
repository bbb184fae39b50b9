#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/net.h"
#include "support/fake_server.h"
#include "support/locale.h"
#include "support/paths.h"

namespace {

using support::FakeServer;
using support::Reply;

// Repeat waits are 0, 2·base, 4·base: a tiny base keeps the tests fast while the schedule is checked.
class Net : public ::testing::Test
{
protected:
    void SetUp() override { net::HttpClient::set_backoff_base(0.05); }
    void TearDown() override { net::HttpClient::set_backoff_base(0.6); }
    FakeServer srv;
};

Reply status(int s)
{
    return Reply::json(R"({"error":"x"})", s);
}

TEST_F(Net, PostRepeatedAfterThree503sWithGrowingWaits)
{
    std::vector<std::chrono::steady_clock::time_point> times;
    std::mutex m;
    int n = 0;
    srv.on("POST", "/x", [&](const support::Recorded&) {
        std::lock_guard lock(m);
        times.push_back(std::chrono::steady_clock::now());
        return ++n <= 3 ? status(503) : Reply::json(R"({"ok":true})");
    });
    const auto r = net::http().post_json(srv.url() + "/x", Json{{"a", 1}}, 5);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ok"], true);
    ASSERT_EQ(times.size(), 4u);
    auto gap = [&](int i) { return std::chrono::duration<double>(times[i + 1] - times[i]).count(); };
    EXPECT_LT(gap(0), 0.08);
    EXPECT_GE(gap(1), 0.095);
    EXPECT_GE(gap(2), 0.19);
    for (const auto& rec : srv.requests())
        EXPECT_EQ(rec.body, R"({"a":1})"); // the same body each time
}

TEST_F(Net, RepeatsUsedUpGiveTransportError)
{
    for (int s : {429, 500, 502, 503, 504}) {
        const std::string path = "/s" + std::to_string(s);
        srv.on("GET", path, status(s));
        try {
            net::http().get(srv.url() + path, {}, 5);
            ADD_FAILURE() << s;
        } catch (const net::TransportError& e) {
            EXPECT_EQ(e.last_status(), s);
            EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
        }
        EXPECT_EQ(srv.count("GET", path), 4) << s;
    }
}

TEST_F(Net, OtherStatusesReturnedWithoutRepeat)
{
    srv.on("GET", "/404", status(404));
    srv.on("GET", "/401", status(401));
    EXPECT_EQ(net::http().get(srv.url() + "/404").status, 404);
    EXPECT_EQ(net::http().get(srv.url() + "/401").status, 401);
    EXPECT_EQ(srv.count("GET", "/404"), 1);
    EXPECT_EQ(srv.count("GET", "/401"), 1);
}

TEST_F(Net, RetryAfterHeaderSetsTheWait)
{
    Reply busy = status(429);
    busy.headers = {{"Retry-After", "0.3"}};
    srv.on_seq("GET", "/r", {busy, Reply::json("{}")});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net::http().get(srv.url() + "/r").status, 200);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.29);
}

TEST_F(Net, RetryAfterWithDecimalsReadsUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    Reply busy = status(503);
    busy.headers = {{"Retry-After", "0.4"}};
    srv.on_seq("GET", "/r", {busy, Reply::json("{}")});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net::http().get(srv.url() + "/r").status, 200);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.39);
}

TEST_F(Net, ReadTimeoutAndDroppedAnswerAreNotRepeated)
{
    Reply slow = Reply::json("{}");
    slow.delay_ms = 3000;
    srv.on("GET", "/slow", slow);
    EXPECT_THROW(
        {
            try {
                net::http().get(srv.url() + "/slow", {}, 1);
            } catch (const net::TransportError& e) {
                EXPECT_EQ(e.kind(), net::TransportError::Kind::Timeout);
                throw;
            }
        },
        net::TransportError);
    EXPECT_EQ(srv.count("GET", "/slow"), 1);

    Reply drop;
    drop.drop = true;
    srv.on("GET", "/drop", drop);
    EXPECT_THROW(net::http().get(srv.url() + "/drop", {}, 5), net::TransportError);
    EXPECT_EQ(srv.count("GET", "/drop"), 1);
}

TEST_F(Net, FailedConnectIsRepeatedThenFails)
{
    FakeServer gone;
    const std::string url = gone.url() + "/x";
    gone.stop();
    const auto t0 = std::chrono::steady_clock::now();
    try {
        net::http().get(url, {}, 2);
        ADD_FAILURE();
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::Connect);
    }
    // Three repeats with waits 0 + 0.1 + 0.2 s.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.29);
}

TEST_F(Net, SendOnceNeverRepeats)
{
    srv.on("POST", "/pay", status(503));
    net::Request req;
    req.method = "POST";
    req.url = srv.url() + "/pay";
    req.body = "{}";
    EXPECT_EQ(net::http().send_once(req).status, 503);
    EXPECT_EQ(srv.count("POST", "/pay"), 1);
    Reply drop;
    drop.drop = true;
    srv.on("POST", "/pay2", drop);
    req.url = srv.url() + "/pay2";
    EXPECT_THROW(net::http().send_once(req), net::TransportError);
    EXPECT_EQ(srv.count("POST", "/pay2"), 1);
}

TEST_F(Net, SequentialRequestsReuseOneConnection)
{
    FakeServer srv(true);
    srv.on("GET", "/k", Reply::json(R"({"v":1})"));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(net::http().get(srv.url() + "/k").status, 200);
    EXPECT_EQ(srv.count("GET", "/k"), 200);
    EXPECT_EQ(srv.connections(), 1);
}

TEST_F(Net, EachThreadHasItsOwnClient)
{
    net::HttpClient* main_client = &net::http();
    net::HttpClient* other = nullptr;
    std::thread([&] { other = &net::http(); }).join();
    EXPECT_NE(main_client, other);
    EXPECT_EQ(main_client, &net::http());
}

TEST_F(Net, DefaultHeadersParamsAndGzip)
{
    srv.on("GET", "/h", Reply::json("{}"));
    net::http().get(srv.url() + "/h", {{"q", "бетон і пісок"}, {"page", "2"}}, 5, {{"Accept", "text/plain"}});
    const auto rec = srv.requests().back();
    EXPECT_EQ(rec.params.find("q")->second, "бетон і пісок");
    EXPECT_EQ(rec.params.find("page")->second, "2");
    EXPECT_EQ(rec.headers.find("User-Agent")->second,
              "Korvelin/6.1.2 (+desktop app for public procurement analysis; uses Prozorro public API)");
    EXPECT_EQ(rec.headers.find("Accept")->second, "text/plain");
    EXPECT_EQ(rec.headers.find("Accept-Language")->second, "uk-UA,uk;q=0.9,en;q=0.8");
    EXPECT_NE(rec.headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

TEST_F(Net, StreamedBodyArrivesInPiecesAndStallHitsSilenceLimit)
{
    Reply sse;
    sse.content_type = "text/event-stream";
    sse.chunks = {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"};
    sse.chunk_delay_ms = 30;
    srv.on("POST", "/stream", sse);
    std::vector<std::string> pieces;
    net::Request req;
    req.method = "POST";
    req.url = srv.url() + "/stream";
    req.on_data = [&](const std::string& s) {
        pieces.push_back(s);
        return true;
    };
    EXPECT_EQ(net::http().send(req).status, 200);
    std::string all;
    for (const auto& p : pieces)
        all += p;
    EXPECT_EQ(all, "data: 1\n\ndata: 2\n\ndata: 3\n\n");

    Reply stalled = sse;
    stalled.chunk_delay_ms = 4000;
    srv.on("POST", "/stall", stalled);
    req.url = srv.url() + "/stall";
    req.read_timeout = 1;
    EXPECT_THROW(net::http().send(req), net::TransportError);
    EXPECT_EQ(srv.count("POST", "/stall"), 1);
}

TEST_F(Net, CancelStopsTransferInFlight)
{
    Reply stall;
    stall.stall = true;
    srv.on("GET", "/stall", stall);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    net::Request req;
    req.url = srv.url() + "/stall";
    req.cancelled = [&] { return stop.load(); };
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(net::http().send(req), util::SearchCancelled);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5);
    t.join();
}

TEST_F(Net, UntrustedCertificateIsRefused)
{
    httplib::SSLServer tls(support::test_data("net/untrusted_cert.pem").c_str(),
                           support::test_data("net/untrusted_key.pem").c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread th([&] { tls.listen_after_bind(); });
    while (!tls.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    try {
        net::http().get("https://127.0.0.1:" + std::to_string(port) + "/", {}, 5);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::Other);
    }
    tls.stop();
    th.join();
}

TEST_F(Net, ErrorTextNeverHoldsTheQueryString)
{
    FakeServer gone;
    const std::string url = gone.url() + "/x?key=SECRET123";
    gone.stop();
    try {
        net::http().get(url, {{"token", "SECRET456"}}, 1);
    } catch (const net::TransportError& e) {
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
}

} // namespace
