/*
 * Checks how AI calls are priced, booked in a ledger and held to daily and monthly limits, and how
 * the ledger feeds cost forecasts and the status line. Most tests write limits and ledger rows
 * through the two fixture helpers, then read the outcome back through the usage functions, so
 * stored data is the state that links the steps. Loops that book rows empty the ledger before each
 * case, because sums and budget checks take in earlier rows. The last test pins the default
 * settings as text.
 */
#include "ai/usage.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "ai/privacy.h"
#include "ai/xai_billing.h"
#include "core/config.h"
#include "core/maintenance.h"
#include "core/storage.h"
#include "support/data_dir.h"
#include "support/locale.h"

namespace {

class Usage : public support::DataDirTest
{
protected:
    // Ledger rows of exactly `usd` dollars (priced by the provider's own tick count); as one call
    // costs at most MAX_CALL_USD, a larger spend is booked as several calls.
    static void spend(double usd, const std::string& kind = "chat", const std::string& tender = {},
                      bool web = false, bool ok = true)
    {
        // The body runs at least once, so a spend of 0 still books a row, which the forecast test
        // needs. The margin in the condition keeps a rounding remainder from being booked as an
        // extra call.
        do {
            const double part = std::min(usd, usage::MAX_CALL_USD);
            // One dollar is 1e10 ticks, so 0.5 goes in as 5e9. With a provider cost given, the
            // model's table price plays no part.
            usage::record_usage(kind, "grok-4.7", tender, {{"cost_in_usd_ticks", part * 1e10}}, web, ok);
            usd -= part;
        } while (usd > 1e-9);
    }

