#include "app/ui/workspace.h"

#include <algorithm>
#include <memory>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ai/docs.h"
#include "ai/usage.h"
#include "core/prozorro.h"
#include "core/tender_select.h"
#include "core/tender_steps.h"
#include "core/ui/common.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "pricing/auto_estimate.h"
#include "pricing/ui/estimate_tab.h"
#include "pricing/ui/smeta_tab.h"

namespace workspace {

const std::map<std::string, int> STEP_TAB = {{"docs", 0}, {"works", 1}, {"estimate", 2}, {"feasibility", 3}};

namespace {

const char* const DOCS_PAGE = "documents_page";
const char* const WORKS_PAGE = "works_page";
const char* const SIMILAR_PAGE = "similar_work_page";
const char* const ESTIMATE_PAGE = "estimate_page";
const char* const SMETA_PAGE = "commercial_estimate_page";
const char* const CATALOG_PAGE = "catalog_page";
const char* const WINPRICES_PAGE = "winprices_page";
const char* const FEASIBILITY_PAGE = "feasibility_page";
const char* const SUBMISSION_PAGE = "submission_page";
const char* const NOT_YET = " — ще недоступно";

QString step_style(bool done, bool shown)
{
    return QStringLiteral("QPushButton{border-radius:14px;padding:4px 12px;border:%1;background:%2;}")
        .arg(shown ? QStringLiteral("2px solid #0b5ed7") : QStringLiteral("1px solid #ced4da"),
             done ? QStringLiteral("#e6f4ea") : QStringLiteral("white"));
}

QTabWidget* sub_tabs(const pages::HostPages& host,
                     const std::vector<std::pair<const char*, const char*>>& pages_and_tips)
{
    auto* tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    for (const auto& [name, tip] : pages_and_tips) {
        for (const pages::Page& entry : host.entries()) {
            if (entry.name != name)
                continue;
            const int i = tabs->addTab(host.placed(entry.name), util::qs(entry.label));
            if (*tip)
                tabs->setTabToolTip(i, QString::fromUtf8(tip));
        }
    }
    return tabs;
}

// The pages of the cost step, which come together.
bool cost_page(const std::string& name)
{
    return name == SMETA_PAGE || name == ESTIMATE_PAGE || name == CATALOG_PAGE || name == WINPRICES_PAGE;
}

} // namespace

// ---- AnalysisPipeline ----

AnalysisPipeline::AnalysisPipeline(TenderWorkspace* workspace) : QObject(workspace), m_ws(workspace) {}

std::vector<Step> AnalysisPipeline::plan(const Json& t) const
{
    const bool ai = usage::get_ai_key().has_value();
    std::vector<Step> steps;
    const auto page = [this](const char* name) { return m_ws->step_page(name); };
    pages::StepPage* docs = page(DOCS_PAGE);
    if (!docs) {
        steps.push_back({"docs", std::string("Завантаження документів") + NOT_YET, false, DOCS_PAGE, ""});
    } else {
        if (!docs->holds("documents"))
            steps.push_back({"docs", "Завантаження документів", false, DOCS_PAGE, "download"});
        if (ai && !docs->holds("analysis"))
            steps.push_back({"docs", "AI-аналіз документації", true, DOCS_PAGE, "analysis"});
    }
    pages::StepPage* works = page(WORKS_PAGE);
    const std::string breakdown = std::string("Розбивка на роботи") + (ai ? " (AI)" : " (з позицій)");
    if (!works)
        steps.push_back({"works", breakdown + NOT_YET, false, WORKS_PAGE, ""});
    else if (!works->holds("works"))
        steps.push_back({"works", breakdown, ai, WORKS_PAGE, "breakdown"});
    if (ai && !estimate::load_estimate(prozorro::tender_key(t))) {
        pages::StepPage* est = page(ESTIMATE_PAGE);
        if (!est)
            steps.push_back({"estimate", std::string("Ціни позицій і собівартість (AI)") + NOT_YET, false,
                             ESTIMATE_PAGE, ""});
        else if (!est->holds("result"))
            steps.push_back(
                {"estimate", "Ціни позицій і собівартість (AI)", true, ESTIMATE_PAGE, "estimate"});
    }
    pages::StepPage* feas = page(FEASIBILITY_PAGE);
    if (!feas)
        steps.push_back({"feasibility", std::string("Доцільність: ринок, конкуренти, вердикт") + NOT_YET,
                         false, FEASIBILITY_PAGE, ""});
    else if (!feas->holds("result"))
        steps.push_back({"feasibility", "Доцільність: ринок, конкуренти, вердикт", false, FEASIBILITY_PAGE,
                         "feasibility"});
    return steps;
}

bool AnalysisPipeline::start(const Json& t, QWidget* parent)
{
    if (m_running) {
        emit status(QStringLiteral("Аналіз уже виконується…"));
        return false;
    }
    m_tender = t;
    m_notes.clear();
    m_last_status.clear();
    const std::vector<Step> steps = plan(t);
    // Steps of pages not in the program yet can do nothing: with nothing else to do, all that
    // can be done is done.
    const bool any_real =
        std::any_of(steps.begin(), steps.end(), [](const Step& s) { return !s.action.empty(); });
    if (!any_real) {
        say(QStringLiteral("Усі кроки вже виконано — результати збережено."));
        emit finished(QVariant::fromValue(util::qs(t.dump())));
        return true;
    }
    std::vector<std::string> paid;
    for (const Step& s : steps)
        if (s.paid)
            paid.push_back(s.id);
    m_forecast_mid.reset();
    std::string forecast_text;
    if (!paid.empty()) {
        const usage::CostForecast f = usage::forecast_cost(paid);
        m_forecast_mid = f.mid;
        forecast_text = usage::fmt_forecast(f);
    }
    m_spent_before = usage::tender_ai_cost(prozorro::tender_key(t));
    if (!paid.empty()) {
        QStringList lines{QStringLiteral("Буде виконано:")};
        for (const Step& s : steps)
            lines << QStringLiteral("• ") + util::qs(s.label);
        lines << QString()
              << QStringLiteral("Платних AI-кроків: %1. Прогноз витрат: %2.")
                     .arg(paid.size())
                     .arg(util::qs(forecast_text));
        lines << QStringLiteral("Фактичну суму буде показано після завершення. Продовжити?");
        if (!common::ask(parent ? parent : m_ws, QStringLiteral("Аналізувати тендер"),
                         lines.join(QLatin1Char('\n'))))
            return false;
    }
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
    ++m_run; // a step still running ends for a run that is over
    say(QStringLiteral("Аналіз зупинено"));
}

void AnalysisPipeline::schedule(unsigned run)
{
    QTimer::singleShot(0, this, [this, run] { next(run); });
}

void AnalysisPipeline::say(const QString& text)
{
    m_last_status = text;
    emit status(text);
}

void AnalysisPipeline::follow(const Json& current)
{
    if (m_tender.is_null() || m_last_status.isEmpty())
        return; // no run has spoken yet
    if (current.is_object() && !current.empty() && tender_select::same_tender(current, m_tender)) {
        emit status(m_last_status);
        return;
    }
    if (m_running)
        emit status(QStringLiteral("Аналіз тендера ") + util::qs(prozorro::public_id(m_tender)) +
                    QStringLiteral(" ще виконує крок «") + util::qs(m_step_label) +
                    QStringLiteral("»; вибрано інший тендер — після цього кроку аналіз зупиниться."));
    else
        emit status(QString());
}

void AnalysisPipeline::note_outcome(const Step& step, const QString& error)
{
    std::string failure;
    if (pages::StepPage* page = m_ws->step_page(step.page))
        failure = page->take_failure();
    if (failure.empty())
        failure = util::ss(error);
    if (!failure.empty())
        m_notes.push_back(step.label + ": " + failure);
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
        m_last_spent = std::round(std::max(0.0, spent) * 10000) / 10000;
        QString text = QStringLiteral("Аналіз завершено");
        if (m_forecast_mid || spent > 0) {
            text += QStringLiteral(" • AI фактично: ") + util::qs(usage::usd_text(m_last_spent));
            if (m_forecast_mid)
                text += QStringLiteral(" (прогноз ≈") + util::qs(util::fmt_fixed(*m_forecast_mid, 2)) +
                        QStringLiteral(" $)");
        }
        if (!m_notes.empty())
            text += QStringLiteral(" • ") + util::qs(util::join(m_notes, "; "));
        say(text);
        emit finished(QVariant::fromValue(util::qs(m_tender.dump())));
        return;
    }
    const Step step = m_queue.front();
    m_queue.pop_front();
    m_step_label = step.label;
    say(QStringLiteral("▶ ") + util::qs(step.label) + QStringLiteral("…"));
    if (step.action.empty()) {
        // A page not in the program yet: its empty tab is not shown, the last step's stays.
        m_notes.push_back(step.label.substr(0, step.label.size() - std::string(NOT_YET).size()) +
                          ": ще не входить у програму");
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
        m_notes.push_back(step.label + ": " + e.what());
        job = nullptr;
    }
    if (job && job->isRunning()) {
        // The next step waits for this job's end, and goes on only at the next turn of the
        // event loop, never from inside the signal; a run that is over takes no step.
        // The job's error is kept as it arrives: the job may be gone by the time its end is handled.
        auto failed = std::make_shared<QString>();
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
    for (const auto& [id, label] : tender_steps::STEPS) {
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
    m_label = new QLabel;
    m_label->setStyleSheet(QStringLiteral("color:#495057;"));
    m_label->setWordWrap(true);
    lay->addWidget(m_label);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("workspace_tabs"));
    const auto placed = [this](const char* name) { return m_pages->placed(name); };
    if (QWidget* w = placed(DOCS_PAGE))
        m_tabs->addTab(w, QStringLiteral("Документи"));
    m_works = sub_tabs(*m_pages, {{WORKS_PAGE, ""}, {SIMILAR_PAGE, ""}});
    if (m_works->count() >= 2) {
        m_works->setTabText(0, QStringLiteral("Роботи і виконавці"));
        m_works->setTabText(1, QStringLiteral("Хто виконував схоже (Prozorro)"));
    }
    m_tabs->addTab(m_works, QStringLiteral("Роботи + Виконавці"));
    m_cost = sub_tabs(
        *m_pages,
        {{SMETA_PAGE, ""},
         {ESTIMATE_PAGE, "Ціни обладнання/матеріалів з інтернету, логістика, мито → собівартість і маржа"},
         {CATALOG_PAGE, "Ваші ціни і прайси постачальників для рядків кошторису; повторне використання цін"},
         {WINPRICES_PAGE,
          "Ціни за одиницю з договорів Prozorro у схожих закупівлях поруч із нашою собівартістю"}});
    const char* cost_labels[] = {"Кошторис", "Ціни позицій (AI-пошук)", "Мій каталог", "Ціни переможців"};
    for (int i = 0; i < m_cost->count() && i < 4; ++i)
        m_cost->setTabText(i, QString::fromUtf8(cost_labels[i]));
    m_tabs->addTab(m_cost, QStringLiteral("Кошторис"));
    // A cost sub-tab that lists what it reads afresh (the catalog, the winners' prices) is told
    // when it is shown; the two estimate pages keep what they hold.
    connect(m_cost, &QTabWidget::currentChanged, this, [this](int i) {
        QWidget* w = m_pages->page_for(m_cost->widget(i));
        if (w && w != m_pages->built_page(SMETA_PAGE) && w != m_pages->built_page(ESTIMATE_PAGE))
            pages::shown(m_pages->built(), w);
    });
    connect(m_works, &QTabWidget::currentChanged, this,
            [this](int i) { m_pages->page_for(m_works->widget(i)); });
    if (QWidget* w = placed(FEASIBILITY_PAGE))
        m_tabs->addTab(w, QStringLiteral("Доцільність"));
    if (QWidget* w = placed(SUBMISSION_PAGE)) {
        const int i = m_tabs->addTab(w, QStringLiteral("Подання"));
        m_tabs->setTabToolTip(
            i,
            QStringLiteral("Пакет подання з чек-листом і довідками, ризики ТД і звернення, касовий розрив"));
    }
    lay->addWidget(m_tabs, 1);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        build_shown();
        mark_shown();
    });

    m_pipeline = new AnalysisPipeline(this);
    connect(m_pipeline, &AnalysisPipeline::status, m_label, &QLabel::setText);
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
    if (cost_page(entry->name)) {
        m_pages->get(ESTIMATE_PAGE);
        m_pages->get(SMETA_PAGE);
    }
    link_vat_switches();
    link_estimate();
}

