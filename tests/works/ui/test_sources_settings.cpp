// The settings page "Джерела", driven offscreen against fake Places, Opendatabot and OLX services
// and the real capture receiver on a free port: key tests that save first, so the key tested is
// the one stored; a new token that the running receiver takes at once; the OLX login through the
// browser and the receiver, its logout stored at once, and a taken port that opens no browser
// page; and a source switched off here that the executor search reports as off.
#include "works/ui/sources_settings.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "app/ui/page_list.h"
#include "core/net.h"
#include "core/storage.h"
#include "core/ui/pages.h"
#include "core/worker.h"
#include "support/fake_services.h"
#include "support/url_catcher.h"
#include "support/wait.h"
#include "works/capture.h"
#include "works/engine.h"
#include "works/receiver.h"
#include "works/receiver_fixture.h"
#include "works/sources.h"
#include "works/ui/capture_bridge.h"

namespace {

using sources_settings::SourcesSettingsWidget;
using support::Recorded;
using support::Reply;

// Works the page through its named widgets, then checks its labels, the stored settings and the
// requests that reached the fake services. Key tests run on workers and the receiver answers
// outside the page, so their outcomes are waited for, while saving, logging out and switching the
// receiver show at once. The fixture stores a free port before a page is built and catches links
// meant for the browser. Receiver, login state and link handlers outlive a page, so TearDown
// resets them after the last worker has ended.
const char* const CLIENT_ID = "client-one";
const char* const SECRET = "client-secret-123456";

// A widget that is not found is reported by its name here, ahead of the caller's use of the null
// pointer.
template <typename T> T* find(QWidget* root, const std::string& name)
{
    T* w = root->findChild<T*>(QString::fromStdString(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::string param(const Recorded& r, const std::string& name)
{
    const auto it = r.params.find(name);
    // A parameter that is absent and one sent empty both give "".
    return it == r.params.end() ? "" : it->second;
}

class SourcesPage : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(fake, {"places", "olx", "opendatabot"});
        // Stored before any page exists, because the page builds its bookmarklet and redirect
        // address from the saved port.
        port = support::free_port();
        sources::save({{"capture_port", port}});
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Workers go first: one still running could call the fake services or the receiver while
        // they are being taken down.
        EXPECT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }, 15000));
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        receiver::stop_server();
        // The login state belongs to the receiver, not to a page, so it would carry over into the
        // next test.
        receiver::set_olx_state("");
        FakeServicesTest::TearDown();
    }

    static std::string text(QWidget* page, const std::string& label)
    {
        return find<QLabel>(page, label)->text().toStdString();
    }
    static void type(QWidget* page, const std::string& field, const std::string& value)
    {
        auto* edit = find<QLineEdit>(page, field);
        // Clearing first makes `value` the whole text. An empty value only clears the field, which
        // the case without an OLX secret relies on.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(value));
    }
    static void click(QWidget* page, const std::string& name)
    {
        // Sends a real press and release, which a disabled button ignores.
        QTest::mouseClick(find<QPushButton>(page, name), Qt::LeftButton);
    }
    static bool stored_in_database(const std::string& value)
    {
        // Looks for the value anywhere inside each stored row, because a key could sit within a
        // longer JSON text.
        for (const auto& row : storage::query("SELECT value FROM kv"))
            if (row[0].get<std::string>().find(value) != std::string::npos)
                return true;
        return false;
    }
    // A capture posted as the bookmarklet posts it, with `token`: the receiver's status.
    int post_capture(const std::string& token) const
    {
        httplib::Client client("127.0.0.1", port);
        const Json payload{
            {"token", token}, {"url", "https://prom.ua/x"}, {"text", "ТОВ «Світло» 067 123 45 67"}};
        auto r = client.Post("/capture", httplib::Params{{"payload", payload.dump()}});
        // -1 means no answer at all, which keeps a stopped receiver apart from one that refuses
        // with 403.
        return r ? r->status : -1;
    }
    static std::string token_in(const std::string& bookmarklet)
    {
        // The 7 is the length of the searched text up to and including its quote, so `var T="abc"`
        // gives abc.
        const auto start = bookmarklet.find("var T=\"") + 7;
        return bookmarklet.substr(start, bookmarklet.find('"', start) - start);
    }

    support::FakeServer fake;
    support::UrlCatcher catcher;
    int port = 0;
};

