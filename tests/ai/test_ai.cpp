// The AI client against a fake AI service speaking the chat-completions, Responses and
// server-sent-events wire formats.
#include "ai/ai.h"
#include "ai/privacy.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/ai_errors.h"
#include "ai/usage.h"
#include "core/config.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "support/fake_ai.h"
#include "support/fake_services.h"
#include "support/fake_server.h"

namespace {

using support::Reply;

// The one schema that the structured calls in this file pass. It describes an object with a string
// field "answer", so canned replies take the form {"answer":"..."}, and the fallback test compares
// the sent schema with this value to show that it travels unchanged.
const Json SCHEMA = {{"type", "object"}, {"properties", {{"answer", {{"type", "string"}}}}}};

using support::chat_answer;
using support::delta;
using support::json_reply;
using support::reasoning;
using support::sse;
using support::stream_reply;
using support::usage_event;

// Points the AI client at a local fake server and gives it a key, so each test can script the
// replies and then inspect both the requests received and the usage rows booked. Googletest builds
// a new fixture for each test, so the request counts start from zero.
class AiClient : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, because the lines after it build on it: they direct the
        // "xai" service to the fake server and then write the key.
        FakeServicesTest::SetUp();
        serve(fake, {"xai"});
        // Both spending limits are set to 0, which lets calls through whatever they cost. The
        // budget tests raise the daily limit themselves.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }

    // Rows come newest first: after two calls, rows[0] belongs to the second and rows[1] to the
    // first. The stream tests rely on this order.
    static std::vector<usage::UsageRow> ledger() { return usage::usage_rows(); }
    // Each match overwrites the one before, so the body returned is that of the latest request to
    // the path. The HTTP method is not compared. If no request went to the path, the result is a
    // null Json.
    Json last_body(const std::string& path) const
    {
        Json out;
        for (const auto& r : fake.requests())
            if (r.path == path)
                out = Json::parse(r.body);
        return out;
    }

    support::FakeServer fake;
};

TEST_F(AiClient, PlainCallSendsTheChatBodyAndBooksTheUsage)
{
    // The answer has spaces and a line break around it, and the expected text below has none, so
    // the client must trim plain answers.
    fake.on("POST", "/v1/chat/completions", json_reply(chat_answer("  працює \n")));
    // The cheap flag is what selects DEFAULT_CHEAP_MODEL here. The test checks the model name in
    // the result as well as in the request body, so the two can't drift apart.
    const ai::AiTextMeta meta = ai::grok_respond_meta("Відповідай одним словом.", "Скажи «працює».",
                                                      {.max_tokens = 20, .kind = "test", .cheap = true});
    EXPECT_EQ(meta.text, "працює");
    EXPECT_EQ(meta.model, config::DEFAULT_CHEAP_MODEL);
    EXPECT_EQ(meta.tokens_in, 120);
    EXPECT_EQ(meta.tokens_out, 30);
    EXPECT_DOUBLE_EQ(meta.cost_usd, 0.0025);

    const auto reqs = fake.requests();
    // ASSERT rather than EXPECT, because the lines below index reqs[0]. With an empty list they
    // would read out of range instead of reporting a failure.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer xai-test-key");
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
    const Json body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["model"], config::DEFAULT_CHEAP_MODEL);
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(body["max_tokens"], 20);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["content"], "Скажи «працює».");

    // The booked row must repeat the cost given to the caller, 0.0025, and carry the kind from the
    // call options, as spending is grouped by what the ledger holds and not by the returned value.
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "test");
    EXPECT_FALSE(rows[0].web);
    EXPECT_TRUE(rows[0].ok);
    EXPECT_DOUBLE_EQ(rows[0].cost_usd, 0.0025);
}

