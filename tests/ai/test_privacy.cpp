/*
 * Exercises private mode for AI calls against a scratch data directory and a fake HTTP server.
 * Supplier names come through installed readers, are swapped for numbered aliases before a prompt
 * may leave, and are put back into the answer with the map that redact returned. The routing tests
 * store an "ai_private" section and check whether a call goes out unchanged, masked or to a local
 * model. The local-model tests pass their configuration in directly and inspect the requests the
 * fake received. Where the name list or the stored setting cannot be read, an AIPrivacyError is
 * expected rather than a weaker result.
 */
#include "ai/privacy.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"

namespace {

using support::chat_answer;
using support::FakeServer;
using support::Reply;

// The partners' and suppliers' names come through the readers the program installs (the partner
// records and the own purchases sit above this area); the tests install readers of two lists.
class Privacy : public support::DataDirTest
{
protected:
    // The name lists and the flag are function-local statics, so they outlive a test and must be
    // reset here, or names from one test would be masked in the next. The readers installed before
    // are kept for TearDown.
    void SetUp() override
    {
        DataDirTest::SetUp();
        partners().clear();
        suppliers().clear();
        purchases_readable() = true;
        // The lambdas capture nothing and read the statics when they are called, not when they are
        // installed. That is why a test can add a partner or flip purchases_readable() after SetUp
        // and still have the next lookup see it.
        saved_ = privacy::set_name_sources({[] { return partners(); },
                                            [] {
                                                // Stands in for a failing purchases lookup. It
                                                // throws instead of returning an empty list, so the
                                                // caller can tell "no suppliers" from "suppliers
                                                // unknown".
                                                if (!purchases_readable())
                                                    throw std::runtime_error("no such table: purchases");
                                                return suppliers();
                                            }});
    }
    void TearDown() override
    {
        // The installed readers are global to the process, so the earlier ones go back before the
        // base class tears its own state down. saved_ is not needed after this and can be moved
        // from.
        privacy::set_name_sources(std::move(saved_));
        DataDirTest::TearDown();
    }
    static std::vector<std::string>& partners()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<std::string>& suppliers()
    {
        static std::vector<std::string> v;
        return v;
    }
    static bool& purchases_readable()
    {
        static bool readable = true;
        return readable;
    }
    // Names are stored exactly as given, stray spaces included, so that trimming is left to the
    // code under test.
    static void partner(const std::string& name) { partners().push_back(name); }
    static void purchase_from(const std::string& supplier) { suppliers().push_back(supplier); }
    // Writes the setting through storage, where route() and redact() look it up. With the default
    // kinds, "compliance" and "chat" count as sensitive and "docs" does not.
    static void private_mode(const std::string& mode, const Json& kinds = Json::array({"compliance", "chat"}))
    {
        storage::update_section("ai_private", {{"enabled", true}, {"mode", mode}, {"kinds", kinds}});
    }

private:
    std::vector<privacy::NameSource> saved_;
};

// The usage an OpenAI-compatible local server reports: tokens, no cost.
Json local_usage(int prompt_tokens = 12, int completion_tokens = 7)
{
    return {{"prompt_tokens", prompt_tokens},
            {"completion_tokens", completion_tokens},
            {"total_tokens", prompt_tokens + completion_tokens}};
}

// A configuration for the functions that take one as an argument, so these tests need no stored
// private-mode section. It starts from the defaults and points the address at the fake server.
Json local_cfg(const FakeServer& fake, const std::string& model = "qwen2.5:7b-instruct")
{
    Json cfg = privacy::PRIVATE_DEFAULTS;
    // The trailing slash is deliberate: the fake answers at "/v1/chat/completions" and the
    // messages checked below name the address without it, so the slash has to be trimmed before a
    // path is joined on.
    cfg["local_url"] = fake.url() + "/v1/";
    cfg["local_model"] = model;
    cfg["local_timeout"] = 5;
    return cfg;
}

// The Cyrillic property name is there to show that non-ASCII text survives, both in the schema
// sent to the model and in the answer read back. Only "ok" is required.
const Json ANSWER_SCHEMA = {
    {"type", "object"},
    {"properties", {{"ok", {{"type", "boolean"}}}, {"примітка", {{"type", "string"}}}}},
    {"required", Json::array({"ok"})}};

// One list is built from both readers: trimmed, without repeats and ordered by length. Here that
// gives 11 characters for «Гамма-Трейд», 10 for «Альфа Плюс» and 5 for «Альфа». The order matters
// because a short name can be the beginning of a longer one.
TEST_F(Privacy, NamesComeFromPartnersAndPurchasesLongestFirst)
{
    partner("  Альфа  ");
    partner("Альфа Плюс");
    partner("Бук");          // too short
    partner("Постачальник"); // the alias word itself
    // The Latin alias word is dropped just as the Ukrainian one is; masking it as a name would
    // collide with the aliases themselves.
    purchase_from("SUPPLIER");
    purchase_from("Гамма-Трейд");
    purchase_from("Гамма-Трейд");
    // Already known as a partner, where it was stored with spaces around it. It comes out once, so
    // repeats are judged after trimming and across both readers.
    purchase_from("Альфа");
    const auto names = privacy::supplier_names();
    EXPECT_EQ(names, (std::vector<std::string>{"Гамма-Трейд", "Альфа Плюс", "Альфа"}));
}

// One reader works and the other throws. The partner in the prompt could be masked, but suppliers
// known only from purchases would slip through, so the whole call has to be refused. An exception
// of another type is not caught here and fails the test too.
TEST_F(Privacy, UnreadableNamesRefuseTheCallInsteadOfSendingItUnmasked)
{
    private_mode("mask");
    partner("Альфа Плюс");
    purchases_readable() = false;
    try {
        privacy::redact("Ціна від Альфа Плюс", "docs");
        FAIL() << "the prompt was masked with a partial list";
    } catch (const ai::AIPrivacyError& e) {
        EXPECT_NE(std::string(e.what()).find("Запит до хмарного AI не надіслано"), std::string::npos)
            << e.what();
    }
}

TEST_F(Privacy, NamesComeFromTheInstalledReadersAndWithoutOneTheCallIsRefused)
{
    // Puts the fixture's readers back when the scope ends, also when an assertion or exception
    // leaves the test early. set_name_sources returns the readers it replaces, so the same
    // expression that installs the new ones fills the saved list.
    struct Restore
    {
        std::vector<privacy::NameSource> saved;
        ~Restore() { privacy::set_name_sources(std::move(saved)); }
    } restore{privacy::set_name_sources({[] {
                                             return std::vector<std::string>{" Дельта-Сервіс ", "Бета"};
                                         },
                                         [] { return std::vector<std::string>{"Дельта-Сервіс"}; }})};
    // «Бета» has four letters and stays, while the three-letter «Бук» is dropped in the test
    // above, so the shortest name kept has four.
    EXPECT_EQ(privacy::supplier_names(), (std::vector<std::string>{"Дельта-Сервіс", "Бета"}));

    private_mode("mask");
    // With no reader installed the names are unknown rather than empty, so masking must refuse.
    // Treating this as an empty list would send the supplier's name as it is.
    privacy::set_name_sources({});
    EXPECT_THROW(privacy::redact("Ціна від Дельта-Сервіс", "docs"), ai::AIPrivacyError);
}

// Alias numbers follow the ordered name list, not the position in the prompt: «АЛЬФА ПЛЮС» is
// mentioned first but becomes number 2. Matching ignores case, and the map holds the stored
// spelling, so that is what an answer gets back.
TEST_F(Privacy, MaskingRoundTripsNamesInAnyCase)
{
    private_mode("mask");
    partner("Альфа");
    partner("Альфа Плюс");
    partner("ТОВ Сокіл");
    purchase_from("Київ-Постач");

    const std::string prompt = "Пропозиції: АЛЬФА ПЛЮС — 10 шт; альфа — 12 шт; тов сокіл; київ-постач.";
    const auto r = privacy::redact(prompt, "docs");
    // Longest names first: «Київ-Постач», «Альфа Плюс», «ТОВ Сокіл», then «Альфа».
    EXPECT_EQ(r.text, "Пропозиції: Постачальник-2 — 10 шт; Постачальник-4 — 12 шт; Постачальник-3; "
                      "Постачальник-1.");
    ASSERT_EQ(r.aliases.size(), 4u);
    EXPECT_EQ(r.aliases.at("Постачальник-1"), "Київ-Постач");
    EXPECT_EQ(r.aliases.at("Постачальник-2"), "Альфа Плюс");
    EXPECT_EQ(r.aliases.at("Постачальник-3"), "ТОВ Сокіл");
    EXPECT_EQ(r.aliases.at("Постачальник-4"), "Альфа");

    // The answer mixes a plain string, an array, a nested object and a number, to show that unmask
    // walks the whole structure, replaces aliases inside longer strings and leaves the 7
    // untouched.
    const Json answer = {
        {"best", "Постачальник-2"},
        {"others", Json::array({"Постачальник-4 дешевше", "Постачальник-3 і Постачальник-2", 7})},
        {"Постачальник-1", {{"note", "Постачальник-1 з Києва"}}}};
    const Json back = privacy::unmask(answer, r.aliases);
    EXPECT_EQ(back["best"], "Альфа Плюс");
    EXPECT_EQ(back["others"][0], "Альфа дешевше");
    EXPECT_EQ(back["others"][1], "ТОВ Сокіл і Альфа Плюс");
    EXPECT_EQ(back["others"][2], 7);
    // Map keys are left alone; their values are restored.
    EXPECT_EQ(back["Постачальник-1"]["note"], "Київ-Постач з Києва");
    // Nothing masked and no map: the value is returned as it is.
    EXPECT_EQ(privacy::unmask(answer, {}), answer);
}

// The names are passed in here, so the installed readers play no part, and no private mode has to
// be stored for the names to be masked.
TEST_F(Privacy, NamesMatchAcrossLatinAndCyrillicLookAlikes)
{
    // "Бeтa-Cервіс" is stored with a Latin e, a and C; "TOB Cokiл" with Latin T, O, B, C, o, k, i.
    const std::vector<std::string> names = {"Бeтa-Cервіс", "TOB Cokiл"};
    struct Case
    {
        const char* text;
        const char* masked;
    };
    // A number is given only to a name that occurs in the text: «ТОВ Сокіл» alone becomes number
    // 1, but number 2 when the longer «Бета-Сервіс» is present as well. The emoji take several
    // bytes each, so a match position that is off by a byte would damage the text around it.
    const Case cases[] = {
        {"Ціна від Бета-Сервіс: OK", "Ціна від Постачальник-1: OK"}, // all-Cyrillic spelling
        {"БЕТА-СЕРВІС і бeтa-cервіс", "Постачальник-1 і Постачальник-1"},
        {"Бeтa-Cервіс", "Постачальник-1"},                                    // as stored
        {"ТОВ Сокіл, Hello World", "Постачальник-1, Hello World"},            // Latin text around stays
        {"📦 тов сокіл 📦 Бета-Сервіс!", "📦 Постачальник-2 📦 Постачальник-1!"}, // past emoji
        {"Бета Сервіс", "Бета Сервіс"},                                       // not the same name
    };
    for (const auto& c : cases) {
        const auto r = privacy::redact(c.text, "docs", names);
        EXPECT_EQ(r.text, c.masked) << c.text;
        // Any alias left over after unmasking would mean that redact wrote a number which its own
        // map does not hold.
        EXPECT_EQ(privacy::unmask(r.text, r.aliases).find("Постачальник-"), std::string::npos) << c.text;
    }
    const auto r = privacy::redact("Бета-Сервіс", "docs", names);
    EXPECT_EQ(privacy::unmask(r.text, r.aliases), "Бeтa-Cервіс"); // the stored name comes back
}

// Names have to be replaced before amounts are looked for. In "Сервіс-24 100 грн" an amount search
// on the raw text could take "24 100 грн" and break the name. Afterwards the digit of an alias
// must stay out of the search as well, or "Постачальник-1 100 грн" could lose its number to "1 100
// грн".
TEST_F(Privacy, AmountsAreMaskedAroundTheAliasesNotInsideThem)
{
    private_mode("mask", Json::array({"compliance"}));
    const std::vector<std::string> names = {"Бeтa-Cервіс", "Сервіс-24", "Гамма"};
    struct Case
    {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"Бета-Сервіс $ 1 200", "Постачальник-1 [сума]"},
        {"Бeтa-Cервіс 300 USD, Гамма 12 500,00 грн", "Постачальник-1 [сума], Постачальник-2 [сума]"},
        {"Сервіс-24 100 грн; Гамма $5", "Постачальник-1 [сума]; Постачальник-2 [сума]"},
        {"Гамма €", "Постачальник-1 €"}, // an alias's number is never an amount
        {"Гамма 2 шт по 40 дол.", "Постачальник-1 2 шт по [сума]"},
    };
    for (const auto& c : cases) {
        const auto r = privacy::redact(c.text, "compliance", names);
        EXPECT_EQ(r.text, c.masked) << c.text;
    }

