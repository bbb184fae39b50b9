// The works breakdown: from the tender's items (type guessing, folding supplies per CPV group) and
// by the AI service against a fake one (stream, fallback, refusal, caps, folding per section).
#include "works/works.h"

#include <gtest/gtest.h>

#include "ai/ai.h"
#include "ai/usage.h"
#include "core/storage.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

// Serves as the tender's id and as the key of the stored analysis and document rows, so the
// breakdown finds them by the tender alone.
const std::string KEY = "0123456789abcdef0123456789abcdef";

// The unit is a nested object here, as in a tender, while the documentation-analysis items give it
// as a plain string.
Json item(const std::string& desc, double qty, const std::string& cpv = {}, const std::string& cpv_desc = {})
{
    Json it = {{"description", desc}, {"quantity", qty}, {"unit", {{"name", "шт"}}}};
    // Without a code the classification is left out entirely, not sent empty.
    if (!cpv.empty())
        it["classification"] = {{"id", cpv}, {"description", cpv_desc}};
    return it;
}

Json tender(Json items)
{
    return {{"id", KEY}, {"tenderID", "UA-2026-01-15-000123-a"}, {"title", "Закупівля"}, {"items", items}};
}

// With no work types there is nothing to guess from, so a work's type then comes from other signs
// or stays empty.
directions::Direction direction(std::vector<std::string> types = {})
{
    directions::Direction d;
    d.name = "Електрика";
    d.work_types = std::move(types);
    return d;
}

// Joins section, name, type and volume into one line per work, so that a whole breakdown compares
// as a list and a failure prints readably. A volume of 10.0 is shown as 10.
std::vector<std::string> describe(const std::vector<works::WorkItem>& list)
{
    std::vector<std::string> out;
    for (const auto& w : list)
        out.push_back(w.section + " | " + w.name + " | " + w.work_type + " | " +
                      util::num_shortest(w.volume));
    return out;
}

TEST(WorksBreakdown, TypeGuessPrefersMostSharedStemsAndNeverAStopStemType)
{
    const std::vector<std::string> types = {"Постачання", "Монтаж кабельних ліній", "Кабельні канали",
                                            "Освітлення"};
    struct Case
    {
        std::string desc;
        std::string type;
    };
    // The first text shares two stems with "Монтаж кабельних ліній" and one with "Кабельні
    // канали", so the count decides. "Кабель ВВГ" shares one with each, so the order in the list
    // decides. "Постачання труб" gets no type although "Постачання" is in the list.
    for (const Case& c : std::vector<Case>{{"Прокладання кабельних ліній", "Монтаж кабельних ліній"},
                                           {"Кабель ВВГ", "Монтаж кабельних ліній"}, // a tie: the earlier
                                           {"Постачання труб", ""},
                                           {"Освітлення фасаду", "Освітлення"},
                                           {"", ""}})
        EXPECT_EQ(works::guess_work_type(c.desc, types), c.type) << c.desc;

    // Either field can mark a supply, the other may be missing, and letter case does not matter.
    // Mentioning delivered equipment inside the name of an installation does not make it a supply.
    for (const auto& [work, supply] :
         std::vector<std::pair<Json, bool>>{{{{"work_type", "Постачання ліків"}}, true},
                                            {{{"name", "Поставка обладнання"}}, true},
                                            {{{"name", "ПОСТАЧАННЯ кабелю"}}, true},
                                            {{{"name", "Монтаж поставленого обладнання"}}, false},
                                            {{{"work_type", "Монтаж"}, {"name", "Щит"}}, false}})
        EXPECT_EQ(works::_is_supply(work), supply) << work.dump();
}

class ItemsBreakdown : public support::DataDirTest
{
protected:
    // An empty profile is enough, because these tests do not check who does the work.
    static profiles::CompanyProfile none() { return {}; }
};