TEST_F(AiClient, WithoutKeyEveryCloudCallFailsBeforeAnyRequest)
{
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    // One entry for each kind of cloud call: plain text, structured and streamed. All three must
    // give the same message before any connection is made, so neither a request nor a usage row
    // may appear.
    const std::vector<std::function<void()>> calls = {
        [] { ai::grok_respond("s", "u"); },
        [] { ai::grok_structured("s", "u", SCHEMA); },
        [] { ai::grok_structured_stream("s", "u", SCHEMA); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const util::Error& e) {
            EXPECT_EQ(std::string(e.what()), ai::NO_KEY_MESSAGE);
        }
    }
    EXPECT_EQ(fake.total(), 0);
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, ErrorAnswersCarryTheServiceTextAndTheTopUpHint)
{
    struct Case
    {
        int status;
        std::string body;
        std::string expected;
    };
    // The cases cover the shapes an error body can take: an object with a message, a bare string,
    // and text that is not JSON and is shown as it came. The top-up hint follows status 402, and
    // also a 403 whose text speaks of a spending limit. A 401 gets no hint, since paying would not
    // help with a wrong key.
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"Incorrect API key provided"}})",
         "AI помилка (HTTP 401): Incorrect API key provided"},
        {402, R"({"error":"Payment required"})", "AI помилка (HTTP 402): Payment required" + ai::TOPUP_HINT},
        {403, R"({"error":{"message":"Your team has reached its monthly spending limit"}})",
         "AI помилка (HTTP 403): Your team has reached its monthly spending limit" + ai::TOPUP_HINT},
        {404, "<html>not here</html>", "AI помилка (HTTP 404): <html>not here</html>"},
    };
    for (const auto& c : cases) {
        // Registering the same route again replaces the earlier reply, so each round sees its own
        // status and body.
        fake.on("POST", "/v1/chat/completions", json_reply(c.body, c.status));
        try {
            ai::grok_respond("s", "u");
            ADD_FAILURE() << c.status;
        } catch (const ai::AIHttpError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
            EXPECT_EQ(e.status(), c.status);
        }
    }
    // None of the refused calls may leave a row: an error status brings no answer to pay for.
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, ErrorTextsNeverShowTheKeySentEvenWithoutItsUsualPrefix)
{
    // A key the patterns cannot know, saved in the settings or given only in the environment.
    const std::string key = "Kq7-plain-Key-4711";
    // A later setenv may invalidate the pointer that getenv returned, so the value is copied at
    // once. After that the pointer is used only as a null test, which tells a variable that was
    // unset from one that was empty.
    const char* env_before = std::getenv("XAI_API_KEY");
    const std::string env_saved = env_before ? env_before : "";
    struct Call
    {
        const char* what;
        std::function<void()> setup;
        std::function<std::string()> call; // the error or warning text
        std::string expected;
    };
    // Turns the thrown error into a string, so that cases ending in an error and the case ending
    // in a warning can be checked by the same loop. "(no error)" matches none of the expected
    // texts, so a call that wrongly succeeds fails the check.
    auto error_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const util::Error& e) {
            return e.what();
        }
        return "(no error)";
    };
    // Each case puts the key into a different path by which service text reaches the user: error
    // bodies, an unexpected answer that is quoted, the web search warning, and answers that end
    // inside the string holding the key. In the last two the expected text is just the cause, with
    // no quotation.
    const std::vector<Call> calls = {
        {"plain call refused",
         [&] {
             fake.on("POST", "/v1/chat/completions",
                     json_reply(R"({"error":"Incorrect API key provided: )" + key + R"("})", 401));
         },
         [&] { return error_of([] { ai::grok_respond("s", "u"); }); },
         "AI помилка (HTTP 401): Incorrect API key provided: ***"},
        {"plain call answered without content",
         [&] { fake.on("POST", "/v1/chat/completions", json_reply(R"({"echo":")" + key + R"("})")); },
         [&] { return error_of([] { ai::grok_respond("s", "u"); }); },
         R"(AI: неочікувана відповідь: {"echo":"***"})"},
        {"streamed call refused",
         [&] { fake.on("POST", "/v1/chat/completions", Reply::text("HTTP 400: echo " + key, 400)); },
         [&] { return error_of([] { ai::grok_structured_stream("s", "u", SCHEMA); }); },
         "AI помилка (HTTP 400): HTTP 400: echo ***"},
        {"web search refused, the fallback answers",
         [&] {
             fake.on("POST", "/v1/responses", json_reply(R"({"error":"no tools for )" + key + R"("})", 404));
             fake.on("POST", "/v1/chat/completions", json_reply(chat_answer(R"({"answer":"ok"})")));
         },
         [] { return ai::grok_structured("s", "u", SCHEMA).warning.value_or(""); },
         "Веб-пошук недоступний (HTTP 404): no tools for ***"},
        // The parser's own message quotes the text it stopped at: it goes to the journal only.
        {"structured answer cut inside a string",
         [&] { fake.on("POST", "/v1/chat/completions", json_reply(chat_answer(R"({"answer":")" + key))); },
         [&] { return error_of([] { ai::grok_structured("s", "u", SCHEMA); }); }, "(текст обривається)"},
        {"streamed answer cut inside a string",
         [&] {
             fake.on("POST", "/v1/chat/completions",
                     stream_reply({support::delta(R"({"answer":")" + key), "data: [DONE]\n\n"}));
         },
         [&] { return error_of([] { ai::grok_structured_stream("s", "u", SCHEMA); }); },
         "(текст обривається)"},
    };
    // The whole table runs twice: first with the key in the settings, then with the setting
    // emptied and the key in the environment. Masking must work for both sources.
    for (const bool from_env : {false, true}) {
        if (from_env) {
            storage::update_section("ai", {{"XAI_API_KEY", ""}});
            ::setenv("XAI_API_KEY", key.c_str(), 1);
        } else {
            storage::update_section("ai", {{"XAI_API_KEY", key}});
        }
        for (const auto& c : calls) {
            // Without this reset, a key learned during an earlier case would still be masked, and
            // a call path that never registers its own key would pass unnoticed.
            secrets::forget_all(); // known only from this call
            c.setup();
            const std::string text = c.call();
            EXPECT_THAT(text, ::testing::HasSubstr(c.expected))
                << c.what << (from_env ? ", key from the environment" : "");
            // The substring check above would still pass if the key also appeared elsewhere in the
            // text, so its absence is checked on its own.
            EXPECT_EQ(text.find(key), std::string::npos) << text;
        }
    }
    // The environment belongs to the whole process, so the former value is put back for later
    // tests. A variable that was not set before is removed rather than left empty.
    if (env_before)
        ::setenv("XAI_API_KEY", env_saved.c_str(), 1);
    else
        ::unsetenv("XAI_API_KEY");
}

TEST_F(AiClient, PlainAnswerWithoutContentAndNetworkFailuresAreReported)
{
    fake.on("POST", "/v1/chat/completions", json_reply(R"({"choices":[]})"));
    // The inner catch checks the wording and throws the error on, so EXPECT_THROW can still check
    // that one was thrown, and of which type.
    EXPECT_THROW(
        {
            try {
                ai::grok_respond("s", "u");
            } catch (const util::Error& e) {
                EXPECT_EQ(std::string(e.what()), "AI: неочікувана відповідь: {\"choices\":[]}");
                throw;
            }
        },
        util::Error);

    // Starting a server and then stopping it gives an address where nothing listens any more, so
    // the connection is refused at once and the test needs no time-out.
    support::FakeServer closed;
    config::set_base_url("xai", closed.url());
    closed.stop();
    try {
        ai::grok_respond("s", "u");
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "AI: помилка мережі: сервер " + config::host_of(closed.url()) + " відхилив з'єднання");
        EXPECT_EQ(std::string(e.what()).find("xai-test-key"), std::string::npos);
    }
    EXPECT_TRUE(ledger().empty());
}

// A server that answers every try with an error status did answer: the message names that
// status, not the network.
TEST_F(AiClient, AnErrorStatusOnEveryTryIsNotCalledANetworkFailure)
{
    // The same 500 is given to every try, so retrying can't succeed. The final message must name
    // the host and the last status.
    fake.on("POST", "/v1/chat/completions", json_reply(R"({"error":"збій"})", 500));
    try {
        ai::grok_respond("s", "u");
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "AI: сервер " + config::host_of(fake.url()) + " повертає помилку (HTTP 500)");
    }
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, BudgetRefusalSendsNothing)
{
    // Nothing has been spent in this test, so the refusal has to come from what the web call is
    // expected to cost, measured against the limit of 0.5.
    storage::update_section("ai", {{"daily_limit_usd", 0.5}});
    fake.on("POST", "/v1/responses", json_reply("{}"));
    EXPECT_THROW(ai::grok_structured("s", "u", SCHEMA, {.kind = "estimate"}), ai::AIBudgetExceeded);
    EXPECT_EQ(fake.total(), 0);
}

Json responses_answer()
{
    // The text is split after six characters, into {"answ and er":"42"}. Neither half parses
    // alone, so the client must join all output_text parts before it reads the JSON.
    const std::string text = R"({"answer":"42"})";
    return {
        {"id", "r1"},
        {"output",
         Json::array({
             {{"type", "web_search_call"},
              {"action",
               {{"type", "search"}, {"query", "ціна цементу"}, {"sources", {{{"url", "https://a.ua/1"}}}}}}},
             {{"type", "web_search_call"}, {"action", {{"type", "open_page"}, {"url", "https://b.ua/p"}}}},
             {{"type", "web_search_call"}, {"action", {{"type", "search"}, {"query", "ціна цементу"}}}},
             {{"type", "web_search_call"}, {"action", {{"type", "search"}, {"query", "цемент М500"}}}},
             {{"type", "message"},
              {"content",
               Json::array({{{"type", "output_text"},
                             {"text", text.substr(0, 6)},
                             {"annotations", {{{"type", "url_citation"}, {"url", "https://a.ua/1"}}}}},
                            {{"type", "output_text"},
                             {"text", text.substr(6)},
                             {"annotations", {{{"type", "url_citation"}, {"url", "https://c.ua"}}}}}})}},
         })},
        {"usage", {{"input_tokens", 900}, {"output_tokens", 100}, {"cost_in_usd_ticks", 3000000000LL}}}};
}

TEST_F(AiClient, WebSearchAnswerGivesDataQueriesAndSources)
{
    fake.on("POST", "/v1/responses", json_reply(responses_answer().dump()));
    const ai::AiResult r =
        ai::grok_structured("sys", "user", SCHEMA, {.kind = "estimate", .max_tool_calls = 4});
    EXPECT_EQ(r.data, Json({{"answer", "42"}}));
    EXPECT_TRUE(r.web);
    EXPECT_FALSE(r.warning);
    // Queries keep the order in which they first appeared, whereas sources are a set, so their
    // order doesn't matter and repeats vanish.
    EXPECT_EQ(r.queries, (std::vector<std::string>{"ціна цементу", "цемент М500"}));
    EXPECT_EQ(r.sources, (std::set<std::string>{"https://a.ua/1", "https://b.ua/p", "https://c.ua"}));
    EXPECT_EQ(r.tokens_in, 900);
    EXPECT_DOUBLE_EQ(r.cost_usd, 0.3);

    const Json body = last_body("/v1/responses");
    EXPECT_EQ(body["tools"], Json::parse(R"([{"type":"web_search"}])"));
    // Searching is demanded, not merely offered. This is the field that the client drops when the
    // service answers 400, as the next test shows.
    EXPECT_EQ(body["tool_choice"], "required");
    EXPECT_EQ(body["max_tool_calls"], 4);
    EXPECT_EQ(body["text"]["format"]["type"], "json_schema");
    EXPECT_EQ(body["text"]["format"]["strict"], true);
    EXPECT_EQ(body["input"][1]["content"], "user");
    EXPECT_FALSE(body.contains("temperature"));
    // A good web answer is final: the chat endpoint is not contacted and one row is booked.
    EXPECT_EQ(fake.count("POST", "/v1/chat/completions"), 0);

    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].web);
    EXPECT_EQ(rows[0].kind, "estimate");
}

TEST_F(AiClient, WebSearch400IsResentOnceWithoutToolChoiceThenFallsBack)
{
    const std::string bad = R"({"error":{"message":"tool_choice is not supported"}})";
    // The first request gets a 400 and the second a good answer, so the call succeeds only if the
    // client sends the request again after the refusal.
    fake.on_seq("POST", "/v1/responses", {json_reply(bad, 400), json_reply(responses_answer().dump())});
    const ai::AiResult ok = ai::grok_structured("s", "u", SCHEMA);
    EXPECT_TRUE(ok.web);
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(Json::parse(reqs[0].body).contains("tool_choice"));
    EXPECT_FALSE(Json::parse(reqs[1].body).contains("tool_choice"));

    // Now every web request is refused, so the second call tries twice and then turns to the chat
    // endpoint. With the two requests of the first call that makes the four counted below.
    fake.on("POST", "/v1/responses", json_reply(bad, 400));
    fake.on("POST", "/v1/chat/completions", json_reply(chat_answer(R"({"answer":"offline"})")));
    const ai::AiResult fb = ai::grok_structured("s", "u", SCHEMA);
    EXPECT_FALSE(fb.web);
    EXPECT_TRUE(fb.sources.empty());
    EXPECT_EQ(fb.data["answer"], "offline");
    EXPECT_EQ(fb.warning.value_or(""), "Веб-пошук недоступний (HTTP 400): tool_choice is not supported");
    EXPECT_EQ(fake.count("POST", "/v1/responses"), 4);
    const Json chat = last_body("/v1/chat/completions");
    EXPECT_EQ(chat["response_format"]["type"], "json_schema");
    EXPECT_EQ(chat["response_format"]["json_schema"]["name"], "result");
    EXPECT_EQ(chat["response_format"]["json_schema"]["schema"], SCHEMA);
}

// A 402 means that the account has no credit. The chat endpoint draws on the same account, so a
// fallback would fail too, and the error goes straight to the caller with the top-up hint.
TEST_F(AiClient, WebSearch402FailsAtOnceWithoutFallback)
{
    fake.on("POST", "/v1/responses", json_reply(R"({"error":{"message":"No credits left"}})", 402));
    try {
        ai::grok_structured("s", "u", SCHEMA);
        ADD_FAILURE();
    } catch (const ai::AIHttpError& e) {
        EXPECT_EQ(std::string(e.what()), "AI помилка (HTTP 402): No credits left" + ai::TOPUP_HINT);
    }
    EXPECT_EQ(fake.count("POST", "/v1/chat/completions"), 0);
}

TEST_F(AiClient, WebSearchNetworkFailureOrBadAnswerFallsBackWithAWarning)
{
    fake.on("POST", "/v1/chat/completions", json_reply(chat_answer(R"({"answer":"plain"})")));
    // The connection is dropped without a reply. The web attempt then has no usage to book, which
    // is why the ledger holds just the row of the chat call.
    Reply dropped;
    dropped.drop = true;
    fake.on("POST", "/v1/responses", dropped);
    const ai::AiResult r1 = ai::grok_structured("s", "u", SCHEMA);
    EXPECT_FALSE(r1.web);
    EXPECT_EQ(r1.data["answer"], "plain");
    // rfind with start position 0 can match only at the beginning, so this is a prefix check. The
    // rest of the warning is the network error text, which the test leaves open.
    EXPECT_EQ(r1.warning.value_or("").rfind("Веб-пошук недоступний: ", 0), 0u) << r1.warning.value_or("");
    EXPECT_EQ(ledger().size(), 1u);

    Json broken = responses_answer();
    // Element 4 is the message, after the four search calls. Replacing its second part makes the
    // joined text {"answ…, which is not JSON, while the usage data stays intact.
    broken["output"][4]["content"][1]["text"] = "…";
    fake.on("POST", "/v1/responses", json_reply(broken.dump()));
    const ai::AiResult r2 = ai::grok_structured("s", "u", SCHEMA);
    EXPECT_EQ(r2.warning.value_or("").rfind("Веб-пошук: некоректна відповідь (", 0), 0u);
    // The web answer was paid for even though its text did not parse.
    const auto rows = ledger();
    // The three rows are the chat call of r1, then the web and chat calls of r2. Newest first, the
    // web row of r2 stands at index 1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].web);
    EXPECT_FALSE(rows[0].web);
}

TEST_F(AiClient, FallbackAnswerThatIsNotJsonFails)
{
    fake.on("POST", "/v1/chat/completions", json_reply(chat_answer("не JSON")));
    try {
        ai::grok_structured("s", "u", SCHEMA, {.web_search = false});
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("AI: неочікувана відповідь (", 0), 0u);
    }
    // A chat answer that can't be read leaves no row here, unlike a web answer or a finished
    // stream with broken JSON, which are both booked.
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, UnreadableAnswersSayTheCauseInUkrainian)
{
    // The parser's English text (which quotes the answer up to the failing byte, here half a
    // Cyrillic letter) stays in the journal; the message names the cause, and a refusal of the
    // model is shown as the model wrote it.
    const Json refused{
        {"choices", Json::array({{{"message", {{"content", nullptr}, {"refusal", "I can't help"}}}}})}};
    const Json no_text{{"choices", Json::array({{{"message", {{"role", "assistant"}}}}})}};
    // The table covers text that is not JSON, JSON cut short, a whole body that is not JSON, a
    // refusal and a message without content. The last entry is the streamed one: its empty message
    // means that the wording is not compared and just the general checks below apply.
    const struct
    {
        std::string body;
        bool streamed;
        std::string message;
    } cases[] = {
        {chat_answer("Привіт"), false, "AI: неочікувана відповідь (некоректний JSON (символ 1))"},
        {chat_answer(R"({"answer": "обрив)"), false, "AI: неочікувана відповідь (текст обривається)"},
        {"Вибачте", false, "AI: неочікувана відповідь (некоректний JSON (символ 1))"},
        {refused.dump(), false, "AI: неочікувана відповідь (модель відмовилася відповідати: I can't help)"},
        {no_text.dump(), false, "AI: неочікувана відповідь (у відповіді немає тексту моделі)"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        if (c.streamed)
            fake.on("POST", "/v1/chat/completions", stream_reply({delta("Привіт"), "data: [DONE]\n\n"}));
        else
            fake.on("POST", "/v1/chat/completions", json_reply(c.body));
        try {
            if (c.streamed)
                ai::grok_structured_stream("s", "u", SCHEMA);
            else
                ai::grok_structured("s", "u", SCHEMA, {.web_search = false});
            ADD_FAILURE() << c.body;
        } catch (const util::Error& e) {
            const std::string m = e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(m, c.message);
            }
            EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("json.exception"))) << m;
            EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("choices[0]"))) << m;
            // dump() throws on invalid UTF-8, so this shows that the message was not cut in the
            // middle of a Cyrillic letter, which takes two bytes.
            EXPECT_NO_THROW((void)Json(m).dump()) << m;
        }
    }
}

