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
        FakeServicesTest::SetUp();
        endpoint = server.url() + "/api/feedback";
    }
    support::FakeServer server;
    std::string endpoint;
};

} // namespace

TEST_F(Feedback, EndpointComesFromASafeUpdateAddressElseTheDefaultServer)
{
    serve("https://upd.example", {"update"});
    const std::string def = "https://upd.example/api/feedback";
    EXPECT_EQ(updater::feedback_url(), def);
    EXPECT_EQ(updater::feedback_url(""), def);
    EXPECT_EQ(updater::feedback_url("http://outside.example/downloads/manifest.json"), def);
    EXPECT_EQ(updater::feedback_url("http://localhost:8080/downloads/manifest.json"),
              "http://localhost:8080/api/feedback");
    EXPECT_EQ(updater::feedback_url("https://mine.example:8443/x/m.json?y=1"),
              "https://mine.example:8443/api/feedback");
}

TEST_F(Feedback, SendsTheBoundedBodyAndReadsNoAnswer)
{
    server.on("POST", "/api/feedback", Reply::text("<html>not read</html>", 200, "text/html"));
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
    EXPECT_FALSE(platform.empty());
    EXPECT_LE(platform.size(), 120u);
    const Json second = Json::parse(reqs[1].body);
    EXPECT_EQ(second["message"], "Дякую за програму");
    EXPECT_EQ(second["email"], "");
    EXPECT_EQ(reqs[1].headers.find("Content-Type")->second, "application/json");
}

TEST_F(Feedback, RefusalsCarryTheirMessages)
{
    EXPECT_EQ(refusal([&] { updater::send_feedback("  ok  ", "other", "", endpoint); }),
              "Напишіть, будь ласка, хоча б кілька слів.");
    EXPECT_EQ(refusal([&] {
                  updater::send_feedback("Слово за словом", "other", "",
                                         "http://outside.example/api/feedback");
              }),
              "Адреса сервера має починатися з https://");
    EXPECT_EQ(server.total(), 0);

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