    // Three suppliers with their prices keep three aliases, each restored to its own name.
    const auto r =
        privacy::redact("Бета-Сервіс $ 1 200; Сервіс-24 $ 900; Гамма 1 000 грн", "compliance", names);
    EXPECT_EQ(r.text, "Постачальник-1 [сума]; Постачальник-2 [сума]; Постачальник-3 [сума]");
    EXPECT_EQ(privacy::unmask(r.text, r.aliases), "Бeтa-Cервіс [сума]; Сервіс-24 [сума]; Гамма [сума]");

    // Ten and more aliases: "Постачальник-10" next to a currency stays whole.
    std::vector<std::string> firms;
    std::string many;
    // The nine numbered firms have eight characters each and «Гамма» has five, so it sorts last
    // and receives the two-digit alias. All ten names occur in the text, which is why the map ends
    // up with ten entries.
    for (int i = 1; i <= 9; ++i) {
        firms.push_back("Фірма №" + std::to_string(i));
        many += firms.back() + "; ";
    }
    firms.push_back("Гамма");
    many += "Гамма 12 USD";
    const auto m = privacy::redact(many, "compliance", firms);
    EXPECT_NE(m.text.find("Постачальник-10 [сума]"), std::string::npos) << m.text;
    EXPECT_EQ(m.aliases.size(), 10u);
}

