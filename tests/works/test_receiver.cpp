// The capture receiver driven by real HTTP requests on a free loopback port: captures stored and
// announced, bad requests refused with nothing stored, the token replaced on a running port,
// concurrent captures, and the stored captures as executor candidates.
#include "works/receiver.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/storage.h"
#include "support/data_dir.h"
#include "support/wait.h"
#include "works/receiver_fixture.h"

namespace {

using support::free_port;
using support::raw_exchange;

// Sixteen characters long. The refusal cases build on that: one wrong token has the same length,
// another is this one with a character added.
const std::string TOKEN = "0123456789abcdef";

Json payload(const std::string& token, const std::string& text,
             const std::string& url = "https://www.olx.ua/uk/x")
{
    return Json{{"token", token},  {"url", url},   {"title", "t"},
                {"selection", ""}, {"text", text}, {"cards", Json::array()}};
}

// The JSON is percent-encoded whole, so an ampersand, equals sign or percent sign inside a value
// can't split or alter the payload field. The encoder sits in httplib's detail namespace, which an
// upgrade of the library may change.
std::string form_body(const Json& p)
{
    return "payload=" + httplib::detail::encode_query_param(p.dump());
}

// Runs a receiver for each test and collects what it announces. The receiver's functions are free
// functions with shared state, so whatever a test sets there has to be undone in TearDown.
class Receiver : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the server starts and torn down after it stops, so the
        // server's lifetime lies inside that of the base fixture.
        DataDirTest::SetUp();
        m_port = free_port();
        EXPECT_EQ(receiver::start_server(m_port, TOKEN), "http://127.0.0.1:" + std::to_string(m_port));
        // The callback keeps a pointer to this fixture, so it must be removed before the fixture
        // is destroyed. It locks because captures can arrive while the test thread reads the list.
        receiver::set_on_capture([this](const receiver::CaptureEvent& e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        });
    }
    void TearDown() override
    {
        receiver::stop_server();
        receiver::set_on_capture(nullptr);
        // Clears the target a test may have set. A later test in the same process, such as the one
        // expecting an empty target object, would otherwise see it.
        receiver::set_target("", "", "");
        DataDirTest::TearDown();
    }
    httplib::Client client() const
    {
        // Every call builds its own client, so threads that post at the same time share no
        // connection.
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return c;
    }
    // The result is false when no answer came at all, so tests assert on it before reading the
    // status or the body.
    httplib::Result post_form(const Json& p) const
    {
        return client().Post("/capture", form_body(p), "application/x-www-form-urlencoded");
    }
    long long stored() const
    {
        // COUNT(*) gives one row even for an empty table, so indexing the first row and column is
        // valid when nothing has been stored.
        return storage::query("SELECT COUNT(*) FROM captures")[0][0].get<long long>();
    }
    // Returns a copy made under the lock, so the caller can walk through it while more events
    // arrive.
    std::vector<receiver::CaptureEvent> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    int m_port = 0;
    std::mutex m_mutex;
    std::vector<receiver::CaptureEvent> m_events;
};

// The first line is expected back as the candidate's name, and the phone as +380671234567, with
// its spaces, brackets and dashes removed.
const char* const FIRM = "ТОВ «Будмайстер»\nм. Львів\nтел. +38 (067) 123-45-67";