TEST_F(SourcesPage, EachKeyTestSavesFirstAndShowsItsOutcome)
{
    // This key is stored in the counterparty section, and the Opendatabot test has to take it from
    // there with nothing typed on this page.
    storage::update_section("counterparty", {{"opendatabot_key", "odb-key-123456"}});
    fake.on("GET", "/api/v3/companies", Reply::json(R"({"data":{"count":17,"items":[]}})"));
    // A token is given only for the right secret, so a test that sent another one would show an
    // error instead of the regions.
    fake.on("POST", "/api/open/oauth/token", [](const Recorded& r) {
        return r.body.find(std::string("client_secret=") + SECRET) != std::string::npos
                   ? Reply::json(R"({"access_token":"app-token-123"})")
                   : Reply::json(R"({"error":"invalid_client"})", 401);
    });
    fake.on("GET", "/api/partner/regions", Reply::json(R"({"data":[{"id":1},{"id":2}]})"));
    // The key must match exactly. The first case types it with spaces around it, so it passes only
    // if they are trimmed before sending.
    fake.on("POST", "/v1/places:searchText", [](const Recorded& r) {
        const auto key = r.headers.find("X-Goog-Api-Key");
        return key != r.headers.end() && key->second == "places-key-good"
                   ? Reply::json(R"({"places":[{"displayName":{"text":"Світло"}}]})")
                   : Reply::json(R"({"error":{"message":"API key not valid"}})", 400);
    });

    // The cases share one page and run in order. The last one only empties the secret; the client
    // id is still there from the case before it.
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields; // typed before the click
        const char* test;
        std::string result;
        const char* color;
    } cases[] = {
        {"a working Places key",
         {{"google_key", "  places-key-good "}},
         "places",
         "OK: знайдено 1 (напр. «Світло»)",
         "#198754"},
        {"a refused Places key",
         {{"google_key", "places-key-bad"}},
         "places",
         "Google Places: HTTP 400 — API key not valid",
         "#dc3545"},
        {"the counterparty page's Opendatabot key",
         {},
         "odb",
         "OK: КВЕД 43.21 у Києві — 17 компаній",
         "#198754"},
        {"OLX without a login",
         {{"olx_client_id", CLIENT_ID}, {"olx_client_secret", SECRET}},
         "olx",
         "OK: client token отримано, регіонів 2; для відгуків натисніть «Увійти через OLX»",
         "#198754"},
        {"OLX without its secret",
         {{"olx_client_secret", ""}},
         "olx",
         "OLX: вкажіть client_id і client_secret",
         "#dc3545"},
    };
    SourcesSettingsWidget page;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [field, value] : c.fields)
            type(&page, field, value);
        click(&page, std::string("test_") + c.test);
        auto* result = find<QLabel>(&page, std::string("result_") + c.test);
        // The outcome needs the event loop to reach the label, so right after the click the label
        // still shows the running text.
        EXPECT_EQ(result->text().toStdString(), "Перевірка…");
        ASSERT_TRUE(support::wait_until([&] { return !page.testing(); }, 10000));
        EXPECT_EQ(result->text().toStdString(), c.result);
        EXPECT_TRUE(result->styleSheet().contains(QLatin1String(c.color)))
            << result->styleSheet().toStdString();
        // Saved before the test: what the search uses is what was tested.
        const Json cfg = sources::cfg();
        // The settings must hold the trimmed text. For the case that types nothing there is
        // nothing to compare.
        for (const auto& [field, value] : c.fields)
            EXPECT_EQ(cfg[field], util::trim(value)) << field;
    }
    for (const Recorded& r : fake.requests())
        if (r.path == "/api/v3/companies") {
            EXPECT_EQ(param(r, "apiKey"), "odb-key-123456");
        }
    // The keys live in the credential store, never in the database nor on a label.
    for (const std::string secret : {"places-key-good", "places-key-bad", SECRET}) {
        // The refused key is looked for as well: it was saved before its test, so it must be kept
        // out of the database just the same.
        EXPECT_FALSE(stored_in_database(secret)) << secret;
        for (auto* label : page.findChildren<QLabel*>())
            EXPECT_EQ(label->text().toStdString().find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(find<QLineEdit>(&page, "google_key")->echoMode(), QLineEdit::Password);
}

TEST_F(SourcesPage, AKeyTestSendsWhatWasTypedAtTheClickEvenWhenThePageGoesMeanwhile)
{
    // The 300 ms delay keeps both requests running while the fields are changed and the page is
    // destroyed.
    const auto slow = [](const char* body) {
        Reply reply = Reply::json(body);
        reply.delay_ms = 300;
        return reply;
    };
    fake.on("POST", "/v1/places:searchText", slow(R"({"places":[]})"));
    fake.on("POST", "/api/open/oauth/token", slow(R"({"access_token":"app-token-123"})"));
    fake.on("GET", "/api/partner/regions", Reply::json(R"({"data":[]})"));

    auto page = std::make_unique<SourcesSettingsWidget>();
    type(page.get(), "google_key", " places-key-typed ");
    type(page.get(), "olx_client_id", CLIENT_ID);
    type(page.get(), "olx_client_secret", SECRET);
    click(page.get(), "test_places");
    click(page.get(), "test_olx");
    // Changed only after both clicks, so a worker that read the fields late would send "changed".
    for (const char* field : {"google_key", "olx_client_id", "olx_client_secret"})
        find<QLineEdit>(page.get(), field)->setText(QStringLiteral("changed"));
    // The workers must finish without the page: they may use only what they took at the click, and
    // their results have nowhere to go.
    page.reset();
    ASSERT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }, 15000));

    std::vector<std::string> sent;
    for (const Recorded& r : fake.requests()) {
        if (r.path == "/v1/places:searchText")
            sent.push_back(r.headers.find("X-Goog-Api-Key")->second);
        if (r.path == "/api/open/oauth/token")
            sent.push_back(param(r, "client_id") + " " + param(r, "client_secret"));
    }
    // The two tests run side by side and may arrive in either order. Sorting puts the "client-one"
    // entry ahead of "places-key-typed".
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{std::string(CLIENT_ID) + " " + SECRET, "places-key-typed"}));
}

