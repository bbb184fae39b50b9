#include "app/ui/workspace.h"

#include <algorithm>
#include <memory>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ai/area.h"
#include "ai/docs.h"
#include "ai/usage.h"
#include "app/conveyor_plan.h"
#include "core/prozorro.h"
#include "core/tender_select.h"
#include "core/tender_steps.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "feasibility/area.h"
#include "pricing/area.h"
#include "pricing/auto_estimate.h"
#include "pricing/ui/estimate_tab.h"
#include "pricing/ui/pricing_pages.h"
#include "pricing/ui/smeta_tab.h"
#include "works/area.h"

namespace workspace {

namespace {

QString step_style(bool done, bool shown)
{
    return QStringLiteral("QPushButton{border-radius:14px;padding:4px 12px;border:%1;background:%2;}")
        .arg(shown ? QStringLiteral("2px solid #0b5ed7") : QStringLiteral("1px solid #ced4da"),
             done ? QStringLiteral("#e6f4ea") : QStringLiteral("white"));
}

// The sub-tabs of a step that holds several pages, each page at its place in the step.
QTabWidget* sub_tabs(const pages::HostPages& host, const std::vector<pages::Page>& in_step)
{
    auto* tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    for (const pages::Page& entry : in_step) {
        const std::string& text = entry.step_label.empty() ? entry.label : entry.step_label;
        const int i = tabs->addTab(host.placed(entry.name), util::qs(text));
        if (!entry.tip.empty())
            tabs->setTabToolTip(i, util::qs(entry.tip));
    }
    return tabs;
}

// The pages of the workspace host that belong to a step, as its sub-tabs go.
std::vector<pages::Page> in_step(const pages::HostPages& host, const std::string& step)
{
    std::vector<pages::Page> out;
    for (const pages::Page& p : host.entries())
        if (p.step == step)
            out.push_back(p);
    std::stable_sort(out.begin(), out.end(),
                     [](const pages::Page& a, const pages::Page& b) { return a.step_order < b.step_order; });
    return out;
}

// The page that runs a step in the conveyor: the step's first page in the host's order.
std::string runner(const pages::HostPages& host, const std::string& step)
{
    for (const pages::Page& p : host.entries())
        if (p.step == step)
            return p.name;
    return {};
}

} // namespace

// ---- AnalysisPipeline ----

AnalysisPipeline::AnalysisPipeline(TenderWorkspace* workspace) : QObject(workspace), m_ws(workspace) {}

conveyor_plan::PageFacts AnalysisPipeline::page_facts(const std::string& step,
                                                      std::initializer_list<const char*> asked) const
{
    conveyor_plan::PageFacts f;
    f.page = runner(*m_ws->host_pages(), step);
    pages::StepPage* page = m_ws->step_page(f.page);
    f.present = page != nullptr;
    if (page)
        for (const char* what : asked)
            if (page->holds(what))
                f.held.insert(what);
    return f;
}

std::vector<Step> AnalysisPipeline::plan(const Json& t) const
{
    conveyor_plan::Facts f;
    f.docs_step = ai::area::DOCS_STEP;
    f.works_step = works::area::WORKS_STEP;
    f.estimate_step = pricing::area::ESTIMATE_STEP;
    f.feasibility_step = feasibility::area::FEASIBILITY_STEP;
    f.ai_key = usage::get_ai_key().has_value();
    f.docs = page_facts(f.docs_step, {conveyor_plan::HOLDS_DOCUMENTS, conveyor_plan::HOLDS_ANALYSIS});
    f.works = page_facts(f.works_step, {conveyor_plan::HOLDS_WORKS});
    // The stored estimate is read, and its page built, only where the plan looks at them.
    if (f.ai_key) {
        f.estimate_stored = estimate::load_estimate(prozorro::tender_key(t)).has_value();
        if (conveyor_plan::wants_estimate_page(f.ai_key, f.estimate_stored))
            f.estimate = page_facts(f.estimate_step, {conveyor_plan::HOLDS_RESULT});
    }
    f.feasibility = page_facts(f.feasibility_step, {conveyor_plan::HOLDS_RESULT});
    return conveyor_plan::plan(f);
}

bool AnalysisPipeline::start(const Json& t, QWidget* parent)
{
    if (m_running) {
        emit status(QStringLiteral("Аналіз уже виконується…"));
        return false;
    }
    m_tender = t;
    m_notes.clear();
    m_failures.clear();
    m_last_status.clear();
    const std::vector<Step> steps = plan(t);
    // Steps of pages not in the program yet can do nothing: with nothing else to do, all that
    // can be done is done.
    if (!conveyor_plan::any_runnable(steps)) {
        say(QStringLiteral("Усі кроки вже виконано — результати збережено."));
        emit finished(QVariant::fromValue(util::qs(t.dump())));
        return true;
    }
    const std::vector<std::string> paid = conveyor_plan::paid_steps(steps);
    m_forecast_mid.reset();
    std::string forecast_text;
    if (!paid.empty()) {
        const usage::CostForecast f = usage::forecast_cost(paid);
        m_forecast_mid = f.mid;
        forecast_text = usage::fmt_forecast(f);
    }
    m_spent_before = usage::tender_ai_cost(prozorro::tender_key(t));
    if (!paid.empty() && !common::ask(parent ? parent : m_ws, QStringLiteral("Аналізувати тендер"),
                                      util::qs(conveyor_plan::confirm_text(steps, forecast_text))))
        return false;
    if (!usage::get_ai_key())
        m_notes.push_back("без ключа xAI: AI-кроки пропущено");
    m_queue.assign(steps.begin(), steps.end());
    m_running = true;
    ++m_run;
    next(m_run);
    return true;
}

void AnalysisPipeline::stop()
{
    m_queue.clear();
    m_running = false;
    ++m_run; // a step still running ends for a run that is over and takes no further step
    // The step in progress is not cancelled: what it is paid for is kept. Its job winds down
    // (the calls at work finish, no further one starts) and runs on under its page, which stores
    // what came back for the tender; the line says so until the job has ended.
    Worker* job = m_job.data();
    if (!job || !job->isRunning()) {
        say(QStringLiteral("Аналіз зупинено"));
        return;
    }
    job->wind_down();
    say(util::qs(conveyor_plan::stopping_text(m_step.label)));
    connect(job, &QThread::finished, this,
            [this, stopped = m_run, step = m_step, failed = m_job_error, job = QPointer<Worker>(job)] {
                if (m_run != stopped)
                    return; // a new run has begun meanwhile
                const std::string failure = failure_of(step, !failed->isEmpty() ? *failed
                                                             : job              ? job->error_text()
                                                                                : QString());
                const double spent = usage::tender_ai_cost(prozorro::tender_key(m_tender)) - m_spent_before;
                pages::StepPage* page = m_ws->step_page(step.page);
                const std::string kept = page ? page->take_note() : std::string();
                say(util::qs(conveyor_plan::stopped_text(step.label, failure, spent, kept)),
                    !failure.empty());
                emit step_done(util::qs(step.id));
            });
}

void AnalysisPipeline::schedule(unsigned run)
{
    QTimer::singleShot(0, this, [this, run] { next(run); });
}

void AnalysisPipeline::say(const QString& text, bool alarm)
{
    m_last_status = text;
    m_last_alarm = alarm;
    show_status(text, alarm);
}

void AnalysisPipeline::show_status(const QString& text, bool alarm)
{
    m_alarm = alarm;
    emit status(text);
}

void AnalysisPipeline::follow(const Json& current)
{
    if (m_tender.is_null() || m_last_status.isEmpty())
        return; // no run has spoken yet
    if (current.is_object() && !current.empty() && tender_select::same_tender(current, m_tender)) {
        show_status(m_last_status, m_last_alarm);
        return;
    }
    if (m_running)
        show_status(QStringLiteral("Аналіз тендера ") + util::qs(prozorro::public_id(m_tender)) +
                        QStringLiteral(" ще виконує крок «") + util::qs(m_step.label) +
                        QStringLiteral("»; вибрано інший тендер — після цього кроку аналіз зупиниться."),
                    false);
    else
        show_status(QString(), false);
}

std::string AnalysisPipeline::failure_of(const Step& step, const QString& error) const
{
    std::string failure;
    if (pages::StepPage* page = m_ws->step_page(step.page))
        failure = page->take_failure();
    return failure.empty() ? util::ss(error) : failure;
}

void AnalysisPipeline::note_outcome(const Step& step, const QString& error)
{
    if (const std::string failure = failure_of(step, error); !failure.empty())
        m_failures.push_back(step.label + ": " + failure);
}

void AnalysisPipeline::next(unsigned run)
{
    if (!m_running || run != m_run)
        return;
    const Json& current = m_ws->ctx()->current();
    if (!current.is_null() && !tender_select::same_tender(current, m_tender)) {
        m_running = false;
        ++m_run;
        say(QStringLiteral("Аналіз зупинено: вибрано інший тендер"));
        return;
    }
    if (m_queue.empty()) {
        m_running = false;
        const double spent = usage::tender_ai_cost(prozorro::tender_key(m_tender)) - m_spent_before;
        m_last_spent = conveyor_plan::spent_shown(spent);
        say(util::qs(conveyor_plan::end_text(spent, m_forecast_mid, m_notes, m_failures)),
            !m_failures.empty());
        emit finished(QVariant::fromValue(util::qs(m_tender.dump())));
        return;
    }
    const Step step = m_queue.front();
    m_queue.pop_front();
    m_step = step;
    say(QStringLiteral("▶ ") + util::qs(step.label) + QStringLiteral("…"));
    if (step.action.empty()) {
        // A page not in the program yet: its empty tab is not shown, the last step's stays.
        m_notes.push_back(conveyor_plan::not_yet_note(step));
        emit step_done(util::qs(step.id));
        schedule(run);
        return;
    }
    m_ws->show_step_page(step.id, step.page);
    Worker* job = nullptr;
    pages::StepPage* page = m_ws->step_page(step.page);
    try {
        if (page) {
            Json items = nullptr;
            if (step.action == "estimate") {
                // The items of the documentation analysis, with their quantities from the tender.
                if (const auto analysis = docs::get_doc_analysis(prozorro::tender_key(m_tender))) {
                    const std::vector<Json> found = docs::items_for_estimate(*analysis, m_tender);
                    if (!found.empty())
                        items = found;
                }
            }
            job = page->start_step(step.action, m_tender, items);
            if (const std::string note = page->take_note(); !note.empty())
                m_notes.push_back(note);
        }
    } catch (const std::exception& e) {
        m_failures.push_back(step.label + ": " + e.what());
        job = nullptr;
    }
    if (job && job->isRunning()) {
        m_job = job;
        // The next step waits for this job's end, and goes on only at the next turn of the
        // event loop, never from inside the signal; a run that is over takes no step.
        // The job's error is kept as it arrives: the job may be gone by the time its end is handled.
        auto failed = std::make_shared<QString>();
        m_job_error = failed;
        connect(job, &Worker::error, this, [failed](const QString& message) { *failed = message; });
        connect(job, &QThread::finished, this, [this, run, step, job = QPointer<Worker>(job), failed] {
            if (run != m_run)
                return;
            note_outcome(step, !failed->isEmpty() ? *failed : job ? job->error_text() : QString());
            emit step_done(util::qs(step.id));
            schedule(run);
        });
        return;
    }
    note_outcome(step, job ? job->error_text() : QString());
    emit step_done(util::qs(step.id));
    schedule(run);
}

// ---- TenderWorkspace ----

TenderWorkspace::TenderWorkspace(tender_context::TenderContext* ctx, QWidget* parent, pages::Build build)
    : QWidget(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("workspace"));
    m_pages = new pages::HostPages(pages::Host::workspace, build, this);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    m_selector = new tender_context::TenderSelector(ctx);
    lay->addWidget(m_selector);

