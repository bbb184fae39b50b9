// Whole monitor passes against fakes of the portal's search, the procurement API, the AI service
// and the Telegram Bot API.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/credentials.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "funnel/funnel.h"
#include "monitor/monitor.h"
#include "funnel/notify.h"
#include "funnel/store.h"
#include "funnel/tgactions.h"
#include "search/directions.h"
#include "support/fake_portal.h"
#include "support/fake_ai.h"
#include "support/fake_services.h"
#include "support/fake_telegram.h"

namespace {

using support::Recorded;
using support::Reply;
using ::testing::HasSubstr;

// Fractions of a day work, cut to whole seconds: 0.05 gives 4320 s, or 1 h 12 min from now. The
// time is read at each call, so a deadline built while answering a request counts from that
// request.
std::string days_from_now(double days)
{
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(days * 86400))
        .toString(Qt::ISODate)
        .toStdString();
}

// A 32-hex-digit internal id for tender n.
std::string internal_id(int n)
{
    char buf[40];
    // Tender 1 becomes a001 padded with zeros to 32 digits. detail() maps an id back to its number
    // by trying 0 to 999, so ids made here for larger numbers get a 404 there.
    std::snprintf(buf, sizeof buf, "%032x", n + 0xa000);
    return buf;
}

// The number is zero-padded to six digits, so within that width no public id is a substring of
// another. announced() depends on that when it searches message texts.
std::string public_id(int n)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "UA-2026-12-01-%06d-a", n);
    return buf;
}

