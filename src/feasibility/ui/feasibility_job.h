#pragma once
// The background job of the feasibility page: for one tender it gathers the participants (or,
// without any, the likely rivals from the winners of similar tenders), the similar tenders and
// their market, the participants' histories three at a time, the AI risks and the chance of
// winning. The AI risks, and the histories of the tender's own participants, are read while the
// similar tenders load; the steps report and warn in the order above all the same. Each part that
// fails adds one warning and the rest goes on; a cancel ends the job with util::SearchCancelled.
// The job works on its own copy of the tender and touches no widget.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "feasibility/analysis.h"
#include "feasibility/winchance.h"

namespace feasibility_tab {

struct FeasibilityResult
{
    Json tender = Json::object();
    std::vector<analysis::Participant> participants;
    bool likely = false; // `participants` are likely rivals
    std::optional<analysis::MarketStats> market;
    int similar_n = 0;
    std::optional<analysis::RiskAssessment> risks;
    std::vector<std::string> warnings;
    std::optional<winchance::WinChance> chance;
    std::optional<analysis::Verdict> verdict; // set by the page at each recomputation
};

struct JobInput
{
    Json tender = Json::object();
    int n = 8;                  // participants whose history is loaded
    std::string scope = "near"; // one of analysis::SCOPE_OPTIONS
    bool use_ai = true;         // the box is ticked and an AI key is set
};

// The start of the warning of an AI risk assessment that failed; its error follows.
inline constexpr const char* RISKS_WARNING = "AI‑ризики: ";

// Histories are loaded this many at a time.
inline constexpr int HISTORY_WORKERS = 3;

FeasibilityResult run_feasibility(const JobInput& in, const util::Job& job = {});

// The winners of the similar tenders as likely rivals: one entry per party (by code, else by
// name) with its wins in `wins_similar`, roles {"likely"}, no bid, no award; most wins first,
// ties in the order first met.
std::vector<analysis::Participant> likely_rivals(const std::vector<Json>& similar);

} // namespace feasibility_tab
