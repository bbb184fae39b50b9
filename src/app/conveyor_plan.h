#pragma once
// The analyse-tender conveyor's plan, without a window: which steps run for a tender, in what
// order, which are paid, and which are skipped and why. The workspace gathers what it knows of
// its step pages into `Facts` and calls `plan`; the texts of the run's question and end line are
// built here too, so a run without the window words them the same.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace conveyor_plan {

// What a step's page already holds for the tender, by the names the plan asks of it.
inline const char* const HOLDS_DOCUMENTS = "documents";
inline const char* const HOLDS_ANALYSIS = "analysis";
inline const char* const HOLDS_WORKS = "works";
inline const char* const HOLDS_RESULT = "result";

// The suffix of a step whose page is not part of the program yet.
inline const char* const NOT_YET = " — ще недоступно";

struct Step
{
    std::string id; // docs, works, estimate, feasibility
    std::string label;
    bool paid = false;
    std::string page;   // the registered page that runs it
    std::string action; // what the page starts; empty: not part of the program yet
};

// A step's page as the workspace finds it.
struct PageFacts
{
    std::string page;           // the page that runs the step (the step's first page), may be empty
    bool present = false;       // the program has that page
    std::set<std::string> held; // what it already holds for the tender (HOLDS_*)

    bool holds(const std::string& what) const { return held.count(what) > 0; }
};

struct Facts
{
    std::string docs_step, works_step, estimate_step, feasibility_step; // the steps' ids
    bool ai_key = false;                                                // an AI key is in force
    bool estimate_stored = false;                                       // the tender has a stored estimate
    PageFacts docs, works, feasibility;
    PageFacts estimate; // asked for only when `wants_estimate_page` says so
};

// Whether the plan looks at the estimate page: only with a key and no stored estimate, so the
// workspace builds that page for nothing else.
bool wants_estimate_page(bool ai_key, bool estimate_stored);

// The steps still to do, in the order of the workspace: downloading and analysing the documents,
// the works breakdown, the item prices (AI only, and only without a stored estimate), the
// feasibility. A step whose page the program lacks stays in the plan with no action.
std::vector<Step> plan(const Facts& facts);

// Whether any planned step can run (has an action).
bool any_runnable(const std::vector<Step>& steps);
// The ids of the paid steps, in plan order, for the cost forecast.
std::vector<std::string> paid_steps(const std::vector<Step>& steps);
// The question asked before paid steps: the steps, the number of paid ones and the forecast.
std::string confirm_text(const std::vector<Step>& steps, const std::string& forecast);
// The note of a step that is not part of the program yet.
std::string not_yet_note(const Step& step);

// The AI cost a run spent, never below zero, to a hundredth of a cent (the line shows three decimals).
double spent_shown(double spent);
// The end line of a run: first, when steps failed, that it ended with errors and each failure;
// then the AI cost spent (with the forecast's middle when there was one) and the notes of the
// steps.
std::string end_text(double spent, std::optional<double> forecast_mid, const std::vector<std::string>& notes,
                     const std::vector<std::string>& failures = {});
// The line while a stopped run's step at work finishes its job, and once it has: the step done
// with its result kept (`kept`: how much of it, when the step's page says it kept a part), or its
// failure; then the AI cost the run spent, when above zero.
std::string stopping_text(const std::string& step_label);
std::string stopped_text(const std::string& step_label, const std::string& failure, double spent,
                         const std::string& kept = {});

} // namespace conveyor_plan
