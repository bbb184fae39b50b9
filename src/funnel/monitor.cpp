/*
 * Declares the `monitor` settings section from its keys, reads it, derives the interval between
 * passes and renders a pass summary as one line of text. The summary travels as loose JSON, so the
 * renderer checks each field's presence and type instead of relying on a fixed structure.
 */
#include "funnel/monitor.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace monitor {

const settings_table::Section MONITOR_SETTINGS{
    "monitor",
    {keys::ENABLED, keys::INTERVAL_MIN, keys::MIN_AMOUNT, keys::MAX_AMOUNT, keys::MIN_DAYS_LEFT,
     keys::CPV_PREFIXES, keys::MIN_MARGIN_PCT, keys::STATUSES, keys::MAX_RESULTS, keys::AI_PREFILTER,
     keys::AUTO_PIPELINE, keys::REMINDERS, keys::DETECT_RESULTS, keys::OUR_EDRPOU, keys::MAX_NOTIFY,
     keys::MAX_DETAILS}};

// Must stay below MONITOR_SETTINGS: objects in one file are initialised in order of definition,
// and this one calls a method of the other.
const Json MONITOR_DEFAULTS = MONITOR_SETTINGS.defaults();

Json monitor_cfg()
{
    return MONITOR_SETTINGS.read();
}

int interval_minutes(const Json& cfg)
{
    constexpr long long most = std::numeric_limits<int>::max() / 60000;
    const long long n = settings_table::get(cfg, keys::INTERVAL_MIN);
    // Zero is replaced before clamping, otherwise it would become 5 instead of 60. A value of 3 or
    // -10 gives 5, and 100000 gives 35791, which still fits an int as milliseconds.
    return static_cast<int>(std::clamp(n == 0 ? 60 : n, 5LL, most));
}

Json run_monitor_once(const PassOptions&, const util::Job& job)
{
    const auto t0 = std::chrono::steady_clock::now();
    job.check();
    Json s = {{"ts", util::local_time_text("yyyy-MM-dd HH:mm")},
              {"directions", 0},
              {"found", 0},
              {"new", 0},
              {"rejected", 0},
              {"passed", 0},
              {"notified", 0},
              {"reminders", 0},
              {"ai_cost_usd", 0.0},
              {"warnings", Json::array()},
              {"promising", Json::array()}};
    s["elapsed_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    job.report(100, "Готово");
    return s;
}

std::string summary_text(const Json& s)
{
    if (s.contains("skipped") && s["skipped"].is_string())
        return s["skipped"].get<std::string>();
    // A missing or non-numeric count prints as 0, and a fraction is cut off, so the sentence keeps
    // its shape.
    auto count = [&](const char* k) {
        const auto v = s.contains(k) ? util::to_number(s[k]) : std::nullopt;
        return std::to_string(static_cast<long long>(v.value_or(0)));
    };
    std::string out = (s.contains("ts") && s["ts"].is_string() ? s["ts"].get<std::string>() : std::string()) +
                      ": напрямів " + count("directions") + ", знайдено " + count("found") + ", нових " +
                      count("new") + ", відсіяно префільтром " + count("rejected") + ", перспективних " +
                      count("passed") + ", сповіщень " + count("notified") + ", нагадувань " + count("reminders");
    const double cost = s.contains("ai_cost_usd") ? util::to_number(s["ai_cost_usd"]).value_or(0) : 0;
    if (cost != 0)
        out += ", AI $" + util::fmt_fixed(cost, 3);
    if (s.contains("elapsed_s"))
        if (const auto e = util::to_number(s["elapsed_s"]))
            out += ", " + util::fmt_fixed(*e, 1) + " с";
    return out;
}

} // namespace monitor
