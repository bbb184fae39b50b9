// Telegram action buttons: callback data, the quick verdict, presses applied from the polled
// updates of a fake Bot API, and postponed reminders.
#include "funnel/tgactions.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "funnel/funnel.h"
#include "support/clock.h"
#include "support/fake_services.h"
#include "support/fake_telegram.h"

namespace {

// Follows the Telegram buttons from the data they carry to the effects of a press. The plain tests
// pass fixed input to the functions that build and parse callback data and to the verdict
// functions. The fixture tests keep one row in the funnel, send a message with buttons to the fake
// API, queue presses on it and let poll_actions fetch and apply them. They then compare the funnel
// row, the settings tg_snooze and tg_offset, and the calls the fake recorded. Time is a fixed
// clock, so a reminder falls due only when a test moves it.
const std::string KEY = "0123456789abcdef0123456789abcdef";
// Seconds since the epoch. The snooze test adds whole days of 86400 seconds to it.
constexpr double TAP_TIME = 1765800000;

// Telegram accepts at most 64 bytes of callback data per button and counts bytes, not letters, so
// a long key has to be cut.
TEST(TgCallback, DataCarriesActionAndKeyWithinSixtyFourBytes)
{
    const Json keys = tgactions::keyboard(KEY);
    const Json& row = keys["inline_keyboard"].at(0);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0]["text"], "✅ Беру");
    EXPECT_EQ(row[0]["callback_data"], "zt:take:" + KEY);
    // "zt:take:" is 8 bytes and the key 32, which makes 40. The snooze button below has a prefix
    // of 10 bytes, hence 42.
    EXPECT_EQ(row[0]["callback_data"].get<std::string>().size(), 40u);
    EXPECT_EQ(row[1]["text"], "❌ Відмова");
    EXPECT_EQ(row[2]["text"], "⏰ Нагадати завтра");
    EXPECT_EQ(row[2]["callback_data"].get<std::string>().size(), 42u);

    // With 60 letters the data would be 68 bytes for take and skip and 70 for snooze, so each
    // button must come out cut to exactly 64.
    const std::string long_key(60, 'k');
    const Json long_keys = tgactions::keyboard(long_key);
    for (const Json& button : long_keys["inline_keyboard"][0])
        EXPECT_EQ(button["callback_data"].get<std::string>().size(), 64u);
    // A key with letters of two bytes is never cut inside a letter.
    const std::string cut =
        tgactions::callback_data("take", util::replace_all(std::string(40, '*'), "*", "ж"));
    // After the 8 bytes of prefix 56 are left, which is exactly 28 letters of two bytes.
    EXPECT_EQ(cut, "zt:take:" + util::replace_all(std::string(28, '*'), "*", "ж"));
    // The single-byte "a" shifts the letters by one: 8 + 1 + 27 * 2 = 63. A 28th letter would need
    // bytes 64 and 65, so it is dropped whole and one byte stays unused.
    EXPECT_EQ(tgactions::callback_data("skip", "a" + util::replace_all(std::string(40, '*'), "*", "ж")),
              "zt:skip:a" + util::replace_all(std::string(27, '*'), "*", "ж")); // 63 bytes
}

