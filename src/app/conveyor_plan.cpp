/*
 * Plans the run from facts the caller gathered, then words the question, notes and end lines
 * around it. Every function works on its arguments alone, so nothing has to be called in a fixed
 * order except that the texts take the steps built by plan. An empty action is the mark that ties
 * them together: it adds the suffix to the label and makes the step not runnable. The end lines
 * share one cost part, so a finished and a stopped run show money the same way.
 */
#include "app/conveyor_plan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/util.h"

namespace conveyor_plan {

namespace {

// A step of the plan; a step without an action is marked as not in the program yet.
void add(std::vector<Step>& steps, const std::string& id, const std::string& label, bool paid,
         const std::string& page, const std::string& action)
{
    Step step;
    step.id = id;
    step.label = label;
    // The label suffix and the empty action are set together here; not_yet_note relies on this
    // exact suffix to take it off again.
    if (action.empty())
        step.label.append(NOT_YET);
    step.paid = paid;
    step.page = page;
    step.action = action;
    steps.push_back(std::move(step));
}

} // namespace

bool wants_estimate_page(bool ai_key, bool estimate_stored)
{
    return ai_key && !estimate_stored;
}

std::vector<Step> plan(const Facts& f)
{
    const bool ai = f.ai_key;
    std::vector<Step> steps;
    const std::string documents = "Завантаження документів";
    // Without the page a single step stands for both downloading and analysis. With it there can
    // be two steps under the same docs_step id, so an id alone does not identify a step; the
    // action does.
    if (!f.docs.present) {
        add(steps, f.docs_step, documents, false, f.docs.page, "");
    } else {
        if (!f.docs.holds(HOLDS_DOCUMENTS))
            add(steps, f.docs_step, documents, false, f.docs.page, "download");
        // Without a key the analysis is left out of the plan altogether rather than marked as
        // unavailable.
        if (ai && !f.docs.holds(HOLDS_ANALYSIS))
            add(steps, f.docs_step, "AI-аналіз документації", true, f.docs.page, "analysis");
    }
    const std::string breakdown = std::string("Розбивка на роботи") + (ai ? " (AI)" : " (з позицій)");
    // A step that cannot run is passed as unpaid even with a key, so it adds nothing to the paid
    // count or the forecast.
    if (!f.works.present)
        add(steps, f.works_step, breakdown, false, f.works.page, "");
    else if (!f.works.holds(HOLDS_WORKS))
        add(steps, f.works_step, breakdown, ai, f.works.page, "breakdown");
    // The same test the workspace uses before it fills in f.estimate, so the facts are read here
    // only when they were gathered. Changing one side alone would plan from default facts.
    if (wants_estimate_page(ai, f.estimate_stored)) {
        const std::string prices = "Ціни позицій і собівартість (AI)";
        if (!f.estimate.present)
            add(steps, f.estimate_step, prices, false, f.estimate.page, "");
        else if (!f.estimate.holds(HOLDS_RESULT))
            add(steps, f.estimate_step, prices, true, f.estimate.page, "estimate");
    }
    const std::string feasibility = "Доцільність: ринок, конкуренти, вердикт";
    if (!f.feasibility.present)
        add(steps, f.feasibility_step, feasibility, false, f.feasibility.page, "");
    else if (!f.feasibility.holds(HOLDS_RESULT))
        add(steps, f.feasibility_step, feasibility, false, f.feasibility.page, "feasibility");
    return steps;
}

bool any_runnable(const std::vector<Step>& steps)
{
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return !s.action.empty(); });
}

// Ids come out once per paid step, without merging repeats.
std::vector<std::string> paid_steps(const std::vector<Step>& steps)
{
    std::vector<std::string> paid;
    for (const Step& s : steps)
        if (s.paid)
            paid.push_back(s.id);
    return paid;
}

// The list shows every step, including those without an action, while the number counts the paid
// ones only: three steps with one paid give three bullets and a count of 1.
std::string confirm_text(const std::vector<Step>& steps, const std::string& forecast)
{
    std::string text = "Буде виконано:";
    for (const Step& s : steps)
        text += "\n• " + s.label;
    text += "\n\nПлатних AI-кроків: " + std::to_string(paid_steps(steps).size()) +
            ". Прогноз витрат: " + forecast + ".";
    text += "\nФактичну суму буде показано після завершення. Продовжити?";
    return text;
}

std::string not_yet_note(const Step& step)
{
    const std::string suffix = NOT_YET;
    // The size test comes first because a label shorter than the suffix would make the unsigned
    // subtraction wrap and compare throw. For example, "Розбивка на роботи (AI) — ще недоступно"
    // loses its suffix before the note is added, and an unmarked label is used whole.
    const bool marked = step.label.size() >= suffix.size() &&
                        step.label.compare(step.label.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (marked ? step.label.substr(0, step.label.size() - suffix.size()) : step.label) +
           ": ще не входить у програму";
}

double spent_shown(double spent)
{
    // With 0.12346 the product rounds to 1235 and gives 0.1235; -0.5 gives 0. Zero is the first
    // argument of std::max, so a NaN also ends as 0.
    return std::round(std::max(0.0, spent) * 10000) / 10000;
}

namespace {

// " • AI фактично: …" with three decimals, and the forecast's middle when there was one; nothing
// when there was neither a forecast nor a spend.
std::string cost_part(double spent, std::optional<double> forecast_mid)
{
    // With a forecast the part appears even for a zero spend. A spend of 0.0421 against a middle
    // of 0.05 reads "0.042 $ (прогноз ≈0.05 $)".
    if (!forecast_mid && spent <= 0)
        return {};
    std::string text = " • AI фактично: " + util::fmt_fixed(spent_shown(spent), 3) + " $";
    if (forecast_mid)
        text += " (прогноз ≈" + util::fmt_fixed(*forecast_mid, 2) + " $)";
    return text;
}

} // namespace

std::string end_text(double spent, std::optional<double> forecast_mid, const std::vector<std::string>& notes,
                     const std::vector<std::string>& failures)
{
    // A run whose steps failed says so before anything else: its cost and notes come after.
    std::string text =
        failures.empty() ? "Аналіз завершено" : "Аналіз завершено з помилками: " + util::join(failures, "; ");
    text += cost_part(spent, forecast_mid);
    if (!notes.empty())
        text += " • " + util::join(notes, "; ");
    return text;
}

std::string stopping_text(const std::string& step_label)
{
    return "Аналіз зупинено: інші кроки не запускатимуться; крок «" + step_label +
           "» завершує поточний запит — його результат буде збережено…";
}

std::string stopped_text(const std::string& step_label, const std::string& failure, double spent,
                         const std::string& kept)
{
    // A failure outranks kept: when both are given, only the failure is told. The plain "result
    // saved" wording needs both to be empty.
    std::string text = !failure.empty() ? "Аналіз зупинено • " + step_label + ": " + failure
                       : kept.empty()
                           ? "Аналіз зупинено • крок «" + step_label + "» завершено, результат збережено"
                           : "Аналіз зупинено • крок «" + step_label + "»: " + kept;
    // Passing no forecast makes the cost vanish when the spend is zero or less.
    return text + cost_part(spent, std::nullopt);
}

} // namespace conveyor_plan
