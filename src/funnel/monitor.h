#pragma once
// The monitor pass: its settings section `monitor`, the pass itself and its one-line summary.
// This build's pass searches nothing yet: it returns an empty summary, so the headless run,
// its log and its exit codes work end to end.

#include <string>

#include "core/util.h"

namespace monitor {

extern const Json MONITOR_DEFAULTS;

// Section `monitor` over MONITOR_DEFAULTS.
Json monitor_cfg();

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