// The prefix and the action are matched exactly, case included, and an empty key is refused. Only
// the first two colons separate parts. "zt:none" is the data of the inert button left after a
// decision, so it must parse to nothing.
TEST(TgCallback, ParsesExactlyThreeParts)
{
    using Parsed = std::optional<std::pair<std::string, std::string>>;
    const std::pair<const char*, Parsed> cases[] = {
        {"zt:take:abc", Parsed{{"take", "abc"}}},
        {"zt:skip:UA-2026-12-01-000001-a", Parsed{{"skip", "UA-2026-12-01-000001-a"}}},
        {"zt:snooze:a:b:c", Parsed{{"snooze", "a:b:c"}}}, // the key keeps its colons
        {"zt:none", std::nullopt},
        {"zt:take:", std::nullopt},
        {"zt:take", std::nullopt},
        {"zt:delete:abc", std::nullopt},
        {"xx:take:abc", std::nullopt},
        {"ZT:take:abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [data, expected] : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(tgactions::parse_callback(data), expected);
    }
}

// The score starts at 50, and the margin, the days left, the AI note and the win chance each move
// it. The points never appear in the line, only the verdict and its reasons. In these cases 65 and
// more reads as GO, 35 and less as NO-GO, and 45 and 60 as a request to check.
TEST(TgVerdict, PointsReasonsAndVerdicts)
{
    struct Case
    {
        std::optional<double> margin;
        // Days until the submission deadline, fractions allowed. They become a reason in the line
        // only when fewer than 3 are left; the cases with 5, 8 and 10 days show none.
        std::optional<double> days;
        // The score is read from the start of this text. It changes the points but is not listed
        // among the reasons; an empty text changes nothing.
        const char* ai;
        std::optional<double> chance;
        // The margin is judged against this minimum, not on its own: 20 over a minimum of 10 earns
        // 25 points, while 22 over 20 earns only 10 and is marked as on the edge. A margin equal
        // to the minimum is still on the edge; one below it costs 30.
        double min_margin;
        // The whole expected line, which also labels the case when it fails.
        const char* line;
    };
    const Case cases[] = {
        // 50 + 25 + 5 + 10 + 10 = 100
        {20, 10, "85/100: добре", 45, 10, "<b>✅ GO — брати в роботу</b> (маржа ≈20%; шанс ≈45%)"},
        // 50 - 25 = 25
        {std::nullopt, 2, "", std::nullopt, 10,
         "<b>⛔ NO-GO — скоріше пропустити</b> (маржа невідома — треба порахувати; до подання 2 дн.)"},
        // 50 + 10 = 60
        {12, 5, "", std::nullopt, 10, "<b>🤔 Перевірити</b> (маржа ≈12% (на межі))"},
        // 50 - 30 - 10 (AI 40) - 10 (chance 10) = 0
        {6.4, 5, "40/100: слабко", 10, 10, "<b>⛔ NO-GO — скоріше пропустити</b> (маржа лише ≈6%; шанс ≈10%)"},
        // a higher minimum: 22 is "on the edge" of 20; 50 + 10 + 5 + 0 (AI 60) + 0 (chance 20) = 65
        {22, 8, "60/100: норм", 20, 20, "<b>✅ GO — брати в роботу</b> (маржа ≈22% (на межі); шанс ≈20%)"},
        // a one-digit score is no score ("7/1" is not digits): 50 + 25 = 75
        {30, 5, "7/100: погано", std::nullopt, 10, "<b>✅ GO — брати в роботу</b> (маржа ≈30%)"},
        // unknown days cost nothing: 50 + 10 = 60
        {10, std::nullopt, "", std::nullopt, 10,
         "<b>🤔 Перевірити</b> (маржа ≈10% (на межі))"},
        // a deadline that has passed, or is today, is fewer than 3 days away: 50 + 10 - 25 = 35
        {10, -1181.4, "", std::nullopt, 10,
         "<b>⛔ NO-GO — скоріше пропустити</b> (маржа ≈10% (на межі); до подання -1181 дн.)"},
        {10, 0, "", std::nullopt, 10,
         "<b>⛔ NO-GO — скоріше пропустити</b> (маржа ≈10% (на межі); до подання 0 дн.)"},
        {10, -0.4, "", std::nullopt, 10,
         "<b>⛔ NO-GO — скоріше пропустити</b> (маржа ≈10% (на межі); до подання 0 дн.)"},
        // 50 - 25 + 10 (AI 85) + 10 (chance 40) = 45; 2.5 days round to 2
        {std::nullopt, 2.5, "85/100: так", 40, 10,
         "<b>🤔 Перевірити</b> (маржа невідома — треба порахувати; "
         "до подання 2 дн.; шанс ≈40%)"},
        // exactly 35 points is NO-GO: 50 - 25 + 10 = 35
        {std::nullopt, 1, "", 50, 10,
         "<b>⛔ NO-GO — скоріше пропустити</b> (маржа невідома — треба порахувати; до подання 1 дн.; шанс "
         "≈50%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        notify::NotificationInfo info;
        info.margin = c.margin;
        info.days_left = c.days;
        info.ai_note = c.ai;
        info.win_chance = c.chance;
        EXPECT_EQ(tgactions::verdict_line(info, c.min_margin), c.line);
    }
    // Without a minimum argument a margin of 20 still earns the full 25 points. The text comes
    // bare here; the bold tags and the brackets around the reasons are added by verdict_line.
    notify::NotificationInfo info;
    info.margin = 20;
    const auto v = tgactions::quick_verdict(info);
    EXPECT_EQ(v.text, "✅ GO — брати в роботу"); // 75
    EXPECT_EQ(v.reasons, std::vector<std::string>{"маржа ≈20%"});
}

class TgActions : public support::FakeServicesTest
{
protected:
    // The base class goes first, since the routing to the fake and the settings store are used
    // right after it. The row starts with a note of its own, so the tests can tell whether a press
    // appends to the notes or overwrites them.
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(tg.url(), {"telegram"});
        // The chat id is stored as text. Presses are applied only when they come from this chat,
        // so it has to match the one the fake puts into its updates.
        storage::update_section(
            "notify", {{"telegram_token", tg.token()}, {"telegram_chat_id", std::to_string(tg.chat_id())}});
        clock = std::make_unique<support::FixedClock>(TAP_TIME);
        ASSERT_TRUE(funnel::pipeline_add(Json{{"id", KEY},
                                              {"tenderID", "UA-2026-12-01-000001-a"},
                                              {"title", "Папір офісний"},
                                              {"tenderPeriod", {{"endDate", "2026-12-28T10:00:00+02:00"}}}},
                                         "Папір", "новий", "перший дзвінок"));
    }
    // The clock is released before the base class tears down, in the reverse order of SetUp.
    void TearDown() override
    {
        clock.reset();
        FakeServicesTest::TearDown();
    }
    // The new-tender message with the buttons, as the monitor sends it; its message id.
    long long send_with_buttons(const std::string& key = KEY)
    {
        const auto r = notify::telegram_send("🆕 <b>тендер</b>", tgactions::keyboard(key));
        EXPECT_TRUE(r.ok) << r.message;
        // The message just sent is the last one in the fake's list. A press carries this id, and
        // the edit that replaces the buttons finds its message by it.
        return tg.sent().back()["message_id"].get<long long>();
    }
    // Maps a tender key to the time its reminder falls due, in seconds since the epoch. Nothing
    // stored reads as an empty object.
    Json snoozes() const { return storage::get_setting("tg_snooze", Json::object()); }
    std::unique_ptr<support::FixedClock> clock;
    support::FakeTelegram tg;
};

TEST_F(TgActions, TakePressMovesTheRowAndReplacesTheButtons)
{
    const long long message = send_with_buttons();
    // A reminder is already waiting when the press arrives. Taking the tender decides it, so the
    // entry must be gone afterwards.
    storage::set_setting("tg_snooze", {{KEY, TAP_TIME + 100}});
    const long long update = tg.push_callback("zt:take:" + KEY, message);

    const auto actions = tgactions::poll_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, "take");
    EXPECT_EQ(actions[0].key, KEY);
    EXPECT_EQ(actions[0].answer, "UA-2026-12-01-000001-a: статус «рахуємо»");

    const auto row = funnel::pipeline_get(KEY);
    EXPECT_EQ(row->status, "рахуємо");
    // The expected time is formatted in the local zone, so the comparison holds wherever the test
    // runs.
    const QString time =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(TAP_TIME)).toString(QStringLiteral("dd.MM HH:mm"));
    // The press adds its line after the existing note, separated by a line break.
    EXPECT_EQ(row->notes, "перший дзвінок\nTelegram " + util::ss(time) + ": ✅ Беру");
    EXPECT_FALSE(snoozes().contains(KEY));

    // The fake records parameters as strings. With no offset stored the poll starts from 0, and a
    // timeout of 0 makes getUpdates return at once instead of waiting for news.
    const auto get = tg.calls("getUpdates").at(0);
    EXPECT_EQ(get["offset"], "0");
    EXPECT_EQ(get["timeout"], "0");
    EXPECT_EQ(Json::parse(get["allowed_updates"].get<std::string>()), Json::array({"callback_query"}));
    ASSERT_EQ(tg.count("answerCallbackQuery"), 1);
    EXPECT_EQ(tg.calls("answerCallbackQuery")[0]["text"], actions[0].answer);
    // The decision cannot be pressed twice: one inert button shows the answer.
    const Json markup = tg.sent().at(0)["reply_markup"];
    EXPECT_EQ(
        markup,
        (Json{{"inline_keyboard",
               {{{{"text", "UA-2026-12-01-000001-a: статус «рахуємо»"}, {"callback_data", "zt:none"}}}}}}));
    // Telegram treats updates with an id below the requested offset as confirmed, so the stored
    // value is the id of the last update plus one.
    EXPECT_EQ(storage::get_setting("tg_offset"), update + 1);

    // The next poll asks from the stored offset and finds nothing new.
    EXPECT_TRUE(tgactions::poll_actions().empty());
    EXPECT_EQ(tg.calls("getUpdates").at(1)["offset"], std::to_string(update + 1));
    // It is the second request, with its higher offset, that confirms the press and empties the
    // queue.
    EXPECT_EQ(tg.pending(), 0u);
}