    auto* bar = new QHBoxLayout;
    bool first = true;
    int n = 1;
    for (const tender_steps::Step& step : tender_steps::steps()) {
        const std::string& id = step.id;
        const std::string& label = step.label;
        if (!first)
            bar->addWidget(new QLabel(QStringLiteral("→")));
        first = false;
        auto* b = new QPushButton(QStringLiteral("%1. %2").arg(n++).arg(util::qs(label)));
        b->setCheckable(true);
        b->setObjectName(util::qs("step_" + id));
        connect(b, &QPushButton::clicked, this, [this, id = id] { show_step(id); });
        m_step_buttons[id] = b;
        bar->addWidget(b);
    }
    bar->addStretch(1);
    m_run_btn = new QPushButton(QStringLiteral("▶ Аналізувати тендер"));
    m_run_btn->setStyleSheet(common::style_button(QStringLiteral("#2b8a3e")));
    m_run_btn->setToolTip(QStringLiteral("Усі кроки по черзі; готові не повторюються"));
    m_stop_btn = new QPushButton(QStringLiteral("Стоп"));
    bar->addWidget(m_run_btn);
    bar->addWidget(m_stop_btn);
    lay->addLayout(bar);
    m_label = plain_text::label(new QLabel);
    m_label->setStyleSheet(QStringLiteral("color:#495057;"));
    m_label->setWordWrap(true);
    lay->addWidget(m_label);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("workspace_tabs"));
    // Each step's tab: its one page, or its pages as sub-tabs. A sub-tab that lists what it reads
    // afresh (the catalog, the winners' prices) is told when it is shown.
    for (const pages::StepTab& tab : pages::tabs()) {
        const std::vector<pages::Page> held = in_step(*m_pages, tab.step);
        if (held.empty())
            continue;
        int i = -1;
        if (held.size() == 1) {
            i = m_tabs->addTab(m_pages->placed(held.front().name), util::qs(tab.label));
        } else {
            QTabWidget* sub = sub_tabs(*m_pages, held);
            m_sub_tabs[tab.step] = sub;
            i = m_tabs->addTab(sub, util::qs(tab.label));
            connect(sub, &QTabWidget::currentChanged, this, [this, sub](int at) {
                if (QWidget* w = m_pages->page_for(sub->widget(at)))
                    pages::shown(m_pages->built(), w);
            });
        }
        if (!tab.tip.empty())
            m_tabs->setTabToolTip(i, util::qs(tab.tip));
        m_step_index[tab.step] = i;
    }
    lay->addWidget(m_tabs, 1);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        build_shown();
        mark_shown();
    });

    m_pipeline = new AnalysisPipeline(this);
    connect(m_pipeline, &AnalysisPipeline::status, this, [this](const QString& text) {
        m_label->setText(text);
        m_label->setStyleSheet(m_pipeline->alarm() ? QStringLiteral("color:#dc3545;")
                                                   : QStringLiteral("color:#495057;"));
    });
    connect(m_pipeline, &AnalysisPipeline::step_done, this, [this] { refresh_steps(); });
    connect(m_pipeline, &AnalysisPipeline::finished, this, [this] { refresh_steps(); });
    connect(m_run_btn, &QPushButton::clicked, this, [this] {
        if (m_ctx->has_current())
            m_pipeline->start(m_ctx->current(), window());
    });
    connect(m_stop_btn, &QPushButton::clicked, m_pipeline, &AnalysisPipeline::stop);
    connect(ctx, &tender_context::TenderContext::changed, this, [this](const Json& t) {
        refresh_steps();
        m_pipeline->follow(t);
        // Another tender opens at the top, with its selector and the step bar in view.
        const std::string key = t.is_object() ? prozorro::tender_key(t) : std::string();
        if (key != m_shown_key) {
            m_shown_key = key;
            show_top();
        }
    });
    connect(m_pages, &pages::HostPages::page_built, this, &TenderWorkspace::on_page_built);
    for (const auto& [entry, w] : pages::Built(m_pages->built()))
        on_page_built(w);
    refresh_steps();
}

