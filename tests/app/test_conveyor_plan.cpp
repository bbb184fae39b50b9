// The conveyor's plan and its texts, from what a window would know of its step pages.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/conveyor_plan.h"

namespace {

namespace cp = conveyor_plan;

// A page that is present in the program. What it holds defaults to nothing, so a case names only
// the results it needs.
cp::PageFacts page(const std::string& name, std::set<std::string> held = {})
{
    return {name, true, std::move(held)};
}

// A page that is not in the program. The name may be kept or left empty, since plan() has to cope
// with both.
cp::PageFacts missing(const std::string& name = "")
{
    return {name, false, {}};
}

// The starting point for the cases: all four pages present, nothing held, the key as given. Each
// case then changes only the facts it is about, and the step ids set here are the ones shape()
// prints.
cp::Facts facts(bool ai)
{
    cp::Facts f;
    f.docs_step = "docs";
    f.works_step = "works";
    f.estimate_step = "estimate";
    f.feasibility_step = "feasibility";
    f.ai_key = ai;
    f.docs = page("docs_page");
    f.works = page("works_page");
    f.estimate = page("estimate_page");
    f.feasibility = page("feasibility_page");
    return f;
}

// Each planned step as "id/action", with "$" after a paid one and "-" for an empty action.
std::vector<std::string> shape(const std::vector<cp::Step>& steps)
{
    std::vector<std::string> out;
    // Plan order is kept, so comparing two shapes checks the order of the steps as well as their
    // content.
    for (const cp::Step& s : steps)
        out.push_back(s.id + "/" + (s.action.empty() ? "-" : s.action) + (s.paid ? "$" : ""));
    return out;
}

} // namespace

TEST(ConveyorPlan, StepsFollowTheKeyWhatIsHeldAndThePagesPresent)
{
    struct Case
    {
        // Printed when a check fails, to tell which case it was.
        const char* what;
        cp::Facts facts;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing done, with a key",
                     facts(true),
                     {"docs/download", "docs/analysis$", "works/breakdown$", "estimate/estimate$",
                      "feasibility/feasibility"}});
    // Without a key the analysis and the estimate leave the list altogether, while the breakdown
    // stays runnable and loses only its "$".
    cases.push_back({"nothing done, without a key: no analysis, a free breakdown, no item prices",
                     facts(false),
                     {"docs/download", "works/breakdown", "feasibility/feasibility"}});
    {
        cp::Facts f = facts(true);
        // The docs page carries two steps, and holding documents removes only the download, so
        // "docs/analysis$" is still expected.
        f.docs = page("docs_page", {cp::HOLDS_DOCUMENTS});
        f.works = page("works_page", {cp::HOLDS_WORKS});
        f.estimate = page("estimate_page", {cp::HOLDS_RESULT});
        cases.push_back({"documents, works and prices held: the analysis and the feasibility remain",
                         f,
                         {"docs/analysis$", "feasibility/feasibility"}});
    }
    {
        cp::Facts f = facts(true);
        // A missing estimate page alone would leave "estimate/-" in the plan, as the next case
        // shows. The stored flag takes the step out before the page matters.
        f.estimate_stored = true;
        f.estimate = missing("estimate_page");
        cases.push_back({"a stored estimate leaves the item prices out, page or not",
                         f,
                         {"docs/download", "docs/analysis$", "works/breakdown$", "feasibility/feasibility"}});
    }
    {
        cp::Facts f = facts(true);
        // A missing docs page gives a single "docs/-" in place of its download and analysis steps.
        // The key is set here, yet no step is marked as paid.
        f.docs = missing();
        f.works = missing();
        f.estimate = missing();
        f.feasibility = missing();
        cases.push_back({"pages not in the program stay in the plan, unpaid and with no action",
                         f,
                         {"docs/-", "works/-", "estimate/-", "feasibility/-"}});
    }
    {
        cp::Facts f = facts(true);
        // Both markers are needed to clear the docs page, one for each of its steps.
        f.docs = page("docs_page", {cp::HOLDS_DOCUMENTS, cp::HOLDS_ANALYSIS});
        f.works = page("works_page", {cp::HOLDS_WORKS});
        f.estimate = page("estimate_page", {cp::HOLDS_RESULT});
        f.feasibility = page("feasibility_page", {cp::HOLDS_RESULT});
        cases.push_back({"everything held", f, {}});
    }
    for (const Case& c : cases) {
        const std::vector<cp::Step> steps = cp::plan(c.facts);
        EXPECT_EQ(shape(steps), c.expected) << c.what;
        for (const cp::Step& s : steps) {
            // A step with no action may come from a page without a name, so only runnable steps
            // must name one.
            if (!s.action.empty()) {
                EXPECT_FALSE(s.page.empty()) << c.what << ": " << s.id << " runs on a named page";
            }
        }
        // The expected answer comes from the shapes: an entry without "/-" has an action. Four
        // "/-" entries give false, and so does an empty plan, because any_of over nothing is
        // false.
        EXPECT_EQ(cp::any_runnable(steps),
                  std::any_of(c.expected.begin(), c.expected.end(),
                              [](const std::string& e) { return e.find("/-") == std::string::npos; }))
            << c.what;
    }
}