TEST_F(AiClient, DeeplyNestedAnswersAreUnexpectedAnswers)
{
    // 80000 levels of nesting is enough to overflow the stack in code that walks JSON recursively.
    // The client has to turn such an answer into an ordinary error rather than crash.
    const std::string deep = std::string(80000, '[') + std::string(80000, ']');
    // The whole answer nested too deep, and a content that is.
    for (const std::string& answer :
         {R"({"choices":)" + deep + "}", chat_answer(R"({"answer":)" + deep + "}")}) {
        fake.on("POST", "/v1/chat/completions", json_reply(answer));
        try {
            ai::grok_structured("s", "u", SCHEMA, {.web_search = false});
            ADD_FAILURE();
        } catch (const util::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("AI: неочікувана відповідь", 0), 0u) << e.what();
        }
    }
    // A streamed answer whose joined text is nested too deep.
    fake.on("POST", "/v1/chat/completions",
            stream_reply({delta(R"({"answer":)" + deep + "}"), "data: [DONE]\n\n"}));
    try {
        ai::grok_structured_stream("s", "u", SCHEMA);
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("AI: неповна/некоректна JSON-відповідь (", 0), 0u) << e.what();
    }
}

TEST_F(AiClient, PacedStreamIsJoinedAndPricedFromTheLastUsage)
{
    // The pieces deliberately don't match event borders, so the reader must buffer until a blank
    // line. The text parts {"ans, wer": and "так"} join to {"answer":"так"}. The keep-alive
    // comment and the reasoning add nothing to it, and the piece after [DONE] would break the JSON
    // if it were still read.
    fake.on("POST", "/v1/chat/completions",
            stream_reply({": keep-alive\n\n", reasoning("думаю"), delta("{\"ans"),
                          // one event split over two pieces, and two events in one piece
                          "data: {\"choices\":[{\"delta\":{\"content\":\"wer\\\":\"}}]}",
                          "\n\n" + delta("\"так\"}"), usage_event(10, 5, 1000000),
                          usage_event(300, 40, 50000000), "data: [DONE]\n\n", delta("ignored after done")}));
    const ai::AiResult r =
        ai::grok_structured_stream("s", "u", SCHEMA, {.kind = "requirements", .cache_key = "req:UA-1"});
    EXPECT_EQ(r.data, Json({{"answer", "так"}}));
    // Usage events replace one another and are not added up: 300 and 40 come from the second
    // event, and its 50000000 ticks give 0.005 dollars. Summing would give 310 and 45.
    EXPECT_EQ(r.tokens_in, 300);
    EXPECT_EQ(r.tokens_out, 40);
    EXPECT_DOUBLE_EQ(r.cost_usd, 0.005);
    EXPECT_TRUE(r.seconds.has_value());
    EXPECT_FALSE(r.web);

    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.find("Accept")->second, "text/event-stream");
    const Json body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["stream"], true);
    // The client must ask for usage explicitly, since in this protocol a stream carries none
    // unless requested.
    EXPECT_EQ(body["stream_options"]["include_usage"], true);
    EXPECT_EQ(body["prompt_cache_key"], "req:UA-1");
    EXPECT_EQ(body["response_format"]["type"], "json_schema");

    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].ok);
    EXPECT_EQ(rows[0].kind, "requirements");
}

