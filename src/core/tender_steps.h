#pragma once
// How far the work on a tender has come, from what is stored: the workspace's steps (documents,
// works, estimate, feasibility) for its step bar and the Tenders page, and an index of the cached
// verdicts by public id. The area that owns a step declares it once at start
// (`<area>::area::declare()`): its id, label, place and done-check; the step bar, the workspace's
// tabs and the pages that belong to a step all take the step from here.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace tender_steps {

// A step's progress as its owning area reads it from what it stored.
struct Progress
{
    bool done = false;
    std::string note;
};
// The progress of one step for a tender: its store key (never empty) and its tenders-cache entry
// (an empty object when the cache has none).
using DoneCheck = std::function<Progress(const std::string& key, const Json& entry)>;

// A workspace step as its owning area declares it.
struct Step
{
    std::string id;
    std::string label; // the step bar's text
    int order = 0;     // place among the steps
    DoneCheck check;   // none: the step shows as not done
};
// Declares a step, replacing an earlier one of the same id in its place.
void declare_step(Step step);
// Replaces the done-check of a declared step; nothing for an id not declared.
void declare_check(const std::string& step_id, DoneCheck check);
// The declared steps in their order (ties keep the order of declaration).
std::vector<Step> steps();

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

// The declared steps of a tender, keyed through tender_select::resolve_key.
std::vector<StepState> tender_steps(const Json& t);
// "✓ Документи (AI-аналіз є)  ○ Роботи  ..." — the steps as one line.
std::string steps_text(const std::vector<StepState>& steps);
// Public id to verdict fields for every cached tender with a verdict, a margin or a rating.
VerdictIndex verdict_index();

} // namespace tender_steps