// Six updates arrive and only the last one passes the checks on chat, message and data. It names a
// tender the funnel does not have, so it is reported and answered, but no row changes.
TEST_F(TgActions, PressesFromOtherChatsInlineMessagesAndForeignDataAreConfirmedNotApplied)
{
    const long long message = send_with_buttons();
    tg.push_callback("zt:skip:" + KEY, message, -100999); // another chat
    tg.push_inline_callback("zt:skip:" + KEY);            // no `message`
    tg.push_callback("other:skip:" + KEY, message);
    tg.push_callback("zt:none", message);
    tg.push_message("привіт");
    const long long last = tg.push_callback("zt:skip:UA-none", message);

    const auto actions = tgactions::poll_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].answer, "Тендера немає у воронці — відкрийте Корвелін");
    EXPECT_EQ(funnel::pipeline_get(KEY)->status, "новий");
    // The other five are not answered at all; the single answer belongs to the last press.
    EXPECT_EQ(tg.count("answerCallbackQuery"), 1);
    // The offset still moves past all six, otherwise the ignored updates would be fetched again by
    // each later poll.
    EXPECT_EQ(storage::get_setting("tg_offset"), last + 1);
    // A press for a tender gone from the funnel still loses its buttons.
    EXPECT_EQ(tg.sent()[0]["reply_markup"]["inline_keyboard"][0][0]["text"],
              "Тендера немає у воронці — відкрийте Корвелін");
    EXPECT_TRUE(tgactions::poll_actions().empty());
}