// Fixture that points each service the pass talks to at a local fake and saves one direction,
// "Папір". Telegram stays unconfigured until telegram_on() is called, and the tray refuses
// messages until tray_on is set, so each test chooses its own delivery channels.
class MonitorPass : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;
    support::FakeServer api;
    support::FakeServer ai;
    support::AiRouter router;
    support::FakeTelegram tg;
    // Guards both vectors below, which the tray callback fills from whichever thread runs the
    // pass.
    std::mutex tray_mutex;
    std::vector<std::string> tray_titles;
    std::vector<std::string> tray_texts;
    // Off by default, which stands for a headless machine: the callback throws and records
    // nothing.
    std::atomic<bool> tray_on{false};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal"});
        serve(api, {"prozorro_api"});
        serve(ai, {"xai"});
        serve(tg.url(), {"telegram"});
        // Fallback for API requests without a route of their own. A test can still give one tender
        // a special answer with api.on().
        api.otherwise([this](const Recorded& r) { return detail(r); });
        router.install(ai);
        directions::Direction paper;
        paper.name = "Папір";
        paper.phrases = {"папір"};
        directions::save({paper});
        notify::set_tray_callback([this](const std::string& title, const std::string& text) {
            // Thrown before anything is recorded, so the two vectors hold just the messages that
            // counted as shown.
            if (!tray_on)
                throw util::Error("немає трею");
            std::lock_guard lock(tray_mutex);
            tray_titles.push_back(title);
            tray_texts.push_back(text);
        });
    }

    void TearDown() override
    {
        // The callback captures this fixture, so it has to be cleared before the fixture is
        // destroyed.
        notify::set_tray_callback(nullptr);
        FakeServicesTest::TearDown();
    }

    // n tenders of the direction, amounts from 900 000 down, ten days left.
    void publish(int n, int first = 0)
    {
        // Calls may overlap: publish(7) after publish(5) offers tenders 0 to 4 again along with 5
        // and 6, which is how tests mix known and new tenders in one search.
        std::vector<Json> rows;
        for (int i = first; i < first + n; ++i) {
            // Amounts fall as the number rises, so tender 3 is worth 897 000 and sorting by
            // amount, largest first, gives the order of the numbers.
            Json row = fake_portal::row(public_id(i), "Папір офісний, партія " + std::to_string(i),
                                        900000 - 1000.0 * i);
            // Replaces the row's id with one that detail() can recognise and that tests can
            // compute to look up claims and funnel rows.
            row["id"] = internal_id(i);
            rows.push_back(row);
        }
        portal.add("папір", rows);
    }

    // Plays the procurement API's full-tender endpoint: strips the path prefix, turns the id back
    // into its number and rebuilds the tender from it. Unknown paths and unknown ids both get a
    // 404.
    Reply detail(const Recorded& r)
    {
        const std::string prefix = "/api/2.5/tenders/";
        if (r.path.rfind(prefix, 0) != 0)
            return Reply::json(R"({"errors":["not found"]})", 404);
        const std::string id = r.path.substr(prefix.size());
        // -1 means not found yet. It also ends the loop condition early, since the search stops as
        // soon as n is set.
        int n = -1;
        for (int i = 0; i < 1000 && n < 0; ++i)
            if (internal_id(i) == id)
                n = i;
        if (n < 0)
            return Reply::json(R"({"errors":["not found"]})", 404);
        // Title and amount follow the same formulas as the search rows in publish(), so both
        // sources describe the same tender.
        const Json t = {
            {"id", id},
            {"tenderID", public_id(n)},
            {"title", "Папір офісний, партія " + std::to_string(n)},
            {"status", "active.tendering"},
            {"value",
             {{"amount", 900000 - 1000.0 * n}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"items", {{{"description", "Папір офісний А4"}, {"quantity", 1000}}}},
            {"tenderPeriod", {{"endDate", days_from_now(10)}}},
            {"classification", {{"id", "30197630-1"}}}};
        return Reply::json(Json{{"data", t}}.dump());
    }

    void telegram_on()
    {
        // The tray is enabled here too, but whether it shows anything still depends on tray_on.
        storage::set_setting("notify", Json{{"telegram_token", tg.token()},
                                            {"telegram_chat_id", std::to_string(tg.chat_id())},
                                            {"telegram_enabled", true},
                                            {"tray_enabled", true},
                                            {"telegram_actions", true}});
    }

    // Tender public ids of the new-tender messages the bot sent, in order.
    std::vector<std::string> announced()
    {
        std::vector<std::string> out;
        // Each message adds at most one id, the lowest-numbered one it mentions. A message naming
        // none of the first 1000 tenders adds nothing, so compare with tg.count() when the total
        // number of sends matters.
        for (const Json& m : tg.sent())
            for (int i = 0; i < 1000; ++i)
                if (util::str(m["text"]).find(public_id(i)) != std::string::npos) {
                    out.push_back(public_id(i));
                    break;
                }
        return out;
    }

    // Handed to the pass through its cfg option, so the dry run needs no settings saved
    // beforehand.
    static Json dry_cfg()
    {
        return {{"auto_pipeline", false}, {"reminders", false}, {"detect_results", false}};
    }
};

