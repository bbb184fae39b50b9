#pragma once
// The monitor pass: its settings section `monitor`, the cheap pre-filter with its quick margin,
// the optional AI triage, the pass itself (search by the enabled directions, claims in table
// `notified`, funnel rows, Telegram and tray messages, buttons, reminders and results), its
// one-line summary, the cross-process pass lock and the window's 10-minute reminders job.
//
// One call of run_monitor_once is one pass; the window runs it in a Worker, the command line in
// its own process. The two exclude each other through the lock file "monitor.lock" in the data
// folder; claims are atomic inserts, so no tender is notified twice even by racing passes.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

class QLockFile;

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

// The pass lock in the data folder, and how old a lock file may be before it counts as left over.
inline const std::string LOCK_FILE = "monitor.lock";
inline constexpr int LOCK_STALE_S = 3600;
// The whole summary of a pass that found the lock taken.
inline const std::string SKIPPED_TEXT = "Моніторинг уже виконується в іншому процесі";
// Store key of the last finished pass's summary.
inline const std::string LAST_KEY = "monitor_last";

// The AI triage answer's schema (name "relevance"): relevant, score, note.
extern const Json RELEVANCE_SCHEMA;

// Section `monitor` over MONITOR_DEFAULTS.
Json monitor_cfg();

// Minutes between monitor passes, for the window's timer and the headless loop alike:
// `interval_min` as a whole number (a fraction dropped), 60 when it is missing, unreadable or 0,
// at least 5, and at most what a timer in milliseconds holds (35791).
int interval_minutes(const Json& cfg);

// Codes or prefixes of a setting given as a list or as one text split at "," and ";", trimmed,
// empty ones dropped.
std::vector<std::string> split_codes(const Json& value);

// An estimated margin in percent (nothing when unknown) and how it was found: from own purchases
// matching every item, else the median margin of own estimates in the tender's CPV groups.
std::pair<std::optional<double>, std::string> quick_margin(const Json& tender,
                                                           const std::vector<Json>& purchases = {});

struct PrefilterResult
{
    bool ok = true;
    std::vector<std::string> reasons;
    std::optional<double> margin;
    std::string basis;
    std::optional<double> days_left;
};
void to_json(Json& j, const PrefilterResult& r);

// Amount limits, days left, CPV prefixes and (only when nothing else rejected) the quick margin.
PrefilterResult prefilter(const Json& tender, const Json& cfg, const std::vector<Json>& purchases = {});

// The cheap model's relevance answer {relevant, score, note} plus `cost_usd`. Throws what the AI
// client throws (no key, budget, time-out, a refused answer).
Json ai_relevance(const Json& tender, const std::vector<std::string>& direction_names);

// The pass lock: one holder at a time across threads and processes. The lock file holds the
// owner's process id and stays locked by the operating system while the pass runs, so a lock
// whose process has ended is known at once and taken over; a file nobody holds that names a
// live process counts as held until it is LOCK_STALE_S old. A lock file that cannot be opened,
// checked or written (a folder or a dangling link in its place, no access, a file system without
// locks) is a file-system error: acquire() then lets the pass run as if it held the lock and
// error() tells why, naming the file; what is in its place is left as it is. Release removes the
// file only while this object holds it; the destructor releases.
class PassLock
{
public:
    explicit PassLock(std::string path = {}); // empty: LOCK_FILE in the data folder
    ~PassLock();
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;

    // True when the pass may run: the lock is held, or the lock file cannot be used (error()).
    // False only when another pass holds it.
    bool acquire();
    void release();
    bool held() const;
    const std::string& path() const { return m_path; }
    // Why the last acquire() could not use the lock file, as a warning naming the file; empty
    // when it took the lock or found it held.
    const std::string& error() const { return m_error; }

private:
    bool unusable(const std::string& reason);

    std::string m_path;
    std::string m_error;
    int m_fd = -1;                   // the locked file, where the system has file locks
    std::unique_ptr<QLockFile> m_qt; // elsewhere
};

struct PassOptions
{
    bool send = true;   // Telegram and tray messages
    bool mark = true;   // claims in table `notified`
    Json cfg = nullptr; // settings overriding the stored ones for this pass
    bool use_lock = true;
};

// One pass; returns its summary (`ts`, counts, `warnings`, `promising`, `reminders`, `results`,
// `ai_cost_usd`, `tg_actions` with reminders on, `elapsed_s`), stored under LAST_KEY with
// `promising` cut to 30. A pass that finds the lock taken returns {skipped, ts} and stores
// nothing. Throws what the search throws when every query failed, and util::SearchCancelled.
Json run_monitor_once(const PassOptions& options = {}, const util::Job& job = {});

// "<ts>: напрямів N, знайдено N, ..." or the skip text of a skipped pass.
std::string summary_text(const Json& summary);

// The window's 10-minute job: button presses and due snoozes, team sync when team mode is set
// up, and the due deadline reminders, always sending. The reminders sent, then the button
// actions (each with `text` = its answer).
Json send_due_reminders(const util::Job& job = {});

} // namespace monitor