void TenderWorkspace::on_page_built(QWidget* page)
{
    const pages::Page* entry = m_pages->entry_of(page);
    if (!entry)
        return;
    if (auto* sp = dynamic_cast<pages::StepPage*>(page)) {
        sp->strip_chrome();
        // The step bar follows every change of what the page stores, made by the conveyor or by hand.
        sp->on_state_changed([this] { refresh_steps(); });
    }
    // The cost step's pages come together: the commercial estimate governs the item prices' VAT
    // switch, and the catalog and the winners' prices read it.
    if (entry->step == pricing::area::ESTIMATE_STEP) {
        m_pages->get(pricing_pages::ESTIMATE_PAGE);
        m_pages->get(pricing_pages::SMETA_PAGE);
    }
    link_vat_switches();
    link_estimate();
}

void TenderWorkspace::show_top()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->verticalScrollBar()->setValue(0);
            area->horizontalScrollBar()->setValue(0);
        }
}

void TenderWorkspace::build_shown()
{
    QWidget* shown = m_pages->page_for(m_tabs->currentWidget());
    for (const auto& [step, sub] : m_sub_tabs)
        if (shown == sub)
            m_pages->page_for(sub->currentWidget());
}

QTabWidget* TenderWorkspace::step_tabs(const std::string& step) const
{
    const auto it = m_sub_tabs.find(step);
    return it == m_sub_tabs.end() ? nullptr : it->second;
}