TEST_F(MonitorPass, NewTendersAreNotifiedOnceAcrossTwoPasses)
{
    telegram_on();
    publish(5);
    const Json first = monitor::run_monitor_once();
    EXPECT_EQ(first["directions"], 1);
    EXPECT_EQ(first["found"], 5);
    EXPECT_EQ(first["new"], 5);
    EXPECT_EQ(first["passed"], 5);
    EXPECT_EQ(first["notified"], 5);
    EXPECT_EQ(first["already"], 0);
    // Compared with an empty array rather than by size, so the key must be present even when there
    // is nothing to warn about.
    EXPECT_EQ(first["warnings"], Json::array());
    ASSERT_EQ(first["promising"].size(), 5u);
    // Unknown margins all: the larger amount first.
    EXPECT_EQ(first["promising"][0]["tenderID"], public_id(0));
    EXPECT_EQ(first["promising"][0]["key"], internal_id(0));
    EXPECT_EQ(first["promising"][0]["basis"], "маржа невідома (немає історії)");
    EXPECT_TRUE(first.contains("tg_actions"));
    // A finished pass must leave no lock file behind, or the next one could be taken for a
    // concurrent run.
    EXPECT_FALSE(std::filesystem::exists(path(monitor::LOCK_FILE)));

    const std::vector<std::string> sent = announced();
    EXPECT_EQ(sent.size(), 5u);
    // Five messages and five distinct ids together prove that no tender was announced twice,
    // whatever the order.
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), 5u);
    // Funnel rows and action buttons come with the messages.
    const Json markup = tg.sent().at(0)["reply_markup"];
    // The button data carries the internal id, the same key that the funnel and the claims use,
    // not the public id shown to the reader.
    EXPECT_THAT(markup.dump(), HasSubstr("zt:take:" + internal_id(0)));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(funnel::store::is_notified(internal_id(i)));
        const auto row = funnel::pipeline_get(internal_id(i));
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row->status, "новий");
        // The note repeats the timestamp of the summary, which ties a funnel row to the pass that
        // created it.
        EXPECT_THAT(row->notes,
                    HasSubstr("Моніторинг " + first["ts"].get<std::string>() + ": маржа невідома"));
    }
    const Json last = storage::get_setting(monitor::LAST_KEY);
    EXPECT_EQ(last["notified"], 5);

    // A second pass meets the same tenders and two more: only the two are new.
    publish(7);
    const Json second = monitor::run_monitor_once();
    EXPECT_EQ(second["found"], 7);
    EXPECT_EQ(second["already"], 5);
    EXPECT_EQ(second["new"], 2);
    EXPECT_EQ(second["notified"], 2);
    // The fake keeps the messages of both passes, so the total is 5 + 2. The sendMessage count
    // being 7 as well rules out any extra message that names no tender.
    EXPECT_EQ(announced().size(), 7u);
    EXPECT_EQ(tg.count("sendMessage"), 7);
}

TEST_F(MonitorPass, DryRunSendsNothingClaimsNothingAndStillStoresItsSummary)
{
    telegram_on();
    // With the tray working, a message wrongly sent during the dry run would be recorded and fail
    // the check below instead of being lost in a thrown error.
    tray_on = true;
    publish(4);
    // Without send nothing is delivered, and without mark no tender is claimed as notified.
    const Json s = monitor::run_monitor_once({.send = false, .mark = false, .cfg = dry_cfg()});
    EXPECT_EQ(s["passed"], 4);
    EXPECT_EQ(s["notified"], 4); // would have been sent
    EXPECT_FALSE(s.contains("tg_actions"));
    EXPECT_EQ(tg.requests().size(), 0u); // no message, no poll of the buttons
    EXPECT_TRUE(tray_titles.empty());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(funnel::store::is_notified(internal_id(i)));
        EXPECT_FALSE(funnel::pipeline_get(internal_id(i)));
    }
    // The summary is stored even though claims and funnel rows are not.
    EXPECT_EQ(storage::get_setting(monitor::LAST_KEY)["passed"], 4);
    // The real pass afterwards still finds them new.
    EXPECT_EQ(monitor::run_monitor_once()["notified"], 4);
}