TEST_F(Privacy, LongerAliasesAreRestoredFirst)
{
    privacy::AliasMap aliases;
    for (int i = 1; i <= 12; ++i)
        aliases["Постачальник-" + std::to_string(i)] = "Фірма " + std::to_string(i);
    EXPECT_EQ(privacy::unmask(std::string("Постачальник-12, Постачальник-1"), aliases), "Фірма 12, Фірма 1");
}

// The name list is empty, so a change in the text can only come from amount masking. "compliance"
// is the one kind marked as sensitive; the same texts sent as "docs" must come back unchanged.
TEST_F(Privacy, AmountsAreMaskedOnlyForSensitiveKinds)
{
    private_mode("mask", Json::array({"compliance"}));
    const std::vector<std::string> none;
    struct Case
    {
        const char* text;
        const char* masked;
    };
    // A currency may stand before or after the number, and groups of digits may be split by a
    // plain or a non-breaking space. The point of an abbreviation belongs to the match: "1 250.50
    // грн. з ПДВ" becomes "[сума] з ПДВ" with no point left behind.
    const Case cases[] = {
        {"Ціна 12 500,00 грн за шт", "Ціна [сума] за шт"},
        {"разом $ 1 200 з доставкою", "разом [сума] з доставкою"},
        {"300 USD", "[сума]"},
        {"1\u00a0250.50 грн. з ПДВ", "[сума] з ПДВ"},
        {"45 €, 12 eur, 5 дол.", "[сума], [сума], [сума]"},
        {"x2.5 usd", "x2.5 usd"},               // an amount never starts after a letter or a point
        {"3 шт по 20 штук", "3 шт по 20 штук"}, // no currency
        {"100 usdt", "100 usdt"},               // the currency word must end there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(privacy::redact(c.text, "compliance", none).text, c.masked) << c.text;
        EXPECT_EQ(privacy::redact(c.text, "docs", none).text, c.text) << c.text;
    }
    EXPECT_TRUE(privacy::redact("", "compliance", none).text.empty());
}