void TenderWorkspace::build_shown()
{
    QWidget* shown = m_pages->page_for(m_tabs->currentWidget());
    if (shown == m_works || shown == m_cost)
        m_pages->page_for(static_cast<QTabWidget*>(shown)->currentWidget());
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
    const auto it = STEP_TAB.find(step);
    m_tabs->setCurrentIndex(it == STEP_TAB.end() ? 0 : std::min(it->second, m_tabs->count() - 1));
    mark_shown();
}

void TenderWorkspace::show_step_page(const std::string& step, const std::string& page)
{
    show_step(step);
    QWidget* w = m_pages->get(page);
    for (QTabWidget* sub : {m_cost, m_works})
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
    for (const auto& [id, label] : tender_steps::STEPS) {
        QPushButton* b = m_step_buttons[id];
        const auto st = std::find_if(states.begin(), states.end(), [&](const auto& s) { return s.id == id; });
        const bool done = st != states.end() && st->done;
        b->setText((done ? QStringLiteral("✓ ") : QString()) +
                   QStringLiteral("%1. %2").arg(n++).arg(util::qs(label)));
        b->setToolTip(st != states.end() ? util::qs(st->note) : QString());
        b->setProperty("done", done);
    }
    m_run_btn->setEnabled(m_ctx->has_current());
    mark_shown();
}

void TenderWorkspace::link_vat_switches()
{
    // One VAT switch for the cost step: the commercial estimate's governs; the item prices' box
    // is hidden and follows every change of it, one way.
    QWidget* smeta = m_pages->built_page(SMETA_PAGE);
    QWidget* prices = m_pages->built_page(ESTIMATE_PAGE);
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
    auto* prices = qobject_cast<estimate_tab::AutoEstimateWidget*>(m_pages->built_page(ESTIMATE_PAGE));
    if (m_estimate_linked || !prices)
        return;
    m_estimate_linked = true;
    auto* smeta = qobject_cast<smeta_tab::SmetaWidget*>(m_pages->built_page(SMETA_PAGE));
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
        const bool shown = STEP_TAB.at(id) == m_tabs->currentIndex();
        b->setChecked(shown);
        b->setStyleSheet(step_style(b->property("done").toBool(), shown));
    }
}

} // namespace workspace