// A claim is given back just when a configured Telegram fails and the tray showed nothing either.
// With no Telegram and no tray there is nothing to retry, so the tenders count as notified and
// stay claimed.
TEST_F(MonitorPass, FailedTelegramGivesTheClaimBackUnlessTheTrayShowedIt)
{
    struct Case
    {
        const char* what;
        bool telegram;   // set up (and failing)
        bool tray;       // a tray message is shown
        int notified;    // in the failing pass
        bool claim_kept; // the tender stays claimed
        bool warned;
    };
    const std::vector<Case> cases = {
        {"Telegram fails, no tray: retried next pass", true, false, 0, false, true},
        {"Telegram fails, the tray showed it", true, true, 3, true, true},
        {"Telegram not set up, headless", false, false, 3, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing claims and funnel rows makes the same three tenders new again for each case.
        storage::execute("DELETE FROM notified", {});
        storage::execute("DELETE FROM pipeline", {});
        // Drops the Telegram settings left by the previous case; without it the last case would
        // not be the unconfigured one.
        storage::set_setting("notify", Json::object());
        if (c.telegram)
            telegram_on();
        tray_on = c.tray;
        tg.fail_always("sendMessage", support::FakeTelegram::error(502, "Bad Gateway"));
        publish(3);
        const Json s = monitor::run_monitor_once();
        EXPECT_EQ(s["passed"], 3);
        EXPECT_EQ(s["notified"], c.notified);
        // Each tender whose send fails brings its own warning, hence three. The unconfigured case
        // brings none.
        EXPECT_EQ(s["warnings"].size(), c.warned ? 3u : 0u) << s["warnings"].dump();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(funnel::store::is_notified(internal_id(i)), c.claim_kept) << i;
            EXPECT_TRUE(funnel::pipeline_get(internal_id(i))) << i; // the funnel row stays
        }
        // Telegram back: what was given back goes out now, what was kept does not again.
        tg.clear_failures();
        // Requests pile up over all cases and include the failed sends, so the second pass is
        // measured as a difference.
        const int before = tg.count("sendMessage");
        const Json again = monitor::run_monitor_once();
        EXPECT_EQ(again["notified"], c.claim_kept ? 0 : 3);
        // In the first case all three go out now. In the second they were already shown in the
        // tray, and in the third there is no Telegram to send to.
        EXPECT_EQ(tg.count("sendMessage") - before, c.telegram && !c.claim_kept ? 3 : 0);
    }
}

TEST_F(MonitorPass, AnUnreachableCredentialStoreIsAFailedSendNotAMissingToken)
{
    // The token lives in the credential store only; a run without the desktop's session bus
    // cannot read it.
    auto store = std::make_shared<credentials::MemoryBackend>();
    credentials::install_backend(store);
    // Saved while the store still answers, so the token reaches it before it is made unavailable.
    storage::update_section(
        "notify", {{"telegram_token", tg.token()}, {"telegram_chat_id", std::to_string(tg.chat_id())}});
    store->set_unavailable(true);
    credentials::install_backend(store); // a fresh process: nothing read yet
    publish(3);
    // One tender yields two messages here: a reminder for its deadline 12 hours away and a snooze
    // that ran out a minute ago. It enters the funnel directly and is not among the published
    // ones.
    Json due = {{"id", internal_id(50)},
                {"tenderID", public_id(50)},
                {"title", "Папір з дедлайном"},
                {"tenderPeriod", {{"endDate", days_from_now(0.5)}}}};
    ASSERT_TRUE(funnel::pipeline_add(due));
    storage::set_setting(tgactions::SNOOZE_KEY, {{internal_id(50), util::now_ts() - 60}});

    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(s["passed"], 3);
    EXPECT_EQ(s["notified"], 0);
    EXPECT_EQ(s["reminders"], 0);
    ASSERT_EQ(s["warnings"].size(), 1u) << s["warnings"].dump(); // told once, not per message
    EXPECT_THAT(s["warnings"][0].get<std::string>(),
                HasSubstr("сховище паролів операційної системи недоступне"));
    EXPECT_THAT(monitor::summary_text(s), HasSubstr("сповіщень 0, нагадувань 0"));
    // Zero requests, not failed ones: without a readable token the pass never reaches Telegram.
    // The tray is off as well, so nothing else could count as a delivery.
    EXPECT_EQ(tg.count("sendMessage"), 0);
    // Nothing counts as delivered: the claims are given back, the reminder and the snooze stay due.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(funnel::store::is_notified(internal_id(i))) << i;
    EXPECT_TRUE(funnel::pipeline_get(internal_id(50))->reminders.empty());
    EXPECT_TRUE(storage::get_setting(tgactions::SNOOZE_KEY).contains(internal_id(50)));

    // The store answers again: everything goes out in the next pass.
    store->set_unavailable(false);
    const Json again = monitor::run_monitor_once();
    EXPECT_EQ(again["notified"], 3);
    EXPECT_EQ(again["reminders"], 1);
    EXPECT_EQ(again["warnings"], Json::array());
    EXPECT_EQ(tg.count("sendMessage"), 5); // three tenders, the reminder, the snooze
    // A delivered snooze is removed from the setting, leaving an empty object.
    EXPECT_EQ(storage::get_setting(tgactions::SNOOZE_KEY), Json::object());
}