TEST_F(SourcesPage, NewTokenRestartsTheReceiverAndRefusesTheOldBookmarklet)
{
    SourcesSettingsWidget page;
    auto* field = find<QLineEdit>(&page, "bookmarklet");
    const std::string before = field->text().toStdString();
    const std::string old_token = token_in(before);
    // The field must hold the bookmarklet made from the stored port and token, since the receiver
    // checks the posted token against the stored one.
    EXPECT_EQ(before, capture::bookmarklet(port, sources::cfg()["capture_token"]));
    EXPECT_EQ(text(&page, "receiver_state"), "зупинено");
    EXPECT_EQ(text(&page, "redirect_uri"), "http://127.0.0.1:" + std::to_string(port) + "/olx/callback");

    click(&page, "start_server");
    EXPECT_EQ(text(&page, "receiver_state"), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(post_capture(old_token), 200);

    click(&page, "copy_bookmarklet");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), before);
    // The receiver's label doubles as the place for this message, so it shows no address until the
    // next change.
    EXPECT_EQ(text(&page, "receiver_state"), "Код закладки скопійовано");

    click(&page, "new_token");
    const std::string new_token = sources::cfg()["capture_token"];
    EXPECT_NE(new_token, old_token);
    EXPECT_EQ(new_token.size(), 16u);
    EXPECT_EQ(field->text().toStdString(), capture::bookmarklet(port, new_token));
    // The address is the same as before: the receiver was restarted on its own port, and only the
    // token differs.
    EXPECT_EQ(text(&page, "receiver_state"), "http://127.0.0.1:" + std::to_string(port));
    // No save and no click on start comes in between, so the running receiver must already refuse
    // the old token with 403 and take the new one.
    EXPECT_EQ(post_capture(old_token), 403);
    EXPECT_EQ(post_capture(token_in(field->text().toStdString())), 200);

    click(&page, "stop_server");
    EXPECT_EQ(text(&page, "receiver_state"), "зупинено");
    EXPECT_FALSE(receiver::server_running());

    // Started by the window on its own, the receiver is shown running once the page is shown.
    capture_bridge::ensure_server();
    // The page list has to be registered before find() can return an entry.
    page_list::register_all();
    const pages::Page* entry = pages::find("settings_sources");
    ASSERT_TRUE(entry && entry->on_shown);
    entry->on_shown(&page);
    EXPECT_EQ(text(&page, "receiver_state"), "працює: http://127.0.0.1:" + std::to_string(port));
}