TEST(ConveyorPlan, LabelsSayHowTheWorksAreFoundAndWhatIsNotInTheProgram)
{
    std::vector<cp::Step> with_key = cp::plan(facts(true));
    std::vector<cp::Step> without = cp::plan(facts(false));
    // The breakdown is third with a key, after the download and the analysis, and second without
    // one, because the analysis is not planned.
    EXPECT_EQ(with_key[2].label, "Розбивка на роботи (AI)");
    EXPECT_EQ(without[1].label, "Розбивка на роботи (з позицій)");

    cp::Facts f = facts(false);
    f.works = missing();
    const std::vector<cp::Step> steps = cp::plan(f);
    // The missing works page still takes its place between the download and the feasibility, which
    // makes three steps. The assertion stops the test before steps[1] is read from a shorter list.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[1].label, "Розбивка на роботи (з позицій) — ще недоступно");
    // The note is built on the plain label, without the ending that the plan adds for a missing
    // page.
    EXPECT_EQ(cp::not_yet_note(steps[1]), "Розбивка на роботи (з позицій): ще не входить у програму");
}

TEST(ConveyorPlan, TheQuestionListsTheStepsAndCountsThePaidOnes)
{
    const std::vector<cp::Step> steps = cp::plan(facts(true));
    // Ids are returned here, not labels, and in plan order.
    EXPECT_EQ(cp::paid_steps(steps), (std::vector<std::string>{"docs", "works", "estimate"}));
    // All five steps are listed, but only three count as paid: the download and the feasibility
    // are free. The forecast arrives as ready text and is put in unchanged.
    EXPECT_EQ(cp::confirm_text(steps, "≈0.12 $"),
              "Буде виконано:\n"
              "• Завантаження документів\n"
              "• AI-аналіз документації\n"
              "• Розбивка на роботи (AI)\n"
              "• Ціни позицій і собівартість (AI)\n"
              "• Доцільність: ринок, конкуренти, вердикт\n"
              "\n"
              "Платних AI-кроків: 3. Прогноз витрат: ≈0.12 $.\n"
              "Фактичну суму буде показано після завершення. Продовжити?");
}

TEST(ConveyorPlan, TheEndLineShowsTheCostOnlyWhenSpentOrForecast)
{
    struct Case
    {
        double spent;
        // With no value the forecast brackets are left out.
        std::optional<double> forecast_mid;
        std::vector<std::string> notes;
        std::string expected;
    };
    // The cost appears when the spending is above zero or a forecast exists. So -0.002 alone
    // leaves the line bare, while with a forecast of 0.5 it shows as 0.000. Spending has three
    // decimals (0.0174 gives 0.017) and the forecast two (0.3 gives 0.30). Notes share one bullet,
    // joined by semicolons.
    const std::vector<Case> cases = {
        {0, std::nullopt, {}, "Аналіз завершено"},
        {-0.002, std::nullopt, {}, "Аналіз завершено"},
        {0.01234, std::nullopt, {}, "Аналіз завершено • AI фактично: 0.012 $"},
        {0.0174, std::nullopt, {}, "Аналіз завершено • AI фактично: 0.017 $"},
        {-0.002, 0.5, {}, "Аналіз завершено • AI фактично: 0.000 $ (прогноз ≈0.50 $)"},
        {0.25,
         0.3,
         {"Ціни: немає пропозицій", "без ключа"},
         "Аналіз завершено • AI фактично: 0.250 $ (прогноз ≈0.30 $) • Ціни: немає пропозицій; без ключа"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp::end_text(c.spent, c.forecast_mid, c.notes), c.expected) << c.spent;
    // A negative sum is shown as zero, and other sums are rounded to four decimals: 0.123456
    // becomes 0.1235.
    EXPECT_EQ(cp::spent_shown(-1), 0.0);
    EXPECT_DOUBLE_EQ(cp::spent_shown(0.123456), 0.1235);
}

// A stopped run's step that finished says whether its result was kept, and what the run cost.
TEST(ConveyorPlan, TheStoppedLineTellsHowTheStepAtWorkEnded)
{
    // An empty second argument means the step ended well, so the line says its result was saved.
    EXPECT_EQ(
        cp::stopped_text("Розбивка на роботи (AI)", "", 0.0174),
        "Аналіз зупинено • крок «Розбивка на роботи (AI)» завершено, результат збережено • AI фактично: "
        "0.017 $");
    // A reason replaces the words about the saved result, and zero spending drops the cost part.
    EXPECT_EQ(cp::stopped_text("Ціни позицій і собівартість (AI)", "жодна позиція не отримала ціни", 0),
              "Аналіз зупинено • Ціни позицій і собівартість (AI): жодна позиція не отримала ціни");
}

TEST(ConveyorPlan, ARunWithFailedStepsSaysSoFirst)
{
    struct Case
    {
        double spent;
        // Failures go right after the opening words, ahead of the cost, while notes come last.
        // With no failures the usual opening returns, as in the third case.
        std::vector<std::string> notes, failures;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0,
         {},
         {"AI-аналіз документації: AI: сервер x.ai повертає помилку (HTTP 500)"},
         "Аналіз завершено з помилками: AI-аналіз документації: AI: сервер x.ai повертає помилку (HTTP 500)"},
        {0.01,
         {"без ключа"},
         {"Розбивка на роботи (AI): збій",
          "Ціни позицій і собівартість (AI): жодна позиція не отримала ціни"},
         "Аналіз завершено з помилками: Розбивка на роботи (AI): збій; Ціни позицій і собівартість (AI): "
         "жодна позиція не отримала ціни • AI фактично: 0.010 $ • без ключа"},
        {0, {"без ключа"}, {}, "Аналіз завершено • без ключа"},
    };
    // No forecast is passed, so the cost part depends on the spending alone: it shows for 0.01 and
    // not for 0.
    for (const Case& c : cases)
        EXPECT_EQ(cp::end_text(c.spent, std::nullopt, c.notes, c.failures), c.expected) << c.expected;
}