TEST_F(AiClient, StreamWithoutUsageIsBookedFromEstimatedTokens)
{
    const std::string sys(64, 's'), user(32, 'u');
    const std::string answer = R"({"answer":"0123456789"})"; // 23 characters
    fake.on("POST", "/v1/chat/completions",
            stream_reply({reasoning("a"), reasoning("b"), delta(answer), "data: [DONE]\n\n"}));
    const ai::AiResult r = ai::grok_structured_stream(sys, user, SCHEMA);
    // The caller sees the user prompt and the answer estimated alone ...
    EXPECT_EQ(r.tokens_in, 11); // 32 / 3.2 + 1
    EXPECT_EQ(r.tokens_out, 8); // 23 / 3.2 = 7.18 → 7, + 1
    // ... while the ledger counts both prompts and the reasoning pieces.
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].input_tokens, 31); // 96 / 3.2 + 1
    // The answer counts as 8, as above, and each of the two reasoning pieces adds one, which makes
    // 10.
    EXPECT_EQ(rows[0].output_tokens, 10);
}

TEST_F(AiClient, StreamCutOrStalledMidWayIsBookedAsBrokenOff)
{
    // The two replies break off differently. The first sends its opening text and the usage event
    // and then closes the connection; the second sends one piece and goes silent, so the read
    // time-out of one second ends it. The caller gets the same message for both.
    Reply cut = stream_reply({delta("{\"a"), usage_event(50, 5, 20000000), delta("nswer")});
    cut.cut_after_chunks = 2;
    Reply stalled = stream_reply({delta("{\"a"), delta("nswer")});
    stalled.stall_after_chunks = 1;
    for (const Reply& reply : {cut, stalled}) {
        fake.on("POST", "/v1/chat/completions", reply);
        try {
            ai::grok_structured_stream("s", "u", SCHEMA, {.read_timeout = 1});
            ADD_FAILURE();
        } catch (const ai::AITimeout& e) {
            EXPECT_EQ(std::string(e.what()), "AI: тайм-аут читання (> 1 с без даних) або обрив з'єднання");
        }
    }
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 2u);
    // Both streams had begun to answer, so both are booked, but with ok false because [DONE] never
    // arrived.
    EXPECT_FALSE(rows[0].ok);
    EXPECT_FALSE(rows[1].ok);
    EXPECT_DOUBLE_EQ(rows[1].cost_usd, 0.002); // the cut stream had sent its usage
}

