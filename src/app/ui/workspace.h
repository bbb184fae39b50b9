#pragma once
// The main tab "Робота з тендером": the tender selector, a step bar that shows which of the four
// steps (documents, works, estimate, feasibility) are done for the current tender, the step tabs
// holding the workspace's registered pages, and the analyse-tender conveyor.
//
// `AnalysisPipeline` runs every step not done yet, one after another, each through its page
// (pages::StepPage): `start(t, parent)` plans, asks before paid AI steps, and takes one step at a
// time, the next only at the event-loop turn after the previous page job ended; it stops when
// another tender becomes current. Signals: `status(text)`, `step_done(step id)`,
// `finished(tender)`. Steps whose pages are not part of the program yet stay in the plan and say
// so; they never pretend to run. `stop()` takes no further step; the job of the step in
// progress is not cancelled but told to wind down (Worker::wind_down: the calls at work finish,
// no further paid call starts): it runs on under its page, which keeps what came back, and the
// line says so until that job has ended.

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "app/conveyor_plan.h"
#include "core/ui/pages.h"
#include "core/util.h"

class QLabel;
class QPushButton;
class QTabWidget;
class Worker;

namespace tender_context {
class TenderContext;
class TenderSelector;
} // namespace tender_context

namespace pages {
class StepPage;
}

namespace workspace {

using Step = conveyor_plan::Step;

class TenderWorkspace;

class AnalysisPipeline final : public QObject
{
    Q_OBJECT
public:
    explicit AnalysisPipeline(TenderWorkspace* workspace);

    std::vector<Step> plan(const Json& t) const;
    bool start(const Json& t, QWidget* parent = nullptr);
    void stop();
    bool running() const { return m_running; }
    double last_spent() const { return m_last_spent; }
    // Whether the status emitted last tells of steps that failed (the workspace shows it in red).
    bool alarm() const { return m_alarm; }
    // The current tender changed: the line shows the last run's status again for its tender,
    // says which tender a running step still works for, and is empty over any other tender.
    void follow(const Json& current);

signals:
    void status(const QString& text);
    void step_done(const QString& step);
    void finished(const QVariant& tender);

private:
    // What the page running a step holds of `asked`, built now when it is not yet.
    conveyor_plan::PageFacts page_facts(const std::string& step,
                                        std::initializer_list<const char*> asked) const;
    void next(unsigned run);
    void schedule(unsigned run);
    void say(const QString& text, bool alarm = false);
    void show_status(const QString& text, bool alarm);
    // After a step: why its job gave no result (what the page reports, else its error), empty when
    // it gave one; note_outcome keeps it among the run's failures.
    std::string failure_of(const Step& step, const QString& error) const;
    void note_outcome(const Step& step, const QString& error);

    TenderWorkspace* m_ws;
    Json m_tender;
    std::deque<Step> m_queue;
    bool m_running = false;
    unsigned m_run = 0; // a step's end belongs to the run it was started in
    std::vector<std::string> m_notes;
    std::vector<std::string> m_failures;  // the steps that failed, each with its reason
    QString m_last_status;                // the last status of the run's tender
    bool m_last_alarm = false;            // it tells of failed steps
    bool m_alarm = false;                 // the status emitted last does
    QPointer<Worker> m_job;               // the job of the step in progress
    std::shared_ptr<QString> m_job_error; // the error it reported, kept as it arrives
    Step m_step;                          // the step in progress
    std::optional<double> m_forecast_mid;
    double m_spent_before = 0;
    double m_last_spent = 0;
};

// The window builds each step page the first time it is needed (pages::Build::when_needed): a
// step tab shown, a page asked for by name (`step_page`, `page`), a route; built on its own, the
// workspace builds them all at once. The cost step's pages come together, since the commercial
// estimate governs the item prices' VAT switch and the catalog and winners' prices read it.
class TenderWorkspace final : public QWidget
{
    Q_OBJECT
public:
    explicit TenderWorkspace(tender_context::TenderContext* ctx, QWidget* parent = nullptr,
                             pages::Build build = pages::Build::now);

    // Shows a step's tab (any other id shows the documents).
    void show_step(const std::string& step);
    // Shows a step's tab and, inside it, the sub-tab of the built page `page` that does the work.
    void show_step_page(const std::string& step, const std::string& page);
    void refresh_steps();
    // Builds the pages the workspace shows now: the current step's page, or the current sub-tab's
    // page of the works and cost steps.
    void build_shown();

    tender_context::TenderContext* ctx() const { return m_ctx; }
    tender_context::TenderSelector* selector() const { return m_selector; }
    QTabWidget* tabs() const { return m_tabs; }
    // The sub-tabs of a step that holds several pages, else nullptr.
    QTabWidget* step_tabs(const std::string& step) const;
    QTabWidget* cost_tabs() const;
    QTabWidget* works_tabs() const;
    // The index of a step's tab among the workspace's tabs, or -1.
    int step_index(const std::string& step) const;
    QPushButton* run_button() const { return m_run_btn; }
    QPushButton* stop_button() const { return m_stop_btn; }
    QLabel* conveyor_label() const { return m_label; }
    QPushButton* step_button(const std::string& step) const;
    AnalysisPipeline* pipeline() const { return m_pipeline; }
    // The workspace's built pages, for the window's hooks.
    const pages::Built& built() const { return m_pages->built(); }
    pages::HostPages* host_pages() const { return m_pages; }
    // The page of that name, built now when it is not yet, or nullptr.
    QWidget* page(const std::string& name) const;
    // A page that the conveyor can drive (built now when it is not yet), or nullptr.
    pages::StepPage* step_page(const std::string& name) const;

private:
    void mark_shown();
    // Scrolls the area the workspace sits in back to its top (the selector and the step bar).
    void show_top();
    void on_page_built(QWidget* page);
    void link_vat_switches();
    void link_estimate();

    tender_context::TenderContext* m_ctx;
    tender_context::TenderSelector* m_selector = nullptr;
    pages::HostPages* m_pages = nullptr;
    bool m_vat_linked = false;
    bool m_estimate_linked = false;
    std::string m_shown_key; // the tender the workspace last showed
    std::map<std::string, QPushButton*> m_step_buttons;
    QPushButton* m_run_btn = nullptr;
    QPushButton* m_stop_btn = nullptr;
    QLabel* m_label = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::map<std::string, QTabWidget*> m_sub_tabs; // step id → its sub-tabs
    std::map<std::string, int> m_step_index;       // step id → its tab
    AnalysisPipeline* m_pipeline = nullptr;
};

} // namespace workspace
