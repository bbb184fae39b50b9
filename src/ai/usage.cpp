/*
 * Keeps the ledger of AI calls in the ai_usage table and answers the money questions asked of it.
 * Before a call, check_budget compares the day's and month's spend with the limits from the
 * settings and throws when one would be passed; afterwards record_usage prices the call through
 * cost_from_usage and inserts one row. The summaries, the expected cost of a web call and the step
 * forecasts are computed from those rows on each request, so the table is the shared state. Their
 * cost sums go through row_cost, which keeps one bad row from distorting them.
 */
#include "ai/usage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ai/log.h"
#include "core/config.h"
#include "core/journal.h"
#include "core/storage.h"

namespace usage {

namespace {

// Budget comparisons tolerate the rounding noise of summed REAL columns, so a spend that equals
// the limit on paper is not refused.
constexpr double EPS = 1e-9;

// Scales, rounds to the nearest whole number and scales back: round_to(0.12345, 3) goes through
// 123.45 and 123 to 0.123.
double round_to(double v, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// A value of the usage object as the journal names it: "prompt_tokens = -5".
std::string shown(const char* key, const Json& v)
{
    // The cut at 40 keeps an oversized value from flooding the journal line.
    return std::string(key) + " = " + util::left(v.dump(), 40);
}

// A value that is a number, but one no arithmetic can use (the object was built in the program).
bool broken_number(const Json& v)
{
    return v.is_number_float() && !std::isfinite(v.get<double>());
}

// One side's count: the first of the two keys holding a count other than 0 that a call can have
// (0 to MAX_CALL_TOKENS). A count no call can have is noted in `refused` and passed over; nothing
// when only such counts were found.
std::optional<long long> count_of(const Json& usage, const char* first, const char* second,
                                  std::vector<std::string>& refused)
{
    // Set once a key held an impossible count; it separates "reported nothing", which gives 0,
    // from "reported nonsense", which gives no value and lets tokens() turn to the estimate.
    bool passed_over = false;
    for (const char* key : {first, second}) {
        const Json& v = util::field(usage, key);
        const auto n = util::to_number(v);
        // The range is tested before the cast, because converting a double outside the range of
        // long long is undefined behaviour.
        if (n && *n >= 0 && *n <= static_cast<double>(MAX_CALL_TOKENS)) {
            // A zero does not end the search, since the other key may hold the real count:
            // input_tokens = 0 with prompt_tokens = 120 gives 120.
            if (*n != 0)
                return static_cast<long long>(*n);
        } else if (n || broken_number(v)) {
            refused.push_back(shown(key, v));
            passed_over = true;
        }
    }
    if (passed_over)
        return std::nullopt;
    return 0;
}

// One side's count of the usage object, or the estimate's when the usage has none a call can have.
long long tokens(const Json& usage, const Json& estimate, const char* first, const char* second,
                 std::vector<std::string>& refused)
{
    // A usage that has no count at all, or a plain 0, yields 0 here and does not reach the
    // estimate; only an impossible count with no good one under the other key does.
    if (const auto n = count_of(usage, first, second, refused))
        return *n;
    // Refusals found in the estimate are dropped, so the journal names just the values of the
    // object passed as usage.
    std::vector<std::string> ignored;
    return count_of(estimate, first, second, ignored).value_or(0);
}

// A row's cost as the sums count it. A ledger written before counts and costs were checked may
// hold rows no call can have cost: each counts between 0 and MAX_CALL_USD, so no old row lowers
// the spend or holds it above every limit for good.
const std::string& row_cost()
{
    // Built once, as the text depends on constants alone. MIN and MAX with two arguments are
    // SQLite's per-row functions, not aggregates, so the expression can stand inside SUM: a stored
    // cost of -3 counts as 0, and so does NULL.
    static const std::string sql =
        "MIN(MAX(COALESCE(cost_usd, 0), 0), " + util::fmt_fixed(MAX_CALL_USD, 2) + ")";
    return sql;
}

// The condition is pasted into the SQL as it stands, so it must be fixed text with ? marks, and
// values go through params. With no matching rows COALESCE turns the NULL sum into 0.
double sum_cost(const std::string& where, const std::vector<Json>& params)
{
    const auto rows =
        storage::query("SELECT COALESCE(SUM(" + row_cost() + "), 0) FROM ai_usage WHERE " + where, params);
    return rows.empty() ? 0.0 : util::number_or(rows[0][0], 0.0);
}

// Used both when a row is stored and when a label is looked up, so a call without a kind is found
// under "chat" in both places.
std::string kind_or_chat(const std::string& kind)
{
    return kind.empty() ? std::string("chat") : kind;
}

} // namespace

const settings_table::Section AI_SETTINGS{"ai",
                                          {keys::XAI_API_KEY, keys::MODEL, keys::CHEAP_MODEL,
                                           keys::DAILY_LIMIT_USD, keys::MONTHLY_LIMIT_USD,
                                           keys::WEB_ESTIMATE_USD, keys::CHEAP_PREFILTER, keys::FAST_DOCS,
                                           keys::FAST_WORKS, keys::FAST_MODEL, keys::REQ_MODEL}};

// Must stay below AI_SETTINGS: objects of one source file are initialised in order of definition,
// and this one calls into it.
const Json AI_DEFAULTS = AI_SETTINGS.defaults();

// Dollars per million tokens, input first and then output. The lookup is by exact model name, so a
// model missing here gets a default ModelPrice.
const std::map<std::string, ModelPrice> MODEL_PRICES = {
    {"grok-4.7", {2.0, 6.0}},
    {"grok-4.6", {2.0, 6.0}},
    {"grok-4.5", {2.0, 6.0}},
    {"grok-4.3", {1.25, 2.5}},
    {"grok-4.20-0309-non-reasoning", {1.25, 2.5}},
    {"grok-4.20-0309-reasoning", {1.25, 2.5}},
};

const std::vector<std::pair<std::string, std::string>> KIND_LABELS_AI = {
    {"estimate", "Автосмета (пошук цін)"},
    {"prefilter", "Дешевий префільтр"},
    {"risks", "Ризики"},
    {"suppliers", "Пошук постачальників"},
    {"docs", "Аналіз документації"},
    {"monitor", "Моніторинг"},
    {"chat", "AI\u2011завдання"},
    {"test", "Перевірка ключа"},
    {"requirements", "Вимоги до позицій"},
    {"compliance", "Перевірка пропозицій"},
    {"works", "Розбивка на роботи"},
    {"executors", "Пошук виконавців"},
    {"critical_status", "Пошук документів критичності"},
};

// Which ledger kinds make up the cost of a workflow step. The estimate step also owns the
// prefilter calls, so its history adds both together.
const std::map<std::string, std::vector<std::string>> STEP_KINDS = {
    {"docs", {"docs"}},
    {"works", {"works"}},
    {"estimate", {"estimate", "prefilter"}},
    {"requirements", {"requirements"}},
    {"compliance", {"compliance"}},
    {"suppliers", {"suppliers"}},
};

// Low, middle and high dollars per step, used by forecast_cost until at least three tenders with a
// cost are on record for the step.
const std::map<std::string, StepCost> STEP_DEFAULT_COST = {
    {"docs", {0.01, 0.03, 0.08}},        {"works", {0.01, 0.03, 0.08}},     {"estimate", {0.1, 0.4, 1.2}},
    {"requirements", {0.01, 0.03, 0.1}}, {"compliance", {0.01, 0.05, 0.2}}, {"suppliers", {0.2, 0.6, 1.5}},
};

Json ai_cfg()
{
    return AI_SETTINGS.read();
}

// The stored key wins over the XAI_API_KEY environment variable. Both are trimmed, so a setting of
// blanks counts as no key and lets the variable through.
std::optional<std::string> get_ai_key()
{
    std::string key = util::trim(settings_table::get(ai_cfg(), keys::XAI_API_KEY));
    if (key.empty()) {
        const char* env = std::getenv("XAI_API_KEY");
        key = env ? util::trim(env) : std::string();
    }
    if (key.empty())
        return std::nullopt;
    return key;
}

// True when nothing is stored and the given key equals the variable's value after trimming; an
// empty key gives false even if the variable is empty too.
bool key_only_in_env(const std::string& key)
{
    const std::string stored = util::trim(settings_table::get(ai_cfg(), keys::XAI_API_KEY));
    const char* env = std::getenv("XAI_API_KEY");
    return stored.empty() && env && !key.empty() && util::trim(env) == util::trim(key);
}

std::string get_ai_model()
{
    const std::string m = util::trim(settings_table::get(ai_cfg(), keys::MODEL));
    return m.empty() ? keys::MODEL.fallback : m;
}

std::string get_cheap_model()
{
    const std::string m = util::trim(settings_table::get(ai_cfg(), keys::CHEAP_MODEL));
    return m.empty() ? keys::CHEAP_MODEL.fallback : m;
}

ModelPrice model_price(const std::string& model)
{
    const auto it = MODEL_PRICES.find(model);
    return it == MODEL_PRICES.end() ? ModelPrice{} : it->second;
}

std::string kind_label(const std::string& kind)
{
    const std::string k = kind_or_chat(kind);
    for (const auto& [id, label] : KIND_LABELS_AI)
        if (id == k)
            return label;
    return k;
}

// Prices one call. The service's own amount is preferred; without a usable one the token counts
// are multiplied by the model's prices. Values no call can have are collected in refused for the
// journal instead of entering the cost.
CallCost cost_from_usage(const std::string& model, const Json& usage, const Json& estimate)
{
    CallCost c;
    // Without a usage object the estimate takes its place, and then its impossible counts do land
    // in refused.
    const Json& given = usage.is_object() ? usage : estimate;
    c.tokens_in = tokens(given, estimate, "input_tokens", "prompt_tokens", c.refused);
    c.tokens_out = tokens(given, estimate, "output_tokens", "completion_tokens", c.refused);
    // rfind from position 0 is a "starts with" test. Local models return here with their tokens
    // counted and no price applied.
    if (model.rfind(LOCAL_PREFIX, 0) == 0)
        return c;
    if (usage.is_object()) {
        const Json& t = util::field(usage, "cost_in_usd_ticks");
        const auto ticks = util::to_number(t);
        // Ten billion ticks make a dollar, so 250000000 ticks are $0.025. Zero ticks are not
        // refused below; the call is then priced by tokens.
        if (ticks && *ticks > 0 && *ticks / 1e10 <= MAX_CALL_USD) {
            c.cost_usd = *ticks / 1e10;
            return c;
        }
        if ((ticks && *ticks != 0) || broken_number(t))
            c.refused.push_back(shown("cost_in_usd_ticks", t));
    }
    // Counts of at most MAX_CALL_TOKENS each keep this within MAX_CALL_USD.
    const ModelPrice p = model_price(model);
    // With prices 2.0 and 6.0, 100000 input and 20000 output tokens give (200000 + 120000) / 1e6 =
    // $0.32.
    c.cost_usd =
        (static_cast<double>(c.tokens_in) * p.input + static_cast<double>(c.tokens_out) * p.output) / 1e6;
    return c;
}

// This text is stored in the day column and compared with it for equality, so changing the format
// would cut new queries off from the rows already stored. The same holds for local_month.
std::string local_day()
{
    return util::local_time_text("yyyy-MM-dd");
}
std::string local_month()
{
    return util::local_time_text("yyyy-MM");
}

// Adds the ledger row for one call and returns its cost. Failed calls are stored too, with ok = 0:
// they count in the spend but not in the average of expected_cost.
double record_usage(const std::string& kind, const std::string& model, const std::string& tender_key,
                    const Json& usage, bool web, bool ok, const Json& estimate)
{
    const CallCost c = cost_from_usage(model, usage, estimate);
    if (!c.refused.empty())
        journal::write(lc_ai(),
                       "AI-сервіс повідомив про виклик (" + kind_or_chat(kind) + ", " + model +
                           ") використання, якого в одному виклику не буває: " + util::join(c.refused, ", ") +
                           ". Записано те, що про виклик відомо: " +
                           tokens_text(double(c.tokens_in), double(c.tokens_out)) + ", " +
                           usd_text(c.cost_usd) + ".",
                       "[облік AI]");
    // The values are bound by position and must keep the order of the column list.
    storage::execute(
        "INSERT INTO ai_usage (ts, day, month, kind, model, tender_key, input_tokens, output_tokens, "
        "cost_usd, web, ok) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {util::now_ts(), local_day(), local_month(), kind_or_chat(kind), model, tender_key, c.tokens_in,
         c.tokens_out, c.cost_usd, web ? 1 : 0, ok ? 1 : 0});
    return c.cost_usd;
}

// Averages the latest successful web calls, up to 20. Below three rows the average is too shaky,
// so the setting is used, and its built-in fallback when the setting is missing or not positive.
double expected_cost()
{
    const auto rows = storage::query("SELECT " + row_cost() +
                                     " FROM ai_usage WHERE web = 1 AND ok = 1 ORDER BY id DESC LIMIT 20");
    if (rows.size() >= 3) {
        double sum = 0.0;
        for (const auto& r : rows)
            sum += util::number_or(r[0], 0.0);
        return sum / static_cast<double>(rows.size());
    }
    const double est = util::number_or(util::field(ai_cfg(), keys::WEB_ESTIMATE_USD.name), 0.0);
    return est > 0 ? est : keys::WEB_ESTIMATE_USD.fallback;
}

// Has to run before the paid call, as it signals refusal by throwing AIBudgetExceeded and records
// nothing itself.
void check_budget(bool web, int n_calls)
{
    const UsageSummary s = usage_summary();
    // Only web calls get an advance estimate; for the others the spend so far is compared alone.
    const double need = web ? expected_cost() * n_calls : 0.0;
    struct Window
    {
        double spend;
        double limit;
        const char* label;
    };
    for (const Window& w :
         {Window{s.today, s.daily_limit, "денний"}, Window{s.month, s.monthly_limit, "місячний"}}) {
        // A limit of zero or less switches that window off.
        if (w.limit <= 0)
            continue;
        // With a limit of $5.00, $4.80 spent and two web calls expected at $0.15 each, 4.80 + 0.30
        // = 5.10 exceeds the limit and the calls are refused.
        if (w.spend + need > w.limit + EPS) {
            const std::string what =
                web ? "виклик з веб-пошуком (~" + dollars_text(need) + ")" : std::string("AI\u2011виклик");
            throw ai::AIBudgetExceeded(
                "AI\u2011ліміт: " + std::string(w.label) + " ліміт " + dollars_text(w.limit) +
                " вичерпано або буде перевищено (вже витрачено " + dollars_text(w.spend) + "); " + what +
                " заблоковано. Змініть ліміт у «Налаштування → AI».");
        }
    }
}

UsageSummary usage_summary()
{
    UsageSummary s;
    const std::string day = local_day();
    // The count takes in every row of the day, failed calls included.
    const auto today = storage::query(
        "SELECT COALESCE(SUM(" + row_cost() + "), 0), COUNT(*) FROM ai_usage WHERE day = ?", {day});
    if (!today.empty()) {
        s.today = util::number_or(today[0][0], 0.0);
        s.calls_today = util::whole_of(today[0][1]);
    }
    s.month = sum_cost("month = ?", {local_month()});
    const Json cfg = ai_cfg();
    // A missing or non-numeric limit becomes 0, which check_budget reads as no limit.
    s.daily_limit = util::number_or(cfg.value("daily_limit_usd", Json()), 0.0);
    s.monthly_limit = util::number_or(cfg.value("monthly_limit_usd", Json()), 0.0);
    return s;
}

std::string usage_text()
{
    const UsageSummary s = usage_summary();
    // A limit of 0 is left out, so the text then shows the spend alone.
    auto part = [](double spent, double limit) {
        return dollars_text(spent) + (limit != 0 ? " / " + dollars_text(limit) : std::string());
    };
    return "AI: сьогодні " + part(s.today, s.daily_limit) + " · місяць " + part(s.month, s.monthly_limit) +
           " · викликів сьогодні " + std::to_string(s.calls_today);
}

std::string dollars_text(double usd)
{
    return "$" + util::fmt_fixed(usd, 2);
}

// Four decimals, because a single call often costs less than a cent: 0.0034 would read as $0.00 in
// dollars_text.
std::string usd_text(double cost_usd)
{
    return util::fmt_fixed(cost_usd, 4) + " $";
}

std::string tokens_text(double tokens_in, double tokens_out)
{
    return util::fmt_thousands(tokens_in, ' ') + " вхідних + " + util::fmt_thousands(tokens_out, ' ') +
           " вихідних токенів";
}

double tender_ai_cost(const std::string& tender_key)
{
    // Calls recorded without a tender carry an empty key; without this check their sum would be
    // returned as the cost of a tender.
    if (tender_key.empty())
        return 0.0;
    return sum_cost("tender_key = ?", {tender_key});
}

// Newest rows first. A negative limit is raised to 0, since SQLite takes a negative LIMIT as "no
// limit". Costs are given as stored, without the bounds of row_cost, so they may not add up to the
// summaries when old rows are out of range.
std::vector<UsageRow> usage_rows(int limit)
{
    const auto rows =
        storage::query("SELECT id, ts, day, month, kind, model, tender_key, input_tokens, output_tokens, "
                       "cost_usd, web, ok FROM ai_usage ORDER BY id DESC LIMIT ?",
                       {std::max(0, limit)});
    std::vector<UsageRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        UsageRow u;
        u.id = util::whole_of(r["id"]);
        u.ts = util::number_or(r["ts"], 0.0);
        u.day = util::str(r["day"]);
        u.month = util::str(r["month"]);
        u.kind = util::str(r["kind"]);
        u.model = util::str(r["model"]);
        u.tender_key = util::str(r["tender_key"]);
        u.input_tokens = util::whole_of(r["input_tokens"]);
        u.output_tokens = util::whole_of(r["output_tokens"]);
        u.cost_usd = util::number_or(r["cost_usd"], 0.0);
        u.web = util::whole_of(r["web"]) != 0;
        u.ok = util::whole_of(r["ok"]) != 0;
        out.push_back(std::move(u));
    }
    return out;
}

