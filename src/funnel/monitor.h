#pragma once
// The monitor pass: its settings section `monitor`, the pass itself and its one-line summary.
// This build's pass searches nothing yet: it returns an empty summary, so the headless run,
// its log and its exit codes work end to end.

#include <string>

#include "core/settings_table.h"
#include "core/util.h"

namespace monitor {

// The keys of section `monitor`, in stored order.
namespace keys {
inline const settings_table::Flag ENABLED{"enabled", false};
inline const settings_table::Whole INTERVAL_MIN{"interval_min", 60};
inline const settings_table::Number MIN_AMOUNT{"min_amount", 50000.0};
inline const settings_table::Number MAX_AMOUNT{"max_amount", 0.0};
inline const settings_table::Number MIN_DAYS_LEFT{"min_days_left", 3.0};
inline const settings_table::Value CPV_PREFIXES{"cpv_prefixes", Json::array()};
inline const settings_table::Number MIN_MARGIN_PCT{"min_margin_pct", 10.0};
inline const settings_table::Value STATUSES{"statuses",
                                            Json::array({"active.enquiries", "active.tendering"})};
inline const settings_table::Whole MAX_RESULTS{"max_results", 300};
inline const settings_table::Flag AI_PREFILTER{"ai_prefilter", false};
inline const settings_table::Flag AUTO_PIPELINE{"auto_pipeline", true};
inline const settings_table::Flag REMINDERS{"reminders", true};
inline const settings_table::Flag DETECT_RESULTS{"detect_results", true};
inline const settings_table::Value OUR_EDRPOU{"our_edrpou", Json::array()};
inline const settings_table::Whole MAX_NOTIFY{"max_notify", 15};
inline const settings_table::Whole MAX_DETAILS{"max_details", 80};
} // namespace keys

extern const settings_table::Section MONITOR_SETTINGS;
extern const Json MONITOR_DEFAULTS; // MONITOR_SETTINGS.defaults()

// Section `monitor` over MONITOR_DEFAULTS.
Json monitor_cfg();

// Minutes between monitor passes, for the window's timer and the headless loop alike:
// `interval_min` as a whole number (a fraction dropped), 60 when it is missing, unreadable or 0,
// at least 5, and at most what a timer in milliseconds holds (35791).
int interval_minutes(const Json& cfg);

struct PassOptions {
    bool send = true;      // Telegram and tray messages
    bool mark = true;      // claims in table `notified`
    Json cfg = nullptr;    // settings overriding the stored ones for this pass
    bool use_lock = true;
};

// One pass; returns its summary (`ts`, counts, `warnings`, `promising`, `elapsed_s`).
Json run_monitor_once(const PassOptions& options = {}, const util::Job& job = {});

// "<ts>: напрямів N, знайдено N, ..." or the skip text of a skipped pass.
std::string summary_text(const Json& summary);

} // namespace monitor