    // A limit of 0 switches its window off.
    static void limits(double daily, double monthly)
    {
        storage::update_section("ai", {{"daily_limit_usd", daily}, {"monthly_limit_usd", monthly}});
    }
};

TEST(UsageCost, PricesCallsFromTheServiceUsage)
{
    struct Case
    {
        const char* model;
        Json usage;
        long long tin, tout;
        double cost;
    };
    // Table prices differ for input and output: on grok-4.3 a million tokens in cost $1.25 and
    // 100000 out cost $0.25, together $1.50. A made-up model name is still charged, while a name
    // starting with local: costs nothing. A null usage gives zeros, not an error.
    const Case cases[] = {
        // The provider's own figure wins over the table, whatever the model.
        {"grok-4.7",
         {{"input_tokens", 1000}, {"output_tokens", 10}, {"cost_in_usd_ticks", 2.5e7}},
         1000,
         10,
         0.0025},
        {"grok-4.3", {{"input_tokens", 1000000}, {"output_tokens", 100000}}, 1000000, 100000, 1.5},
        // Chat completions report prompt/completion tokens.
        {"grok-4.20-0309-reasoning", {{"prompt_tokens", 2000000}, {"completion_tokens", 0}}, 2000000, 0, 2.5},
        {"my-own-model", {{"prompt_tokens", 1000000}, {"completion_tokens", 1000000}}, 1000000, 1000000, 8.0},
        {"local:qwen2.5:7b-instruct",
         {{"prompt_tokens", 10000}, {"completion_tokens", 10000}},
         10000,
         10000,
         0.0},
        {"grok-4.7", nullptr, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        const auto got = usage::cost_from_usage(c.model, c.usage);
        EXPECT_EQ(got.tokens_in, c.tin) << c.model;
        EXPECT_EQ(got.tokens_out, c.tout) << c.model;
        EXPECT_NEAR(got.cost_usd, c.cost, 1e-12) << c.model;
    }
}

// Counts and costs that no call can have are not booked as they came: a count falls back to the
// client's own estimate of the call, a cost to the price of the counts; the journal says so.
TEST_F(Usage, CountsAndCostsNoCallCanHaveAreBookedAsWhatTheCallCanCost)
{
    // At $2 in and $6 out per million tokens this is 0.002 + 0.0012.
    const Json estimate = {{"prompt_tokens", 1000}, {"completion_tokens", 200}}; // $0.0032 on grok-4.7
    struct Case
    {
        const char* what;
        Json usage;
        long long tin, tout;
        double cost;
        const char* journal; // the value named, or "" when nothing is refused
    };
    // Each count falls back on its own: 3000000 in is refused and 10 out is kept, so the row holds
    // 1000 in from the estimate and costs 0.002 + 0.00006 = $0.00206. A usable count under the
    // other name comes before the estimate, so 500 is booked beside the refused -1, and the
    // missing output count stays 0. The last case marks what must still pass: 2000000 tokens and
    // 1.6e11 ticks, which is $16.
    const Case cases[] = {
        {"a count beyond any long integer",
         {{"prompt_tokens", 1e19}, {"completion_tokens", 200}},
         1000,
         200,
         0.0032,
         "prompt_tokens = 1e+19"},
        {"a negative count",
         {{"prompt_tokens", -5000000}, {"completion_tokens", 200}},
         1000,
         200,
         0.0032,
         "prompt_tokens = -5000000"},
        {"a count beyond the largest context",
         {{"input_tokens", 3000000}, {"output_tokens", 10}},
         1000,
         10,
         0.00206,
         "input_tokens = 3000000"},
        {"a refused count beside a usable one",
         {{"input_tokens", -1}, {"prompt_tokens", 500}},
         500,
         0,
         0.001,
         "input_tokens = -1"},
        {"a negative cost",
         {{"prompt_tokens", 100}, {"completion_tokens", 10}, {"cost_in_usd_ticks", -1e12}},
         100,
         10,
         0.00026,
         "cost_in_usd_ticks = -1000000000000.0"},
        {"an absurd cost",
         {{"prompt_tokens", 100}, {"completion_tokens", 10}, {"cost_in_usd_ticks", 1e300}},
         100,
         10,
         0.00026,
         "cost_in_usd_ticks = 1e+300"},
        {"a cost that is no number",
         {{"prompt_tokens", 100}, {"cost_in_usd_ticks", std::nan("")}},
         100,
         0,
         0.0002,
         "cost_in_usd_ticks = null"},
        {"a usage a call can have",
         {{"prompt_tokens", 2000000}, {"cost_in_usd_ticks", 1.6e11}},
         2000000,
         0,
         16.0,
         ""},
    };
    for (const auto& c : cases) {
        // Both are emptied so that the single row and the journal text found below belong to this
        // case.
        storage::execute("DELETE FROM ai_usage");
        maintenance::clear_error_log();
        EXPECT_NEAR(usage::record_usage("docs", "grok-4.7", "", c.usage, false, true, estimate), c.cost,
                    1e-12)
            << c.what;
        const auto rows = usage::usage_rows();
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].input_tokens, c.tin) << c.what;
        EXPECT_EQ(rows[0].output_tokens, c.tout) << c.what;
        EXPECT_NEAR(rows[0].cost_usd, c.cost, 1e-12) << c.what;
        const std::string journal = maintenance::read_error_log();
        // The accounting mark must appear exactly when a value was refused; *c.journal is 0 for
        // the empty string. The next search finds an empty string in any text, so it matters for
        // refused values only. NaN shows as null because JSON has no number for it.
        EXPECT_EQ(journal.find("[облік AI]") != std::string::npos, *c.journal != 0) << c.what << journal;
        EXPECT_NE(journal.find(c.journal), std::string::npos) << c.what << journal;
    }
    // Without an estimate a refused count counts for nothing.
    const auto bare =
        usage::cost_from_usage("grok-4.7", {{"prompt_tokens", -7}, {"completion_tokens", 1e19}});
    EXPECT_EQ(bare.tokens_in, 0);
    EXPECT_EQ(bare.tokens_out, 0);
    EXPECT_EQ(bare.cost_usd, 0.0);
    // Both refused values are handed back with the result, one entry for each count.
    EXPECT_EQ(bare.refused.size(), 2u);
}