// Contrast with the stalled stream above: here not even the response headers arrive, so the error
// speaks of no connection and there is nothing to book.
TEST_F(AiClient, StreamThatNeverAnswersIsANoConnectionTimeoutWithoutRow)
{
    Reply silent;
    silent.stall = true;
    fake.on("POST", "/v1/chat/completions", silent);
    try {
        ai::grok_structured_stream("s", "u", SCHEMA, {.read_timeout = 1});
        ADD_FAILURE();
    } catch (const ai::AITimeout& e) {
        EXPECT_EQ(std::string(e.what()).rfind("AI: немає з'єднання з 127.0.0.1", 0), 0u) << e.what();
    }
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, StreamCancelledAfterSomeTextIsBookedAndFails)
{
    // With 42 pieces sent 30 ms apart the stream lasts about 1.3 seconds, so the cancel at 500 ms
    // falls in the middle, when the usage event is long since in and there are still pieces to
    // come.
    std::vector<std::string> chunks = {usage_event(70, 3, 40000000), delta("{\"answer\":")};
    for (int i = 0; i < 40; ++i)
        chunks.push_back(delta("x"));
    // The usage event goes first; the cancel comes well after it even on a loaded machine.
    fake.on("POST", "/v1/chat/completions", stream_reply(chunks, 30));
    const auto t0 = std::chrono::steady_clock::now();
    auto cancel = [t0] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(500); };
    try {
        ai::grok_structured_stream("s", "u", SCHEMA, {.cancelled = cancel});
        // This handler stands before the general one so that a SearchCancelled is told apart. The
        // caller of a stream must get the plain error with the text "Скасовано" instead.
        ADD_FAILURE();
    } catch (const util::SearchCancelled&) {
        ADD_FAILURE() << "expected a plain error";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Скасовано");
    }
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].ok);
    // The usage that arrived before the cancel is kept: 40000000 ticks are 0.004 dollars, booked
    // although the call failed.
    EXPECT_DOUBLE_EQ(rows[0].cost_usd, 0.004);
}