TEST_F(ItemsBreakdown, ItemsBecomeWorksAndFourSuppliesFoldPerCpvGroup)
{
    struct Case
    {
        const char* what;
        Json items;
        // When present, these replace the tender's own items: in the last case the tender's
        // "Папір" does not appear in the result.
        Json analysed; // documentation-analysis items, or null
        std::vector<std::string> types;
        std::vector<std::string> works;
    };
    // The blank description in the first case is dropped before counting, so three supplies
    // remain, one below the folding threshold of four. In the second case three codes begin with
    // 3019 and fold into one work titled by the first member's CPV description, while the fourth
    // supply forms a group of one. The group's volume is the number of its items, 3, not the
    // quantities 10 + 5 + 2. A quantity of 0 becomes 1.
    const std::vector<Case> cases = {
        {"three supplies stay apart",
         {item("Папір А4", 10, "30197630-1", "Папір"), item("Ручки", 5, "30192121-5", "Кулькові ручки"),
          item("  ", 1, "30192121-5"), item("Степлер", 0, "30197321-5", "Степлери")},
         nullptr,
         {},
         {"Постачання | Папір А4 | Постачання | 10", "Постачання | Ручки | Постачання | 5",
          "Постачання | Степлер | Постачання | 1"}},
        {"four fold per CPV prefix, a single one renamed, works stay in place",
         {item("Папір А4", 10, "30197630-1", "Папір для друку"),
          item("Монтаж мережі", 1, "45314300-4", "Кабелі"), item("Ручки", 5, "30192121-5", "Ручки"),
          item("Ноутбук", 2, "30199000-0", "Канцтовари"),
          item("Степлер", 3, "22800000-8", "Паперові канцелярські вироби")},
         nullptr,
         {},
         {"Постачання | Постачання: Папір для друку (3 поз.) | Постачання | 3",
          "Роботи | Монтаж мережі | Роботи | 1",
          "Постачання | Постачання: Паперові канцелярські вироби (1 поз.) | Постачання | 1"}},
        {"guessed types are kept, a stop-stem type never guessed",
         {item("Прокладання кабельних ліній", 120, "45231400-9"), item("Постачання труб", 4, "44163000-0")},
         nullptr,
         {"Постачання", "Монтаж кабельних ліній"},
         {"Монтаж кабельних ліній | Прокладання кабельних ліній | Монтаж кабельних ліній | 120",
          "Постачання | Постачання труб | Постачання | 4"}},
        {"documentation items have no CPV and never fold",
         {item("Папір", 1, "30197630-1")},
         {{{"description", "Фарба"}, {"quantity", 3}, {"unit", "л"}, {"source", "ТЗ"}},
          {{"description", "Пензлі"}, {"quantity", 0}, {"unit", "шт"}},
          {{"description", "Валики"}, {"quantity", 2}},
          {{"description", "Скотч"}, {"quantity", 2}}},
         {},
         {"Позиції | Фарба |  | 3", "Позиції | Пензлі |  | 1", "Позиції | Валики |  | 2",
          "Позиції | Скотч |  | 2"}},
    };
    for (const Case& c : cases) {
        // An analysis left by another case would take the place of this case's items. The last
        // case leaves one behind, so the table is cleared again after the loop.
        storage::execute("DELETE FROM doc_analysis");
        if (!c.analysed.is_null())
            storage::cache_put("doc_analysis", "tender_key", KEY, {{"items", c.analysed}});
        const works::WorksRecord r = works::breakdown_from_items(tender(c.items), direction(c.types), none());
        EXPECT_EQ(describe(r.works), c.works) << c.what;
        EXPECT_EQ(r.source, "items");
        // No AI call is made on this path, so the cost is a known zero, not an absent value.
        EXPECT_EQ(r.cost_usd, 0.0);
        EXPECT_EQ(r.direction, "Електрика");
    }

    // The group carries its members and searches by its title; the notes say where a work came from.
    storage::execute("DELETE FROM doc_analysis");
    // Runs the second case again to look at the fields that describe leaves out.
    const auto folded = works::breakdown_from_items(tender(cases[1].items), direction(), none());
    EXPECT_EQ(folded.works[0].note, "Папір А4; Ручки; Ноутбук");
    // The CPV description serves as the search text without the "Постачання: " prefix that the
    // name carries.
    EXPECT_EQ(folded.works[0].keywords, "Папір для друку");
    EXPECT_EQ(folded.works[0].unit, "позицій");
    EXPECT_EQ(folded.works[1].note, "позиції тендера");
    // A work that was not folded searches by its own name.
    EXPECT_EQ(folded.works[1].keywords, "Монтаж мережі");
}