// No usage object lowers the spend or holds it above the limits for good, nor do rows an older
// ledger wrote from such objects.
TEST_F(Usage, LimitsHoldAfterAnyUsageObject)
{
    // A limit does not stop the booking of a call; check_budget is what refuses.
    limits(5, 50);
    spend(12.0); // over the daily limit
    usage::record_usage("chat", "grok-4.7", "", {{"prompt_tokens", -1e12}, {"cost_in_usd_ticks", -1e12}},
                        false);
    usage::record_usage("chat", "grok-4.7", "", {{"prompt_tokens", 1e19}, {"completion_tokens", -1e19}},
                        false);
    // Neither object has a usable value and no estimate was passed, so both rows cost 0. Booked as
    // it came, -1e12 ticks would take $100 off the day and open the budget again.
    EXPECT_NEAR(usage::usage_summary().today, 12.0, 1e-9);
    EXPECT_THROW(usage::check_budget(false), ai::AIBudgetExceeded);

    // Plain SQL goes past the checks in record_usage, so the reading side has to cope with the bad
    // cost itself. The local day and month are needed for the row to fall into today's sums.
    const auto old_row = [](double cost) {
        storage::execute(
            "INSERT INTO ai_usage (ts, day, month, kind, model, tender_key, input_tokens, "
            "output_tokens, cost_usd, web, ok) VALUES (?, ?, ?, 'chat', 'grok-4.7', 'UA-9', 0, 0, ?, "
            "0, 1)",
            {util::now_ts(), usage::local_day(), usage::local_month(), cost});
    };
    old_row(-1.8e13);
    EXPECT_NEAR(usage::usage_summary().today, 12.0, 1e-9);
    EXPECT_THROW(usage::check_budget(false), ai::AIBudgetExceeded);
    // Four calls: the $12 spend, the two odd objects and the old row. A row that adds nothing to
    // the sum still counts as a call.
    EXPECT_EQ(usage::usage_text(),
              "AI: сьогодні $12.00 / $5.00 · місяць $12.00 / $50.00 · викликів сьогодні 4");
    // An absurd old row counts as the most one call can cost: the month stays open below its limit.
    old_row(1e290);
    // The $12 is over the daily limit, so that window is switched off to test the monthly one
    // alone.
    limits(0, 50);
    EXPECT_NEAR(usage::usage_summary().month, 12.0 + usage::MAX_CALL_USD, 1e-9);
    EXPECT_NO_THROW(usage::check_budget(false));
    // The negative row of this tender adds 0 and the absurd one adds the cap.
    EXPECT_NEAR(usage::tender_ai_cost("UA-9"), usage::MAX_CALL_USD, 1e-9);
}

TEST_F(Usage, LedgerRowsSummariesAndTenderCost)
{
    EXPECT_DOUBLE_EQ(usage::record_usage("", "grok-4.3", "UA-1", {{"prompt_tokens", 1000000}}, false), 1.25);
    spend(0.5, "estimate", "UA-1", true);
    spend(0.25, "docs", "UA-2", false, false);
    usage::record_usage("compliance", "local:qwen2.5:7b-instruct", "UA-1", {{"prompt_tokens", 10000}}, false);

    // Rows come newest first: rows[0] is the local call booked last, rows[3] the first one.
    const auto rows = usage::usage_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].model, "local:qwen2.5:7b-instruct");
    EXPECT_DOUBLE_EQ(rows[0].cost_usd, 0.0);
    EXPECT_EQ(rows[0].input_tokens, 10000);
    EXPECT_FALSE(rows[1].ok);
    EXPECT_TRUE(rows[2].web);
    EXPECT_EQ(rows[3].kind, "chat"); // an empty kind is booked as "chat"
    EXPECT_EQ(rows[3].tender_key, "UA-1");
    EXPECT_EQ(rows[3].day, usage::local_day());
    EXPECT_EQ(rows[3].month, usage::local_month());
    EXPECT_GT(rows[0].id, rows[3].id);
    EXPECT_EQ(usage::usage_rows(2).size(), 2u);

    // 1.25 + 0.5 + 0 for the three calls of UA-1; the local one is free.
    EXPECT_NEAR(usage::tender_ai_cost("UA-1"), 1.75, 1e-9);
    EXPECT_DOUBLE_EQ(usage::tender_ai_cost(""), 0.0);

    // The failed docs call is paid for as well: 1.25 + 0.5 + 0.25 = 2.0.
    const auto s = usage::usage_summary();
    EXPECT_NEAR(s.today, 2.0, 1e-9);
    EXPECT_NEAR(s.month, 2.0, 1e-9);
    EXPECT_EQ(s.calls_today, 4); // failed and local calls count too

    const auto by_kind = usage::usage_by_kind();
    ASSERT_EQ(by_kind.size(), 4u);
    EXPECT_EQ(by_kind[0].kind, "chat"); // most expensive first
    EXPECT_EQ(by_kind[0].tin, 1000000);
    EXPECT_EQ(by_kind[1].kind, "estimate");
    EXPECT_TRUE(usage::usage_by_kind("2001-01").empty());

    EXPECT_EQ(usage::kind_label(""), "AI\u2011завдання");
    EXPECT_EQ(usage::kind_label("test"), "Перевірка ключа");
    EXPECT_EQ(usage::kind_label("works"), "Розбивка на роботи");
    EXPECT_EQ(usage::kind_label("executors"), "Пошук виконавців");
    EXPECT_EQ(usage::kind_label("new_kind"), "new_kind"); // a kind without a label shows its own name
    EXPECT_EQ(usage::kind_label("requirements"), "Вимоги до позицій");
    EXPECT_EQ(usage::kind_label("compliance"), "Перевірка пропозицій");
}

