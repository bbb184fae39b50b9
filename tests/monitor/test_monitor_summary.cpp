/*
 * Pins what the monitor shows and stores by comparing exact values. Two tests build a pass result
 * as JSON and compare the line made from it, one of them under a locale whose decimal separator is
 * a comma. The other two cover settings: a table of raw interval values with the minutes each must
 * give, and the serialized defaults.
 */
#include <vector>

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "support/locale.h"

namespace {

TEST(MonitorSummary, TextOfFullAndSkippedPasses)
{
    Json s = {{"ts", "2026-12-15 08:00"}, {"directions", 3}, {"found", 120}, {"new", 7},  {"rejected", 2},
              {"passed", 5},              {"notified", 4},   {"reminders", 1}, {"ai_cost_usd", 0.0123}};
    // The cost is cut to three decimals, 0.0123 to 0.012, and with no elapsed_s in the input the
    // line ends without a time.
    EXPECT_EQ(monitor::summary_text(s), "2026-12-15 08:00: напрямів 3, знайдено 120, нових 7, відсіяно префільтром 2, "
                                        "перспективних 5, сповіщень 4, нагадувань 1, AI $0.012");
    // A zero cost drops the AI part entirely instead of printing $0.000.
    s["ai_cost_usd"] = 0;
    s["elapsed_s"] = 12.34;
    EXPECT_EQ(monitor::summary_text(s).substr(monitor::summary_text(s).rfind("нагадувань")), "нагадувань 1, 12.3 с");
    // A skipped pass gives its reason alone: neither ts nor any counter appears.
    EXPECT_EQ(monitor::summary_text(Json{{"skipped", "Моніторинг уже виконується в іншому процесі"}, {"ts", "x"}}),
              "Моніторинг уже виконується в іншому процесі");
}

TEST(MonitorSummary, CostAndTimeWriteAPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    // Without a comma locale the checks below would pass whatever the formatting did, so the test
    // skips.
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    // The cost is text here and must still read as a number; the absent reminders count prints as
    // 0.
    const Json s = {{"ts", "t"}, {"ai_cost_usd", "0.0123"}, {"elapsed_s", 12.34}};
    EXPECT_EQ(monitor::summary_text(s).substr(monitor::summary_text(s).rfind("нагадувань")),
              "нагадувань 0, AI $0.012, 12.3 с");
}

// The window's timer and the headless loop read the interval through this one rule.
TEST(MonitorSettings, IntervalMinutesFollowOneRule)
{
    struct Case
    {
        Json cfg;
        int minutes;
    };
    // The cap in the last row is the most whole minutes a signed 32-bit millisecond count holds:
    // 35791 * 60000 = 2147460000, while 35792 would exceed 2147483647.
    const std::vector<Case> cases = {
        {Json::object(), 60},                    // unset
        {{{"interval_min", nullptr}}, 60},       // stored null
        {{{"interval_min", 0}}, 60},             // 0 means the default
        {{{"interval_min", 0.4}}, 60},           // a fraction of a minute drops to 0
        {{{"interval_min", "abc"}}, 60},         // unreadable
        {{{"interval_min", Json::array()}}, 60}, // not a number at all
        {{{"interval_min", 30}}, 30},
        {{{"interval_min", "30"}}, 30}, // a text that reads as a number
        {{{"interval_min", 30.9}}, 30}, // whole minutes
        {{{"interval_min", 1}}, 5},     // at least 5
        {{{"interval_min", 3}}, 5},
        {{{"interval_min", -10}}, 5},
        {{{"interval_min", 1440}}, 1440},
        {{{"interval_min", 1e12}}, 35791}, // no overflow of the timer's milliseconds
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor::interval_minutes(c.cfg), c.minutes) << c.cfg.dump();
}

TEST(MonitorSettings, DefaultsKeepTheirStoredShape)
{
    // Comparing the dump also fixes key order and number type: 60 is an integer, 50000.0 a float.
    EXPECT_EQ(
        monitor::MONITOR_DEFAULTS.dump(),
        R"({"enabled":false,"interval_min":60,"min_amount":50000.0,"max_amount":0.0,)"
        R"("min_days_left":3.0,"cpv_prefixes":[],"min_margin_pct":10.0,)"
        R"("statuses":["active.enquiries","active.tendering"],"max_results":300,"ai_prefilter":false,)"
        R"("auto_pipeline":true,"reminders":true,"detect_results":true,"our_edrpou":[],"max_notify":15,)"
        R"("max_details":80})");
}

} // namespace