TEST_F(ItemsBreakdown, ReadsAtMostSixtyItemsAndFindsTheDirectionItself)
{
    Json items = Json::array();
    // The code marks these as works, not supplies, so none of them fold and the 60 in the result
    // is the cap itself.
    for (int i = 0; i < 70; ++i)
        items.push_back(item("Ремонт приміщення " + std::to_string(i), 1, "45453000-7"));
    EXPECT_EQ(works::breakdown_from_items(tender(items), direction(), none()).works.size(), 60u);

    directions::Direction d = direction({"Ремонт приміщень"});
    d.phrases = {"ремонт приміщення"};
    // The direction has to be stored first, because the call below passes nullopt and the
    // breakdown then matches the saved directions against the tender's text.
    directions::save({d});
    Json t = tender(Json::array({item("Ремонт приміщення кабінету", 1, "45453000-7")}));
    t["title"] = "Поточний ремонт приміщення";
    const auto r = works::breakdown_from_items(t, std::nullopt, none());
    EXPECT_EQ(r.direction, "Електрика");
    ASSERT_EQ(r.works.size(), 1u);
    // The type comes from the direction just found: "приміщення" and "приміщень" share a stem, as
    // do the two forms of "Ремонт".
    EXPECT_EQ(r.works[0].work_type, "Ремонт приміщень");
}

TEST(WorksBreakdown, AiSuppliesFoldPerSectionFromEight)
{
    // The volume of 3 and the unit "уп." are there to be told apart from the values of a folded
    // group, which counts positions instead.
    const auto supply = [](const std::string& section, const std::string& name, Json lic, bool self) {
        return Json{{"section", section}, {"name", name},    {"work_type", "Постачання"},
                    {"licenses", lic},    {"ai_self", self}, {"volume", 3},
                    {"unit", "уп."}};
    };
    const auto names = [](const Json& list) {
        std::vector<std::string> out;
        for (const Json& w : list)
            out.push_back(util::text_field(w, "name"));
        return out;
    };
    Json seven = Json::array();
    for (int i = 0; i < 7; ++i)
        seven.push_back(supply("Ліки", "Препарат " + std::to_string(i), Json::array(), true));
    // Seven supplies are one below the threshold, so the list must come back unchanged in every
    // field.
    EXPECT_EQ(works::_group_ai_supply(seven), seven);

    // The threshold counts supplies over all sections: 5 + 3 = 8 is enough, although neither
    // section reaches eight alone. The installation is not counted and keeps its place at the
    // front. The spaces around " Ліки " are trimmed in the group's title.
    Json two = Json::array({{{"section", "Монтаж"}, {"name", "Монтаж шаф"}, {"work_type", "Монтаж"}}});
    for (int i = 0; i < 5; ++i)
        two.push_back(
            supply(" Ліки ", "Препарат " + std::to_string(i), Json({"Ліцензія МОЗ", "GDP"}), i != 2));
    for (int i = 0; i < 3; ++i)
        two.push_back(supply("Матеріали", "Бинт " + std::to_string(i), Json({"GDP"}), true));
    const Json folded = works::_group_ai_supply(two);
    EXPECT_EQ(names(folded), (std::vector<std::string>{"Монтаж шаф", "Постачання: Ліки (5 поз.)",
                                                       "Постачання: Матеріали (3 поз.)"}));
    // The five members repeat the same two licences; the group lists each once, in their first
    // order.
    EXPECT_EQ(folded[1]["licenses"], Json({"Ліцензія МОЗ", "GDP"}));
    EXPECT_EQ(folded[1]["ai_self"], false); // one member could not be done in-house
    EXPECT_EQ(folded[2]["ai_self"], true);
    // The number of members, not the sum of their volumes, which would be 15.
    EXPECT_EQ(folded[1]["volume"], 5.0);
    EXPECT_EQ(folded[1]["unit"], "позицій");
    EXPECT_EQ(folded[1]["keywords"], "Ліки");
    EXPECT_EQ(folded[1]["note"], "Препарат 0; Препарат 1; Препарат 2; Препарат 3; Препарат 4");

    Json single = Json::array();
    for (int i = 0; i < 7; ++i)
        single.push_back(supply("Ліки", "Препарат " + std::to_string(i), Json::array(), true));
    // The eighth supply brings the list to the threshold but stands alone in its section. Unlike a
    // single item in a CPV group, it keeps its own name and unit, though its repeated licence is
    // still reduced to one.
    single.push_back(supply("Інше", "Шприци", Json({"ISO", "ISO"}), true));
    const Json kept = works::_group_ai_supply(single);
    EXPECT_EQ(names(kept), (std::vector<std::string>{"Постачання: Ліки (7 поз.)", "Шприци"}));
    EXPECT_EQ(kept[1]["licenses"], Json({"ISO"}));
    EXPECT_EQ(kept[1]["unit"], "уп.");
}