TEST_F(TgActions, TwoPollsAtOnceApplyAndAnswerEachPressOnce)
{
    const std::vector<std::string> actions = {"take", "take", "skip", "take", "snooze"};
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // 31 letters and one digit give five distinct keys of 32 characters, the same length as
        // KEY.
        const std::string key = std::string(31, 'c') + std::to_string(i);
        ASSERT_TRUE(funnel::pipeline_add(
            Json{{"id", key}, {"tenderID", "UA-2026-12-01-00001" + std::to_string(i) + "-a"}}));
        keys.push_back(key);
        tg.push_callback("zt:" + actions[i] + ":" + key, send_with_buttons(key));
    }
    // The window's job and a headless pass both read the stored offset before either wrote it
    // back, so both fetch the same five presses.
    const auto first = tgactions::poll_actions();
    // The first poll stored a new offset but has not sent it yet, so the fake still holds all five
    // presses. Setting the offset back to 0 then gives the second poll the same view as the first.
    ASSERT_EQ(tg.pending(), actions.size()); // nothing confirmed yet
    storage::set_setting(tgactions::OFFSET_KEY, 0);
    const auto second = tgactions::poll_actions();
    ASSERT_EQ(tg.calls("getUpdates").size(), 2u);
    EXPECT_EQ(tg.calls("getUpdates")[1]["offset"], "0");

    EXPECT_EQ(first.size(), actions.size());
    // The second poll fetched the same five presses but found each one already claimed, so it
    // reports none and sends no answers.
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(tg.count("answerCallbackQuery"), 5);
    // Three takes and one skip replace their buttons.
    EXPECT_EQ(tg.count("editMessageReplyMarkup"), 4); // the snoozed message keeps its buttons
    for (std::size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const std::string notes = funnel::pipeline_get(keys[i])->notes;
        std::size_t lines = 0;
        // Counts the note lines a press has written. A press applied twice would leave two of them
        // in the row.
        for (std::size_t at = notes.find("Telegram "); at != std::string::npos;
             at = notes.find("Telegram ", at + 1))
            ++lines;
        EXPECT_EQ(lines, actions[i] == "snooze" ? 0u : 1u);
    }
    // The claims sit beside the tenders' claims in their table, under keys no tender key takes.
    const auto claims = storage::query("SELECT key, info FROM notified ORDER BY key");
    // One claim per press, the snooze included, although it leaves no line in the notes.
    ASSERT_EQ(claims.size(), 5u);
    EXPECT_EQ(claims[0]["key"].get<std::string>().rfind("tg_callback:", 0), 0u);
    EXPECT_TRUE(Json::parse(claims[0]["info"].get<std::string>()).is_object());
}