// A pass killed during its sends leaves what it had claimed by then. One send is held while the
// test looks at the store, as a kill at that moment would leave it: only the reminders sent
// before it and the one in flight are claimed. The held send then fails and is given back.
TEST_F(MonitorPass, RemindersAndSnoozesAreClaimedEachJustBeforeItsOwnSend)
{
    struct Case
    {
        const char* what;
        bool snooze; // else deadline reminders
        int rows;
        // Counted from 1, as the handler increments before it compares.
        int held; // the send held
    };
    const std::vector<Case> cases = {{"deadline reminders", false, 200, 33}, {"snoozes", true, 100, 42}};
    telegram_on();
    // Without directions the pass announces no new tenders, so every sendMessage belongs to a
    // reminder or a snooze and the counter can be compared with the row count.
    directions::save({});
    // Meeting point of the test and the fake server: the handler signals reached and then waits on
    // resumed until the test has looked at storage. It is held by shared_ptr because the handler,
    // which keeps its own reference, may outlive the test body.
    struct Hold
    {
        int at = 0;
        std::atomic<int> sends{0};
        std::promise<void> reached;
        std::promise<void> resume;
        std::shared_future<void> resumed;
    };
    auto hold = std::make_shared<Hold>();
    tg.server().on("POST", "/bot" + tg.token() + "/sendMessage", [hold](const Recorded&) {
        // The counter equals the target once per case, so the promise is fulfilled once; a second
        // set_value() would throw.
        if (++hold->sends == hold->at) {
            hold->reached.set_value();
            hold->resumed.wait();
            return support::FakeTelegram::error(400, "Bad Request: message is too long");
        }
        return Reply::json(R"({"ok":true,"result":{"message_id":1}})");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storage::execute("DELETE FROM pipeline", {});
        Json snoozes = Json::object();
        for (int i = 0; i < c.rows; ++i) {
            Json t = {{"id", internal_id(i)}, {"tenderID", public_id(i)}, {"title", "Папір"}};
            // 0.08 days is about 1 h 55 min, close enough to set the tender_end:3 mark counted
            // below. Snooze rows get no deadline, so no reminder mixes with their sends.
            if (!c.snooze)
                t["tenderPeriod"] = {{"endDate", days_from_now(0.08)}};
            ASSERT_TRUE(funnel::pipeline_add(t));
            snoozes[internal_id(i)] = util::now_ts() - 60;
        }
        storage::set_setting(tgactions::SNOOZE_KEY, c.snooze ? snoozes : Json::object());
        // The two kinds leave opposite traces: claiming a snooze removes its entry, so the claimed
        // ones are the rows minus what remains, while claiming a reminder adds a mark to its
        // funnel row.
        auto claimed = [&] {
            if (c.snooze)
                return c.rows - static_cast<int>(storage::get_setting(tgactions::SNOOZE_KEY).size());
            return static_cast<int>(
                storage::query("SELECT count(*) FROM pipeline WHERE reminders LIKE '%tender_end:3%'")[0][0]
                    .get<long long>());
        };
        hold->at = c.held;
        hold->sends = 0;
        // A promise works once, so each case needs fresh ones. All of this must be in place before
        // the pass starts, because the handler reads it from the server's side without a lock.
        hold->reached = {};
        hold->resume = {};
        hold->resumed = hold->resume.get_future().share();
        std::future<void> reached = hold->reached.get_future();

        Json summary;
        // The pass blocks inside the held send, so it runs on a thread of its own while the test
        // inspects storage. Exceptions are caught there because one leaving a thread would end the
        // whole process.
        std::thread pass([&] {
            try {
                summary = monitor::run_monitor_once();
            } catch (const std::exception& e) {
                summary = {{"error", e.what()}};
            }
            storage::close();
        });
        // A pass that never reaches the held send must not hang the test. The result is kept
        // rather than asserted at once, since returning before join() would destroy a running
        // thread and terminate the process.
        const bool held = reached.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        const int claimed_while_held = held ? claimed() : -1;
        // Has to come before join(): the pass cannot finish while its send is waiting for the
        // reply.
        hold->resume.set_value();
        pass.join();
        ASSERT_TRUE(held);
        // For the reminders 33 are claimed: 32 already sent and the one in flight. Claiming the
        // whole batch up front would show 200 here, and claiming after the send would show 32.
        EXPECT_EQ(claimed_while_held, c.held);
        // One request per row shows that the failed send is not retried within the same pass.
        EXPECT_EQ(hold->sends, c.rows);
        // The held one failed and is due again; the rest went out.
        EXPECT_EQ(claimed(), c.rows - 1);
        if (!c.snooze) {
            EXPECT_EQ(summary["reminders"], c.rows - 1) << summary.dump();
        }
    }
}

TEST_F(MonitorPass, StopsAtTheNotificationLimit)
{
    telegram_on();
    publish(20);
    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(s["notified"], 15);
    // The pass stops evaluating at the limit as well, so the five others are neither passed nor
    // claimed and stay new.
    EXPECT_EQ(s["passed"], 15);
    EXPECT_EQ(s["promising"].size(), 15u);
    EXPECT_EQ(tg.count("sendMessage"), 15);
    // The five left over are new in the next pass.
    EXPECT_EQ(monitor::run_monitor_once()["notified"], 5);
}

TEST_F(MonitorPass, AiTriageRejectsForGoodAndItsFailureTurnsItOff)
{
    telegram_on();
    // Both limits are 0, and the pass still asks the service about all three tenders.
    storage::update_section(
        "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    storage::update_section("monitor", {{"ai_prefilter", true}});
    std::atomic<int> asked{0};
    router.route("You triage public tenders", [&](const Json& body) {
        ++asked;
        const std::string prompt = body.dump();
        // Matches tender 1 alone while the numbers stay below 10; "партія 10" would match too. The
        // answer says relevant but scores 35, so it is the score that gets the tender rejected.
        if (prompt.find("партія 1") != std::string::npos)
            return Json{{"relevant", true}, {"score", 35}, {"note", "сумнівно"}};
        return Json{{"relevant", true}, {"score", 80}, {"note", "підходить"}};
    });
    publish(3);
    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(s["rejected"], 1);
    EXPECT_EQ(s["notified"], 2);
    EXPECT_GT(s["ai_cost_usd"].get<double>(), 0);
    EXPECT_THAT(monitor::summary_text(s), HasSubstr(", AI $"));
    // A rejected tender is claimed without a funnel row, so later passes neither announce it nor
    // pay to judge it again.
    EXPECT_TRUE(funnel::store::is_notified(internal_id(1)));
    EXPECT_FALSE(funnel::pipeline_get(internal_id(1)));
    EXPECT_EQ(s["promising"][0]["ai_note"], "80/100: підходить");
    EXPECT_EQ(announced(), (std::vector<std::string>{public_id(0), public_id(2)}));

    // The service failing: one warning, no more questions, the tenders go on without a note.
    ai.stop();
    // Tenders 0 to 2 are claimed by now, the rejected one included, so 3, 4 and 5 are the new
    // ones.
    publish(6);
    const int before = asked;
    const Json broken = monitor::run_monitor_once();
    EXPECT_EQ(asked, before);
    EXPECT_EQ(broken["notified"], 3);
    // Three tenders but one warning: the first failure switches triage off for the rest of the
    // pass.
    ASSERT_EQ(broken["warnings"].size(), 1u);
    EXPECT_THAT(broken["warnings"][0].get<std::string>(), HasSubstr("AI-префільтр: "));
}

TEST_F(MonitorPass, NoDirectionWarnsAndAFailedSearchFailsThePassWithTheLockReleased)
{
    directions::save({});
    const Json none = monitor::run_monitor_once();
    EXPECT_EQ(none["warnings"], Json::array({"Немає увімкнених напрямів (Налаштування → Напрями)."}));
    EXPECT_EQ(none["found"], 0);
    EXPECT_TRUE(none.contains("tg_actions")); // reminders still ran
    // Erases the summary of the pass above, so the last check can tell that the failed pass stored
    // none.
    storage::set_setting(monitor::LAST_KEY, nullptr);

    directions::Direction paper;
    paper.name = "Папір";
    paper.phrases = {"папір"};
    directions::save({paper});
    // The predicate accepts any request, so every search fails.
    portal.fail([](const std::string&, int) { return true; });
    EXPECT_THROW(monitor::run_monitor_once(), util::Error);
    // The lock must be released when the pass ends by an exception too, or one failed search would
    // block later passes.
    EXPECT_FALSE(std::filesystem::exists(path(monitor::LOCK_FILE)));
    EXPECT_EQ(storage::get_setting(monitor::LAST_KEY), Json());
}

TEST_F(MonitorPass, APassRunningElsewhereMakesTheNextOneSkip)
{
    monitor::PassLock other;
    ASSERT_TRUE(other.acquire());
    publish(2);
    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(s["skipped"], monitor::SKIPPED_TEXT);
    // The lock is checked before any searching, so a skipped pass costs the portal nothing.
    EXPECT_EQ(portal.requests().size(), 0u);
    other.release();
    EXPECT_EQ(monitor::run_monitor_once()["notified"], 2);
}

TEST_F(MonitorPass, TrayTextKeepsTheTitleAndAFailedFullLoadIsAWarning)
{
    tray_on = true;
    // Needs its own API answer below: detail() would give number 900 a generic title and an amount
    // of 900000 - 1000 * 900 = 0.
    Json odd = fake_portal::row(public_id(900), "Папір, картон, конверти", 1234567);
    odd["id"] = internal_id(900);
    Json lost = fake_portal::row(public_id(901), "Папір без повних даних", 500000);
    // Outside the ids that internal_id() yields for 0 to 999, so detail() answers 404 and the full
    // load fails.
    lost["id"] = "f00000000000000000000000000000ff";
    portal.add("папір", {odd, lost});
    // Full data of the first tender: the title with its commas and the amount of the row.
    api.on("GET", "/api/2.5/tenders/" + internal_id(900), [&](const Recorded&) {
        Json t = {{"id", internal_id(900)},
                  {"tenderID", public_id(900)},
                  {"title", "Папір, картон, конверти"},
                  {"value", {{"amount", 1234567}, {"currency", "UAH"}}},
                  {"items", {{{"description", "Папір"}, {"quantity", 1}}}},
                  {"tenderPeriod", {{"endDate", days_from_now(10)}}}};
        return Reply::json(Json{{"data", t}}.dump());
    });
    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(s["notified"], 1);
    EXPECT_EQ(s["warnings"], Json::array({public_id(901) + ": не вдалося завантажити повні дані"}));
    // Telegram is not configured in this test, so the tray is the sole channel. Asserting the size
    // first keeps the indexing below in range.
    ASSERT_EQ(tray_texts.size(), 1u);
    EXPECT_EQ(tray_titles[0], "Новий тендер: " + public_id(900));
    EXPECT_EQ(tray_texts[0], "Папір, картон, конверти — 1 234 567 грн");
    // A tender whose full data did not load is left unclaimed, so another pass can still treat it
    // as new.
    EXPECT_FALSE(funnel::store::is_notified("f00000000000000000000000000000ff"));
}

TEST_F(MonitorPass, DeadlineRemindersGoOutOnceFromThePassAndTheTenMinuteJob)
{
    telegram_on();
    // Leaves deadline reminders as the one source of messages.
    directions::save({});
    Json soon = {{"id", internal_id(1)},
                 {"tenderID", public_id(1)},
                 {"title", "Папір <А4> & картон"},
                 {"value", {{"amount", 100000}}},
                 {"tenderPeriod", {{"endDate", days_from_now(0.8)}}}};
    ASSERT_TRUE(funnel::pipeline_add(soon));
    const Json s = monitor::run_monitor_once();
    EXPECT_EQ(s["reminders"], 1);
    ASSERT_EQ(tg.sent().size(), 1u);
    const std::string text = util::str(tg.sent()[0]["text"]);
    EXPECT_THAT(text, HasSubstr("⏰"));
    // The title's angle brackets and ampersand must arrive escaped, since the message text is
    // HTML.
    EXPECT_THAT(text, HasSubstr("&lt;А4&gt; &amp; картон"));
    EXPECT_EQ(monitor::run_monitor_once()["reminders"], 0);

    // The 10-minute job sends the next threshold's reminder once it is due, and nothing after.
    Json sooner = soon;
    sooner["id"] = internal_id(2);
    sooner["tenderID"] = public_id(2);
    // 1 h 12 min away. Tender 1 was already reminded by the pass, so the job should report tender
    // 2 alone.
    sooner["tenderPeriod"]["endDate"] = days_from_now(0.05);
    ASSERT_TRUE(funnel::pipeline_add(sooner));
    const Json sent = monitor::send_due_reminders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["key"], internal_id(2));
    EXPECT_EQ(tg.sent().size(), 2u);
    // The job records what it sent just as a full pass does, so an immediate second run finds
    // nothing due.
    EXPECT_EQ(monitor::send_due_reminders(), Json::array());
}

} // namespace

