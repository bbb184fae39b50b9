// Telegram notifications through a fake Bot API, the new-tender message and the tray callback.
#include "funnel/notify.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "funnel/tgactions.h"
#include "support/fake_services.h"
#include "support/fake_telegram.h"

namespace {

// Starts a test from a working setup: the program's Telegram address points at the fake API, and
// the settings hold the token and chat id which that fake accepts. Tests then break one piece at a
// time.
class Notify : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(tg.url(), {"telegram"});
        configure(tg.token(), std::to_string(tg.chat_id()));
    }
    void TearDown() override
    {
        // The installed callback is not tied to the fixture, and a test may install one that
        // captures its own locals by reference. Clearing it here keeps a later call from reaching
        // variables that are gone.
        notify::set_tray_callback(nullptr);
        FakeServicesTest::TearDown();
    }
    // The chat id is taken as Json rather than as a string, so a test can store it either as text
    // or as a number.
    static void configure(const std::string& token, const Json& chat_id)
    {
        storage::update_section("notify", {{"telegram_token", token}, {"telegram_chat_id", chat_id}});
    }
    // No request or message of the program shows the token anywhere but in the path.
    void expect_token_only_in_paths(const std::string& message = {})
    {
        // With the default empty message this check passes trivially, so callers without a message
        // to examine still get the check of the recorded requests below.
        EXPECT_EQ(message.find(tg.token()), std::string::npos) << message;
        for (const support::Recorded& r : tg.requests()) {
            EXPECT_EQ(r.body.find(tg.token()), std::string::npos);
            for (const auto& [k, v] : r.params)
                EXPECT_EQ(v.find(tg.token()), std::string::npos);
        }
    }
    support::FakeTelegram tg;
};

TEST_F(Notify, SendingWithoutTokenOrChatMakesNoRequest)
{
    // One of the two values is missing in the first two pairs. In the third both are blanks, which
    // count as missing too.
    const Json cases[][2] = {{"", Json(std::to_string(tg.chat_id()))}, {tg.token(), ""}, {"  ", "  "}};
    for (const auto& c : cases) {
        configure(c[0], c[1]);
        const auto r = notify::telegram_send("Тест");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message,
                  "Telegram не налаштовано: вкажіть токен бота і chat_id («Налаштування → Сповіщення»).");
    }
    // The total covers all three attempts, so a request made in any of them would show here.
    EXPECT_EQ(tg.server().total(), 0);
}