TEST_F(AiClient, StreamLongerThanTheTotalLimitStopsAtTheNextLine)
{
    // 31 pieces at 100 ms take about three seconds. Data keeps flowing, so a read time-out never
    // fires and only the total limit of one second can end the call. The bound of two seconds
    // below shows that the client did not wait for the end of the stream.
    std::vector<std::string> chunks = {delta("{\"answer\":\"")};
    for (int i = 0; i < 30; ++i)
        chunks.push_back(delta("x"));
    fake.on("POST", "/v1/chat/completions", stream_reply(chunks, 100));
    const auto t0 = std::chrono::steady_clock::now();
    try {
        ai::grok_structured_stream("s", "u", SCHEMA, {.max_seconds = 1});
        ADD_FAILURE();
    } catch (const ai::AITimeout& e) {
        EXPECT_EQ(std::string(e.what()), "AI: відповідь довша за 1 с — перервано");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    ASSERT_EQ(ledger().size(), 1u);
    EXPECT_FALSE(ledger()[0].ok);
}

TEST_F(AiClient, StreamWithIncompleteJsonIsBookedAsCompleteAndFails)
{
    fake.on("POST", "/v1/chat/completions", stream_reply({delta("{\"answer\":\"обр"), "data: [DONE]\n\n"}));
    try {
        ai::grok_structured_stream("s", "u", SCHEMA);
        ADD_FAILURE();
    } catch (const util::Error& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("AI: неповна/некоректна JSON-відповідь (", 0), 0u);
        // The length is given in characters: {"answer":" has 11 and обр adds 3, making 14. Counted
        // in bytes it would be 17.
        EXPECT_NE(msg.find("); 14 симв."), std::string::npos) << msg;
    }
    ASSERT_EQ(ledger().size(), 1u);
    // The stream reached [DONE], so the service delivered and charged for it. ok describes the
    // transfer, not whether the JSON could be used.
    EXPECT_TRUE(ledger()[0].ok);
}