TEST_F(SourcesPage, LoginThroughTheBrowserAndLogoutStoredAtOnce)
{
    // Plays the user's consent: it redirects to the address the page gave and hands back the same
    // state, which the receiver compares with that of the login it started.
    fake.on("GET", "/oauth/authorize/", [](const Recorded& r) {
        Reply reply;
        reply.status = 302;
        reply.headers.emplace_back("Location",
                                   param(r, "redirect_uri") + "?code=code-777&state=" + param(r, "state"));
        return reply;
    });
    fake.on("POST", "/api/open/oauth/token",
            Reply::json(
                R"({"access_token":"access-123456","refresh_token":"refresh-123456","expires_in":3600})"));
    fake.on("GET", "/api/partner/users/me", Reply::json(R"({"data":{"id":5,"name":"Іван"}})"));
    fake.on("GET", "/api/partner/regions", Reply::json(R"({"data":[{"id":1}]})"));

    SourcesSettingsWidget page;
    EXPECT_TRUE(find<QPushButton>(&page, "olx_login")
                    ->toolTip()
                    .contains(QStringLiteral(" http://127.0.0.1:<порт>/olx/callback (вкажіть")));
    EXPECT_EQ(text(&page, "login_state"), "вхід не виконано");
    // With no client id or secret the login stops at once, so neither the browser nor the receiver
    // is started.
    click(&page, "olx_login");
    EXPECT_EQ(text(&page, "login_state"), "спершу client_id і client_secret");
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_FALSE(receiver::server_running());

    type(&page, "olx_client_id", CLIENT_ID);
    type(&page, "olx_client_secret", SECRET);
    click(&page, "olx_login");
    EXPECT_EQ(text(&page, "login_state"), "чекаю підтвердження в браузері…");
    // The login starts the receiver itself, because the browser will be sent back to it.
    EXPECT_EQ(text(&page, "receiver_state"), "http://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(catcher.urls.size(), 1);
    const std::string auth = catcher.urls[0].toString(QUrl::FullyEncoded).toStdString();
    // Only the beginning is compared, since the state that follows differs from login to login.
    EXPECT_EQ(auth.rfind(fake.url() + "/oauth/authorize/?client_id=client-one&response_type=code&state=", 0),
              0u)
        << auth;

    // A callback with another state (an older login's page opened again) is refused, and the page
    // says so; the login started stays pending.
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/olx/callback";
    EXPECT_EQ(net::http().get(base + "?code=code-777&state=older").status, 400);
    // The refusal reaches the label after the HTTP reply, so it is waited for rather than read at
    // once.
    ASSERT_TRUE(support::wait_until([&] {
        return text(&page, "login_state") ==
               "помилка: вхід відхилено: невірний або застарілий запит (state).";
    }));

    // The browser follows the authorisation page to the receiver, which exchanges the code.
    const net::Response callback = net::http().get(auth);
    EXPECT_EQ(callback.status, 200);
    ASSERT_TRUE(support::wait_until([&] { return text(&page, "login_state") == "вхід: Іван"; }));
    EXPECT_EQ(sources::cfg()["olx_refresh"], "refresh-123456");

    click(&page, "olx_logout");
    EXPECT_EQ(text(&page, "login_state"), "вхід не виконано");
    // Read without a click on save: the logout itself must have emptied the tokens, the user and
    // the expiry.
    const Json cfg = sources::cfg();
    EXPECT_EQ(cfg["olx_access"], "");
    EXPECT_EQ(cfg["olx_refresh"], "");
    EXPECT_EQ(cfg["olx_user"], "");
    EXPECT_EQ(cfg["olx_expires"], 0.0);
    // The OLX test then asks the user to log in again.
    click(&page, "test_olx");
    ASSERT_TRUE(support::wait_until([&] { return !page.testing(); }, 10000));
    EXPECT_EQ(text(&page, "result_olx"),
              "OK: client token отримано, регіонів 1; для відгуків натисніть «Увійти через OLX»");

    // A failed exchange reaches the label from the receiver.
    page.on_olx_result(QStringLiteral("error"), QString(300, QLatin1Char('e')));
    EXPECT_EQ(text(&page, "login_state"), "помилка: " + std::string(160, 'e'));
}

TEST_F(SourcesPage, TakenPortStopsTheLoginBeforeTheBrowser)
{
    httplib::Server other;
    // Binding is enough to hold the port; this server never has to listen.
    const int taken = other.bind_to_any_port("127.0.0.1");
    // The id and secret are stored too, so the login passes its first check and can fail only on
    // the port.
    sources::save({{"capture_port", taken}, {"olx_client_id", CLIENT_ID}, {"olx_client_secret", SECRET}});
    SourcesSettingsWidget page;
    click(&page, "olx_login");
    // Compared up to the bracket, because the reason inside it comes from the system and may
    // differ.
    const std::string error = "помилка: порт " + std::to_string(taken) + " зайнятий (";
    EXPECT_EQ(text(&page, "login_state").rfind(error, 0), 0u) << text(&page, "login_state");
    EXPECT_EQ(text(&page, "receiver_state").rfind(error, 0), 0u) << text(&page, "receiver_state");
    // A page opened in the browser would send the user back to a port where another program
    // answers.
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_FALSE(receiver::server_running());
}

TEST_F(SourcesPage, SavedSwitchesAndReceiverSettingsReachTheSearch)
{
    SourcesSettingsWidget page;
    // With nothing saved yet, every listed source starts switched on.
    for (const auto& info : sources::SOURCE_INFO)
        EXPECT_TRUE(find<QCheckBox>(&page, "enabled_" + std::string(info.id))->isChecked()) << info.id;
    find<QCheckBox>(&page, "enabled_olx")->setChecked(false);
    find<QCheckBox>(&page, "enabled_robota")->setChecked(false);
    find<QSpinBox>(&page, "capture_port")->setValue(9100);
    find<QCheckBox>(&page, "capture_autostart")->setChecked(false);
    type(&page, "olx_client_id", "  id-7 ");
    click(&page, "save");
    EXPECT_EQ(text(&page, "status"), "Збережено");
    // The redirect address follows the saved port at once; the user has to register this same
    // address with OLX.
    EXPECT_EQ(text(&page, "redirect_uri"), "http://127.0.0.1:9100/olx/callback");

    const Json cfg = sources::cfg();
    EXPECT_EQ(cfg["capture_port"], 9100);
    EXPECT_EQ(cfg["capture_autostart"], false);
    EXPECT_EQ(cfg["olx_client_id"], "id-7");
    EXPECT_FALSE(sources::enabled("olx"));
    EXPECT_TRUE(sources::enabled("places"));
    works::WorkItem work;
    work.id = "w1";
    work.name = "Монтаж";
    // Both requested sources are off, so the search names them in its first note, by their display
    // names and not their ids.
    const auto result = executors::search_executors(Json::object(), work, {"olx", "robota"});
    ASSERT_FALSE(result.notes.empty());
    EXPECT_EQ(result.notes[0], "вимкнено в налаштуваннях: OLX, robota.ua");

    // Built again, the page shows what was saved.
    SourcesSettingsWidget again;
    EXPECT_FALSE(find<QCheckBox>(&again, "enabled_olx")->isChecked());
    EXPECT_EQ(find<QSpinBox>(&again, "capture_port")->value(), 9100);
    EXPECT_FALSE(find<QCheckBox>(&again, "capture_autostart")->isChecked());
}

} // namespace