QTabWidget* TenderWorkspace::cost_tabs() const
{
    return step_tabs(pricing::area::ESTIMATE_STEP);
}

QTabWidget* TenderWorkspace::works_tabs() const
{
    return step_tabs(works::area::WORKS_STEP);
}

int TenderWorkspace::step_index(const std::string& step) const
{
    const auto it = m_step_index.find(step);
    return it == m_step_index.end() ? -1 : it->second;
}

QWidget* TenderWorkspace::page(const std::string& name) const
{
    return m_pages->get(name);
}

QPushButton* TenderWorkspace::step_button(const std::string& step) const
{
    const auto it = m_step_buttons.find(step);
    return it == m_step_buttons.end() ? nullptr : it->second;
}

pages::StepPage* TenderWorkspace::step_page(const std::string& name) const
{
    return dynamic_cast<pages::StepPage*>(page(name));
}

void TenderWorkspace::show_step(const std::string& step)
{
    const int i = step_index(step);
    m_tabs->setCurrentIndex(i < 0 ? 0 : i);
    mark_shown();
}

void TenderWorkspace::show_step_page(const std::string& step, const std::string& page)
{
    show_step(step);
    QWidget* w = m_pages->get(page);
    for (const auto& [id, sub] : m_sub_tabs)
        if (w && sub->indexOf(w) >= 0)
            sub->setCurrentWidget(w);
}