// ---- by the AI service ----

Json ai_work(const std::string& name, bool self = false, const std::string& section = "Монтаж")
{
    // The answer's field names differ from those of a work: self_possible ends up as ai_self and
    // source as the note. The self flag alone does not decide who does the work, since the
    // licences are compared with the company's too.
    return {{"section", section},
            {"name", name},
            {"work_type", "Монтаж"},
            {"volume", 2},
            {"unit", "шт"},
            {"deadline", "30 днів"},
            {"licenses", {"ДСНС"}},
            {"keywords", "монтаж щитів"},
            {"profession", "електрик"},
            {"self_possible", self},
            {"reason", "є бригада"},
            {"source", "ТЗ, р. 3"}};
}

class AiBreakdown : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // The base fixture must be set up before the fake server and the settings are put on top
        // of it.
        FakeServicesTest::SetUp();
        serve(fake, {"xai"});
        // With both limits at 0 the calls go through even after earlier ones have booked a cost.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }
    // Bodies come in the order the requests arrived. Parsing throws on a body that is not JSON,
    // which fails the test.
    std::vector<Json> bodies() const
    {
        std::vector<Json> out;
        for (const auto& r : fake.requests())
            out.push_back(Json::parse(r.body));
        return out;
    }
    static profiles::CompanyProfile profile()
    {
        profiles::CompanyProfile p;
        p.name = "ТОВ Світло";
        // The model asks for "ДСНС" and the company holds "Ліцензія ДСНС", so the two must match
        // although the texts are not equal.
        p.licenses = {"Ліцензія ДСНС"};
        return p;
    }
    // GoogleTest builds a new fixture for each test, so the request counts start from zero.
    support::FakeServer fake;
};

