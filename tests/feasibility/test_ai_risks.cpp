// AI risk scoring against a fake AI service: the prompt (tender brief, then the documentation
// digest when one is stored, each within its length), the call (structured, cheap, no web
// search, ledger kind "risks") and the parsed answer; client errors reach the caller.
#include <gtest/gtest.h>

#include "ai/ai.h"
#include "ai/usage.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "support/fake_ai.h"
#include "support/fake_services.h"

namespace {

const std::string DOCS_LINE = "З ТЕНДЕРНОЇ ДОКУМЕНТАЦІЇ (AI-витяг):";

class Risks : public support::FakeServicesTest
{
protected:
    support::FakeServer ai;
    support::AiRouter router;
    std::vector<Json> bodies;
    std::mutex mutex;
    // What the fake service answers; a test may change it before the call.
    Json answer = {{"risk_score", 65},
                   {"summary", "Стислі строки поставки і високі штрафи."},
                   {"risks",
                    {{{"title", "Строки"}, {"severity", "high"}, {"detail", "10 днів на поставку"}},
                     {{"title", "Оплата"}, {"severity", "medium"}, {"detail", "відстрочка 60 днів"}}}},
                   {"requirements", {"Досвід аналогічного договору", "Сертифікат ISO 9001"}}};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(ai, {"xai"});
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        router.route(analysis::RISK_SYSTEM.substr(0, 60), [this](const Json& body) {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
            return answer;
        });
        router.install(ai);
    }

    static Json tender(const std::string& description = "Поставка труб")
    {
        return prozorro::normalize_tender({{"id", "t-risk"},
                                           {"tenderID", "UA-2026-12-01-000123-a"},
                                           {"title", "Труби сталеві"},
                                           {"description", description},
                                           {"items", {{{"description", "Труба"}, {"quantity", 100}}}}});
    }
    std::string user_prompt(std::size_t i = 0)
    {
        std::lock_guard lock(mutex);
        return support::user_prompt(bodies.at(i));
    }
};

TEST_F(Risks, ScoresATenderInOneCheapCallWithoutWebSearch)
{
    const auto r = analysis::ai_tender_risks(tender());
    EXPECT_EQ(r.risk_score, 65);
    EXPECT_EQ(r.summary, "Стислі строки поставки і високі штрафи.");
    ASSERT_EQ(r.risks.size(), 2u);
    EXPECT_EQ(r.risks[0].severity, "high");
    EXPECT_EQ(r.risks[1].detail, "відстрочка 60 днів");
    EXPECT_EQ(r.requirements.size(), 2u);
    ASSERT_TRUE(r.cost_usd);
    EXPECT_NEAR(*r.cost_usd, 0.0025, 1e-12); // the fake's 25 000 000 ticks

    // One chat call, not the web-search road, on the cheap model with the strict schema.
    EXPECT_EQ(ai.count("POST", "/v1/responses"), 0);
    ASSERT_EQ(ai.count("POST", "/v1/chat/completions"), 1);
    const Json& body = bodies.at(0);
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body["model"], usage::get_cheap_model());
    EXPECT_EQ(body["response_format"]["json_schema"]["name"], "risks");
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"], analysis::RISK_SCHEMA);
    EXPECT_EQ(body["messages"][0]["content"], analysis::RISK_SYSTEM);

    // Recorded in the ledger under its kind and the tender's key.
    const auto rows = usage::usage_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, "risks");
    EXPECT_EQ(rows[0].tender_key, "t-risk");
    EXPECT_FALSE(rows[0].web);

    // Without a stored documentation analysis the prompt is the brief alone.
    EXPECT_EQ(user_prompt(), ai::tender_brief(tender(), analysis::BRIEF_CHARS));
    EXPECT_EQ(user_prompt().find(DOCS_LINE), std::string::npos);
}

TEST_F(Risks, KeepsAMissingScoreMissingAndClampsOneOutOfRange)
{
    struct Case
    {
        std::optional<Json> score; // absent: the answer has no risk_score
        std::optional<int> read;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json("високий"), std::nullopt},
        {Json(250), 100},
        {Json(-5), 0},
        {Json(64.6), 65},
        {Json(0), 0},
        {Json(100), 100},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            answer.erase("risk_score");
            if (c.score)
                answer["risk_score"] = *c.score;
        }
        const auto r = analysis::ai_tender_risks(tender());
        EXPECT_EQ(r.risk_score, c.read) << c.score.value_or("absent").dump();
        // Stored and read back, the score stays what it was: a missing one is null, not 0.
        const Json stored = analysis::to_json(r);
        EXPECT_EQ(stored.at("risk_score"), c.read ? Json(*c.read) : Json(nullptr));
        EXPECT_EQ(analysis::from_json(stored).risk_score, c.read);
    }
}

TEST(RiskRecord, ReadsRecordsStoredBefore)
{
    // A record written with a plain number, and one from before any score was kept.
    const auto scored = analysis::from_json(
        {{"risk_score", 40}, {"summary", "Штрафи"}, {"risks", Json::array()}, {"cost_usd", 0.002}});
    EXPECT_EQ(scored.risk_score, 40);
    EXPECT_EQ(scored.summary, "Штрафи");
    ASSERT_TRUE(scored.cost_usd);
    EXPECT_DOUBLE_EQ(*scored.cost_usd, 0.002);
    const auto bare = analysis::from_json({{"summary", "Без оцінки"}});
    EXPECT_FALSE(bare.risk_score);
    EXPECT_EQ(bare.summary, "Без оцінки");
}

TEST_F(Risks, AddsTheDocumentationDigestWithinItsLengths)
{
    // A description long enough to fill the brief, and a documentation summary over its limit.
    const Json t = tender(std::string(3000, 'd') + " " + std::string(20000, 'e'));
    Json analysis = {{"summary", "Ґ" + std::string(8000, 's')}, {"items", Json::array()}};
    storage::cache_put("doc_analysis", "tender_key", "t-risk", analysis);

    analysis::ai_tender_risks(t);
    const std::string prompt = user_prompt();
    const auto at = prompt.find("\n\n" + DOCS_LINE + "\n");
    ASSERT_NE(at, std::string::npos);
    const std::string brief = prompt.substr(0, at);
    EXPECT_EQ(brief, ai::tender_brief(t, analysis::BRIEF_CHARS));
    EXPECT_LE(util::char_len(brief), analysis::BRIEF_CHARS);
    const std::string digest = prompt.substr(at + DOCS_LINE.size() + 3);
    EXPECT_EQ(util::char_len(digest), analysis::DOCS_CHARS);
    EXPECT_EQ(digest.substr(0, 2), "Ґ");

    // The analysis stored under the public id serves a tender known by it alone.
    storage::execute("DELETE FROM doc_analysis", {});
    storage::cache_put("doc_analysis", "tender_key", "UA-ONLY", {{"summary", "Короткий витяг"}});
    Json by_tid = tender();
    by_tid["id"] = "";
    by_tid["tenderID"] = "UA-ONLY";
    analysis::ai_tender_risks(by_tid);
    EXPECT_NE(user_prompt(1).find(DOCS_LINE + "\nКороткий витяг"), std::string::npos);
}

TEST_F(Risks, PassesClientErrorsThrough)
{
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    try {
        analysis::ai_tender_risks(tender());
        FAIL() << "no error";
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), ai::NO_KEY_MESSAGE);
    }
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test-key"}});
    ai.on("POST", "/v1/chat/completions", support::json_reply(R"({"error":"bad key"})", 401));
    EXPECT_THROW(analysis::ai_tender_risks(tender()), ai::AIHttpError);
}

} // namespace
