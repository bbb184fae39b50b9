// The works model: stems and fuzzy matching, cleaning, the own-or-executor rule, statuses and
// coverage, the stored record, and the stored works reaching the commercial estimate.
#include "works/works.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "feasibility/analysis.h"
#include "partners/partners.h"
#include "pricing/smeta.h"
#include "support/data_dir.h"

namespace {

using works::WorkItem;

profiles::CompanyProfile company(std::vector<std::string> caps, std::vector<std::string> lics)
{
    profiles::CompanyProfile p;
    p.capabilities = std::move(caps);
    p.licenses = std::move(lics);
    return p;
}

WorkItem cleaned_work(const Json& fields)
{
    return works::_clean_work(fields);
}

TEST(WorksStems, KeepLettersAndTheStraightApostropheOnly)
{
    struct Case
    {
        std::string text;
        std::set<std::string> stems;
    };
    const std::vector<Case> cases = {
        {"Дозвіл Держпраці на роботи підвищеної небезпеки", {"держп", "підви", "небез"}},
        {"ДСНС-2024", {"дснс"}},
        {"abc1234defg", {"defg"}}, // a digit ends a run; "abc" is too short
        {"Cisco Routers", {"cisco", "route"}},
        {"п'ятиповерховий", {"п'яти"}},      // the straight apostrophe is a letter
        {"п\u2019ятиповерховий", {"ятипо"}}, // the typographic one ends the run
        {"ЇЖАК ҐАНОК Єдність", {"їжак", "ґанок", "єдніс"}},
        {"жовтий їжачок ёлка", {"жовти", "їжачо"}}, // ё ends a run, leaving "лка"
        {"Монтаж і обслуговування систем", {}},     // stop-stems only
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(works::_tokens(c.text), c.stems) << c.text;
}

TEST(WorksStems, FuzzyCoverageNeedsTwoStemsOrOneOfAShortNeed)
{
    struct Case
    {
        std::string need;
        std::vector<std::string> have;
        bool empty;
        bool covered;
    };
    const std::string dangerous = "Дозвіл Держпраці на роботи підвищеної небезпеки";
    const std::vector<Case> cases = {
        {dangerous, {"дозвіл держпраці (висотні роботи)"}, true, false},
        {dangerous, {"Держпраці: підвищена небезпека"}, true, true},
        {dangerous, {"висотні роботи", "Держпраці: підвищена небезпека"}, true, true},
        {"ДСНС", {"Ліцензія ДСНС на монтаж"}, true, true},
        {"ДСНС", {"ДІАМ"}, true, false},
        {"Монтаж", {"що завгодно"}, true, true}, // stop-stem only: the value of `empty`
        {"Монтаж", {"що завгодно"}, false, false},
        {"Ліцензія ДІАМ", {"Монтаж робіт", "ДІАМ клас СС2"}, true, true}, // a have of stop-stems is skipped
        {"Ліцензія ДІАМ", {}, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(works::fuzzy_has(c.need, c.have, c.empty), c.covered) << c.need;
}

TEST(WorksRecord, CleaningGivesEveryFieldItsDefaultAndDropsOthers)
{
    struct Case
    {
        Json volume;
        double expected;
    };
    for (const Case& c : std::vector<Case>{{nullptr, 1.0},
                                           {0, 1.0},
                                           {"не число", 1.0},
                                           {"0", 1.0},
                                           {-2.5, -2.5},
                                           {"3.5", 3.5},
                                           {true, 1.0}})
        EXPECT_EQ(cleaned_work({{"name", "x"}, {"volume", c.volume}}).volume, c.expected) << c.volume.dump();

    const Json cleaned = cleaned_work({{"name", "  Монтаж  "},
                                       {"section", "   "},
                                       {"unit", ""},
                                       {"licenses", "ДСНС;\nДІАМ;;  Держпраці\n"},
                                       {"self_cost", ""},
                                       {"ai_self", 1},
                                       {"extra", "dropped"}});
    std::vector<std::string> keys;
    for (const auto& [k, _] : cleaned.items())
        keys.push_back(k);
    EXPECT_EQ(keys, works::WORK_FIELDS);
    EXPECT_EQ(cleaned["name"], "Монтаж");
    EXPECT_EQ(cleaned["section"], "Роботи");
    EXPECT_EQ(cleaned["unit"], "компл.");
    EXPECT_EQ(cleaned["licenses"], Json({"ДСНС", "ДІАМ", "Держпраці"}));
    EXPECT_TRUE(cleaned["self_cost"].is_null());
    EXPECT_EQ(cleaned["ai_self"], true);
    EXPECT_EQ(cleaned["candidates"], Json::array());
    EXPECT_TRUE(cleaned["assigned"].is_null());
    EXPECT_EQ(cleaned["id"].get<std::string>().size(), 10u);

    const WorkItem kept = cleaned_work({{"id", "w1"},
                                        {"name", std::string(400, 'a')},
                                        {"section", std::string(200, 'b')},
                                        {"unit", std::string(50, 'c')},
                                        {"licenses", {" A ", "", 5}},
                                        {"self_cost", "1200.5"},
                                        {"assigned", {{"partner_id", 3}}}});
    EXPECT_EQ(kept.id, "w1");
    EXPECT_EQ(kept.name.size(), 300u);
    EXPECT_EQ(kept.section.size(), 120u);
    EXPECT_EQ(kept.unit.size(), 30u);
    EXPECT_EQ(kept.licenses, (std::vector<std::string>{"A", "5"}));
    EXPECT_EQ(kept.self_cost, 1200.5);
    EXPECT_EQ(kept.assigned["partner_id"], 3);
    EXPECT_NE(works::new_id(), works::new_id());
}

TEST(WorksRule, OwnOrExecutorByCapabilityAiOpinionAndLicences)
{
    struct Case
    {
        const char* what;
        profiles::CompanyProfile profile;
        Json work;
        std::string who;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"AI says yes, empty profile",
         company({}, {}),
         {{"name", "Фарбування стін"}, {"ai_self", true}},
         "self",
         "AI: можемо самі"},
        {"AI's own reason",
         company({}, {}),
         {{"name", "Фарбування стін"}, {"ai_self", true}, {"reason", "є маляри"}},
         "self",
         "є маляри"},
        {"capability covers the work",
         company({"Електромонтажні роботи"}, {}),
         {{"name", "Прокладання кабелю"}, {"work_type", "Електромонтажні роботи"}},
         "self",
         "є в профілі компанії"},
        {"capability without the licence",
         company({"Пожежна сигналізація"}, {"ДІАМ"}),
         {{"name", "Пожежна сигналізація корпусу"}, {"licenses", {"Ліцензія ДСНС"}}},
         "executor",
         "немає ліцензії: Ліцензія ДСНС"},
        {"licence covered by stems",
         company({"Пожежна сигналізація"}, {"ліцензія ДСНС на монтаж"}),
         {{"name", "Пожежна сигналізація корпусу"}, {"licenses", {"Ліцензія ДСНС"}}},
         "self",
         "є в профілі компанії"},
        {"nothing matches",
         company({"Ремонт доріг"}, {}),
         {{"name", "Пожежна сигналізація"}},
         "executor",
         "немає в профілі компанії"},
        {"blank capabilities still count as filled",
         company({"  "}, {}),
         {{"name", "Пожежна сигналізація"}, {"licenses", {"ДСНС"}}},
         "executor",
         "немає в профілі компанії; потрібно: ДСНС"},
        {"no profile",
         company({}, {}),
         {{"name", "Пожежна сигналізація"}},
         "executor",
         "профіль компанії не заповнено"},
    };
    for (const Case& c : cases) {
        const works::Decision d = works::classify_work(cleaned_work(c.work), c.profile);
        EXPECT_EQ(d.who, c.who) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
    }
}

TEST(WorksRule, FinalizeDropsNamelessWorksAndKeepsSetDecisionsOnlyWhenAsked)
{
    const Json list = Json::array({{{"name", "  "}},
                                   {{"name", "Фарбування"}, {"who", "self"}, {"reason", "вручну"}},
                                   {{"name", "Прибирання"}, {"who", "maybe"}}});
    const auto profile = company({}, {});
    const auto redone = works::finalize(list, profile);
    ASSERT_EQ(redone.size(), 2u);
    EXPECT_EQ(redone[0].who, "executor");
    EXPECT_EQ(redone[0].reason, "профіль компанії не заповнено");
    const auto kept = works::finalize(list, profile, true);
    EXPECT_EQ(kept[0].who, "self");
    EXPECT_EQ(kept[0].reason, "вручну");
    EXPECT_EQ(kept[1].who, "executor"); // an unknown decision is made again
}

partners::Quote quote(const std::string& work_id, const std::string& status)
{
    partners::Quote q;
    q.work_id = work_id;
    q.status = status;
    q.price = 1000;
    return q;
}

TEST(WorksRule, AKeptDecisionCarriesOneProfileNoteTheLatest)
{
    const struct
    {
        std::string kept, rule, expected;
    } cases[] = {
        {"вручну", "немає в профілі компанії", "вручну (профіль: немає в профілі компанії)"},
        {"вручну (профіль: немає в профілі компанії)", "немає в профілі компанії",
         "вручну (профіль: немає в профілі компанії)"},
        {"вручну (профіль: профіль компанії не заповнено)", "немає в профілі компанії",
         "вручну (профіль: немає в профілі компанії)"},
        {"", "немає в профілі компанії", "(профіль: немає в профілі компанії)"},
        {"(профіль: немає в профілі компанії)", "немає в профілі компанії",
         "(профіль: немає в профілі компанії)"},
        // Brackets of the reason itself stay.
        {"AI: потрібна ліцензія (ДАБІ)", "у профілі є",
         "AI: потрібна ліцензія (ДАБІ) (профіль: у профілі є)"},
        {"  вручну  ", "потрібна ліцензія (ДАБІ)", "вручну (профіль: потрібна ліцензія (ДАБІ))"},
        {"вручну (профіль: потрібна ліцензія (ДАБІ))", "потрібна ліцензія (ДАБІ)",
         "вручну (профіль: потрібна ліцензія (ДАБІ))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(works::reason_with_profile_note(c.kept, c.rule), c.expected) << c.kept;
}

TEST(WorksCoverage, StatusOfAWorkFromItsDecisionAssignmentCandidatesAndQuotes)
{
    struct Case
    {
        Json work;
        std::vector<partners::Quote> quotes;
        std::string status;
    };
    const Json exec = {{"id", "w"}, {"name", "Роботи"}, {"who", "executor"}};
    const Json with_cands = {
        {"id", "w"}, {"name", "Роботи"}, {"who", "executor"}, {"candidates", {{{"n", 1}}}}};
    const std::vector<Case> cases = {
        {{{"id", "w"}, {"name", "Роботи"}, {"who", "self"}}, {quote("w", "rejected")}, works::STATUS_SELF},
        {exec, {}, works::STATUS_NONE},
        {exec, {quote("w", "")}, works::STATUS_CAND},
        {exec, {quote("w", "received")}, works::STATUS_CAND},
        {exec, {quote("other", "accepted")}, works::STATUS_NONE},
        {exec, {quote("w", "rejected")}, works::STATUS_NONE},
        {with_cands, {quote("w", "accepted")}, works::STATUS_PARTNER},
        {with_cands, {}, works::STATUS_CAND},
        {{{"id", "w"}, {"name", "Роботи"}, {"who", "executor"}, {"assigned", {{"partner_id", 2}}}},
         {},
         works::STATUS_PARTNER},
        // A quote the partner has carried out covers the work, as the solution takes it.
        {exec, {quote("w", "done")}, works::STATUS_PARTNER},
        {exec, {quote("w", "late")}, works::STATUS_PARTNER},
        {exec, {quote("w", "rejected"), quote("w", "late")}, works::STATUS_PARTNER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(works::work_status(cleaned_work(c.work), c.quotes), c.status) << c.work.dump();
}

TEST(WorksCoverage, CountsRisksAndShare)
{
    const auto empty = works::coverage({}, {}, company({}, {}));
    EXPECT_EQ(empty.n, 0);
    EXPECT_EQ(empty.covered_pct, 0.0);
    EXPECT_TRUE(empty.risks.empty());
    ASSERT_EQ(empty.counts.size(), 4u);
    for (const auto& [status, count] : empty.counts)
        EXPECT_EQ(count, 0) << status;

    const std::string long_name(100, 'x');
    const std::vector<WorkItem> list = {
        cleaned_work({{"id", "a"}, {"name", "Монтаж щитів"}, {"who", "self"}, {"licenses", {"ДСНС"}}}),
        cleaned_work({{"id", "b"}, {"name", long_name}, {"who", "executor"}}),
        cleaned_work({{"id", "c"}, {"name", "Пусконалагодження"}, {"who", "executor"}}),
        cleaned_work({{"id", "d"}, {"name", "Проєкт"}, {"who", "executor"}}),
    };
    const auto c = works::coverage(list, {quote("c", "received"), quote("d", "accepted")}, company({}, {}));
    EXPECT_EQ(c.n, 4);
    EXPECT_EQ(c.gaps, 1);
    EXPECT_EQ(c.open, 1);
    EXPECT_DOUBLE_EQ(c.covered_pct, 50.0);
    EXPECT_EQ(c.counts, (std::vector<std::pair<std::string, int>>{
                            {"самі", 1}, {"партнер", 1}, {"кандидати", 1}, {"нікого", 1}}));
    EXPECT_EQ(c.risks, (std::vector<std::string>{"Немає ліцензії (ДСНС): Монтаж щитів",
                                                 "Немає виконавця: " + std::string(80, 'x'),
                                                 "Виконавця не обрано: Пусконалагодження"}));
    ASSERT_EQ(c.rows.size(), 4u);
    EXPECT_EQ(c.rows[3].id, "d");
    EXPECT_EQ(c.rows[3].status, "партнер");
}

class WorksStore : public support::DataDirTest
{
};

TEST_F(WorksStore, SavedRecordReadsBackWithItsTimeAndUnknownKeys)
{
    EXPECT_FALSE(works::load_works(""));
    EXPECT_FALSE(works::load_works("t1"));
    EXPECT_TRUE(works::stored_works("t1").is_null());

    works::WorksRecord r;
    r.works = works::finalize(Json::array({{{"id", "w1"}, {"name", "Монтаж"}}}), company({}, {}));
    r.source = "items";
    r.extra["kept"] = 7;
    const works::WorksRecord saved = works::save_works("t1", r);
    ASSERT_TRUE(saved.updated);
    const auto back = works::load_works("t1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->updated, saved.updated);
    EXPECT_EQ(back->source, "items");
    EXPECT_FALSE(back->cost_usd);
    EXPECT_EQ(back->extra["kept"], 7);
    EXPECT_EQ(Json(*back), Json(saved));
    EXPECT_EQ(works::stored_works("t1")[0]["id"], "w1");

    storage::execute("INSERT INTO works (tender_key, data, ts) VALUES ('bad', '{not json', 0)");
    EXPECT_FALSE(works::load_works("bad"));
}

// A work whose only quote the partner has carried out is not a gap: the verdict gets no works
// without an executor, so it does not ask to close gaps the solution has closed.
TEST_F(WorksStore, TenderCoverageCountsACarriedOutQuoteAsCovered)
{
    EXPECT_FALSE(works::tender_coverage("t1"));
    works::WorksRecord r;
    r.works = works::finalize(
        Json::array({{{"id", "w1"}, {"name", "Монтаж димовидалення"}}, {{"id", "w2"}, {"name", "Проєкт"}}}),
        company({}, {}));
    works::save_works("t1", r);
    const auto pid = partners::upsert_partner({{"name", "ТОВ Альфа"}});
    const auto qid = partners::add_quote("t1", "UA-1", "w1", pid, 50000.0, true, 20);
    partners::set_quote_status(qid, "done");

    const auto c = works::tender_coverage("t1");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->n, 2);
    EXPECT_EQ(c->gaps, 1); // w2 has nobody
    EXPECT_EQ(c->open, 0);
    partners::add_quote("t1", "UA-1", "w2", pid, 9000.0, false, 5, "", "", "late");
    EXPECT_EQ(works::tender_coverage("t1")->gaps, 0);
}

TEST_F(WorksStore, StoredWorksReachTheCommercialEstimateLines)
{
    smeta::set_works_source({works::stored_works, [](const std::string&) { return Json(); }});
    works::WorksRecord r;
    r.works = works::finalize(
        Json::array({
            {{"id", "a"},
             {"name", "Монтаж щитів"},
             {"who", "self"},
             {"self_cost", "15000"},
             {"volume", 2},
             {"unit", "шт"}},
            {{"id", "b"}, {"name", "Пусконалагодження"}},
            {{"id", "c"}, {"name", "Постачання: кабель (3 поз.)"}, {"work_type", "Постачання"}},
        }),
        company({}, {}), true);
    works::save_works("t1", r);

    const Json list = smeta::stored_works("t1");
    ASSERT_TRUE(list.is_array());
    const Json solution = {
        {"rows",
         {{{"work_id", "b"},
           {"choice",
            {{"kind", "quote"}, {"net", 8000}, {"name", "ТОВ Бета"}, {"term_days", 14}, {"rel", 72.4}}}}}}};
    const smeta::Smeta sm = smeta::build_from_sources(Json::object(), nullptr, list, solution);
    ASSERT_EQ(sm.lines.size(), 3u);
    EXPECT_EQ(sm.lines[0].section, "works");
    EXPECT_EQ(sm.lines[0].name, "Монтаж щитів");
    EXPECT_EQ(sm.lines[0].price, 15000);
    EXPECT_EQ(sm.lines[0].comment, "власна собівартість; обсяг 2 шт");
    EXPECT_EQ(sm.lines[1].section, "subcontract");
    EXPECT_EQ(sm.lines[1].price, 8000);
    EXPECT_EQ(sm.lines[1].supplier, "ТОВ Бета");
    EXPECT_EQ(sm.lines[1].comment, "КП, строк 14 дн., надійність 72");
    EXPECT_EQ(sm.lines[2].comment, "немає КП — запросіть на вкладці «Роботи → КП»");
    // With an estimate the supply work's goods are already lines of their own.
    const smeta::Smeta with_estimate =
        smeta::build_from_sources(Json::object(), Json{{"rows", Json::array()}}, list, solution);
    EXPECT_EQ(with_estimate.lines.size(), 2u);
    EXPECT_TRUE(smeta::stored_works("none").is_null());
    smeta::set_works_source({});
}

} // namespace