// A setting that cannot be understood may have asked for masking, so it must not be treated as
// "off". Both kinds are refused, although "monitor" is not one that private_mode() marks by
// default.
TEST_F(Privacy, UnreadableSettingRefusesCloudCallsUntilSavedAgain)
{
    partner("Альфа Плюс");
    // The first value is JSON cut short. The other three are valid JSON but not an object, and
    // they have to be refused in the same way.
    for (const char* stored : {"{\"enabled\": true, \"mode\": ", "[\"mask\"]", "null", "\"mask\""}) {
        // Writes the row directly because update_section stores proper sections and could not
        // produce these values.
        storage::execute("INSERT OR REPLACE INTO kv(key, value) VALUES('ai_private', ?)",
                         {std::string(stored)});
        for (const char* kind : {"chat", "monitor"}) {
            try {
                privacy::route(kind);
                FAIL() << "a call was routed with the private-mode setting unreadable: " << stored;
            } catch (const ai::AIPrivacyError& e) {
                const std::string msg = e.what();
                EXPECT_NE(msg.find("Запит до хмарного AI не надіслано"), std::string::npos) << msg;
                EXPECT_NE(msg.find("«Налаштування → AI»"), std::string::npos) << msg;
            }
        }
        EXPECT_THROW(privacy::redact("Альфа Плюс, 100 грн", "compliance"), ai::AIPrivacyError) << stored;
        // The AI page still reads the defaults, so the user can save the section again.
        EXPECT_EQ(privacy::private_cfg()["mode"], "mask");
    }
    // Saving a whole section over the bad value is enough to make routing work again; nothing else
    // has to be reset.
    private_mode("mask");
    EXPECT_EQ(privacy::route("chat"), privacy::Route::Mask);
    storage::update_section("ai_private", {{"enabled", false}});
    EXPECT_EQ(privacy::route("chat"), privacy::Route::None);
}