TEST_F(TgActions, SnoozeKeepsTheButtonsAndRemindsOnceTheNextDay)
{
    const long long message = send_with_buttons();
    tg.push_callback("zt:snooze:" + KEY, message);
    const auto actions = tgactions::poll_actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].answer, "⏰ Нагадаю про UA-2026-12-01-000001-a завтра");
    EXPECT_EQ(tg.count("editMessageReplyMarkup"), 0);
    EXPECT_EQ(tg.sent()[0]["reply_markup"], tgactions::keyboard(KEY));
    // The reminder is due exactly 86400 seconds after the time of the press.
    EXPECT_EQ(snoozes()[KEY], TAP_TIME + 86400);
    EXPECT_EQ(funnel::pipeline_get(KEY)->notes, "перший дзвінок");

    EXPECT_TRUE(tgactions::due_snoozes().empty());
    // The moment it falls due already counts; no further second has to pass.
    clock->set(TAP_TIME + 86400);
    auto due = tgactions::due_snoozes();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].key, KEY);
    EXPECT_EQ(due[0].tender_id, "UA-2026-12-01-000001-a");
    EXPECT_EQ(due[0].text, "⏰ Ви просили нагадати: UA-2026-12-01-000001-a Папір офісний [новий]");
    EXPECT_EQ(due[0].url.substr(due[0].url.rfind('/')), "/UA-2026-12-01-000001-a");
    // Reading the due reminders also removes them, so a second call at the same time returns
    // nothing.
    EXPECT_TRUE(tgactions::due_snoozes().empty());

    // A send that failed puts it back.
    tgactions::restore_snooze(due[0]);
    // The restored entry is due at once. This call takes it out again, so the next step starts
    // with no reminder stored.
    EXPECT_EQ(tgactions::due_snoozes().size(), 1u);

    // A row that moved on meanwhile gets no reminder, and the entry goes.
    tgactions::apply_action("snooze", KEY);
    funnel::pipeline_update(KEY, {{"status", "подали"}});
    // The second snooze was pressed one day after TAP_TIME and falls due two days after it. At
    // three days it is overdue, so only the changed status can hold the reminder back.
    clock->set(TAP_TIME + 3 * 86400);
    EXPECT_TRUE(tgactions::due_snoozes().empty());
    EXPECT_EQ(snoozes(), Json::object());
}