// A web call is checked with its expected cost added, a plain call on the money already spent
// alone. A window refuses above its limit, not at it.
TEST_F(Usage, BudgetWindows)
{
    struct Case
    {
        const char* what;
        double daily, monthly, spent;
        bool web;
        bool refused;
    };
    // At $4.99 spent a web call would reach 4.99 + 0.70 = 5.69 and is refused, while a plain call
    // still passes. In the last case 4.00 + 0.70 stays below 10.
    const Case cases[] = {
        {"no limits at all", 0, 0, 100.0, true, false},
        {"web call that would pass the daily limit", 5, 50, 4.99, true, true},
        {"plain call below the daily limit", 5, 50, 4.99, false, false},
        {"plain call exactly at the daily limit", 5, 50, 5.0, false, false},
        {"plain call above the daily limit", 5, 50, 5.01, false, true},
        {"plain call above the monthly limit only", 0, 3, 3.5, false, true},
        {"web call fitting both windows", 10, 50, 4.0, true, false},
    };
    for (const auto& c : cases) {
        storage::execute("DELETE FROM ai_usage");
        limits(c.daily, c.monthly);
        // These rows are booked without web search, so the expected web cost stays at the default
        // $0.70.
        spend(c.spent);
        if (c.refused)
            EXPECT_THROW(usage::check_budget(c.web), ai::AIBudgetExceeded) << c.what;
        else
            EXPECT_NO_THROW(usage::check_budget(c.web)) << c.what;
    }
}

TEST_F(Usage, BudgetMessagesNameTheWindowAndTheNeed)
{
    limits(5, 50);
    spend(4.99);
    try {
        usage::check_budget(true);
        FAIL() << "web call let through";
    } catch (const ai::AIBudgetExceeded& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "AI\u2011ліміт: денний ліміт $5.00 вичерпано або буде перевищено (вже витрачено $4.99); виклик з "
            "веб-пошуком (~$0.70) заблоковано. Змініть ліміт у «Налаштування → AI».");
    }
    // Both windows crossed: the daily one is named.
    limits(1, 2);
    try {
        usage::check_budget(false);
        FAIL() << "plain call let through";
    } catch (const ai::AIBudgetExceeded& e) {
        EXPECT_EQ(std::string(e.what()),
                  "AI\u2011ліміт: денний ліміт $1.00 вичерпано або буде перевищено (вже витрачено $4.99); "
                  "AI\u2011виклик заблоковано. Змініть ліміт у «Налаштування → AI».");
    }
}

TEST_F(Usage, WebSearchBatchesAreCheckedAheadTogether)
{
    limits(5, 50);
    spend(3.0);
    EXPECT_NO_THROW(usage::check_budget(true, 2));                    // 3.0 + 2 × 0.7 = 4.4
    EXPECT_THROW(usage::check_budget(true, 3), ai::AIBudgetExceeded); // 3.0 + 3 × 0.7 = 5.1
    EXPECT_NO_THROW(usage::check_budget(false));
}