TEST_F(Notify, ACredentialStoreOutOfReachIsToldApartFromAMissingToken)
{
    const std::string chat = std::to_string(tg.chat_id());
    const std::string not_set_up =
        "Telegram не налаштовано: вкажіть токен бота і chat_id («Налаштування → Сповіщення»).";
    struct Case
    {
        const char* what;
        bool saved;      // the token is in the credential store
        bool clear_copy; // an older database still holds it in the section
        bool reachable;
        bool unreadable; // token_unreadable() tells the store is out of reach
        const char* message;
    };
    // A null message stands for a failed send. Its text is then the one from token_unreadable()
    // when the unreadable flag is set, and the plain "not configured" text otherwise. The last row
    // shows that a token in the section is enough to send, even while the store is out of reach.
    const Case cases[] = {
        {"saved, store reachable", true, false, true, false, "OK"},
        {"none saved", false, false, true, false, nullptr},
        {"saved, store out of reach", true, false, false, true, nullptr},
        {"none saved, store out of reach", false, false, false, true, nullptr},
        {"a clear copy in an older database, store out of reach", false, true, false, false, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new empty store for each case drops the token that SetUp saved, so a case holds just
        // what its flags put there.
        auto store = std::make_shared<credentials::MemoryBackend>();
        credentials::install_backend(store);
        // set_setting replaces the whole section as given, which removes what the previous case
        // left. update_section below routes the token into the credential store instead, so the
        // two calls are not interchangeable here.
        storage::set_setting("notify", Json{{"telegram_chat_id", chat}});
        if (c.saved)
            storage::update_section("notify", {{"telegram_token", tg.token()}});
        if (c.clear_copy)
            storage::set_setting("notify", Json{{"telegram_chat_id", chat}, {"telegram_token", tg.token()}});
        // The store goes out of reach after the writes, because saving the token needs it
        // reachable.
        store->set_unavailable(!c.reachable);
        credentials::install_backend(store); // nothing remembered from the writes above
        // The fake server counts across the cases, so each case compares against the count it
        // started with.
        const int before = tg.count("sendMessage");

        const Json cfg = notify::notify_cfg();
        EXPECT_EQ(notify::token_unreadable(cfg).has_value(), c.unreadable);
        const auto r = notify::telegram_send("Тест");
        if (c.unreadable) {
            EXPECT_EQ(r.message, *notify::token_unreadable(cfg));
            EXPECT_NE(r.message.find("сховище паролів операційної системи недоступне"), std::string::npos);
        } else {
            EXPECT_EQ(r.message, c.message ? c.message : not_set_up);
        }
        // A successful send makes exactly one request, and a refusal for lack of a readable token
        // makes none.
        EXPECT_EQ(tg.count("sendMessage") - before, r.ok ? 1 : 0);
    }
}

TEST_F(Notify, SendsHtmlWithAKeyboardAndANumericChatId)
{
    configure(tg.token(), tg.chat_id()); // a chat id stored as a number
    const Json keys = tgactions::keyboard("UA-2026-12-01-000001-a");
    const auto r = notify::telegram_send("<b>Новий</b> тендер", keys);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "OK");
    const auto calls = tg.calls("sendMessage");
    ASSERT_EQ(calls.size(), 1u);
    // The number from the settings goes out as a text field of the request.
    EXPECT_EQ(calls[0]["chat_id"], std::to_string(tg.chat_id()));
    EXPECT_EQ(calls[0]["text"], "<b>Новий</b> тендер");
    EXPECT_EQ(calls[0]["parse_mode"], "HTML");
    EXPECT_EQ(calls[0]["disable_web_page_preview"], "true");
    EXPECT_EQ(calls[0]["reply_markup"], keys);
    // Non-ASCII text is sent as it is, not as \u escapes.
    const auto requests = tg.requests();
    // The comparison above works on parsed markup, where an escaped and a plain letter are equal.
    // The raw parameter has to be searched to tell which form was sent.
    const auto markup = requests.back().params.find("reply_markup");
    ASSERT_NE(markup, requests.back().params.end());
    EXPECT_NE(markup->second.find("✅ Беру"), std::string::npos);
    expect_token_only_in_paths();

    // Without a keyboard no reply_markup field goes out.
    ASSERT_TRUE(notify::telegram_send("x").ok);
    EXPECT_FALSE(tg.calls("sendMessage")[1].contains("reply_markup"));
}

TEST_F(Notify, ALongTextIsCutToFourThousandCharacters)
{
    // Characters, not bytes: the last ten kept are two-byte letters.
    const std::string text = std::string(3990, 'z') + util::replace_all(std::string(1010, '*'), "*", "ж");
    // The input has 3990 + 1010 = 5000 characters. The cut leaves 3990 + 10 = 4000 of them, which
    // take 4010 bytes, so a limit counted in bytes would give a shorter text.
    const auto r = notify::telegram_send(text);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(tg.sent().at(0)["text"],
              std::string(3990, 'z') + util::replace_all(std::string(10, '*'), "*", "ж"));
}

