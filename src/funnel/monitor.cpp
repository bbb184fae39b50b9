#include "funnel/monitor.h"

#include <chrono>

#include "core/storage.h"

namespace monitor {

const Json MONITOR_DEFAULTS = {
    {"enabled", false},
    {"interval_min", 60},
    {"min_amount", 50000.0},
    {"max_amount", 0.0},
    {"min_days_left", 3.0},
    {"cpv_prefixes", Json::array()},
    {"min_margin_pct", 10.0},
    {"statuses", Json::array({"active.enquiries", "active.tendering"})},
    {"max_results", 300},
    {"ai_prefilter", false},
    {"auto_pipeline", true},
    {"reminders", true},
    {"detect_results", true},
    {"our_edrpou", Json::array()},
    {"max_notify", 15},
    {"max_details", 80},
};

Json monitor_cfg() { return storage::get_section("monitor", MONITOR_DEFAULTS); }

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