TEST_F(AiClient, StreamErrorStatusFailsWithoutRow)
{
    fake.on("POST", "/v1/chat/completions", json_reply(R"({"error":{"message":"bad model"}})", 400));
    try {
        ai::grok_structured_stream("s", "u", SCHEMA);
        ADD_FAILURE();
    } catch (const ai::AIHttpError& e) {
        EXPECT_EQ(std::string(e.what()), "AI помилка (HTTP 400): bad model");
    }
    EXPECT_TRUE(ledger().empty());
}

TEST_F(AiClient, AnalysisFallsBackWhenTheFastAnswerIsIncomplete)
{
    const std::string fast_model = "grok-fast-test";
    storage::update_section("ai", {{"FAST_MODEL", fast_model}});
    // One route serves both calls, so the handler tells them apart by the "stream" field. The fast
    // call is streamed and gets an empty answer; the follow-up is not streamed and gets a full
    // one.
    fake.on("POST", "/v1/chat/completions", [&](const support::Recorded& rec) {
        const Json body = Json::parse(rec.body);
        if (body.value("stream", false))
            return stream_reply(
                {delta(R"({"answer":""})"), usage_event(10, 2, 12345000), "data: [DONE]\n\n"});
        return json_reply(
            chat_answer(R"({"answer":"повна"})", {{"prompt_tokens", 1}, {"cost_in_usd_ticks", 10000000}}));
    });
    // The fast answer is valid JSON, so nothing but the quality_ok check can reject it. The result
    // then comes from the main model, with fast set to false and the reason in fallback.
    const ai::AiResult r = ai::grok_analysis(
        "s", "u", SCHEMA, "docs", "docs",
        {.quality_ok = [](const Json& d) { return !d.value("answer", "").empty(); }, .fast = true});
    EXPECT_EQ(r.data["answer"], "повна");
    EXPECT_EQ(r.fast, false);
    EXPECT_EQ(r.fallback.value_or(""), "швидка модель дала неповний результат");
    // The caller is told the cost of both calls, as the rejected fast answer was charged for as
    // well.
    EXPECT_DOUBLE_EQ(r.cost_usd, 0.0022); // 0.0012345 + 0.001, to 4 decimals
    EXPECT_TRUE(r.seconds.has_value());
    const auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(Json::parse(reqs[0].body)["model"], fast_model);
    EXPECT_EQ(Json::parse(reqs[1].body)["model"], config::DEFAULT_GROK_MODEL);
}

TEST_F(AiClient, AnalysisPassesBudgetAnd4xxErrorsOnAndOnlyTimeoutsLeadToThePlainCall)
{
    // Fast road answered 403: no fallback.
    fake.on("POST", "/v1/chat/completions", json_reply(R"({"error":"forbidden"})", 403));
    EXPECT_THROW(ai::grok_analysis("s", "u", SCHEMA, "works", "works", {.fast = true}), ai::AIHttpError);
    EXPECT_EQ(fake.total(), 1);

    // Fast road refused by the budget, or without a key: passed on before any request.
    storage::update_section("ai", {{"daily_limit_usd", 0.01}});
    // 200000000 ticks are 0.02 dollars, above the daily limit of 0.01 set just before, so the next
    // call must be refused.
    usage::record_usage("docs", "grok-4.7", "", {{"cost_in_usd_ticks", 200000000}}, false);
    EXPECT_THROW(ai::grok_analysis("s", "u", SCHEMA, "works", "works", {.fast = true}), ai::AIBudgetExceeded);
    // With the limit back at 0, the 0.02 already spent no longer blocks anything, and the error
    // that follows can come only from the empty key.
    storage::update_section("ai", {{"daily_limit_usd", 0}, {"XAI_API_KEY", ""}});
    try {
        ai::grok_analysis("s", "u", SCHEMA, "works", "works", {.fast = true});
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), ai::NO_KEY_MESSAGE);
    }
    // Still the single request from the 403 case: neither the budget refusal nor the empty key
    // reached the server.
    EXPECT_EQ(fake.total(), 1);
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test-key"}});

    // Main-model stream with broken JSON: the error is passed on.
    fake.on("POST", "/v1/chat/completions", stream_reply({delta("{"), "data: [DONE]\n\n"}));
    EXPECT_THROW(ai::grok_analysis("s", "u", SCHEMA, "docs", "docs", {.fast = false}), util::Error);
    // One more request and not two: a finished stream with broken JSON is not followed by a plain
    // call.
    EXPECT_EQ(fake.total(), 2);

    // Main-model stream cut off: the plain call follows, with the time-out as the reason.
    fake.on("POST", "/v1/chat/completions", [](const support::Recorded& rec) {
        if (Json::parse(rec.body).value("stream", false)) {
            // The connection closes after the first piece, without [DONE], which the client
            // reports as a time-out. That is the kind of failure that leads to the plain call.
            Reply cut = stream_reply({delta("{\"a")});
            cut.cut_after_chunks = 1;
            return cut;
        }
        return json_reply(chat_answer(R"({"answer":"ok"})"));
    });
    const ai::AiResult r = ai::grok_analysis("s", "u", SCHEMA, "docs", "docs");
    EXPECT_EQ(r.data["answer"], "ok");
    // The 120 s is the read time-out in force when the options give none. The cut itself happens
    // at once; the message covers a silent and a broken connection alike.
    EXPECT_EQ(r.fallback.value_or(""), "AI: тайм-аут читання (> 120 с без даних) або обрив з'єднання");
    EXPECT_EQ(r.fast, false);
}

