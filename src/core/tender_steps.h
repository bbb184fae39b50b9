#pragma once
// How far the work on a tender has come, from what is stored: four steps (documents, works,
// estimate, feasibility) for the workspace's step bar and the Tenders page, and an index of the
// cached verdicts by public id. Whether a step is done is read by the area that owns the step: it
// declares the step's done-check once at start (`<area>_area::declare()`).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace tender_steps {

// Step ids and labels, in order.
extern const std::vector<std::pair<std::string, std::string>> STEPS;

// A step's progress as its owning area reads it from what it stored.
struct Progress
{
    bool done = false;
    std::string note;
};
// The progress of one step for a tender: its store key (never empty) and its tenders-cache entry
// (an empty object when the cache has none).
using DoneCheck = std::function<Progress(const std::string& key, const Json& entry)>;
// Installs the done-check of a step of STEPS, replacing an earlier one; a step without a check
// shows as not done.
void declare_check(const std::string& step_id, DoneCheck check);

struct StepState
{
    std::string id;
    std::string label;
    bool done = false;
    std::string note;
};

// Cached verdict and estimate fields of one tender; absent where the cache entry has none.
struct VerdictEntry
{
    Json verdict; // feasibility_verdict
    Json score;   // feasibility_score
    Json margin;  // margin_pct
    Json rating;  // rating
};
using VerdictIndex = std::map<std::string, VerdictEntry>;

// The four steps of a tender, keyed through tender_select::resolve_key.
std::vector<StepState> tender_steps(const Json& t);
// "✓ Документи (AI-аналіз є)  ○ Роботи  ..." — the steps as one line.
std::string steps_text(const std::vector<StepState>& steps);
// Public id to verdict fields for every cached tender with a verdict, a margin or a rating.
VerdictIndex verdict_index();

} // namespace tender_steps
