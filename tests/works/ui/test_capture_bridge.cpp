// The capture receiver's bridge: events of request threads arrive in the window's thread as
// queued signals, the receiver starts on the section's port, and a taken port gives the text
// that callers tell from an address.
#include "works/ui/capture_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QThread>

#include "support/fake_services.h"
#include "support/wait.h"
#include "works/receiver_fixture.h"
#include "works/sources.h"

namespace {

using capture_bridge::CaptureBridge;

class Bridge : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        m_port = support::free_port();
        sources::save(
            {{"capture_port", m_port}, {"olx_client_id", "id"}, {"olx_client_secret", "secret-123456"}});
        // The OLX token endpoint refuses every connection.
        serve("http://127.0.0.1:9", {"olx"});
    }
    void TearDown() override
    {
        receiver::stop_server();
        receiver::set_olx_state("");
        FakeServicesTest::TearDown();
    }
    int m_port = 0;
};

TEST_F(Bridge, ReceiverEventsArriveInTheWindowThread)
{
    CaptureBridge* bridge = capture_bridge::bridge();
    EXPECT_EQ(capture_bridge::bridge(), bridge);
    std::vector<receiver::CaptureEvent> captured;
    std::vector<std::pair<QString, QString>> olx;
    bool in_window_thread = true;
    QObject::connect(bridge, &CaptureBridge::captured, bridge, [&](const receiver::CaptureEvent& e) {
        in_window_thread = in_window_thread && QThread::currentThread() == qApp->thread();
        captured.push_back(e);
    });
    QObject::connect(bridge, &CaptureBridge::olx, bridge, [&](const QString& status, const QString& text) {
        in_window_thread = in_window_thread && QThread::currentThread() == qApp->thread();
        olx.emplace_back(status, text);
    });
    EXPECT_EQ(capture_bridge::ensure_server(), "http://127.0.0.1:" + std::to_string(m_port));

    httplib::Client client("127.0.0.1", m_port);
    const Json payload{{"token", sources::cfg()["capture_token"]},
                       {"url", "https://prom.ua/x"},
                       {"text", "ТОВ «Світло»\nтел. 067 123 45 67"}};
    auto r = client.Post("/capture", payload.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    receiver::set_olx_state("state-1");
    auto login = client.Get("/olx/callback?code=c&state=state-1");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 500);

    ASSERT_TRUE(support::wait_until([&] { return captured.size() == 1 && olx.size() == 1; }));
    EXPECT_TRUE(in_window_thread);
    EXPECT_EQ(captured[0].host, "prom.ua");
    EXPECT_EQ(captured[0].n, 1);
    EXPECT_EQ(olx[0].first, QStringLiteral("error"));
    EXPECT_TRUE(olx[0].second.contains(QStringLiteral("127.0.0.1"))) << olx[0].second.toStdString();

    // A bridge destroyed is made again and takes the receiver's events from then on.
    delete bridge;
    CaptureBridge* again = capture_bridge::bridge();
    ASSERT_NE(again, nullptr);
    int later = 0;
    QObject::connect(again, &CaptureBridge::captured, again, [&](const receiver::CaptureEvent&) { ++later; });
    r = client.Post("/capture", payload.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_TRUE(support::wait_until([&] { return later == 1; }));
    delete again; // its connections name this test's locals
}

TEST_F(Bridge, TakenPortGivesTheErrorText)
{
    httplib::Server other;
    const int port = other.bind_to_any_port("127.0.0.1");
    sources::save({{"capture_port", port}});
    const std::string text = capture_bridge::ensure_server();
    EXPECT_EQ(text.rfind("помилка: порт " + std::to_string(port) + " зайнятий (", 0), 0u) << text;
    EXPECT_FALSE(receiver::server_running());
}

} // namespace