TEST_F(AiBreakdown, GoodStreamGivesClassifiedWorksFromCappedInput)
{
    // Input over every cap: a long item list in the brief, 70 analysed items with long
    // specifications and documentation longer than the limit.
    Json items = Json::array();
    // Forty names of over 300 characters make more than 12000, well above the 8000 allowed for the
    // brief.
    for (int i = 0; i < 40; ++i)
        items.push_back(
            item("Щит розподільчий " + std::string(300, 'z') + std::to_string(i), 1, "31200000-8"));
    Json analysed = Json::array();
    for (int i = 0; i < 70; ++i)
        analysed.push_back({{"description", "Позиція " + std::to_string(i)},
                            {"quantity", 2},
                            {"unit", "шт"},
                            {"specs", std::string(300, 's')}});
    storage::cache_put("doc_analysis", "tender_key", KEY, {{"items", analysed}});
    // The text is longer than the 60000 passed to ai_breakdown below, so the limit must take
    // effect.
    storage::execute("INSERT INTO docs (tender_key, doc_id, title, chars, text, status) VALUES (?, 'd1', "
                     "'ТЗ.docx', 70000, ?, 'ok')",
                     {KEY, std::string(70000, 'x')});

    support::AiRouter router;
    // The route is chosen by the opening of the system prompt, which ties the reply to the
    // breakdown request.
    router.route(works::WORKS_SYSTEM.substr(0, 40), [](const Json&) {
        return Json{{"works", {ai_work("Монтаж щитів", true), ai_work("Пусконалагодження", false)}}};
    });
    router.install(fake);
    const works::WorksRecord r =
        works::ai_breakdown(tender(items), direction({"Монтаж"}), profile(), 60000, true);

    ASSERT_EQ(r.works.size(), 2u);
    // Own work needs both the model's self_possible and the licence held by the company. The
    // second work asks for the same licence but is not self_possible, so it goes to an executor.
    EXPECT_EQ(r.works[0].who, "self");
    EXPECT_EQ(r.works[0].reason, "є бригада");
    EXPECT_TRUE(r.works[0].ai_self);
    EXPECT_EQ(r.works[0].note, "ТЗ, р. 3");
    EXPECT_EQ(r.works[0].licenses, (std::vector<std::string>{"ДСНС"}));
    EXPECT_EQ(r.works[1].who, "executor");
    EXPECT_EQ(r.source, "ai");
    EXPECT_EQ(r.direction, "Електрика");
    EXPECT_EQ(r.had_docs, true);
    EXPECT_FALSE(r.fallback);
    EXPECT_DOUBLE_EQ(r.cost_usd.value_or(0), 0.003);
    EXPECT_FALSE(r.model.value_or("").empty());
    // The absent fallback is written out as a JSON null, not as an empty string.
    EXPECT_EQ(Json(r)["fallback"], nullptr);

    const auto sent = bodies();
    // A single request shows that a complete stream is not followed by a plain call.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].value("stream", false));
    EXPECT_EQ(sent[0]["response_format"]["json_schema"]["name"], "works");
    const std::string user = support::user_prompt(sent[0]);
    // Gives the offset of a section heading. The slices below rely on the order brief, analysed
    // items, direction, documentation.
    const auto parts_at = [&](const std::string& head) { return user.find(head); };
    const auto items_at = parts_at("\n\nПозиції з аналізу документації:\n");
    const auto dir_at = parts_at("\n\nНапрям: Електрика\nТипові типи робіт: Монтаж\nТипові ліцензії: -");
    const auto docs_at = parts_at("\n\nДОКУМЕНТАЦІЯ:\n");
    // These stop the test if a heading is missing, since its offset is used in the substrings
    // below.
    ASSERT_NE(items_at, std::string::npos);
    ASSERT_NE(dir_at, std::string::npos);
    ASSERT_NE(docs_at, std::string::npos);
    EXPECT_LE(util::char_len(user.substr(0, items_at)), 8000u);
    const std::vector<std::string> lines = util::split(user.substr(items_at, dir_at - items_at), '\n');
    // The heading and 60 of the 70 items; util::split leaves out the empty pieces around the line
    // breaks. Each specification is cut from 300 characters to 150.
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[1], " - Позиція 0 | 2 шт | " + std::string(150, 's'));
    EXPECT_EQ(lines[60].rfind(" - Позиція 59 |", 0), 0u);
    const std::string doc = user.substr(docs_at + std::string("\n\nДОКУМЕНТАЦІЯ:\n").size());
    // The documentation comes last in the prompt, so everything after its heading is its text, cut
    // to exactly the limit of the call.
    EXPECT_EQ(util::char_len(doc), 60000u);
    EXPECT_NE(user.find("ТОВ Світло"), std::string::npos);
}

TEST_F(AiBreakdown, BrokenStreamFallsBackToThePlainCallAndBooksBoth)
{
    fake.on("POST", "/v1/chat/completions", [](const support::Recorded& rec) {
        // Both attempts go to the same address and differ by the stream flag, so the handler
        // answers by that flag.
        if (Json::parse(rec.body).value("stream", false)) {
            support::Reply cut = support::stream_reply({support::delta("{\"works\":[{\"sec")});
            // The connection ends after one chunk, in the middle of the JSON, so there is no
            // answer to parse.
            cut.cut_after_chunks = 1;
            return cut;
        }
        return support::json_reply(support::chat_answer(
            Json{{"works", {ai_work("Монтаж щитів"), ai_work("Пусконалагодження")}}}.dump()));
    });
    const auto r = works::ai_breakdown(tender(Json::array({item("Щит", 1), item("Кабель", 2)})), direction(),
                                       profile(), 60000, true);
    EXPECT_EQ(r.works.size(), 2u);
    // The reason is kept in the record, which tells a breakdown made by the second attempt from
    // one made by the first.
    EXPECT_FALSE(r.fallback.value_or("").empty());
    EXPECT_EQ(r.had_docs, false);
    // This is the price of the plain call alone: the cut stream is booked as a failed call but
    // adds nothing to the work record's cost.
    EXPECT_DOUBLE_EQ(r.cost_usd.value_or(0), 0.0025);
    const auto rows = usage::usage_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].ok);  // the plain call, newest first
    EXPECT_FALSE(rows[1].ok); // the broken stream
    EXPECT_EQ(rows[1].kind, "works");
    EXPECT_EQ(rows[1].tender_key, KEY);
}