TEST_F(Receiver, PingAndUnknownRoutes)
{
    auto c = client();
    auto ping = c.Get("/ping?x=1");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(ping->body, "{\"ok\":true}");
    EXPECT_EQ(ping->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(ping->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(ping->get_header_value("Server"), "KorvelinCapture/6.1.2");

    // Only POST captures, so a GET on the same path is an unknown page and gets 404.
    auto other = c.Get("/capture");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_NE(other->body.find("<title>Не знайдено</title>"), std::string::npos);
    EXPECT_EQ(other->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto post_other = c.Post("/elsewhere", "x", "text/plain");
    ASSERT_TRUE(post_other);
    EXPECT_EQ(post_other->status, 404);
    // The path is valid for POST, yet the answer is 501 and not 404: an unsupported method is told
    // apart from an unknown path.
    auto put = c.Put("/capture", "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 501);
}

TEST_F(Receiver, FormCaptureIsStoredAnnouncedAndAnswered)
{
    // The angle brackets in the label check escaping. The answer page must show them as entities,
    // while the announced event keeps the label as it was given.
    receiver::set_target("UA-2026-01-01-000001-a", "w3", "Монтаж <щитів>");
    // Invalid UTF-8 in the page text is replaced, not refused.
    const std::string body =
        util::replace_all(form_body(payload(TOKEN, std::string(FIRM) + "\nXYZ")), "XYZ", "%FF");
    // The marker XYZ passes through the encoding unchanged because it is plain letters. It is then
    // swapped for %FF, which decodes to a byte that never occurs in valid UTF-8.
    auto r = client().Post("/capture", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<title>Отримано кандидатів: 1</title>"), std::string::npos);
    EXPECT_NE(r->body.find("Сторінка: olx.ua<br>Робота: Монтаж &lt;щитів&gt;"), std::string::npos);
    EXPECT_NE(r->body.find("Цю вкладку можна закрити."), std::string::npos);

    const Json rows = receiver::list_captures();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["tender_key"], "UA-2026-01-01-000001-a");
    EXPECT_EQ(rows[0]["work_id"], "w3");
    EXPECT_EQ(rows[0]["host"], "olx.ua");
    // The number of candidates found in the page, the same 1 that the answer's title shows. A page
    // without contacts is stored with 0.
    EXPECT_EQ(rows[0]["n"], 1);
    EXPECT_EQ(rows[0]["data"][0]["phone"], "+380671234567");

    const auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    const Json event = seen[0];
    // The event carries the id of the stored row, so a listener can find the capture it was told
    // about.
    EXPECT_EQ(event["id"], rows[0]["id"]);
    EXPECT_EQ(event["target"]["label"], "Монтаж <щитів>");
    EXPECT_EQ(event["parsed"][0]["name"], "ТОВ «Будмайстер»");

    const Json cands = receiver::captured_candidates("UA-2026-01-01-000001-a", "w3");
    ASSERT_EQ(cands.size(), 1u);
    EXPECT_EQ(cands[0]["source"], "Браузер: olx.ua");
    // The tender is the same but the work differs, and nothing is returned: a capture is a
    // candidate only for the work it was aimed at.
    EXPECT_TRUE(receiver::captured_candidates("UA-2026-01-01-000001-a", "w4").empty());
}

TEST_F(Receiver, JsonCaptureWithoutContactsOrTarget)
{
    // The content type has a charset parameter after it, so this also checks that the type is
    // recognised with one attached.
    auto r = client().Post("/capture", payload(TOKEN, "Просто текст без контактів").dump(),
                           "application/json; charset=utf-8");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<title>Отримано кандидатів: 0</title>"), std::string::npos);
    EXPECT_NE(r->body.find("без прив'язки до роботи"), std::string::npos);
    ASSERT_EQ(stored(), 1);
    EXPECT_EQ(receiver::list_captures()[0]["n"], 0);
    ASSERT_EQ(events().size(), 1u);
    // Without a target the event holds an empty object, not null or a missing key.
    EXPECT_EQ(Json(events()[0])["target"], Json::object());
}

TEST_F(Receiver, BodyOfExactlyTheCapIsRead)
{
    std::string body = payload(TOKEN, FIRM).dump();
    // Whitespace after a JSON value is ignored, so the padding changes the length and not the
    // content. The payload must be shorter than the cap, or the unsigned subtraction would wrap.
    // The refusal cases test the other side, one byte more.
    body.append(receiver::MAX_BODY - body.size(), ' ');
    auto r = client().Post("/capture", body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(stored(), 1);
}

TEST_F(Receiver, BadRequestsAreRefusedAndNothingIsStored)
{
    const std::string good = form_body(payload(TOKEN, FIRM));
    // The brackets balance and the token is right, so depth is the only thing left to refuse: 300
    // arrays inside the object make 301 levels.
    std::string deep = "{\"token\":\"" + TOKEN + "\",\"x\":";
    deep += std::string(300, '[') + std::string(300, ']') + "}";
    // Builds the raw head for requests whose length headers are missing or odd, where a client
    // library would write its own. Each extra header must bring its own line break, because the
    // last one added here is the blank line that ends the head.
    auto head = [&](const std::string& extra) {
        return "POST /capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + extra + "\r\n";
    };
    // One refusal to provoke. A case fills in either the raw request or the body with its type,
    // and the loop picks the way of sending by whether the raw request is empty.
    struct Case
    {
        const char* what;
        std::string request; // raw bytes, or empty to send `body` with the client
        std::string body;
        std::string type;
        int status;
        const char* title;
    };
    // The statuses tell the stages apart: 413 for a length or encoding that is not accepted, 400
    // for a body that can't be parsed, 403 for a missing or wrong token or a foreign host. A JSON
    // array parses but holds no token, so it gets 403 and not 400.
    const Case cases[] = {
        {"no length", head(""), "", "", 413, "Завеликий запит"},
        {"length 0", head("Content-Length: 0\r\n"), "", "", 413, "Завеликий запит"},
        {"negative length", head("Content-Length: -5\r\n"), "", "", 413, "Завеликий запит"},
        {"chunked", head("Transfer-Encoding: chunked\r\n"), "", "", 413, "Завеликий запит"},
        {"compressed", head("Content-Encoding: gzip\r\nContent-Length: 4\r\n") + "abcd", "", "", 413,
         "Завеликий запит"},
        {"one byte over the cap", "", std::string(receiver::MAX_BODY + 1, 'x'), "application/json", 413,
         "Завеликий запит"},
        {"not JSON", "", "{not json", "application/json", 400, "Помилка"},
        {"form payload not JSON", "", "payload=%7Bx", "application/x-www-form-urlencoded", 400, "Помилка"},
        {"nested too deep", "", deep, "application/json", 400, "Помилка"},
        {"wrong token", "", form_body(payload("fedcba9876543210", FIRM)), "application/x-www-form-urlencoded",
         403, "Відхилено"},
        {"token of another length", "", form_body(payload(TOKEN + "0", FIRM)),
         "application/x-www-form-urlencoded", 403, "Відхилено"},
        {"token not text", "", R"({"token":123})", "application/json", 403, "Відхилено"},
        {"JSON array", "", "[1,2]", "application/json", 403, "Відхилено"},
        {"form without payload", "", "other=1", "application/x-www-form-urlencoded", 403, "Відхилено"},
        {"another host",
         "POST /capture HTTP/1.1\r\nHost: rebound.example:" + std::to_string(m_port) +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(good.size()) + "\r\n\r\n" + good,
         "", "", 403, "Відхилено"},
    };
    for (const auto& c : cases) {
        int status = 0;
        std::string body;
        if (!c.request.empty()) {
            const std::string answer = raw_exchange(m_port, c.request);
            // The status is cut out by position: "HTTP/1.1 " takes nine characters, so in
            // "HTTP/1.1 413" the digits are at 9 to 11. An empty or cut-off answer must end the
            // test here, before substr or stoi throws.
            ASSERT_GT(answer.size(), 12u) << c.what << " [" << answer << "]";
            status = std::stoi(answer.substr(9, 3));
            // For a raw exchange this is the whole answer, headers included. The title search
            // below works on either form.
            body = answer;
        } else {
            auto r = client().Post("/capture", c.body, c.type.c_str());
            ASSERT_TRUE(r) << c.what;
            status = r->status;
            body = r->body;
        }
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_NE(body.find(std::string("<title>") + c.title + "</title>"), std::string::npos) << c.what;
    }
    // Checked once after the whole table, so a single case that stored or announced something
    // fails the test, though without naming the case.
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(events().empty());
    // The receiver keeps serving.
    auto r = post_form(payload(TOKEN, FIRM));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Header names are matched in any case (the length, the host and the body's type).
TEST_F(Receiver, HeaderNamesInAnyCase)
{
    const std::string body = payload(TOKEN, FIRM).dump();
    const std::string answer = raw_exchange(
        m_port, "POST /capture HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(m_port) +
                    "\r\ncontent-type: application/json\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
    // rfind with position 0 can match only at the very start, so this tests that the answer begins
    // with the status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(stored(), 1);
    // The port is right and only the host name is foreign, so a 403 shows that the upper-case
    // header was found and its value checked.
    const std::string wrong = raw_exchange(
        m_port, "GET /ping HTTP/1.1\r\nHOST: rebound.example:" + std::to_string(m_port) + "\r\n\r\n");
    EXPECT_EQ(wrong.rfind("HTTP/1.1 403", 0), 0u) << wrong;
}

TEST_F(Receiver, NewTokenOnTheRunningPortRefusesTheOldOne)
{
    const std::string other = "aaaaaaaaaaaaaaaa";
    // Starting again on the port already in use by the receiver is allowed. It returns the same
    // address, and from then on only the new token is accepted.
    EXPECT_EQ(receiver::start_server(m_port, other), "http://127.0.0.1:" + std::to_string(m_port));
    EXPECT_TRUE(receiver::server_running());
    auto old = post_form(payload(TOKEN, FIRM));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 403);
    auto fresh = post_form(payload(other, FIRM));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
}

TEST_F(Receiver, MovesToAnotherPortAndStops)
{
    const int port = free_port();
    receiver::start_server(port, TOKEN);
    // client() still points at the port from SetUp. No connection there means that starting on a
    // new port has also given up the old one.
    EXPECT_FALSE(client().Get("/ping"));
    httplib::Client moved("127.0.0.1", port);
    auto r = moved.Get("/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    receiver::stop_server();
    EXPECT_FALSE(receiver::server_running());
    EXPECT_FALSE(moved.Get("/ping"));
    // Stopping twice must be harmless, since TearDown stops the receiver once more after this.
    receiver::stop_server(); // nothing to stop
}

TEST_F(Receiver, TakenPortRaisesAndHoldsNoServer)
{
    // The receiver from SetUp is stopped first, so that the final check on server_running speaks
    // only about the failed start.
    receiver::stop_server();
    httplib::Server other;
    // Binding is enough to occupy the port, and this server keeps it until it goes out of scope at
    // the end of the test.
    const int port = other.bind_to_any_port("127.0.0.1");
    try {
        receiver::start_server(port, TOKEN);
        FAIL() << "the port is taken";
    } catch (const util::Error& e) {
        // The error text must contain the port number, so that the user can see which port is
        // taken.
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
    }
    EXPECT_FALSE(receiver::server_running());
}

TEST_F(Receiver, ConcurrentCapturesAreAllStoredOnce)
{
    constexpr int N = 50;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            char phone[32];
            // Each thread gets its own number: 7 gives "067 007 45 67". Three digits keep the
            // phones distinct and equally long for up to 1000 threads.
            std::snprintf(phone, sizeof phone, "067 %03d 45 67", i);
            auto r = post_form(
                payload(TOKEN, std::string("ТОВ «Фірма ") + std::to_string(i) + "»\nтел. " + phone));
            // The threads only count successes, and the checks are made on the test thread after
            // the join. An ASSERT in here would merely leave the lambda and not end the test.
            if (r && r->status == 200)
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), N);
    // The limit is passed explicitly and is well above the 50 rows expected, so a short list means
    // lost captures and not a cut-off listing.
    const Json rows = receiver::list_captures("", "", 1000);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(N));
    std::set<std::string> phones;
    std::set<long long> ids;
    for (const Json& row : rows) {
        phones.insert(row["data"][0]["phone"].get<std::string>());
        ids.insert(row["id"].get<long long>());
    }
    EXPECT_EQ(phones.size(), static_cast<std::size_t>(N));
    std::set<long long> event_ids;
    for (const auto& e : events())
        event_ids.insert(e.id);
    // A set hides repeats, so the plain count is needed as well: 50 events with 50 matching ids
    // means each capture was announced exactly once.
    EXPECT_EQ(events().size(), static_cast<std::size_t>(N));
    EXPECT_EQ(event_ids, ids);
}

// Clients on the loopback that send a byte a second (every read arrives in time) hold more
// connections than the receiver serves at once, in the head and in the body; each is cut off at
// the request's deadline, so /ping, a capture and the OLX callback are answered meanwhile.
TEST_F(Receiver, SlowClientsAreCutOffAtTheRequestDeadline)
{
    // A copy of the receiver's own thread count. If that changes, this must follow, and the number
    // of slow clients must stay above it.
    constexpr int SERVED_AT_ONCE = 32; // the receiver's request threads
    constexpr int SLOW = 40;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    // The head has no closing blank line, so it never completes. At a byte a second it takes well
    // over 100 seconds to send, and the request deadline must be shorter than that for the cut to
    // be seen.
    const std::string in_head = "GET /ping HTTP/1.1\r\n" + host + "X-Slow: " + std::string(100, 'a');
    // The last 100 bytes are the body, matching the declared length. The sending thread relies on
    // that number to find where the head ends.
    const std::string in_body = "POST /capture HTTP/1.1\r\n" + host +
                                "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n" +
                                std::string(100, ' ');
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0}, cut{0};
    std::vector<std::thread> slow;
    // Ends the slow clients however the test ends.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        // Raises the flag before joining, or the join would wait for the clients to finish by
        // themselves. Destroying a thread that is still joinable ends the process, so a failed
        // ASSERT needs this too. The object is declared after the flag and the threads, so it is
        // destroyed before them.
        ~Joiner()
        {
            stop = true;
            for (auto& t : threads)
                t.join();
        }
    } joiner{stop, slow};
    for (int i = 0; i < SLOW; ++i)
        slow.emplace_back([&, i] {
            // Odd clients stall in the head and even ones in the body, 20 of each.
            const std::string& bytes = i % 2 ? in_head : in_body;
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(m_port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                return;
            }
            ++connected;
            // The body's client sends its head at once, then the body a byte at a time.
            std::size_t sent = i % 2 ? 0 : bytes.size() - 100;
            if (sent)
                ::send(fd, bytes.data(), sent, MSG_NOSIGNAL);
            while (!stop && sent < bytes.size()) {
                // MSG_NOSIGNAL makes a send to a closed connection return an error. Without it the
                // SIGPIPE would end the whole test program.
                if (::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL) != 1)
                    break;
                ++sent;
                char buf[512];
                bool closed = false;
                // Ten waits of 100 ms make up the second between two bytes, while a close or the
                // stop flag is still noticed within about a tenth of a second.
                for (int waited = 0; waited < 10 && !stop && !closed; ++waited) {
                    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                    // Zero means the receiver closed the connection. EAGAIN only means that
                    // nothing has arrived yet, and any other error counts as closed. Bytes that do
                    // arrive are read and dropped.
                    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                    if (!closed)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (closed) {
                    ++cut;
                    break;
                }
            }
            ::close(fd);
        });
    ASSERT_TRUE(support::wait_until([&] { return connected == SLOW; }, 5000));
    // A connect succeeds as soon as the system has queued it, before any thread serves it. The
    // pause gives the receiver time to pick up the slow clients.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // every serving thread taken

    const auto started = std::chrono::steady_clock::now();
    httplib::Client c("127.0.0.1", m_port);
    // The ping may have to wait until a slow client is cut off, so the client's patience must be
    // longer than the request deadline.
    c.set_read_timeout(receiver::REQUEST_TIMEOUT_S + 10, 0);
    auto ping = c.Get("/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(receiver::REQUEST_TIMEOUT_S + 5));
    auto capture = post_form(payload(TOKEN, FIRM));
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->status, 200);
    // No login was started with this state, so 400 is the right answer. What counts here is that
    // the callback was answered at all.
    auto login = c.Get("/olx/callback?code=c&state=s");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 400);
    // Every slow client served was cut off before the end of its request (the ones still waiting
    // to be served would be cut a deadline later).
    EXPECT_TRUE(support::wait_until([&] { return cut >= SERVED_AT_ONCE; },
                                    static_cast<int>((receiver::REQUEST_TIMEOUT_S + 5) * 1000)));
    // Only the complete capture is stored. The clients cut off in the middle of a body leave no
    // row behind.
    EXPECT_EQ(stored(), 1);
}

// Connections on the loopback that send part of a request and wait: 32 with half a head, 32 with
// a head and part of a body, twice as many as the receiver serves at once. /ping is answered
// while every one of them is still held, not once one of them is cut off.
TEST_F(Receiver, SlowClientsHoldUpNoPing)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    const std::string half_head = "GET /ping HTTP/1.1\r\n" + host + "X-Slow: a";
    // Announces 100 bytes but sends only the 8 of the opening brace and the quoted key, so the
    // receiver has to keep waiting for the rest.
    const std::string half_body = "POST /capture HTTP/1.1\r\n" + host +
                                  "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"token\"";
    std::vector<int> slow;
    struct Closer
    {
        std::vector<int>& fds;
        // Closes the sockets on every way out, a failed ASSERT included. Its declaration after the
        // vector makes it run while the vector still exists.
        ~Closer()
        {
            for (const int fd : fds)
                ::close(fd);
        }
    } closer{slow};
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Recorded before the send is checked, so a failing send still leaves the socket to be
        // closed by the destructor.
        slow.push_back(fd);
        const std::string& bytes = i % 2 ? half_head : half_body;
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    httplib::Client c("127.0.0.1", m_port);
    // Long enough for a ping that gets through only after some slow clients are cut off. That case
    // then shows up in the count of held connections, not as a timeout.
    c.set_read_timeout(3 * receiver::REQUEST_TIMEOUT_S, 0);
    auto ping = c.Get("/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    int held = 0;
    for (const int fd : slow) {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        // A connection counts as held only if nothing can be read and it is still open. A close
        // reads as 0 and an error answer as a byte, and neither is counted. One connection cut off
        // before the ping's answer would make the total 63.
        held += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    EXPECT_EQ(held, 64);
}

// Every answer carries Cache-Control and Server once, the error answers too.
TEST_F(Receiver, EveryAnswerNamesItsHeadersOnce)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
    // The requests end at different points: a normal answer, an unknown path, a refused host or
    // length, an unreadable request line, a bad body and an unsupported method. The headers must
    // not depend on which one produced the answer.
    const struct
    {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"ping", "GET /ping HTTP/1.1\r\n" + host + "\r\n", "200"},
        {"an unknown path", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n", "404"},
        {"another host", "GET /ping HTTP/1.1\r\nHost: rebound.example\r\n\r\n", "403"},
        {"no length", "POST /capture HTTP/1.1\r\n" + host + "\r\n", "413"},
        {"chunked", "POST /capture HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "413"},
        {"a request the server cannot read", "NOT HTTP AT ALL\r\n\r\n", "400"},
        {"a body that is no JSON",
         "POST /capture HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 3\r\n\r\n{{{",
         "400"},
        {"another method", "PUT /capture HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx", "501"},
    };
    for (const auto& c : cases) {
        const std::string answer = raw_exchange(m_port, c.request);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.what << answer;
        // Two characters past the start of the blank line keep the line break of the last header,
        // which the cache-control pattern needs. The body is left out, and lower case makes the
        // spelling of the names irrelevant.
        const std::string head = util::lower(answer.substr(0, answer.find("\r\n\r\n") + 2));
        // The leading line break ties each name to the start of a header line. The server pattern
        // stops at the slash, so a new version number doesn't break the test.
        for (const std::string name : {"\r\ncache-control: no-store\r\n", "\r\nserver: korvelincapture/"}) {
            std::size_t n = 0;
            // The search resumes one character on, not after the match. Two equal cache-control
            // lines in a row share the line break between them, and skipping the whole match would
            // miss the second.
            for (auto at = head.find(name); at != std::string::npos; at = head.find(name, at + 1))
                ++n;
            EXPECT_EQ(n, 1u) << c.what << ": " << name << "\n" << answer;
        }
    }
}

// Needs no running receiver, so it doesn't use the fixture.
TEST(ReceiverState, LoginStateIsUrlSafeAndFresh)
{
    const std::string a = receiver::new_olx_state();
    EXPECT_EQ(a.size(), 16u);
    // These are the 64 characters of URL-safe Base64. None needs escaping in a query string, so
    // the state can come back in the callback address unchanged.
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(a, receiver::new_olx_state());
}

} // namespace