// Being enabled in "mask" mode covers every kind tried here, marked or not, since names must not
// leave in any of them. Marking a kind decides something narrower: whether "local" mode may keep
// the call on the local model.
TEST_F(Privacy, RoutesByModeKindAndWebSearch)
{
    // No private-mode section has been stored by this test yet, so this is the route that the
    // defaults give.
    EXPECT_EQ(privacy::route("compliance"), privacy::Route::None);

    private_mode("mask", Json::array({"compliance", "estimate"}));
    EXPECT_EQ(privacy::route("compliance"), privacy::Route::Mask);
    EXPECT_EQ(privacy::route("monitor", true), privacy::Route::Mask);

    private_mode("local", Json::array({"compliance", "estimate", "docs"}));
    struct Case
    {
        const char* kind;
        bool web;
        privacy::Route route;
    };
    const Case cases[] = {
        {"compliance", false, privacy::Route::Local}, {"docs", false, privacy::Route::Local},
        {"compliance", true, privacy::Route::Mask}, // web search never goes local
        {"estimate", false, privacy::Route::Mask},  // a web kind, even when marked sensitive
        {"chat", false, privacy::Route::Mask},      // not marked
        {"monitor", false, privacy::Route::Mask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(privacy::route(c.kind, c.web), c.route) << c.kind << " web=" << c.web;
    EXPECT_EQ(privacy::route_name(privacy::Route::Local), "local");
    // Without a second argument the stored section decides, and it lists "docs" among its kinds.
    // The next line passes a configuration of its own, which is used instead of the stored one.
    EXPECT_TRUE(privacy::is_sensitive("docs"));
    EXPECT_FALSE(privacy::is_sensitive("docs", privacy::PRIVATE_DEFAULTS)); // mode off
}

// Without a schema the call is a plain chat: the answer is only trimmed, no data is parsed and no
// response_format is sent. The "local:" prefix belongs to the result, so usage can be told apart
// from cloud models, while the request carries the bare model name.
TEST_F(Privacy, LocalChatSendsOnePlainRequest)
{
    FakeServer fake;
    fake.on("POST", "/v1/chat/completions", Reply::json(chat_answer("  Працює.  ", local_usage(30, 4))));
    const auto r =
        privacy::local_chat("Ти помічник.", "Скажи «працює».", std::nullopt, "result", 64, local_cfg(fake));
    EXPECT_EQ(r.text, "Працює.");
    EXPECT_FALSE(r.data.has_value());
    EXPECT_EQ(r.model, "local:qwen2.5:7b-instruct");
    EXPECT_EQ(r.tokens_in, 30);
    EXPECT_EQ(r.tokens_out, 4);

    // An assertion that stops the test, because the next line reads the first recorded request and
    // there must be one.
    ASSERT_EQ(fake.total(), 1);
    const auto req = fake.requests()[0];
    EXPECT_EQ(req.headers.count("Authorization"), 0u);
    const Json body = Json::parse(req.body);
    EXPECT_EQ(body["model"], "qwen2.5:7b-instruct");
    EXPECT_EQ(body["max_tokens"], 64);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["content"], "Скажи «працює».");
    EXPECT_FALSE(body.contains("response_format"));
}

// Some servers reject a json_schema response format. Status 400 or 422 leads to a second request
// that asks for a plain json_object and carries the schema as text in the system message instead.
// The answer then comes in a code fence, which has to be removed before it is parsed.
TEST_F(Privacy, LocalChatFallsBackToJsonObjectAndStripsCodeFences)
{
    for (int refusal : {400, 422}) {
        // A new server for each status keeps the reply sequence and the request count separate, so
        // exactly two requests belong to each pass.
        FakeServer fake;
        fake.on_seq("POST", "/v1/chat/completions",
                    {Reply::json(R"({"error":"response_format json_schema is not supported"})", refusal),
                     Reply::json(chat_answer("```json\n{\"ok\": true, \"примітка\": \"Гаразд\"}\n```",
                                             local_usage()))});
        const auto r =
            privacy::local_chat("Перевір.", "Пропозиція", ANSWER_SCHEMA, "check", 4096, local_cfg(fake));
        ASSERT_TRUE(r.data.has_value());
        EXPECT_EQ((*r.data)["ok"], true);
        EXPECT_EQ((*r.data)["примітка"], "Гаразд");

        const auto reqs = fake.requests();
        ASSERT_EQ(reqs.size(), 2u) << refusal;
        const Json first = Json::parse(reqs[0].body);
        EXPECT_EQ(first["response_format"]["type"], "json_schema");
        EXPECT_EQ(first["response_format"]["json_schema"]["name"], "check");
        EXPECT_EQ(first["response_format"]["json_schema"]["strict"], true);
        EXPECT_EQ(first["response_format"]["json_schema"]["schema"], ANSWER_SCHEMA);
        const Json second = Json::parse(reqs[1].body);
        EXPECT_EQ(second["response_format"], (Json{{"type", "json_object"}}));
        const std::string sys = second["messages"][0]["content"];
        // rfind with position 0 can only match at the start, so this checks a prefix: the caller's
        // own system text stays first and the schema follows it.
        EXPECT_EQ(sys.rfind("Перевір.\n\nReturn ONLY JSON matching this schema:\n", 0), 0u) << sys;
        EXPECT_NE(sys.find("примітка"), std::string::npos); // non-ASCII kept in the schema text
        EXPECT_EQ(second["messages"][1]["content"], "Пропозиція");
    }
}

// Models often wrap their JSON in a fence or in sentences, so the object is searched for inside
// the text. Braces alone are not enough: {ok: false} has an unquoted key, is not JSON and gives no
// value.
TEST_F(Privacy, LocalJsonIsFoundInsideProse)
{
    struct Case
    {
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {"{\"ok\": false}", true},
        {"```\n{\"ok\": false}\n```", true},
        {"Ось відповідь:\n{\n  \"ok\": false\n}\nДякую!", true},
        {"Не можу відповісти", false},
        {"{ok: false}", false},
    };
    for (const auto& c : cases) {
        const auto j = privacy::extract_json(c.text);
        EXPECT_EQ(j.has_value(), c.parses) << c.text;
        if (j && c.parses) {
            EXPECT_EQ((*j)["ok"], false);
        }
    }
}

// One server is given a new reply before each step, so the steps depend on their order, and
// stopping it has to come last. Each failure must surface as util::Error with a message the user
// can act on, not as an empty answer.
TEST_F(Privacy, LocalChatFailures)
{
    FakeServer fake;
    const Json cfg = local_cfg(fake);
    // Taken while the server still runs, because the text is needed for the message after it has
    // stopped.
    const std::string base = fake.url() + "/v1";

    fake.on("POST", "/v1/chat/completions", Reply::json(R"({"error":"model not loaded"})", 500));
    try {
        privacy::local_chat("s", "u", std::nullopt, "result", 10, cfg);
        FAIL();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), R"(Локальна модель: HTTP 500: {"error":"model not loaded"})");
    }
    EXPECT_EQ(fake.total(), 1); // no repeats after an error status

    fake.on("POST", "/v1/chat/completions", Reply::json(R"({"choices":[]})"));
    try {
        privacy::local_chat("s", "u", std::nullopt, "result", 10, cfg);
        FAIL();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), R"(Локальна модель: неочікувана відповідь: {"choices":[]})");
    }

    // The reply is well formed, but a schema was given and the text holds no JSON. The same sort
    // of prose would be a valid answer if no schema had been passed.
    fake.on("POST", "/v1/chat/completions", Reply::json(chat_answer("Вибачте, не знаю", local_usage())));
    try {
        privacy::local_chat("s", "u", ANSWER_SCHEMA, "result", 10, cfg);
        FAIL();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Локальна модель повернула некоректний JSON — спробуйте більшу модель.");
    }

    // A null content is empty text.
    fake.on("POST", "/v1/chat/completions", Reply::json(chat_answer(nullptr, local_usage())));
    EXPECT_EQ(privacy::local_chat("s", "u", std::nullopt, "result", 10, cfg).text, "");

    fake.stop();
    try {
        privacy::local_chat("s", "u", std::nullopt, "result", 10, cfg);
        FAIL();
    } catch (const util::Error& e) {
        const std::string msg = e.what();
        // Only the beginning and the advice are compared, since the reason between them comes from
        // the network layer and can differ between systems.
        EXPECT_EQ(msg.rfind("Локальна модель недоступна (" + base + "): ", 0), 0u) << msg;
        EXPECT_NE(msg.find("Запустіть Ollama/LM Studio або вимкніть «локальний» приватний режим."),
                  std::string::npos);
    }
}