TEST_F(AiBreakdown, ThinFastAnswerIsAskedAgainOnlyWhenTheTenderHasMoreItems)
{
    // The stream is complete and valid here but holds a single work, so what triggers the second
    // call is the content and not an error.
    fake.on("POST", "/v1/chat/completions", [](const support::Recorded& rec) {
        if (Json::parse(rec.body).value("stream", false))
            return support::stream_answer(Json{{"works", {ai_work("Усе разом")}}}.dump());
        return support::json_reply(support::chat_answer(
            Json{{"works", {ai_work("Монтаж щитів"), ai_work("Пусконалагодження")}}}.dump()));
    });
    const auto one =
        works::ai_breakdown(tender(Json::array({item("Щит", 1)})), direction(), profile(), 60000, true);
    // One work for a tender of one item is a full answer, so it is accepted without a second call.
    EXPECT_EQ(one.works.size(), 1u);
    EXPECT_FALSE(one.fallback);
    EXPECT_EQ(fake.total(), 1);

    const auto three =
        works::ai_breakdown(tender(Json::array({item("Щит", 1), item("Кабель", 2), item("Лампи", 9)})),
                            direction(), profile(), 60000, true);
    // One work for three items counts as too thin, and the plain call's two works replace it and
    // are not added to it.
    EXPECT_EQ(three.works.size(), 2u);
    EXPECT_EQ(three.fallback.value_or(""), "швидка модель дала неповний результат");
    // 0.003 for the stream, which was answered in full and so is paid for, plus 0.0025 for the
    // plain call.
    EXPECT_DOUBLE_EQ(three.cost_usd.value_or(0), 0.0055); // both attempts
    // The server counts over the whole test: one request for the first tender and two for the
    // second.
    EXPECT_EQ(fake.total(), 3);
}

TEST_F(AiBreakdown, RefusalPassesThroughAndStoresNothing)
{
    fake.on("POST", "/v1/chat/completions", support::json_reply(R"({"error":"forbidden"})", 403));
    EXPECT_THROW(
        works::ai_breakdown(tender(Json::array({item("Щит", 1)})), direction(), profile(), 60000, true),
        ai::AIHttpError);
    // A refusal differs from a broken stream: it is not followed by a plain call and reaches the
    // caller as an exception.
    EXPECT_EQ(fake.total(), 1);
    EXPECT_FALSE(works::load_works(KEY));
}

TEST_F(AiBreakdown, AnswerOverTheCapsIsCutAndItsSuppliesFolded)
{
    support::AiRouter router;
    router.route("", [](const Json&) {
        Json list = Json::array();
        // Each text is longer than its cap: the name goes from 400 to 300, the section from 200 to
        // 120, the unit from 50 to 30 and the deadline from 100 to 80. The volume of 0 becomes 1.
        Json big = ai_work(std::string(400, 'n'), false, std::string(200, 's'));
        big["unit"] = std::string(50, 'u');
        big["deadline"] = std::string(100, 'd');
        big["volume"] = 0;
        list.push_back(big);
        for (int i = 0; i < 9; ++i) {
            Json w = ai_work("Постачання " + std::to_string(i) + std::string(290, 'p'), true, "Ліки");
            // With no work type, the supplies can be recognised by their names alone. There are
            // nine of them, which is over the threshold of eight.
            w["work_type"] = "";
            list.push_back(w);
        }
        return Json{{"works", list}};
    });
    router.install(fake);
    const auto r = works::ai_breakdown(tender(Json::array({item("Щит", 1), item("Ліки", 9)})), direction(),
                                       profile(), 60000, true);
    // Ten works in the answer become two: the long one, which is not a supply, and the group of
    // nine.
    ASSERT_EQ(r.works.size(), 2u);
    EXPECT_EQ(util::char_len(r.works[0].name), 300u);
    EXPECT_EQ(util::char_len(r.works[0].section), 120u);
    EXPECT_EQ(util::char_len(r.works[0].unit), 30u);
    EXPECT_EQ(util::char_len(r.works[0].deadline), 80u);
    EXPECT_EQ(r.works[0].volume, 1.0);
    EXPECT_EQ(r.works[1].name, "Постачання: Ліки (9 поз.)");
    EXPECT_EQ(r.works[1].work_type, "Постачання");
    // Nine names of 300 characters joined by "; " would come to 2716, so the note of a group has
    // its own cap.
    EXPECT_EQ(util::char_len(r.works[1].note), 1500u);
    EXPECT_EQ(r.works[1].who, "self"); // every member could be done in-house and ДСНС is licensed
}

} // namespace
