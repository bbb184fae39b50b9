/*
 * Pins the one-line text that monitor::summary_text builds from the JSON record of a monitoring
 * pass. Counts are printed as they stand, while cost and duration are rounded and joined at the
 * end; a pass marked as skipped yields its reason alone. The second test repeats the number
 * formatting under a locale whose decimal sign is a comma.
 */
#include <gtest/gtest.h>

#include "funnel/monitor.h"
#include "support/locale.h"

namespace {

TEST(MonitorSummary, TextOfFullAndSkippedPasses)
{
    Json s = {{"ts", "2026-12-15 08:00"}, {"directions", 3}, {"found", 120}, {"new", 7},  {"rejected", 2},
              {"passed", 5},              {"notified", 4},   {"reminders", 1}, {"ai_cost_usd", 0.0123}};
    EXPECT_EQ(monitor::summary_text(s), "2026-12-15 08:00: напрямів 3, знайдено 120, нових 7, відсіяно префільтром 2, "
                                        "перспективних 5, сповіщень 4, нагадувань 1, AI $0.012");
    // A zero cost drops the AI part altogether, and 12.34 seconds are shown as 12.3.
    s["ai_cost_usd"] = 0;
    s["elapsed_s"] = 12.34;
    EXPECT_EQ(monitor::summary_text(s).substr(monitor::summary_text(s).rfind("нагадувань")), "нагадувань 1, 12.3 с");
    EXPECT_EQ(monitor::summary_text(Json{{"skipped", "Моніторинг уже виконується в іншому процесі"}, {"ts", "x"}}),
              "Моніторинг уже виконується в іншому процесі");
}

TEST(MonitorSummary, CostAndTimeWriteAPointUnderACommaLocale)
{
    const support::CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << support::NO_COMMA_LOCALE;
    // The cost arrives as a string here and is still formatted; the missing reminder count reads
    // as 0.
    const Json s = {{"ts", "t"}, {"ai_cost_usd", "0.0123"}, {"elapsed_s", 12.34}};
    EXPECT_EQ(monitor::summary_text(s).substr(monitor::summary_text(s).rfind("нагадувань")),
              "нагадувань 0, AI $0.012, 12.3 с");
}

} // namespace