// The configured figure holds until there are three successful web rows: with 0.3 and 0.5 it is
// still 0.9, and once 0.7 joins them the ledger gives 0.5.
TEST_F(Usage, ExpectedWebCostLearnsFromTheLedger)
{
    storage::update_section("ai", {{"web_estimate_usd", 0.9}});
    spend(0.3, "estimate", "", true);
    spend(0.5, "estimate", "", true);
    spend(5.0, "estimate", "", true, false); // broken off: not a measure of a web call
    spend(7.0, "estimate", "", false);       // no web search
    EXPECT_DOUBLE_EQ(usage::expected_cost(), 0.9);
    spend(0.7, "estimate", "", true);
    EXPECT_NEAR(usage::expected_cost(), 0.5, 1e-9);
    // Only the newest 20 web rows count.
    for (int i = 0; i < 20; ++i)
        spend(0.1, "estimate", "", true);
    EXPECT_NEAR(usage::expected_cost(), 0.1, 1e-9);

    storage::execute("DELETE FROM ai_usage");
    // A configured 0 does not make web calls look free: with no rows to learn from, the built-in
    // 0.7 is used.
    storage::update_section("ai", {{"web_estimate_usd", 0}});
    EXPECT_DOUBLE_EQ(usage::expected_cost(), 0.7);
}

TEST_F(Usage, StatusLineShowsLimitsOnlyWhenSet)
{
    spend(1.234);
    limits(5, 50);
    EXPECT_EQ(usage::usage_text(),
              "AI: сьогодні $1.23 / $5.00 · місяць $1.23 / $50.00 · викликів сьогодні 1");
    limits(0, 0);
    EXPECT_EQ(usage::usage_text(), "AI: сьогодні $1.23 · місяць $1.23 · викликів сьогодні 1");
}

TEST_F(Usage, DollarTextsWriteAPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    spend(1.234);
    limits(5, 50);
    EXPECT_EQ(usage::usage_text(),
              "AI: сьогодні $1.23 / $5.00 · місяць $1.23 / $50.00 · викликів сьогодні 1");
    // The chat row has no tender key and belongs to none of these steps, so the forecast still
    // rests on defaults.
    EXPECT_EQ(usage::fmt_forecast(usage::forecast_cost({"docs", "works", "estimate"})),
              "≈0.46 $ (від 0.12 до 1.36 $, типово)");
}

TEST_F(Usage, ForecastFromDefaultsThenFromHistory)
{
    const std::vector<std::string> steps = {"docs", "works", "estimate"};
    // With an empty ledger each step brings its default low, mid and high, and the forecast adds
    // them up.
    auto f = usage::forecast_cost(steps);
    EXPECT_DOUBLE_EQ(f.low, 0.12);
    EXPECT_DOUBLE_EQ(f.mid, 0.46);
    EXPECT_DOUBLE_EQ(f.high, 1.36);
    EXPECT_FALSE(f.history);
    EXPECT_EQ(usage::fmt_forecast(f), "≈0.46 $ (від 0.12 до 1.36 $, типово)");

    spend(9.0, "estimate");         // no tender key: never in the forecast
    spend(0.0, "estimate", "UA-0"); // sums to 0: dropped
    spend(0.2, "estimate", "UA-1");
    spend(0.1, "prefilter", "UA-1"); // UA-1 totals 0.3
    spend(0.6, "estimate", "UA-2");
    // Two usable tenders are one short of what a step needs before its history replaces the
    // default.
    EXPECT_EQ(usage::step_cost_history("estimate").size(), 2u);
    EXPECT_FALSE(usage::forecast_cost(steps).history);

    // Prefilter costs belong to the estimate step, so UA-3 is the third tender even without an
    // estimate row.
    spend(0.9, "prefilter", "UA-3");
    f = usage::forecast_cost(steps);
    EXPECT_TRUE(f.history);
    ASSERT_EQ(f.steps.size(), 3u);
    EXPECT_EQ(f.steps[2].n_history, 3);
    EXPECT_NEAR(f.steps[2].low, 0.3, 1e-9);
    EXPECT_NEAR(f.steps[2].mid, 0.6, 1e-9);
    EXPECT_NEAR(f.steps[2].high, 0.9, 1e-9);
    // Docs and works keep their defaults, which sum to 0.02, 0.06 and 0.16; the estimate step adds
    // 0.3, 0.6 and 0.9. One step with history is enough to mark the whole forecast as based on it.
    EXPECT_DOUBLE_EQ(f.low, 0.32);
    EXPECT_DOUBLE_EQ(f.mid, 0.66);
    EXPECT_DOUBLE_EQ(f.high, 1.06);
    EXPECT_EQ(usage::fmt_forecast(f), "≈0.66 $ (від 0.32 до 1.06 $, за вашою історією)");

    // An unknown step sums its own kind and has the generic default.
    const auto other = usage::forecast_cost({"risks"});
    EXPECT_DOUBLE_EQ(other.mid, 0.05);
}