// A tender missing from the funnel is an ordinary answer for the user, while an unknown action is
// an error of the caller and throws.
TEST_F(TgActions, ApplyingActionsDirectly)
{
    EXPECT_EQ(tgactions::apply_action("take", "UA-none"), "Тендера немає у воронці — відкрийте Корвелін");
    EXPECT_EQ(tgactions::apply_action("skip", KEY), "UA-2026-12-01-000001-a: статус «відмова»");
    EXPECT_EQ(funnel::pipeline_get(KEY)->status, "відмова");
    ASSERT_TRUE(funnel::pipeline_add(Json{{"id", std::string(32, 'b')}}));
    // A row without a public id is named by its key.
    EXPECT_EQ(tgactions::apply_action("take", std::string(32, 'b')),
              std::string(32, 'b') + ": статус «рахуємо»");
    // The notes of this row were empty, so the line begins at once, with no line break before it.
    EXPECT_EQ(funnel::pipeline_get(std::string(32, 'b'))->notes.rfind("Telegram ", 0), 0u);
    EXPECT_THROW(tgactions::apply_action("delete", KEY), util::ValueError);
}

TEST_F(TgActions, PollingNeedsTheSwitchesAndKeepsTheOffsetOnFailure)
{
    const long long message = send_with_buttons();
    tg.push_callback("zt:take:" + KEY, message);
    // Either switch alone stops the poll before any request goes out. Each is turned on again
    // before the next is tried, so they are tested one at a time.
    for (const char* off : {"telegram_enabled", "telegram_actions"}) {
        storage::update_section("notify", {{off, false}});
        EXPECT_TRUE(tgactions::poll_actions().empty());
        storage::update_section("notify", {{off, true}});
    }
    EXPECT_EQ(tg.count("getUpdates"), 0);

    tg.fail_next("getUpdates",
                 support::FakeTelegram::error(409, "Conflict: terminated by other getUpdates request"));
    EXPECT_TRUE(tgactions::poll_actions().empty());
    // The status is 200 but the body is not JSON, so success of the request alone must not count
    // as a valid reply.
    tg.fail_next("getUpdates", support::Reply::text("<html>Bad Gateway</html>", 200, "text/html"));
    EXPECT_TRUE(tgactions::poll_actions().empty());
    // Null means the offset was never written. The press stays in the queue and the later poll can
    // still apply it.
    EXPECT_TRUE(storage::get_setting("tg_offset").is_null());
    EXPECT_EQ(funnel::pipeline_get(KEY)->status, "новий");

    // Failed answers to the press change nothing of its handling.
    tg.fail_next("answerCallbackQuery", support::FakeTelegram::error(400, "Bad Request: query is too old"));
    tg.fail_next("editMessageReplyMarkup",
                 support::FakeTelegram::error(400, "Bad Request: message is not modified"));
    // The row changes and the offset moves on even though both replies to Telegram fail, so the
    // press is not fetched a second time.
    EXPECT_EQ(tgactions::poll_actions().size(), 1u);
    EXPECT_EQ(funnel::pipeline_get(KEY)->status, "рахуємо");
    EXPECT_FALSE(storage::get_setting("tg_offset").is_null());
}

} // namespace