TEST_F(AiClient, PrivateLocalRouteNeedsNoKeyAndCostsNothing)
{
    // A second server plays the local model, so a request that went to the cloud by mistake would
    // show up in the count of the first one. The call is routed here because its kind,
    // "compliance", is listed in the settings.
    support::FakeServer local;
    local.on("POST", "/v1/chat/completions",
             json_reply(chat_answer(R"({"answer":"локально"})",
                                    {{"prompt_tokens", 9000}, {"completion_tokens", 1000}})));
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    storage::update_section("ai_private", {{"enabled", true},
                                           {"mode", "local"},
                                           {"local_url", local.url() + "/v1"},
                                           {"kinds", {"compliance"}}});
    const ai::AiResult r = ai::grok_structured("s", "u", SCHEMA, {.web_search = false, .kind = "compliance"});
    EXPECT_EQ(r.data["answer"], "локально");
    EXPECT_EQ(r.private_mode.value_or(""), "local");
    EXPECT_EQ(r.model.rfind("local:", 0), 0u);
    EXPECT_DOUBLE_EQ(r.cost_usd, 0.0);
    EXPECT_EQ(fake.total(), 0);
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].cost_usd, 0.0);
    // Tokens are still recorded for a local call, though its cost is zero, so the ledger shows how
    // much the local model was used.
    EXPECT_EQ(rows[0].input_tokens, 9000);
}

TEST_F(AiClient, MaskedCallHidesNamesInThePromptAndRestoresThemInTheAnswer)
{
    storage::update_section("ai_private", {{"enabled", true}, {"mode", "mask"}});
    // set_name_sources returns the sources it replaces, and the destructor puts them back however
    // the test ends. Otherwise the test name would go on being masked in later tests.
    struct Restore
    {
        std::vector<privacy::NameSource> saved;
        ~Restore() { privacy::set_name_sources(std::move(saved)); }
    } restore{privacy::set_name_sources({[] { return std::vector<std::string>{"Альфа Плюс"}; }})};
    fake.on("POST", "/v1/chat/completions", [](const support::Recorded& rec) {
        // The check runs inside the handler, on the prompt as the server received it. The reply
        // uses the alias given to the first hidden name, and the client must turn that alias back
        // into the real name.
        const std::string user = Json::parse(rec.body)["messages"][1]["content"];
        EXPECT_EQ(user.find("Альфа"), std::string::npos) << user;
        return json_reply(chat_answer(R"({"answer":"Постачальник-1 дешевший"})"));
    });
    const ai::AiResult r = ai::grok_structured("sys", "Ціна Альфа Плюс", SCHEMA, {.web_search = false});
    EXPECT_EQ(r.data["answer"], "Альфа Плюс дешевший");
    EXPECT_EQ(r.private_mode.value_or(""), "mask");
    // The plain-text call is masked and restored the same way.
    EXPECT_EQ(ai::grok_respond("sys", "Хто такі Альфа Плюс?"), R"({"answer":"Альфа Плюс дешевший"})");
}

TEST(TenderBrief, ListsTheFirstFortyItemsAndCutsToTheLimit)
{
    Json t{{"tenderID", "UA-2026-01-01-000001-a"},
           {"title", "Цемент"},
           {"status", "active.tendering"},
           {"value", {{"amount", 1234567.5}, {"currency", "UAH"}}},
           {"procuringEntity", {{"name", "Замовник"}, {"address", {{"region", "Київ"}}}}},
           {"bids", {{{"tenderers", {{{"name", "ТОВ Бета"}}}}, {"value", {{"amount", 1000}}}}}},
           {"items", Json::array()}};
    // 50 items against a list limit of 40: item 40 must be in the text and item 41 must not.
    for (int i = 1; i <= 50; ++i)
        t["items"].push_back(
            {{"description", "позиція " + std::to_string(i)}, {"quantity", i}, {"unit", {{"name", "т"}}}});
    const std::string brief = ai::tender_brief(t);
    EXPECT_NE(brief.find("Тендер: UA-2026-01-01-000001-a\nНазва: Цемент\n"), std::string::npos);
    EXPECT_NE(brief.find("Очікувана вартість: 1 234 567.50 UAH"), std::string::npos);
    // The tender has no CPV code, and a dash stands in its place.
    EXPECT_NE(brief.find("CPV: -"), std::string::npos);
    EXPECT_NE(brief.find(" - позиція 40 | 40 т"), std::string::npos);
    EXPECT_EQ(brief.find("позиція 41"), std::string::npos);
    EXPECT_NE(brief.find("Пропозиції учасників:\n - ТОВ Бета: 1 000.00"), std::string::npos);
    const std::string cut = ai::tender_brief(t, 30);
    // The limit counts characters, not bytes. The first line, "Тендер: " and the 22-character
    // number, is exactly 30 characters but 36 bytes, so a cut by bytes would lose the end of the
    // number.
    EXPECT_EQ(util::char_len(cut), 30u);
    EXPECT_EQ(cut, util::left(brief, 30));
}

} // namespace
