#pragma once
// How risky taking part in a tender is for a supplier, as the AI service judges it from the
// tender's brief and, when stored, the AI digest of its documentation: a score from 0 (no risk)
// to 100, a summary, the risks with their severities and the key requirements. One cheap
// structured call without web search, through the AI client (budgets, usage ledger under kind
// "risks", private mode).

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"

namespace ai_risks {

extern const std::string RISK_SYSTEM;
extern const Json RISK_SCHEMA;

// Longest tender brief and documentation digest in the prompt, in characters.
inline constexpr std::size_t BRIEF_CHARS = 9000;
inline constexpr std::size_t DOCS_CHARS = 5000;

struct Risk
{
    std::string title;
    std::string severity; // "low", "medium" or "high"
    std::string detail;
};

struct RiskAssessment
{
    int risk_score = 0;
    std::string summary;
    std::vector<Risk> risks;
    std::vector<std::string> requirements;
    std::optional<double> cost_usd;
};

Json to_json(const RiskAssessment& r);
RiskAssessment from_json(const Json& j);

// The user prompt: the tender brief, then the documentation digest when one is stored.
std::string risk_prompt(const Json& tender);
// Errors of the AI client (no key, budget, time-out, service errors) pass through unchanged.
RiskAssessment ai_tender_risks(const Json& tender);

} // namespace ai_risks
