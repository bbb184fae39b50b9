#pragma once
// The money side of the AI service: settings section `ai` and its accessors, the model prices,
// the usage ledger (table `ai_usage`, one row per AI call, written only by record_usage), the daily
// and monthly budgets checked before every cloud call, the summaries for the status bar and the AI
// page, the AI cost of one tender and the cost forecast of the analysis steps. Amounts in dollars.
//
// The AI client calls check_budget(web) before each cloud call and record_usage(...) after each
// completed one (and after a broken-off stream with ok = false); local calls are recorded with a
// "local:" model at cost 0 and never checked.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_errors.h"
#include "core/config.h"
#include "core/settings_table.h"
#include "core/util.h"

namespace usage {

inline const std::string DEFAULT_FAST_MODEL = "grok-4.20-0309-reasoning";
inline const std::string LOCAL_PREFIX = "local:";

// The keys of settings section `ai`, in stored order.
namespace keys {
inline const settings_table::Text XAI_API_KEY{"XAI_API_KEY", ""};
inline const settings_table::Text MODEL{"MODEL", config::DEFAULT_GROK_MODEL};
inline const settings_table::Text CHEAP_MODEL{"CHEAP_MODEL", config::DEFAULT_CHEAP_MODEL};
inline const settings_table::Number DAILY_LIMIT_USD{"daily_limit_usd", 5.0};
inline const settings_table::Number MONTHLY_LIMIT_USD{"monthly_limit_usd", 50.0};
inline const settings_table::Number WEB_ESTIMATE_USD{"web_estimate_usd", 0.7};
inline const settings_table::Flag CHEAP_PREFILTER{"cheap_prefilter", true};
inline const settings_table::Flag FAST_DOCS{"fast_docs", false};
inline const settings_table::Flag FAST_WORKS{"fast_works", true};
inline const settings_table::Text FAST_MODEL{"FAST_MODEL", DEFAULT_FAST_MODEL};
// The model of the requirement extraction; empty: the cheap model.
inline const settings_table::Text REQ_MODEL{"REQ_MODEL", ""};
} // namespace keys

extern const settings_table::Section AI_SETTINGS;
// Settings section `ai` over these defaults (AI_SETTINGS.defaults()).
extern const Json AI_DEFAULTS;

Json ai_cfg();
std::optional<std::string> get_ai_key(); // stored key, else $XAI_API_KEY, trimmed; none when empty
// True when the program knows this key only from the environment: none is stored and
// $XAI_API_KEY holds exactly it. Such a key stays where the user put it and is never stored.
bool key_only_in_env(const std::string& key);
std::string get_ai_model();    // MODEL, else DEFAULT_GROK_MODEL
std::string get_cheap_model(); // CHEAP_MODEL, else DEFAULT_CHEAP_MODEL

// Dollars per million tokens.
struct ModelPrice
{
    double input = 2.0;
    double output = 6.0;
};
extern const std::map<std::string, ModelPrice> MODEL_PRICES;
ModelPrice model_price(const std::string& model); // an unlisted model costs 2.0 / 6.0

// Usage kinds with a label; a kind without one is shown by its own name.
extern const std::vector<std::pair<std::string, std::string>> KIND_LABELS_AI;
std::string kind_label(const std::string& kind);

// The most one call can use: the largest context of the service's models, in tokens, each way;
// and the most it can cost: that context in and out at the highest prices of MODEL_PRICES.
inline constexpr long long MAX_CALL_TOKENS = 2000000;
inline constexpr double MAX_CALL_USD = MAX_CALL_TOKENS * (2.0 + 6.0) / 1e6;

// Tokens and dollars of one call from the service's usage object (input_tokens/prompt_tokens,
// output_tokens/completion_tokens, cost_in_usd_ticks); a "local:" model costs 0. A count or cost
// that no call can have (negative, not finite, beyond MAX_CALL_TOKENS or MAX_CALL_USD) is not
// taken: a count is then the one of `estimate` (the client's own count of what it sent and got,
// in the same keys; 0 without one), and a cost is priced from the counts by MODEL_PRICES.
struct CallCost
{
    long long tokens_in = 0;
    long long tokens_out = 0;
    double cost_usd = 0.0;
    std::vector<std::string> refused; // the values not taken, as "prompt_tokens = -5"
};
CallCost cost_from_usage(const std::string& model, const Json& usage, const Json& estimate = {});

// Writes one ledger row and returns its cost. An empty kind is written as "chat". Values of the
// usage object that were not taken (cost_from_usage) are named in the journal.
double record_usage(const std::string& kind, const std::string& model, const std::string& tender_key,
                    const Json& usage, bool web, bool ok = true, const Json& estimate = {});

// Expected cost of one web-search call: mean of the last (at most 20) successful web rows once
// there are 3, else web_estimate_usd (0.7 when 0 or empty).
double expected_cost();

// Throws ai::AIBudgetExceeded when the daily or monthly budget forbids the call. A web call is
// refused ahead when its expected cost × n_calls would pass a limit; any other call only once the
// spend is already above a limit.
void check_budget(bool web, int n_calls = 1);

struct UsageSummary
{
    double today = 0.0;
    double month = 0.0;
    double daily_limit = 0.0;
    double monthly_limit = 0.0;
    long long calls_today = 0;
};
UsageSummary usage_summary();
std::string usage_text(); // "AI: сьогодні $0.00 / $5.00 · місяць ... · викликів сьогодні N"

double tender_ai_cost(const std::string& tender_key); // 0.0 for an empty key
// A sum of dollars as balances, budgets and top-ups show it: "$12.50".
std::string dollars_text(double usd);
// An AI cost as every page shows it: rounded once, to the ledger's 4 decimals ("0.0585 $").
std::string usd_text(double cost_usd);
// Token counts with what went in and what came out: "8 000 вхідних + 1 500 вихідних токенів".
std::string tokens_text(double tokens_in, double tokens_out);

// One ledger row, all columns.
struct UsageRow
{
    long long id = 0;
    double ts = 0.0;
    std::string day;
    std::string month;
    std::string kind;
    std::string model;
    std::string tender_key;
    long long input_tokens = 0;
    long long output_tokens = 0;
    double cost_usd = 0.0;
    bool web = false;
    bool ok = true;
};
std::vector<UsageRow> usage_rows(int limit = 300); // newest first

struct KindUsage
{
    std::string kind;
    long long calls = 0;
    long long tin = 0;
    long long tout = 0;
    double cost = 0.0;
};
// One row per kind of the month ("%Y-%m", default the current local month), most expensive first.
std::vector<KindUsage> usage_by_kind(const std::string& month = {});

// Forecast of the analysis steps ("docs", "works", "estimate", ...).
struct StepCost
{
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
};
extern const std::map<std::string, std::vector<std::string>> STEP_KINDS;
extern const std::map<std::string, StepCost> STEP_DEFAULT_COST;
std::vector<std::string> step_kinds(const std::string& step);
StepCost step_default_cost(const std::string& step);
// Positive per-tender sums of the step's kinds for the `n` tenders used most recently.
std::vector<double> step_cost_history(const std::string& step, int n = 20);

struct StepForecast
{
    std::string step;
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
    int n_history = 0;
};
struct CostForecast
{
    double low = 0.0;
    double mid = 0.0;
    double high = 0.0;
    std::vector<StepForecast> steps;
    bool history = false; // at least one step rests on the user's own history
};
CostForecast forecast_cost(const std::vector<std::string>& steps);
std::string fmt_forecast(const CostForecast& forecast); // "≈0.46 $ (від 0.12 до 1.36 $, типово)"

// Local calendar texts used by the ledger.
std::string local_day();   // "%Y-%m-%d"
std::string local_month(); // "%Y-%m"

} // namespace usage