TEST_F(Notify, FailuresComeBackAsMessagesWithoutTheToken)
{
    struct Case
    {
        const char* name;
        std::function<void()> script;
        std::string message;
    };
    // Covers refusals with an API description, an answer that is not JSON and failures of the
    // transport. The first kind quotes the description, with a hint for a wrong token or chat; the
    // second quotes the body; the last names the error class.
    const std::vector<Case> cases = {
        {"wrong token", [&] { configure("999:wrong", std::to_string(tg.chat_id())); },
         "Telegram HTTP 401: Unauthorized (невірний токен бота)"},
        {"wrong chat", [&] { configure(tg.token(), "-100777"); },
         "Telegram HTTP 400: Bad Request: chat not found (невірний chat_id або бот не має доступу: напишіть "
         "боту "
         "/start)"},
        {"markup refused",
         [&] {
             tg.fail_next("sendMessage",
                          support::FakeTelegram::error(400, "Bad Request: can't parse entities"));
         },
         "Telegram HTTP 400: Bad Request: can't parse entities"},
        {"not json",
         [&] {
             tg.fail_next("sendMessage",
                          support::Reply::text("<html>403 Forbidden</html>", 403, "text/html"));
         },
         "Telegram HTTP 403: <html>403 Forbidden</html>"},
        {"too many requests, always",
         [&] { tg.fail_always("sendMessage", support::FakeTelegram::too_many(0)); },
         "Telegram: помилка мережі: RetryError"},
        {"dropped",
         [&] {
             support::Reply drop;
             drop.drop = true;
             tg.fail_next("sendMessage", drop);
         },
         "Telegram: помилка мережі: ConnectionDropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Working settings and an empty failure list come before the script. In the other order,
        // configure() would overwrite the script's wrong token or chat, and the permanent failure
        // of one case would leak into the next.
        configure(tg.token(), std::to_string(tg.chat_id()));
        tg.clear_failures();
        c.script();
        const auto r = notify::telegram_send("Тест");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        expect_token_only_in_paths(r.message);
    }
    // Not one of the attempts was accepted by the fake as a sent message.
    EXPECT_TRUE(tg.sent().empty());
}

TEST_F(Notify, QuotedApiTextIsCutToTwoHundredWholeCharactersWithTheTokenMaskedFirst)
{
    // A megabyte of description; the 200th character takes four bytes (two UTF-16 units).
    const std::string huge = std::string(199, 'd') + "😀" + std::string(1 << 20, 'z');
    // The expected text is 199 letters plus the emoji, 200 characters in all. Counting UTF-16
    // units would end the cut in the middle of the emoji, and counting bytes would end it after
    // its first byte.
    const std::string cut = std::string(199, 'd') + "😀";
    const std::string chat = std::to_string(tg.chat_id());
    struct Case
    {
        const char* what;
        const char* method;
        support::Reply reply;
        std::function<std::string()> call;
        std::string message;
    };
    // The prefix written by the program is not part of the 200. For the echoed token the sums are
    // 180 + 3 + 17 and 190 + 3 + 7, where 3 is the length of the mask. The chat id look-up has no
    // prefix and returns the cut text as the name.
    const std::vector<Case> cases = {
        {"send", "sendMessage", support::FakeTelegram::error(400, huge),
         [] { return notify::telegram_send("Тест").message; }, "Telegram HTTP 400: " + cut},
        {"check of the token", "getMe", support::FakeTelegram::error(401, huge),
         [] { return notify::telegram_check().message; },
         "Токен не прийнято Telegram (невірний або відкликаний): " + cut},
        {"check of the chat", "getChat", support::FakeTelegram::error(400, huge),
         [] { return notify::telegram_check().message; },
         "Токен OK (@korvelin_test_bot), але чат " + chat + " недоступний: " + cut +
             ". Напишіть боту /start (або додайте його в групу)."},
        {"chat id look-up", "getUpdates", support::FakeTelegram::error(409, huge),
         [&] { return notify::telegram_get_chat_id(tg.token()).name; }, cut},
        // A proxy's page that echoes the request: the token is masked before the cut, so the cut
        // leaves no piece of it.
        {"a body that is not JSON", "sendMessage",
         support::Reply::text(std::string(180, 'b') + tg.token() + std::string(500, 'b'), 403, "text/html"),
         [] { return notify::telegram_send("Тест").message; },
         "Telegram HTTP 403: " + std::string(180, 'b') + "***" + std::string(17, 'b')},
        {"a description that echoes the token", "sendMessage",
         support::FakeTelegram::error(400, std::string(190, 'e') + tg.token() + std::string(50, 'e')),
         [] { return notify::telegram_send("Тест").message; },
         "Telegram HTTP 400: " + std::string(190, 'e') + "***" + std::string(7, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tg.clear_failures();
        // The failure is bound to one method. For the chat check, getMe therefore still succeeds
        // and names the bot before getChat fails.
        tg.fail_next(c.method, c.reply);
        const std::string message = c.call();
        EXPECT_EQ(message, c.message);
        expect_token_only_in_paths(message);
    }
}

TEST_F(Notify, ATooManyRequestsAnswerIsWaitedOutAndSentAgain)
{
    tg.fail_next("sendMessage", support::FakeTelegram::too_many(1));
    const auto r = notify::telegram_send("Тест");
    EXPECT_TRUE(r.ok) << r.message;
    // Two requests reached the API, the refused one and its repeat, but a single message was
    // accepted, so the user does not see it twice.
    EXPECT_EQ(tg.count("sendMessage"), 2);
    EXPECT_EQ(tg.sent().size(), 1u);
}

TEST_F(Notify, AnUnreachableApiShowsTheErrorClassOnly)
{
    // The temporary server is there to obtain a port number. It is destroyed at the end of the
    // block, so connections to that port are refused afterwards.
    int closed_port = 0;
    {
        support::FakeServer gone;
        closed_port = gone.port();
    }
    serve("http://127.0.0.1:" + std::to_string(closed_port), {"telegram"});
    const auto send = notify::telegram_send("Тест");
    // Sending, checking and the chat id look-up all report the class of the error and nothing else
    // about the request, whose path contains the token.
    EXPECT_EQ(send.message, "Telegram: помилка мережі: ConnectError");
    EXPECT_EQ(notify::telegram_check().message, "Telegram: помилка мережі: ConnectError");
    EXPECT_EQ(notify::telegram_get_chat_id(tg.token()).name, "Помилка: ConnectError");
}

TEST_F(Notify, CheckNamesBotAndChatWithoutSending)
{
    struct Case
    {
        std::string token;
        std::string chat;
        bool ok;
        std::string message;
    };
    // The rows follow the order of the checks: token present, token accepted, chat id present,
    // chat reachable. The row with an empty chat id already names the bot, so the token is
    // verified before the chat id is looked at.
    const Case cases[] = {
        {"", "1", false, "Не вказано токен бота."},
        {"999:wrong", "1", false, "Токен не прийнято Telegram (невірний або відкликаний): Unauthorized"},
        {tg.token(), "", false,
         "Токен OK (@korvelin_test_bot), але chat_id не вказано: напишіть боту /start і натисніть «Отримати "
         "chat_id»."},
        {tg.token(), "-100777", false,
         "Токен OK (@korvelin_test_bot), але чат -100777 недоступний: Bad Request: chat not found. Напишіть "
         "боту "
         "/start (або додайте його в групу)."},
        {tg.token(), std::to_string(tg.chat_id()), true,
         "Усе гаразд: бот @korvelin_test_bot, чат «olena_tenders» (private). Повідомлення не надсилалось."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        configure(c.token, c.chat);
        const auto r = notify::telegram_check();
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // A private chat was shown by its user name in the table above; a group is shown by its title.
    tg.add_chat({{"id", -100555}, {"title", "Тендерний відділ"}, {"type", "supergroup"}});
    configure(tg.token(), "-100555");
    EXPECT_EQ(notify::telegram_check().message, "Усе гаразд: бот @korvelin_test_bot, чат «Тендерний відділ» "
                                                "(supergroup). Повідомлення не надсилалось.");
    // A bot record without a user name is still accepted, with a question mark in place of the
    // name.
    tg.set_bot({{"id", 1}, {"is_bot", true}, {"first_name", "Без імені"}});
    EXPECT_EQ(notify::telegram_check().message.rfind("Усе гаразд: бот @?, чат «", 0), 0u);
    // Status 200 is not enough: a page that cannot be parsed as JSON is reported as a network
    // error.
    tg.fail_next("getMe", support::Reply::text("<html>502</html>", 200, "text/html"));
    EXPECT_EQ(notify::telegram_check().message, "Telegram: помилка мережі: ParseError");
    // None of the checks above, successful or not, put a message into the chat.
    EXPECT_EQ(tg.count("sendMessage"), 0);
    expect_token_only_in_paths();
}

TEST_F(Notify, ChatIdLookupFindsTheNewestChat)
{
    EXPECT_EQ(notify::telegram_get_chat_id(tg.token()).name,
              "Немає повідомлень: напишіть боту будь-що (/start) і повторіть.");
    tg.push_message("/start");
    // Blanks around a pasted token are trimmed before it is used.
    auto found = notify::telegram_get_chat_id("  " + tg.token() + " ");
    EXPECT_EQ(found.chat_id, std::to_string(tg.chat_id()));
    EXPECT_EQ(found.name, "olena_tenders");

    // The id does not fit in 32 bits and has to come back digit for digit.
    const Json group{{"id", -1001234567890}, {"title", "Тендерний відділ"}, {"type", "supergroup"}};
    tg.push_message("привіт", group);
    // The press is the newest update at this point, yet the look-up passes over it and returns the
    // group message before it.
    tg.push_callback("zt:take:x", 1); // a press has no chat of its own to offer here
    found = notify::telegram_get_chat_id(tg.token());
    EXPECT_EQ(found.chat_id, "-1001234567890");
    EXPECT_EQ(found.name, "Тендерний відділ");

    // A channel delivers its posts under a key of their own, without a "message" object, and its
    // chat is found all the same.
    tg.push_update(
        {{"channel_post",
          {{"message_id", 5}, {"chat", {{"id", -1009}, {"title", "Канал"}, {"type", "channel"}}}}}});
    EXPECT_EQ(notify::telegram_get_chat_id(tg.token()).chat_id, "-1009");

    // On failure the chat id is empty and the name field carries the error: the API's description
    // if there is one, otherwise the HTTP status, as the next answer without a description shows.
    const auto wrong = notify::telegram_get_chat_id("999:wrong");
    EXPECT_FALSE(wrong.chat_id);
    EXPECT_EQ(wrong.name, "Unauthorized");
    tg.fail_next("getUpdates", support::Reply::json("{\"ok\":false}", 409));
    EXPECT_EQ(notify::telegram_get_chat_id(tg.token()).name, "HTTP 409");
    // The look-up confirms nothing: every update is still waiting for the poll.
    EXPECT_EQ(tg.pending(), 4u);
    // The four waiting updates are two messages, one press and one channel post. An offset in
    // getUpdates would confirm older updates, and a button press confirmed that way would never
    // reach poll_actions().
    for (const Json& call : tg.calls("getUpdates"))
        EXPECT_FALSE(call.contains("offset"));
}

TEST_F(Notify, ChatIdLookupAsksForMessagesAfterAPollNarrowedTheKinds)
{
    // The poll asks for button presses alone, and the Bot API applies that list to later updates
    // until a request names another.
    tgactions::poll_actions();
    ASSERT_EQ(tg.allowed_updates(), std::vector<std::string>{"callback_query"});
    // The Bot API keeps that choice: a message written now never arrives.
    EXPECT_EQ(tg.push_message("/start"), -1);
    // This look-up comes back empty because the message was never queued. Its request is what
    // widens the list, so it has to run before the next message is written.
    EXPECT_FALSE(notify::telegram_get_chat_id(tg.token()).chat_id);
    // The look-up asked for messages again (and kept button presses), so the next one arrives.
    const auto kinds = tg.allowed_updates();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "message"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "callback_query"), kinds.end());
    EXPECT_GT(tg.push_message("/start"), 0);
    EXPECT_EQ(notify::telegram_get_chat_id(tg.token()).chat_id, std::to_string(tg.chat_id()));
}

// The title holds all five characters that HTML escaping touches, and the amount has a third
// decimal to be rounded away.
Json sample_tender()
{
    return {{"id", "0123456789abcdef0123456789abcdef"},
            {"tenderID", "UA-2026-12-01-000001-a"},
            {"title", "Папір <A4> & \"картон\" для 'офісу'"},
            {"value", {{"amount", 1234567.891}, {"currency", "UAH"}}},
            {"procuringEntity", {{"name", "КП «Водоканал» <м. Суми>"}}},
            {"tenderPeriod", {{"endDate", "2026-12-20T10:00:00+02:00"}}}};
}

TEST_F(Notify, TenderMessageLinesAndEscaping)
{
    notify::NotificationInfo info;
    // Halves round to the even neighbour: a margin of 18.5 is printed as 18 and 4.5 days as 4.
    info.margin = 18.5;
    info.basis = "2 власні закупівлі";
    info.days_left = 4.5;
    info.directions = {"Папір", "Канцтовари"};
    info.ai_note = "85/100: схоже <на наш> профіль";
    // The verdict goes into the message as ready markup, unlike the AI note above, whose angle
    // brackets are escaped. Whoever fills this field must escape plain text in it.
    info.verdict = "<b>✅ GO — брати в роботу</b>";
    const std::string text = notify::tender_message(sample_tender(), info);
    EXPECT_EQ(
        text,
        "🆕 <b>UA-2026-12-01-000001-a</b> — Папір &lt;A4&gt; &amp; &quot;картон&quot; для &#x27;офісу&#x27;\n"
        "💰 1 234 567.89 UAH\n"
        "🏛 КП «Водоканал» &lt;м. Суми&gt;\n"
        "⏳ подання до 2026-12-20 10:00 (залишилось 4 дн.)\n"
        "🎯 напрям: Папір, Канцтовари\n"
        "📈 орієнтовна маржа ≈ 18% (2 власні закупівлі)\n"
        "🤖 85/100: схоже &lt;на наш&gt; профіль\n"
        "<b>✅ GO — брати в роботу</b>\n" +
            config::tender_page("UA-2026-12-01-000001-a"));

    // Telegram takes it as markup and shows the title as text.
    ASSERT_TRUE(notify::telegram_send(text).ok);
    // The fake keeps the text as a reader would see it, with tags applied and entities decoded.
    // The title must come back in its original form there.
    const std::string shown = tg.sent()[0]["shown"];
    EXPECT_NE(shown.find("Папір <A4> & \"картон\" для 'офісу'"), std::string::npos);
    EXPECT_EQ(shown.find("<b>"), std::string::npos);
}

TEST_F(Notify, TenderMessageLeavesOutWhatIsUnknown)
{
    Json t = sample_tender();
    t.erase("tenderPeriod");
    // The amount is not a number and the currency is absent, so the line shows a dash and the
    // default currency name.
    t["value"] = {{"amount", "н/д"}};
    notify::NotificationInfo info;
    // The margin stays unset here, and the basis text is printed in its place as the explanation.
    info.basis = "маржа невідома (немає історії)";
    const std::string text = notify::tender_message(t, info);
    EXPECT_EQ(text.find("⏳"), std::string::npos);
    EXPECT_EQ(text.find("🎯"), std::string::npos);
    EXPECT_EQ(text.find("🤖"), std::string::npos);
    EXPECT_NE(text.find("\n💰 - грн\n"), std::string::npos);
    EXPECT_NE(text.find("\n📈 маржа: маржа невідома (немає історії)\n"), std::string::npos);
    // With neither a margin nor a basis there is nothing to say, and the line disappears.
    info.basis.clear();
    EXPECT_EQ(notify::tender_message(t, info).find("📈"), std::string::npos);
}

TEST_F(Notify, InfoRoundTripsThroughJson)
{
    notify::NotificationInfo info;
    info.margin = 12;
    info.directions = {"Папір"};
    info.win_chance = 35;
    const Json j = info;
    // An unset margin is written as null, which keeps "unknown" apart from a margin of zero.
    EXPECT_TRUE(Json(notify::NotificationInfo{})["margin"].is_null());
    EXPECT_EQ(Json(j.get<notify::NotificationInfo>()), j);
}

TEST_F(Notify, TrayGoesThroughTheInstalledCallbackOnly)
{
    EXPECT_FALSE(notify::tray_notify("Корвелін", "без вікна"));
    std::vector<std::pair<std::string, std::string>> shown;
    // The callback runs on the thread that calls tray_notify, so the shared list needs a lock.
    std::mutex m;
    notify::set_tray_callback([&](const std::string& title, const std::string& text) {
        std::lock_guard lock(m);
        shown.emplace_back(title, text);
    });
    EXPECT_TRUE(notify::tray_notify("Корвелін", "новий тендер"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Корвелін", "новий тендер"}));

    // From background threads too.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // tray_notify consults the stored notify settings, so each thread closes its storage
            // before it ends.
            ok += notify::tray_notify("t", "x") ? 1 : 0;
            storage::close();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 4);

    // The callback is still installed, so the false result comes from the setting alone. It is
    // switched on again below, as otherwise the throwing callback would not be reached.
    storage::update_section("notify", {{"tray_enabled", false}});
    EXPECT_FALSE(notify::tray_notify("t", "вимкнено"));
    storage::update_section("notify", {{"tray_enabled", true}});
    notify::set_tray_callback(
        [](const std::string&, const std::string&) { throw std::runtime_error("tray"); });
    // An exception from the callback is turned into false and does not reach the caller.
    EXPECT_FALSE(notify::tray_notify("t", "x"));
    notify::set_tray_callback(nullptr);
    EXPECT_FALSE(notify::tray_notify("t", "x"));
}

TEST_F(Notify, TheTokenLivesInTheCredentialStore)
{
    EXPECT_EQ(notify::token_of(notify::notify_cfg()), tg.token());
    // Reads the raw database row, past the functions that put the token back together with the
    // section, to show that the text on disk does not hold it.
    const auto stored = storage::query("SELECT value FROM kv WHERE key='notify'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0].get<std::string>().find(tg.token()), std::string::npos);
    // A token an older version left in the section is still read.
    storage::execute("UPDATE kv SET value=? WHERE key='notify'",
                     {Json{{"telegram_token", "111:old"}, {"telegram_chat_id", "5"}}.dump()});
    // The copy in the credential store is removed so that the section is the sole place the token
    // can come from.
    credentials::remove("notify", "telegram_token");
    EXPECT_EQ(notify::token_of(notify::notify_cfg()), "111:old");
}

} // namespace
