/*
 * Runs the HTTP transport against servers inside the test process and checks what reaches them and
 * what the caller gets back. A typical test scripts a reply on a loopback server, sends through
 * net::http(), which gives the calling thread's own client, then compares the answer or the
 * TransportError with the requests the server recorded. Request counts prove the repeat policy: 4
 * is one send and three repeats, 1 is no repeat. The back-off base is shared state that the
 * fixture shortens and puts back, so the timing checks rely on SetUp. Later tests check the
 * wording of failures, partly without a server.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/secrets.h"
#include "support/fake_server.h"
#include "support/locale.h"
#include "support/paths.h"
#include "support/raw_server.h"

namespace {

using support::FakeServer;
using support::Reply;

// Repeat waits are 0, 2·base, 4·base: a tiny base keeps the tests fast while the schedule is checked.
class Net : public ::testing::Test
{
protected:
    // With a base of 0.05 s the waits before the three repeats are 0, 0.1 and 0.2 s, 0.3 s
    // together. Time bounds in the tests below are worked out from these numbers, so a change of
    // the base means changing them too.
    void SetUp() override { net::HttpClient::set_backoff_base(0.05); }
    // The base is set on the class and not on one client, so without this step the short waits
    // would stay in force for later tests of the same process.
    void TearDown() override { net::HttpClient::set_backoff_base(0.6); }
    FakeServer srv;
};

// The body holds no retry_after, so a repeat after this reply waits by the back-off schedule and
// not by a time the server asked for.
Reply status(int s)
{
    return Reply::json(R"({"error":"x"})", s);
}

// The text holds no Latin word once the host and "HTTP" are taken out: no library English.
bool ukrainian_only(std::string text, const std::string& host)
{
    // An empty host must be skipped: find("") matches at position 0 for ever and erasing nothing
    // would never end the loop. For a real word each round shortens the text, so the loop stops
    // when no occurrence is left.
    for (const std::string& known : {host, std::string("HTTP")})
        for (std::size_t at; !known.empty() && (at = text.find(known)) != std::string::npos;)
            text.erase(at, known.size());
    // Cyrillic letters in UTF-8 are made of bytes from 0x80 up, which fall outside both ASCII
    // ranges whether char is signed or not. A byte-by-byte check is therefore enough, and digits
    // and punctuation pass.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// A POST is repeated after a 503 because the server has answered that it did not serve the
// request. The handler notes when each attempt arrives, and the gaps between arrivals are then
// held against the schedule.
TEST_F(Net, PostRepeatedAfterThree503sWithGrowingWaits)
{
    std::vector<std::chrono::steady_clock::time_point> times;
    std::mutex m;
    int n = 0;
    // The test thread is blocked inside post_json while this runs, so the handler works on another
    // thread and the lock covers both the times and the counter. Attempts 1 to 3 get 503 and the
    // fourth gets 200.
    srv.on("POST", "/x", [&](const support::Recorded&) {
        std::lock_guard lock(m);
        times.push_back(std::chrono::steady_clock::now());
        return ++n <= 3 ? status(503) : Reply::json(R"({"ok":true})");
    });
    const auto r = net::http().post_json(srv.url() + "/x", Json{{"a", 1}}, 5);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ok"], true);
    // An assertion and not an expectation: the gaps below index up to times[3].
    ASSERT_EQ(times.size(), 4u);
    // gap(0) is the wait before the first repeat, which is none, so it has only an upper bound,
    // below the 0.1 s of the second. The other two have only lower bounds, a little under 0.1 and
    // 0.2 s, because a busy machine can lengthen a wait but not shorten it.
    auto gap = [&](int i) { return std::chrono::duration<double>(times[i + 1] - times[i]).count(); };
    EXPECT_LT(gap(0), 0.08);
    EXPECT_GE(gap(1), 0.095);
    EXPECT_GE(gap(2), 0.19);
    for (const auto& rec : srv.requests())
        EXPECT_EQ(rec.body, R"({"a":1})"); // the same body each time
}

// When the last attempt still gets a repeatable status, the caller receives an exception and not a
// Response. The final status stays readable through last_status(), and the text names the host.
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
        // One first send and three repeats. The path is different for each status, so the counts
        // do not add up across the loop.
        EXPECT_EQ(srv.count("GET", path), 4) << s;
    }
}

// A status outside the repeatable set is an ordinary answer: the caller gets a Response to inspect
// and nothing is thrown, even for 401 and 404.
TEST_F(Net, OtherStatusesReturnedWithoutRepeat)
{
    srv.on("GET", "/404", status(404));
    srv.on("GET", "/401", status(401));
    EXPECT_EQ(net::http().get(srv.url() + "/404").status, 404);
    EXPECT_EQ(net::http().get(srv.url() + "/401").status, 401);
    EXPECT_EQ(srv.count("GET", "/404"), 1);
    EXPECT_EQ(srv.count("GET", "/401"), 1);
}

// The first repeat normally waits 0 s, so a delay of at least 0.29 s can come only from the
// header's 0.3. It also shows that a fraction of a second is accepted.
TEST_F(Net, RetryAfterHeaderSetsTheWait)
{
    Reply busy = status(429);
    busy.headers = {{"Retry-After", "0.3"}};
    srv.on_seq("GET", "/r", {busy, Reply::json("{}")});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net::http().get(srv.url() + "/r").status, 200);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.29);
}

TEST_F(Net, BusyWaitComesFromTheHeaderElseFromTheJsonBody)
{
    struct Case
    {
        const char* what;
        int status;
        const char* header; // "" for none
        std::string body;
        // The window [at_least, below) tells which source set the wait. With a header of 1 and a
        // body of 30, for example, a result under 5 s shows that the header was used, and one of
        // 0.99 s or more shows that the wait was not skipped.
        double at_least; // seconds until the repeat
        double below;
    };
    // Waits of a whole second keep the rule apart from the first repeat's wait of none, also on
    // a busy machine.
    const std::string bot_api =
        R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 1",)"
        R"("parameters":{"retry_after":1}})";
    // The first two rows put the wait in the JSON body alone, for 429 and for 503. The last two
    // hold nothing usable, so the first repeat keeps its normal wait of 0 s and must come in under
    // 0.9 s.
    const std::vector<Case> cases = {
        {"the Bot API's body alone", 429, "", bot_api, 0.99, 5},
        {"a busy 503 with the same body", 503, "", bot_api, 0.99, 5},
        {"the header wins over the body", 429, "1", R"({"parameters":{"retry_after":30}})", 0.99, 5},
        {"a body that is not JSON: the normal first wait", 429, "", "Too Many Requests", 0, 0.9},
        {"a negative wait in the body is no wait", 429, "", R"({"parameters":{"retry_after":-4}})", 0, 0.9},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/busy" + std::to_string(++n);
        Reply busy = Reply::json(c.body, c.status);
        // Tests the first character, which is the terminator for "", so no header is sent in that
        // case, not even an empty one.
        if (*c.header)
            busy.headers = {{"Retry-After", c.header}};
        // The sequence answers the first request with the busy reply and the second with success,
        // so one repeat is enough and the time measured holds a single wait. A path per case keeps
        // the sequences and counts apart.
        srv.on_seq("POST", path, {busy, Reply::json(R"({"ok":true})")});
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(net::http().post_form(srv.url() + path, {{"chat_id", "1"}}, 10).status, 200);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, c.below);
        EXPECT_EQ(srv.count("POST", path), 2);
    }
}

TEST_F(Net, RetryAfterWithDecimalsReadsUnderACommaLocale)
{
    // The locale holds while this object lives. A number parser that follows the locale would
    // expect a comma, stop at the point in "0.4" and read 0, and the repeat would then go out at
    // once, under the 0.39 s asked for below.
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

// In both cases the request has reached the server, which may have acted on it, so the transport
// reports the failure after one attempt, here even for a GET. This differs from a failure of
// Kind::Other, after which a GET is repeated.
TEST_F(Net, ReadTimeoutAndDroppedAnswerAreNotRepeated)
{
    Reply slow = Reply::json("{}");
    // Three seconds against a read time-out of 1 s, so the client gives up well before the reply
    // is due.
    slow.delay_ms = 3000;
    srv.on("GET", "/slow", slow);
    EXPECT_THROW(
        {
            try {
                net::http().get(srv.url() + "/slow", {}, 1);
            } catch (const net::TransportError& e) {
                EXPECT_EQ(e.kind(), net::TransportError::Kind::Timeout);
                // Thrown again so that EXPECT_THROW sees the exception. The inner catch is there
                // only to check the kind.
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

// Starting a server and stopping it yields a loopback port that was just in use and now has no
// listener, so the connection is refused. No server is left to count attempts, and the total time
// stands in as proof of the repeats.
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

// send_once hands a 503 back as a plain Response, where send would repeat it and throw in the end.
// A dropped connection still throws, since there is no answer to return. Either way the server
// sees the request one time.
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

// A server that answers GETs on a kept-alive connection and reads a POST, then closes without a word.
support::RawServer::Script gets_answered_posts_dropped()
{
    return [](const support::RawRequest& r) -> std::optional<std::string> {
        // No reply text means that the connection is closed unanswered. The client then cannot
        // tell whether the POST was carried out.
        if (r.method == "POST")
            return std::nullopt;
        return support::RawServer::answer(200, R"({"ok":true})");
    };
}

// Both time-outs are set to 5 s so that a server that never answers fails the test instead of
// hanging it.
net::Request once_post(const std::string& url)
{
    net::Request req;
    req.method = "POST";
    req.url = url;
    req.body = R"({"amount":{"val":"2000"}})";
    req.connect_timeout = 5;
    req.read_timeout = 5;
    return req;
}

// libcurl itself sends a request again on a new connection when a reused one closes before any
// byte of the answer. A POST put on the pooled connection could so arrive twice without the repeat
// policy taking part. The GETs first build up that pooled connection, and the count of the POST
// then shows that it was not sent over it.
TEST_F(Net, SendOnceAfterKeptAliveGetsReachesTheServerOnce)
{
    support::RawServer raw(gets_answered_posts_dropped());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(net::http().get(raw.url() + "/team", {}, 5).status, 200);
    ASSERT_EQ(raw.connections(), 1); // the GETs share one pooled connection
    try {
        net::http().send_once(once_post(raw.url() + "/pay"));
        ADD_FAILURE() << "a dropped request reported as answered";
    } catch (const net::TransportError& e) {
        // Connect would mean that the request never left and may be repeated. This one was read by
        // the server, so it must carry another kind.
        EXPECT_NE(e.kind(), net::TransportError::Kind::Connect);
    }
    EXPECT_EQ(raw.count("POST", "/pay"), 1);
    // The pooled connection still serves the GETs.
    EXPECT_EQ(net::http().get(raw.url() + "/team", {}, 5).status, 200);
}

TEST_F(Net, SendOnceUsesAConnectionOfItsOwnThatIsNotReused)
{
    support::RawServer raw(
        [](const support::RawRequest&) { return support::RawServer::answer(200, R"({"ok":true})"); });
    ASSERT_EQ(net::http().get(raw.url() + "/a", {}, 5).status, 200);
    EXPECT_EQ(net::http().send_once(once_post(raw.url() + "/pay")).status, 200);
    ASSERT_EQ(net::http().get(raw.url() + "/b", {}, 5).status, 200);
    EXPECT_EQ(net::http().send_once(once_post(raw.url() + "/pay")).status, 200);
    // The order is GET, POST, GET, POST, so the GETs are at 0 and 2 and the POSTs at 1 and 3. The
    // size check keeps the indexes below in range.
    const auto reqs = raw.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].connection, reqs[2].connection); // the GETs keep their connection
    // Each POST is compared with the three other requests. That rules out both taking a pooled
    // connection and leaving its own behind for a later request, including the other POST.
    for (const int i : {1, 3})
        for (int j = 0; j < 4; ++j)
            if (j != i) {
                EXPECT_NE(reqs[i].connection, reqs[j].connection) << i << " shares with " << j;
            }
}

// Both replies fail after the server has read the request. A GET can be asked again without
// changing anything, so it uses up its four attempts, while a POST might be carried out twice and
// stops after one.
TEST_F(Net, OtherFailureAfterTheRequestWentOutRepeatsOnlyAGet)
{
    struct Case
    {
        const char* what;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"reply that is not HTTP", "garbage\r\n\r\n"},
        {"broken compressed body",
         support::RawServer::answer(200, "this is not gzip", {{"Content-Encoding", "gzip"}})},
    };
    for (const auto& c : cases) {
        // A new server for each case starts the counts at zero. The reply is taken by reference,
        // which holds because the case outlives the server.
        support::RawServer raw([&](const support::RawRequest&) { return c.reply; });
        net::Request post = once_post(raw.url() + "/x");
        try {
            net::http().send(post);
            ADD_FAILURE() << c.what;
        } catch (const net::TransportError& e) {
            EXPECT_EQ(e.kind(), net::TransportError::Kind::Other) << c.what;
        }
        EXPECT_EQ(raw.count("POST"), 1) << c.what << ": the POST was sent again";

        EXPECT_THROW(net::http().get(raw.url() + "/x", {}, 5), net::TransportError) << c.what;
        EXPECT_EQ(raw.count("GET"), 4) << c.what;
    }
}

// The counterpart of the case above: send() does repeat a POST when the connection was never made,
// since nothing can have been carried out. Again the time spent waiting is the evidence.
TEST_F(Net, PostIsRepeatedWhenItNeverReachedTheServer)
{
    FakeServer gone;
    const std::string url = gone.url() + "/x";
    gone.stop();
    const auto t0 = std::chrono::steady_clock::now();
    try {
        net::http().send(once_post(url));
        ADD_FAILURE();
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::Connect);
    }
    // Three repeats with waits 0 + 0.1 + 0.2 s.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.29);
}

TEST(NetJson, NestingDeeperThanTheLimitIsRefused)
{
    // Puts depth opening marks before inner and as many closing marks after it: nested(2, '[',
    // ']', "1") gives [[1]].
    auto nested = [](int depth, char open, char close, const std::string& inner) {
        return std::string(static_cast<std::size_t>(depth), open) + inner +
               std::string(static_cast<std::size_t>(depth), close);
    };
    // Builds MAX_JSON_DEPTH + 1 nested objects from the inside out. The first round makes {"a":1},
    // which is depth 1, the second {"a":{"a":1}}, depth 2, and so on, so the result is one level
    // over the limit.
    std::string objects;
    for (int i = 0; i < net::MAX_JSON_DEPTH + 1; ++i)
        objects = i == 0 ? std::string(R"({"a":1})") : R"({"a":)" + objects + "}";
    struct Case
    {
        std::string what;
        std::string text;
        bool accepted;
    };
    // The limit itself is accepted and one more is refused, for arrays and objects alike. The
    // 80000 levels stand for input that could exhaust the stack of a recursive parser. The last
    // two rows show that brackets inside a string do not count as nesting, also after an escaped
    // quote or backslash, which must not be taken for the end of the string.
    const std::vector<Case> cases = {
        {"flat", R"({"a":[1,2,{"b":3}]})", true},
        {"arrays at the limit", nested(net::MAX_JSON_DEPTH, '[', ']', "1"), true},
        {"arrays one over", nested(net::MAX_JSON_DEPTH + 1, '[', ']', "1"), false},
        {"objects one over", objects, false},
        {"80000 arrays", nested(80000, '[', ']', ""), false},
        {"deep mix under a key", R"({"data":{"attributes":)" + nested(80000, '[', ']', "") + "}}", false},
        {"brackets inside strings", R"({"s":")" + nested(1000, '[', '{', R"(\"\\)") + R"("})", true},
        {"escaped quote keeps the string open", R"(["a\"[[[[", 1])", true},
    };
    for (const auto& c : cases) {
        // With false a refusal comes back as a discarded value, and without it the same text
        // throws. Each case goes through both ways so that they cannot drift apart.
        const Json quiet = net::parse_json(c.text, false);
        EXPECT_EQ(!quiet.is_discarded(), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_NO_THROW(net::parse_json(c.text)) << c.what;
        } else {
            EXPECT_THROW(net::parse_json(c.text), util::Error) << c.what;
        }
    }
    EXPECT_TRUE(net::parse_json("{broken", false).is_discarded());
    EXPECT_THROW(net::parse_json("{broken"), std::exception);
}

// Receiving the body succeeds, and the depth is checked only when json() parses it. The caller
// then sees the same sentence as for an answer that is not JSON at all, with the host named.
TEST_F(Net, DeepAnswerGivesTheOrdinaryNotJsonError)
{
    srv.on("GET", "/deep", Reply::json(std::string(80000, '[') + std::string(80000, ']')));
    const auto r = net::http().get(srv.url() + "/deep", {}, 5);
    try {
        r.json();
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Сервер " + config::host_of(srv.url()) + " повернув відповідь, що не є JSON");
    }
}

TEST_F(Net, SequentialRequestsReuseOneConnection)
{
    // Hides the fixture's server inside this test, so the counts below belong to this one alone.
    FakeServer srv(true);
    srv.on("GET", "/k", Reply::json(R"({"v":1})"));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(net::http().get(srv.url() + "/k").status, 200);
    EXPECT_EQ(srv.count("GET", "/k"), 200);
    EXPECT_EQ(srv.connections(), 1);
}

// The other thread is joined before the comparison, and its pointer is only compared, never
// followed, since that client may be gone with its thread. The main thread's client lives
// throughout, so the two addresses cannot match by reuse of memory.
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
    // The Cyrillic text and the spaces must survive URL encoding and come out of the server's
    // decoding unchanged. The Accept given here takes the place of the default, while the headers
    // not given keep theirs.
    net::http().get(srv.url() + "/h", {{"q", "бетон і пісок"}, {"page", "2"}}, 5, {{"Accept", "text/plain"}});
    const auto rec = srv.requests().back();
    EXPECT_EQ(rec.params.find("q")->second, "бетон і пісок");
    EXPECT_EQ(rec.params.find("page")->second, "2");
    EXPECT_EQ(rec.headers.find("User-Agent")->second,
              "Korvelin/6.1.2 (+desktop app for public procurement analysis; uses Prozorro public API)");
    EXPECT_EQ(rec.headers.find("Accept")->second, "text/plain");
    EXPECT_EQ(rec.headers.find("Accept-Language")->second, "uk-UA,uk;q=0.9,en;q=0.8");
    // Searched for as a part of the value, because the other encodings listed can depend on how
    // libcurl was built.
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
    // Returning true lets the transfer go on.
    req.on_data = [&](const std::string& s) {
        pieces.push_back(s);
        return true;
    };
    EXPECT_EQ(net::http().send(req).status, 200);
    // The network may split or join the server's pieces, so the test compares the joined text and
    // not the number of calls or where each piece ends.
    std::string all;
    for (const auto& p : pieces)
        all += p;
    EXPECT_EQ(all, "data: 1\n\ndata: 2\n\ndata: 3\n\n");

    Reply stalled = sse;
    // Pieces now come 4 s apart against a read time-out of 1 s. The limit is on silence between
    // pieces, and a stall in a stream already begun is not repeated.
    stalled.chunk_delay_ms = 4000;
    srv.on("POST", "/stall", stalled);
    req.url = srv.url() + "/stall";
    req.read_timeout = 1;
    EXPECT_THROW(net::http().send(req), net::TransportError);
    EXPECT_EQ(srv.count("POST", "/stall"), 1);
}

Reply redirect(int status, const std::string& to)
{
    Reply r = Reply::text("moved", status);
    r.headers = {{"Location", to}};
    return r;
}

// The first address's server redirects to a second host (127.0.0.2, a loopback address the first
// server does not listen on). A hop the request's rule refuses ends the request before anything
// is sent to the second host, is not repeated, and reads as a Ukrainian sentence.
TEST_F(Net, ARedirectIsFollowedOnlyWhenItsAddressPassesTheRequestsRule)
{
    FakeServer outside(false, "127.0.0.2");
    outside.otherwise([](const support::Recorded&) { return Reply::json(R"({"outside":true})"); });
    const std::string away = outside.url() + "/landing";
    srv.on("GET", "/get302", redirect(302, away));
    srv.on("POST", "/post307", redirect(307, away));
    srv.on("GET", "/scheme", redirect(302, "ftp://127.0.0.2:" + std::to_string(outside.port()) + "/f"));
    const auto first_host_only = [this](const std::string& url) {
        return url.rfind(srv.url() + "/", 0) == 0;
    };
    const std::string host = "127.0.0.1:" + std::to_string(srv.port());
    const struct
    {
        const char* what;
        std::string method;
        std::string path;
        // An empty function means that the request sets no rule of its own. The transport's
        // built-in limits still hold, as the last two rows show.
        std::function<bool(const std::string&)> rule;
    } refused[] = {
        {"a GET redirected off the allowed host", "GET", "/get302", first_host_only},
        {"a POST redirected off the allowed host", "POST", "/post307", first_host_only},
        {"a hop to a scheme other than http(s) without a rule", "GET", "/scheme", nullptr},
        // The second host gets no credentials, and neither the body that goes with them.
        {"a body sent on to another origin without a rule", "POST", "/post307", nullptr},
    };
    for (const auto& c : refused) {
        net::Request req = net::get_request(srv.url() + c.path, {}, 5);
        req.method = c.method;
        req.body = c.method == "POST" ? R"({"text":"private"})" : "";
        req.redirect_allowed = c.rule;
        // /post307 appears in two rows, so its count carries over from the first to the second.
        // Comparing with the count before the send shows one new request in each case.
        const int asked_before = srv.count(c.method, c.path);
        try {
            net::http().send(req);
            ADD_FAILURE() << c.what;
        } catch (const net::TransportError& e) {
            EXPECT_TRUE(e.redirect_refused()) << c.what;
            EXPECT_EQ(std::string(e.what()), "Сервер " + host + " переспрямовує на недозволену адресу")
                << c.what;
        }
        EXPECT_EQ(srv.count(c.method, c.path), asked_before + 1) << c.what;
        EXPECT_EQ(outside.total(), 0) << c.what;
    }

    // A hop the rule allows is followed.
    net::Request ok = net::get_request(srv.url() + "/get302", {}, 5);
    // With a rule that allows the hop the request reaches the second host, and the Response then
    // gives the final address in url, not the one first asked for.
    ok.redirect_allowed = [](const std::string&) { return true; };
    const auto r = net::http().send(ok);
    EXPECT_EQ(r.json()["outside"], true);
    EXPECT_EQ(r.url, away);
    EXPECT_EQ(outside.count("GET", "/landing"), 1);
}

// The transport follows each hop itself as a browser would: 303 and a POST's 301 or 302 go on as
// a GET without the body, 307 and 308 repeat the request with it; a relative Location is read
// against the hop's address; credentials go only to the origin they were given for.
TEST_F(Net, RedirectsKeepOrChangeTheMethodAndCredentialsStayWithTheirOrigin)
{
    FakeServer outside(false, "127.0.0.2");
    outside.otherwise([](const support::Recorded&) { return Reply::json("{}"); });
    srv.otherwise([](const support::Recorded&) { return Reply::json("{}"); });
    // The method and body expected at the second hop after a POST with the body {"a":1}.
    const struct
    {
        int status;
        const char* then_method;
        bool body_kept;
    } cases[] = {{301, "GET", false},
                 {302, "GET", false},
                 {303, "GET", false},
                 {307, "POST", true},
                 {308, "POST", true}};
    for (const auto& c : cases) {
        const std::string from = "/from" + std::to_string(c.status);
        const std::string to = "/to" + std::to_string(c.status);
        // Joined to /from301, "dir/../to301" becomes /dir/../to301 and then /to301. The case fails
        // if the Location is appended as text or if its dot segments are left in.
        srv.on("POST", from, redirect(c.status, "dir/.." + to)); // relative to the hop
        const auto r = net::http().send(net::json_request(srv.url() + from, Json{{"a", 1}}, 5));
        EXPECT_EQ(r.status, 200) << c.status;
        EXPECT_EQ(r.url, srv.url() + to) << c.status;
        const auto reqs = srv.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs.back().path, to) << c.status;
        EXPECT_EQ(reqs.back().method, c.then_method) << c.status;
        EXPECT_EQ(reqs.back().body, c.body_kept ? R"({"a":1})" : "") << c.status;
    }

    srv.on("GET", "/auth-here", redirect(302, "/auth-landing"));
    srv.on("GET", "/auth-away", redirect(302, outside.url() + "/auth-landing"));
    const net::Headers auth = {{"Authorization", "Bearer s3cr3t-token"}};
    net::http().get(srv.url() + "/auth-here", {}, 5, auth);
    net::http().get(srv.url() + "/auth-away", {}, 5, auth);
    EXPECT_EQ(srv.requests().back().headers.count("Authorization"), 1u);
    // The earlier redirects in this test stay on the first server, so the one request here is the
    // landing of /auth-away. The assertion also guards the index below.
    ASSERT_EQ(outside.total(), 1);
    EXPECT_EQ(outside.requests()[0].headers.count("Authorization"), 0u);

    // Past the limit the request fails as before, naming the redirecting host.
    srv.on("GET", "/loop", redirect(302, "/loop"));
    net::Request loop = net::get_request(srv.url() + "/loop", {}, 5);
    // Three hops may be followed, so the server gets the first request and three more, 4 in all.
    // The fourth redirect goes over the limit and raises the error. send_once follows redirects
    // too, and these hops do not count as repeats.
    loop.max_redirects = 3;
    try {
        net::http().send_once(loop);
        ADD_FAILURE();
    } catch (const net::TransportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Сервер 127.0.0.1:" + std::to_string(srv.port()) + " переспрямовує забагато разів");
    }
    EXPECT_EQ(srv.count("GET", "/loop"), 4);
}

TEST_F(Net, CancelStopsTransferInFlight)
{
    Reply stall;
    stall.stall = true;
    srv.on("GET", "/stall", stall);
    net::Request req;
    req.url = srv.url() + "/stall";
    // Cancelled once the server has the request: the transfer is then in flight.
    req.cancelled = [&] { return srv.count("GET", "/stall") > 0; };
    const auto t0 = std::chrono::steady_clock::now();
    // Cancelling raises SearchCancelled and not a TransportError, so a caller can tell the user's
    // stop from a failure. The count below shows that it is not followed by a repeat.
    EXPECT_THROW(net::http().send(req), util::SearchCancelled);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5);
    EXPECT_EQ(srv.count("GET", "/stall"), 1);
}

TEST_F(Net, UntrustedCertificateIsRefused)
{
    httplib::SSLServer tls(support::test_data("net/untrusted_cert.pem").c_str(),
                           support::test_data("net/untrusted_key.pem").c_str());
    // Stops here if the certificate or key file could not be loaded, which would otherwise show up
    // below as a confusing connection failure.
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread th([&] { tls.listen_after_bind(); });
    // Listening starts on the other thread, so the test waits until the server runs before it
    // sends a request or stops it.
    while (!tls.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    try {
        net::http().get("https://127.0.0.1:" + std::to_string(port) + "/", {}, 5);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const net::TransportError& e) {
        EXPECT_EQ(e.kind(), net::TransportError::Kind::Other);
    }
    // The server must be stopped before the join, or listen_after_bind would not return. The join
    // in turn must come before the end of the test, because destroying a thread that is still
    // joinable ends the process.
    tls.stop();
    th.join();
}

TEST_F(Net, ErrorTextNeverHoldsTheQueryString)
{
    FakeServer gone;
    // One value sits in the address itself and the other comes in as a parameter. Both end up in
    // the query string, and neither may show in the error text.
    const std::string url = gone.url() + "/x?key=SECRET123";
    gone.stop();
    try {
        net::http().get(url, {{"token", "SECRET456"}}, 1);
    } catch (const net::TransportError& e) {
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
}

TEST_F(Net, CredentialsOfAnAuthorizationHeaderSentAreMaskedInEveryText)
{
    // The store of secrets is shared by the process. It is emptied first so that entries left by
    // other tests cannot make the masking succeed, and again at the end so that these do not
    // linger.
    secrets::forget_all();
    srv.on("GET", "/echo", [](const support::Recorded& r) {
        const auto auth = r.headers.find("Authorization");
        return Reply::text("echo " + (auth == r.headers.end() ? std::string() : auth->second), 400);
    });
    // Covers a header with a scheme, a header name in lower case with another scheme, and a bare
    // credential without a scheme.
    const std::vector<net::Headers> sent = {
        {{"Authorization", "Bearer Zk4-plain-bearer-1"}},
        {{"authorization", "Token Zk4-plain-token-2"}},
        {{"Authorization", "Zk4-bare-credential-3"}},
    };
    for (const auto& headers : sent) {
        // Takes what follows the last space. For a value without one, rfind gives npos, and npos +
        // 1 wraps round to 0, so the whole value is used.
        const std::string credential = headers[0].second.substr(headers[0].second.rfind(' ') + 1);
        const net::Response r = net::http().get(srv.url() + "/echo", {}, 5, headers);
        // The body itself is handed over unmasked, and masking happens when a text is made from
        // it. This check also makes sure that the credential was really echoed, or the next one
        // would pass with nothing to hide.
        ASSERT_NE(r.body.find(credential), std::string::npos);
        EXPECT_EQ(secrets::mask("HTTP " + std::to_string(r.status) + ": " + r.body).find(credential),
                  std::string::npos)
            << credential;
        // Detail a caller puts into the transport's own error.
        const net::TransportError e(net::TransportError::Kind::Status, "api.example", "echo " + credential,
                                    400);
        EXPECT_EQ(std::string(e.what()).find(credential), std::string::npos) << e.what();
    }
    secrets::forget_all();
}

// Failures the transport really meets, as the caller receives them: a short Ukrainian sentence
// that names the host, the kind that drives the repeat policy, and whether the host could not
// be reached at all.
TEST_F(Net, FailuresReadAsShortUkrainianSentences)
{
    FakeServer gone;
    const std::string gone_url = gone.url();
    const std::string gone_host = "127.0.0.1:" + std::to_string(gone.port());
    gone.stop();
    const std::string host = "127.0.0.1:" + std::to_string(srv.port());
    Reply slow = Reply::json("{}");
    slow.delay_ms = 3000;
    srv.on("GET", "/slow", slow);
    Reply drop;
    drop.drop = true;
    srv.on("GET", "/drop", drop);
    srv.on("GET", "/busy", status(503));

    using Kind = net::TransportError::Kind;
    // text is the full sentence with the host, and reason is the part for callers that have
    // already named the host. Only the refused connection counts as unreachable: in the other rows
    // the server was connected to.
    struct Case
    {
        std::string url;
        double timeout;
        std::string host;
        std::string text;
        std::string reason;
        Kind kind;
        bool unreachable;
    };
    const std::vector<Case> cases = {
        {gone_url + "/x", 2, gone_host, "Сервер " + gone_host + " відхилив з'єднання",
         "сервер відхилив з'єднання", Kind::Connect, true},
        {srv.url() + "/slow", 1, host, "Сервер " + host + " не відповів вчасно", "сервер не відповів вчасно",
         Kind::Timeout, false},
        {srv.url() + "/drop", 5, host, "З'єднання з " + host + " обірвалося", "з'єднання обірвалося",
         Kind::Dropped, false},
        {srv.url() + "/busy", 5, host, "Сервер " + host + " повертає помилку (HTTP 503)",
         "сервер повертає помилку (HTTP 503)", Kind::Status, false},
    };
    for (const auto& c : cases) {
        try {
            net::http().get(c.url, {}, c.timeout);
            ADD_FAILURE() << c.url;
        } catch (const net::TransportError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
            EXPECT_EQ(e.reason(), c.reason);
            // The same sentence to follow a caller's prefix, starting in lower case.
            EXPECT_EQ(util::lower(e.inline_text()), util::lower(c.text)) << c.url;
            // Equal once both are lowered but not equal as they stand, so the two texts differ in
            // letter case alone.
            EXPECT_NE(e.inline_text(), c.text) << c.url;
            EXPECT_EQ(e.kind(), c.kind) << c.url;
            EXPECT_EQ(e.unreachable(), c.unreachable) << c.url;
            EXPECT_TRUE(ukrainian_only(e.what(), c.host)) << e.what();
        }
    }
}

// A request cut off by its whole-exchange limit says so, told apart from a silence longer than the
// read time-out: a server that drips a byte now and then never falls silent for long.
TEST_F(Net, DeadlineAndReadTimeoutAreToldApart)
{
    // A hundred pieces 50 ms apart take about 5 s, so the 0.4 s limit cuts the transfer off early.
    // No silence comes near the 5 s read time-out, so that limit cannot be the cause.
    Reply drip;
    drip.content_type = "text/plain";
    drip.chunks = std::vector<std::string>(100, "x");
    drip.chunk_delay_ms = 50;
    srv.on("GET", "/drip", drip);
    Reply slow = Reply::json("{}");
    slow.delay_ms = 3000;
    srv.on("GET", "/slow", slow);
    const std::string host = config::host_of(srv.url());
    struct Case
    {
        std::string path;
        double read_timeout;
        double total_timeout;
        bool streamed;
        bool deadline;
        std::string text;
    };
    // The third row turns this round: the server is silent for 3 s, and the read time-out of 0.4 s
    // ends the request long before the 10 s limit. Both failures have Kind::Timeout, and
    // deadline() and the text tell them apart. The limit is tried with a collected and a streamed
    // body.
    const std::vector<Case> cases = {
        {"/drip", 5, 0.4, false, true, "Сервер " + host + " не передав відповідь за відведений час"},
        {"/drip", 5, 0.4, true, true, "Сервер " + host + " не передав відповідь за відведений час"},
        {"/slow", 0.4, 10, false, false, "Сервер " + host + " не відповів вчасно"},
    };
    for (const auto& c : cases) {
        net::Request req = net::get_request(srv.url() + c.path, {}, c.read_timeout);
        req.total_timeout = c.total_timeout;
        if (c.streamed)
            req.on_data = [](const std::string&) { return true; };
        try {
            net::http().send(req);
            ADD_FAILURE() << c.path;
        } catch (const net::TransportError& e) {
            EXPECT_EQ(e.kind(), net::TransportError::Kind::Timeout) << c.path;
            EXPECT_EQ(e.deadline(), c.deadline) << c.path;
            EXPECT_EQ(std::string(e.what()), c.text) << c.path;
        }
    }
}

// libcurl's codes of failures a loopback server cannot stage: each has its own Ukrainian text
// and keeps the kind the repeat policy goes by.
TEST(NetText, CurlCodesGetUkrainianTextsAndKeepTheirKind)
{
    using Kind = net::TransportError::Kind;
    struct Case
    {
        CURLcode code;
        long os_errno;
        bool connected;
        std::string text;
        Kind kind;
        bool unreachable;
    };
    // The code alone does not settle the result. A time-out before the connection is made is
    // Connect and may be repeated, and one after it is Timeout and may not. For COULDNT_CONNECT
    // the errno decides: a refusal makes the host unreachable, while ENETUNREACH and a connect
    // time-out keep Kind::Connect without that flag.
    const std::vector<Case> cases = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, "Назву сервера api.x.ai не розпізнано", Kind::Connect, true},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, false, "Назву проксі-сервера не розпізнано (запит до api.x.ai)",
         Kind::Connect, true},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, "Сервер api.x.ai відхилив з'єднання", Kind::Connect,
         true},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, false, "Не вдалося з'єднатися з api.x.ai", Kind::Connect, false},
        {CURLE_OPERATION_TIMEDOUT, 0, false, "Сервер api.x.ai не відповів на з'єднання вчасно", Kind::Connect,
         false},
        {CURLE_OPERATION_TIMEDOUT, 0, true, "Сервер api.x.ai не відповів вчасно", Kind::Timeout, false},
        {CURLE_RECV_ERROR, ECONNRESET, true, "З'єднання з api.x.ai обірвалося", Kind::Dropped, false},
        {CURLE_SSL_CONNECT_ERROR, 0, true, "Не вдалося встановити захищене з'єднання з api.x.ai", Kind::Other,
         false},
        {CURLE_PEER_FAILED_VERIFICATION, 0, true, "Сертифікат сервера api.x.ai не пройшов перевірку",
         Kind::Other, false},
        {CURLE_TOO_MANY_REDIRECTS, 0, true, "Сервер api.x.ai переспрямовує забагато разів", Kind::Other,
         false},
        {CURLE_BAD_CONTENT_ENCODING, 0, true, "Збій обміну даними з api.x.ai", Kind::Other, false},
    };
    for (const auto& c : cases) {
        const auto e = net::TransportError::from_curl(c.code, "api.x.ai", c.os_errno, c.connected);
        EXPECT_EQ(std::string(e.what()), c.text) << c.code;
        EXPECT_EQ(e.kind(), c.kind) << c.code;
        EXPECT_EQ(e.unreachable(), c.unreachable) << c.code;
        EXPECT_EQ(e.host(), "api.x.ai");
        EXPECT_TRUE(ukrainian_only(e.what(), "api.x.ai")) << e.what();
    }
    // Without a host (a malformed address) the text stands alone.
    EXPECT_EQ(std::string(net::TransportError::from_curl(CURLE_URL_MALFORMAT, "", 0, false).what()),
              "Неправильна адреса сервера");
}

// The portal search words the transport's failure after its own prefix once: the host is named
// there, so the reason follows without it.
TEST_F(Net, PortalSearchWrapsTheTransportTextOnce)
{
    FakeServer gone;
    const std::string url = gone.url();
    const std::string host = "127.0.0.1:" + std::to_string(gone.port());
    gone.stop();
    config::set_base_url("portal", url);
    // The search has a retry wait of its own, apart from the transport's back-off base, so it is
    // cut here as well and put back at the end.
    prozorro::set_search_retry_wait(0.001);
    try {
        prozorro::prozorro_search_page("tenders", Json::object());
        ADD_FAILURE();
    } catch (const prozorro::SearchUnavailable& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Пошук " + host + " (tenders) недоступний: сервер відхилив з'єднання");
        EXPECT_TRUE(e.unreachable());
    }
    // A 400 reaches the search as an ordinary answer and not as an exception, so the reason after
    // the prefix is just the status. The server did answer, hence unreachable() is false.
    srv.on("POST", "/api/search/tenders", status(400));
    config::set_base_url("portal", srv.url());
    try {
        prozorro::prozorro_search_page("tenders", Json::object());
        ADD_FAILURE();
    } catch (const prozorro::SearchUnavailable& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Пошук 127.0.0.1:" + std::to_string(srv.port()) + " (tenders) недоступний: HTTP 400");
        EXPECT_FALSE(e.unreachable());
    }
    prozorro::set_search_retry_wait(0.7);
}

} // namespace