// Tender i costs 1 + i dollars, so the newest twenty run from 25 down to 6. A cost above the cap
// of one call goes in as several rows, which the history adds up per tender.
TEST_F(Usage, StepHistoryKeepsTheTwentyNewestTenders)
{
    for (int i = 0; i < 25; ++i)
        spend(1.0 + i, "docs", "UA-" + std::to_string(i));
    const auto hist = usage::step_cost_history("docs");
    ASSERT_EQ(hist.size(), 20u);
    EXPECT_DOUBLE_EQ(hist.front(), 25.0); // newest first
    EXPECT_DOUBLE_EQ(hist.back(), 6.0);
}

TEST_F(Usage, KeyAndModelsFromTheSectionOrTheEnvironment)
{
    ::setenv("XAI_API_KEY", "  xai-from-env ", 1);
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-from-env");
    storage::update_section(
        "ai", {{"XAI_API_KEY", " xai-stored "}, {"MODEL", "  "}, {"CHEAP_MODEL", " grok-4.3 "}});
    // The stored key wins over the environment, which is still set here.
    EXPECT_EQ(usage::get_ai_key().value_or(""), "xai-stored");
    // A model name of blanks counts as not set and gives the default.
    EXPECT_EQ(usage::get_ai_model(), "grok-4.7");
    EXPECT_EQ(usage::get_cheap_model(), "grok-4.3");
    // An empty stored key falls through to the environment, so the variable has to go as well
    // before no key is left.
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    ::unsetenv("XAI_API_KEY");
    EXPECT_FALSE(usage::get_ai_key().has_value());
}

} // namespace

// Stored sections and other programs rely on these keys, their order and their JSON types.
TEST(AiSettings, DefaultsKeepTheirStoredShape)
{
    // Compared as dumped text, because a comparison of the JSON values would take 5 and 5.0 as
    // equal.
    const Json ai = {
        {"XAI_API_KEY", ""},
        {"MODEL", config::DEFAULT_GROK_MODEL},
        {"CHEAP_MODEL", config::DEFAULT_CHEAP_MODEL},
        {"daily_limit_usd", 5.0},
        {"monthly_limit_usd", 50.0},
        {"web_estimate_usd", 0.7},
        {"cheap_prefilter", true},
        {"fast_docs", false},
        {"fast_works", true},
        {"FAST_MODEL", usage::DEFAULT_FAST_MODEL},
        {"REQ_MODEL", ""},
    };
    EXPECT_EQ(usage::AI_DEFAULTS.dump(), ai.dump());
    const Json private_mode = {
        {"enabled", false},
        {"mode", "mask"},
        {"local_url", privacy::DEFAULT_LOCAL_URL},
        {"local_model", privacy::DEFAULT_LOCAL_MODEL},
        {"kinds", Json::array({"compliance", "chat"})},
        {"local_timeout", 300},
    };
    EXPECT_EQ(privacy::PRIVATE_DEFAULTS.dump(), private_mode.dump());
    // The last balance starts as null, which tells a balance not yet read from one of $0.
    const Json billing = {
        {"MGMT_KEY", ""},
        {"TEAM_ID", ""},
        {"low_balance_usd", 5.0},
        {"topup_max_usd", 100.0},
        {"last_balance_usd", nullptr},
        {"last_balance_ts", 0},
    };
    EXPECT_EQ(xai_billing::BILLING_DEFAULTS.dump(), billing.dump());
}