// An empty month means the current one. Costs are bounded by row_cost while token sums are taken
// as stored; the most expensive kind comes first.
std::vector<KindUsage> usage_by_kind(const std::string& month)
{
    const auto rows = storage::query(
        "SELECT kind, COUNT(*) AS calls, COALESCE(SUM(input_tokens), 0) AS tin, COALESCE(SUM(output_tokens), "
        "0) AS tout, "
        "COALESCE(SUM(" +
            row_cost() + "), 0) AS cost FROM ai_usage WHERE month = ? GROUP BY kind ORDER BY cost DESC",
        {month.empty() ? local_month() : month});
    std::vector<KindUsage> out;
    for (const auto& r : rows)
        out.push_back({util::str(r["kind"]), util::whole_of(r["calls"]), util::whole_of(r["tin"]),
                       util::whole_of(r["tout"]), util::number_or(r["cost"], 0.0)});
    return out;
}

// A step not in the table is treated as a ledger kind of the same name.
std::vector<std::string> step_kinds(const std::string& step)
{
    const auto it = STEP_KINDS.find(step);
    return it == STEP_KINDS.end() ? std::vector<std::string>{step} : it->second;
}

StepCost step_default_cost(const std::string& step)
{
    const auto it = STEP_DEFAULT_COST.find(step);
    return it == STEP_DEFAULT_COST.end() ? StepCost{0.01, 0.05, 0.2} : it->second;
}