namespace {

// The ten-minute job syncs the team when team mode is on with a folder and a name, and a sync
// that fails waits for the next run without failing the job.
TEST_F(MonitorPass, TheTenMinuteJobSyncsTheTeamAndShrugsOffAFailedSync)
{
    QTemporaryDir shared;
    // A member's data lands in a file named after the user, inside a subfolder of the shared one.
    // The u8 literal keeps the Cyrillic path correct whatever the platform's narrow encoding.
    const std::filesystem::path own = std::filesystem::path(shared.path().toStdString()) /
                                      std::filesystem::path(u8"Корвелін-команда/Олена.json");
    // Folder and name are filled in from the start, so the first run shows that the enabled flag
    // alone holds the sync back.
    storage::update_section("team",
                            {{"enabled", false}, {"user", "Олена"}, {"folder", shared.path().toStdString()}});
    monitor::send_due_reminders();
    EXPECT_FALSE(std::filesystem::exists(own));

    // Changes one key of the section; the user and folder saved above stay in force.
    storage::update_section("team", {{"enabled", true}});
    monitor::send_due_reminders();
    EXPECT_TRUE(std::filesystem::exists(own));

    // The failed sync leaves its cause in the journal, under the monitor's category.
    storage::update_section("team", {{"folder", shared.path().toStdString() + "/немає"}});
    // The folder now points to a subfolder that was never created, which makes the sync fail. The
    // job must swallow that, as reminders should not depend on the team folder.
    EXPECT_NO_THROW(monitor::send_due_reminders());
    const std::string journal = maintenance::read_error_log();
    EXPECT_NE(journal.find("[korvelin.monitor]"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Синхронізація команди не вдалася: "), std::string::npos) << journal;
}

} // namespace