// check_local returns its verdict as one line for display, also on failure, so no exception is
// expected. A model counts as present when its family, the part before the colon, is in the list:
// "qwen2.5:14b" satisfies a request for "qwen2.5:7b-instruct".
TEST_F(Privacy, ServerCheckReportsModelsAndFamilies)
{
    FakeServer fake;
    fake.on("GET", "/v1/models", Reply::json(R"({"object":"list","data":[
        {"id":"qwen2.5:14b","object":"model"},{"id":"llama3.1:8b","object":"model"},
        {"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}]})"));
    const std::string base = fake.url() + "/v1";
    EXPECT_EQ(privacy::check_local(local_cfg(fake, "qwen2.5:7b-instruct")),
              "✅ " + base + ": моделей 7; «qwen2.5:7b-instruct» є");
    // When the model is missing, the message names the first six of the seven models and leaves
    // out "e", which keeps the line short.
    EXPECT_EQ(privacy::check_local(local_cfg(fake, "mistral:7b")),
              "✅ " + base + ": моделей 7; «mistral:7b» не знайдено: qwen2.5:14b, llama3.1:8b, a, b, c, d");
    EXPECT_EQ(privacy::check_local(local_cfg(fake, "")), "✅ " + base + ": моделей 7");

    // A 200 status alone does not prove a model server: a page that is not a JSON model list is
    // reported just like a server that does not answer.
    fake.on("GET", "/v1/models", Reply::text("<html>nope</html>", 200, "text/html"));
    EXPECT_EQ(privacy::check_local(local_cfg(fake)).rfind("❌ " + base + " недоступний (", 0), 0u);
    fake.stop();
    EXPECT_EQ(privacy::check_local(local_cfg(fake)).rfind("❌ " + base + " недоступний (", 0), 0u);
}

} // namespace