// One total per tender, over all its calls of the step's kinds, repeated runs included. Tenders
// are ordered by their latest such call, newest first.
std::vector<double> step_cost_history(const std::string& step, int n)
{
    const auto kinds = step_kinds(step);
    std::string marks;
    std::vector<Json> params;
    // One ? per kind, with the parameters in the same order: for "estimate" the list is "?, ?" and
    // the values are estimate, prefilter and then the limit, which must come last.
    for (const auto& k : kinds) {
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(k);
    }
    params.emplace_back(std::max(0, n));
    const auto rows = storage::query("SELECT tender_key, SUM(" + row_cost() +
                                         ") AS total, MAX(id) AS newest FROM ai_usage "
                                         "WHERE kind IN (" +
                                         marks +
                                         ") AND tender_key IS NOT NULL AND tender_key <> '' "
                                         "GROUP BY tender_key ORDER BY newest DESC LIMIT ?",
                                     params);
    std::vector<double> out;
    for (const auto& r : rows) {
        const double total = util::number_or(r["total"], 0.0);
        // Tenders whose calls cost nothing, such as those on local models, would drag the forecast
        // to zero. They are dropped after LIMIT, so fewer than n totals may come back.
        if (total > 0)
            out.push_back(total);
    }
    return out;
}

// Forecasts each step separately and adds the lows, middles and highs. Without history, "docs" and
// "estimate" together give 0.11, 0.43 and 1.28.
CostForecast forecast_cost(const std::vector<std::string>& steps)
{
    CostForecast f;
    for (const auto& step : steps) {
        const auto hist = step_cost_history(step);
        StepForecast sf;
        sf.step = step;
        sf.n_history = static_cast<int>(hist.size());
        // Totals of 0.2, 0.3 and 0.7 give low 0.2, middle 0.4 and high 0.7. The minimum size also
        // guards the dereferences below, which would be invalid on an empty list.
        if (hist.size() >= 3) {
            double sum = 0.0;
            for (double v : hist)
                sum += v;
            sf.low = *std::min_element(hist.begin(), hist.end());
            sf.mid = sum / static_cast<double>(hist.size());
            sf.high = *std::max_element(hist.begin(), hist.end());
            // One step with enough history is enough to set this for the whole forecast, even if
            // the others use defaults.
            f.history = true;
        } else {
            const StepCost d = step_default_cost(step);
            sf.low = d.low;
            sf.mid = d.mid;
            sf.high = d.high;
        }
        f.low += sf.low;
        f.mid += sf.mid;
        f.high += sf.high;
        f.steps.push_back(sf);
    }
    // Just the totals are rounded, after all additions; the entries in steps keep full precision.
    f.low = round_to(f.low, 3);
    f.mid = round_to(f.mid, 3);
    f.high = round_to(f.high, 3);
    return f;
}

// Leads with the middle value and puts the range and the basis of the forecast in brackets.
std::string fmt_forecast(const CostForecast& f)
{
    return "≈" + util::fmt_fixed(f.mid, 2) + " $ (від " + util::fmt_fixed(f.low, 2) + " до " +
           util::fmt_fixed(f.high, 2) + " $, " + (f.history ? "за вашою історією" : "типово") + ")";
}

} // namespace usage
