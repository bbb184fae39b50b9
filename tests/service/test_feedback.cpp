// The feedback sender: the endpoint taken from the update address, the body's limits, and the
// server's answers, against a fake server.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/net.h"
#include "service/updater.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

using support::Reply;

namespace {

// Turns a thrown UpdateError into its text and gives an empty string when the call returns.
// Another exception type is not caught, so a matching text also proves the type.
std::string refusal(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const updater::UpdateError& e) {
        return e.what();
    }
    return {};
}

class Feedback : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // The server is a member, so it exists before SetUp runs and its address can be read here.
        FakeServicesTest::SetUp();
        endpoint = server.url() + "/api/feedback";
    }
    support::FakeServer server;
    std::string endpoint;
};

} // namespace

TEST_F(Feedback, EndpointComesFromASafeUpdateAddressElseTheDefaultServer)
{
    // The address given here is what the default endpoint is built from, as the next expectations
    // show.
    serve("https://upd.example", {"update"});
    const std::string def = "https://upd.example/api/feedback";
    EXPECT_EQ(updater::feedback_url(), def);
    EXPECT_EQ(updater::feedback_url(""), def);
    // Plain http is taken for localhost but not for an outside host, which falls back to the
    // default. From an accepted address the scheme, host and port stay, while the path and query
    // give way to /api/feedback.
    EXPECT_EQ(updater::feedback_url("http://outside.example/downloads/manifest.json"), def);
    EXPECT_EQ(updater::feedback_url("http://localhost:8080/downloads/manifest.json"),
              "http://localhost:8080/api/feedback");
    EXPECT_EQ(updater::feedback_url("https://mine.example:8443/x/m.json?y=1"),
              "https://mine.example:8443/api/feedback");
}

TEST_F(Feedback, SendsTheBoundedBodyAndReadsNoAnswer)
{
    // The answer is HTML on purpose: status 200 alone must count as success, with no attempt to
    // parse the body.
    server.on("POST", "/api/feedback", Reply::text("<html>not read</html>", 200, "text/html"));
    // The address is trimmed before it is cut. Cutting first would spend two of the 200 characters
    // on the leading blanks and leave 198 letters.
    updater::send_feedback(std::string(6000, 'm'), "bug", "  " + std::string(250, 'e') + " ", endpoint);
    updater::send_feedback("  Дякую за програму  ", "idea", "", endpoint);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Json first = Json::parse(reqs[0].body);
    EXPECT_EQ(first["message"], std::string(5000, 'm'));
    EXPECT_EQ(first["kind"], "bug");
    EXPECT_EQ(first["email"], std::string(200, 'e'));
    EXPECT_EQ(first["app_version"], config::APP_VERSION);
    const std::string platform = first["platform"];
    // The platform text depends on the machine, so only its bounds are checked.
    EXPECT_FALSE(platform.empty());
    EXPECT_LE(platform.size(), 120u);
    const Json second = Json::parse(reqs[1].body);
    EXPECT_EQ(second["message"], "Дякую за програму");
    EXPECT_EQ(second["email"], "");
    EXPECT_EQ(reqs[1].headers.find("Content-Type")->second, "application/json");
}

TEST_F(Feedback, RefusalsCarryTheirMessages)
{
    // The minimum applies after trimming: the text has 6 characters with its blanks but 2 without
    // them.
    EXPECT_EQ(refusal([&] { updater::send_feedback("  ok  ", "other", "", endpoint); }),
              "Напишіть, будь ласка, хоча б кілька слів.");
    EXPECT_EQ(refusal([&] {
                  updater::send_feedback("Слово за словом", "other", "",
                                         "http://outside.example/api/feedback");
              }),
              "Адреса сервера має починатися з https://");
    // Both refusals come before a connection is made.
    EXPECT_EQ(server.total(), 0);

    // Status 429 has its own wording; the other two statuses here share one text that carries the
    // number.
    const struct
    {
        int status;
        std::string message;
    } answers[] = {
        {429, "Забагато відгуків за годину — спробуйте пізніше."},
        {500, "Сервер не прийняв відгук (HTTP 500)."},
        {400, "Сервер не прийняв відгук (HTTP 400)."},
    };
    for (const auto& a : answers) {
        server.on("POST", "/api/feedback", Reply::json("{}", a.status));
        EXPECT_EQ(refusal([&] { updater::send_feedback("Все працює чудово", "other", "", endpoint); }),
                  a.message)
            << a.status;
    }
}

// The limits count characters: an emoji is one, so three are too few and 6,000 keep 5,000.
TEST_F(Feedback, LimitsCountEveryEmojiAsOneCharacter)
{
    server.on("POST", "/api/feedback", Reply::json("{}"));
    // The string constructor that takes a count repeats a single char, while an emoji is four
    // bytes in UTF-8.
    const auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // Three emoji are 12 bytes in UTF-8 and 6 units in UTF-16, so a limit counted in either would
    // let them through.
    EXPECT_EQ(refusal([&] { updater::send_feedback(" 👍👍👍 ", "other", "", endpoint); }),
              "Напишіть, будь ласка, хоча б кілька слів.");
    EXPECT_EQ(server.total(), 0);
    updater::send_feedback("👍👍👍👍👍", "idea", "", endpoint);
    updater::send_feedback(times("😀", 6000), "idea", times("📧", 250), endpoint);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(Json::parse(reqs[0].body)["message"], "👍👍👍👍👍");
    const Json long_one = Json::parse(reqs[1].body);
    EXPECT_EQ(long_one["message"], times("😀", 5000));
    EXPECT_EQ(long_one["email"], times("📧", 200));
}

// The feedback goes to the update server only: a redirect to an address outside its rule is
// refused before the body is sent there.
TEST_F(Feedback, ARedirectOffTheUpdateServersRuleIsRefusedBeforeTheBodyGoesThere)
{
    // A second loopback address gives the target another host than the update server on 127.0.0.1.
    support::FakeServer outside(false, "127.0.0.2");
    outside.on("POST", "/api/feedback", Reply::json("{}"));
    // Status 307 keeps the method and body, so a client that followed it would post the feedback
    // again at the new address.
    Reply moved = Reply::text("", 307);
    moved.headers = {{"Location", outside.url() + "/api/feedback"}};
    server.on("POST", "/api/feedback", moved);
    std::string message;
    try {
        updater::send_feedback("Ідея для програми", "idea", "me@example.org", endpoint);
    } catch (const std::exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message,
              "Сервер 127.0.0.1:" + std::to_string(server.port()) + " переспрямовує на недозволену адресу");
    EXPECT_EQ(server.count("POST", "/api/feedback"), 1);
    EXPECT_EQ(outside.total(), 0);
}