void TenderWorkspace::refresh_steps()
{
    std::vector<tender_steps::StepState> states;
    if (m_ctx->has_current()) {
        try {
            states = tender_steps::tender_steps(m_ctx->current());
        } catch (const std::exception&) {
            states.clear(); // a failing look-up shows every step as not done
        }
    }
    int n = 1;
    for (const tender_steps::Step& step : tender_steps::steps()) {
        const std::string& id = step.id;
        const std::string& label = step.label;
        QPushButton* b = step_button(id);
        if (!b)
            continue; // declared after the workspace was built
        const auto st = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.id == id; });
        const bool done = st != states.end() && st->done;
        b->setText((done ? QStringLiteral("✓ ") : QString()) +
                   QStringLiteral("%1. %2").arg(n++).arg(util::qs(label)));
        b->setToolTip(st != states.end() ? plain_text::tip(st->note) : QString());
        b->setProperty("done", done);
    }
    m_run_btn->setEnabled(m_ctx->has_current());
    mark_shown();
}

void TenderWorkspace::link_vat_switches()
{
    // One VAT switch for the cost step: the commercial estimate's governs; the item prices' box
    // is hidden and follows every change of it, one way.
    QWidget* smeta = m_pages->built_page(pricing_pages::SMETA_PAGE);
    QWidget* prices = m_pages->built_page(pricing_pages::ESTIMATE_PAGE);
    auto* master = smeta ? smeta->findChild<QCheckBox*>(QStringLiteral("vat_chk")) : nullptr;
    auto* follower = prices ? prices->findChild<QCheckBox*>(QStringLiteral("vat_chk")) : nullptr;
    if (m_vat_linked || !master || !follower)
        return;
    m_vat_linked = true;
    follower->hide();
    follower->setChecked(master->isChecked());
    connect(master, &QCheckBox::toggled, follower, &QCheckBox::setChecked);
}

void TenderWorkspace::link_estimate()
{
    // A stored estimate marks its step done; the commercial estimate builds its first version
    // from the item prices' result.
    auto* prices =
        qobject_cast<estimate_tab::AutoEstimateWidget*>(m_pages->built_page(pricing_pages::ESTIMATE_PAGE));
    if (m_estimate_linked || !prices)
        return;
    m_estimate_linked = true;
    auto* smeta = qobject_cast<smeta_tab::SmetaWidget*>(m_pages->built_page(pricing_pages::SMETA_PAGE));
    // New item prices go into the commercial estimate: built from them when it has none yet,
    // else it says which button takes them over.
    connect(prices, &estimate_tab::AutoEstimateWidget::estimate_done, this,
            [this, smeta = QPointer<smeta_tab::SmetaWidget>(smeta)](const QString& key) {
                if (smeta)
                    smeta->take_item_prices(util::ss(key));
                refresh_steps();
            });
    if (smeta)
        smeta->set_estimate_provider([prices = QPointer<estimate_tab::AutoEstimateWidget>(prices)] {
            return prices ? prices->result() : std::optional<Json>();
        });
}

void TenderWorkspace::mark_shown()
{
    for (const auto& [id, b] : m_step_buttons) {
        const bool shown = step_index(id) == m_tabs->currentIndex();
        b->setChecked(shown);
        b->setStyleSheet(step_style(b->property("done").toBool(), shown));
    }
}

} // namespace workspace
