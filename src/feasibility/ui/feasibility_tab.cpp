/*
 * Shows one tender's feasibility analysis and keeps its verdict current. Setting a tender draws a
 * preliminary verdict from stored data alone; a run hands a copy of the tender and the options to
 * the background job, whose result passes through on_done to the participants table, the charts,
 * the verdict, the risks and the tender cache. The views are drawn from m_tender and m_result, and
 * the verdict must be recomputed before it is cached, since the cache writer reads it from
 * m_result. Counterparty checks run as a second, separate job, and their results are shared
 * through cp_results().
 */
#include "feasibility/ui/feasibility_tab.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "ai/usage.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "feasibility/counterparty.h"
#include "works/assembly.h"
#include "works/works.h"

namespace feasibility_tab {

// The position of a heading is its column number: fill() writes columns 0 to 13 by literal number
// and the check through PC_CHECK. A heading moved or inserted here needs the same change there.
// The export takes its header row from this list too.
const QStringList PART_HEADERS = {QStringLiteral("Назва"),
                                  QStringLiteral("Тип"),
                                  QStringLiteral("ЄДРПОУ / ІПН"),
                                  QStringLiteral("Роль"),
                                  QStringLiteral("Ставка / договір, грн"),
                                  QStringLiteral("Конкурентних тендерів"),
                                  QStringLiteral("Договорів"),
                                  QStringLiteral("Виграно, грн"),
                                  QStringLiteral("Win rate, % (конкурентні)"),
                                  QStringLiteral("Сер. знижка"),
                                  QStringLiteral("Сер. учасників"),
                                  QStringLiteral("Основні CPV"),
                                  QStringLiteral("Регіони"),
                                  QStringLiteral("Контакт"),
                                  QStringLiteral("Перевірка контрагента")};

// Either part may be missing: a tender without a stored solution leaves in.solution empty, and the
// caller then keeps the basis it took from the estimate.
WorksInputs works_inputs_for(const std::string& tender_key)
{
    // The coverage of the stored works against the tender's offers, and the cost basis of the
    // stored solution, which replaces the estimate's.
    WorksInputs in;
    in.coverage = works::tender_coverage(tender_key);
    if (const auto solution = assembly::get_solution(tender_key))
        in.solution = assembly::solution_est(*solution);
    return in;
}

namespace {

const char* const PRELIMINARY = " (попередньо: запустіть «Аналізувати» для конкурентів, ринку й ризиків)";
// A verdict computed without a cost basis (no estimate, no solution) weighs the margin not at all.
const char* const NO_COST = " (попередньо: без собівартості — маржу не оцінено; потрібна автосмета)";
// The default explanation for absent risks; show_risks() replaces it when a warning of the job
// tells the actual error.
const char* const NO_RISKS =
    "AI‑ризики не сформовано: немає ключа xAI, вимкнено «AI‑ризики» або документи ще не "
    "проаналізовано. Бал рахується без них.";

using common::button;

// The colour goes into the HTML of the risk list. A severity outside the three known words is
// drawn black, so an unexpected answer still gives readable text.
const char* severity_color(const std::string& s)
{
    if (s == "high")
        return "#dc3545";
    if (s == "medium")
        return "#fd7e14";
    if (s == "low")
        return "#198754";
    return "#000";
}

// Two vocabularies share one scale: the levels critical, warning and ok, and the statuses active
// and inactive. Anything else, an empty level included, comes out grey, so an unknown state never
// looks like a good or a bad one.
const char* level_color(const std::string& level)
{
    if (level == "critical" || level == "inactive")
        return "#dc3545";
    if (level == "warning")
        return "#fd7e14";
    if (level == "ok" || level == "active")
        return "#198754";
    return "#6c757d";
}

// Translates role codes for display and passes an unknown code through as it is, so a new role
// stays visible. A winner with the roles bid and award reads "🏆 переможець, учасник,
// кваліфікація".
std::string roles_text(const analysis::Participant& p)
{
    std::vector<std::string> words;
    for (const std::string& r : p.roles) {
        if (r == "bid")
            words.push_back("учасник");
        else if (r == "award")
            words.push_back("кваліфікація");
        else if (r == "likely")
            words.push_back("ймовірний конкурент");
        else
            words.push_back(r);
    }
    return (p.winner ? std::string("🏆 переможець, ") : std::string()) + util::join(words, ", ");
}

// Joins the entries as "code description (n)", with the description cut to 28 characters to keep
// the column narrow. Anything but an array gives an empty cell.
std::string cpv_text(const Json& cpv_top)
{
    std::vector<std::string> parts;
    if (cpv_top.is_array())
        for (const Json& c : cpv_top)
            parts.push_back(util::text_field(c, "code") + " " + util::left(util::text_field(c, "desc"), 28) +
                            " (" + util::json_text(util::field(c, "n")) + ")");
    return util::join(parts, "; ");
}

// Each entry is expected as a pair, the region and then its count, so ["Київ", 4] becomes "Київ
// (4)". Entries of another shape are passed over, because r[1] needs a second element.
std::string regions_text(const Json& regions_top)
{
    std::vector<std::string> parts;
    if (regions_top.is_array())
        for (const Json& r : regions_top)
            if (r.is_array() && r.size() >= 2)
                parts.push_back(util::json_text(r[0]) + " (" + util::json_text(r[1]) + ")");
    return util::join(parts, "; ");
}

// Takes the name, telephone and email in that order and leaves out blank ones, so no double spaces
// appear between the parts.
std::string contact_text(const Json& contact)
{
    std::vector<std::string> parts;
    for (const char* k : {"name", "telephone", "email"}) {
        const std::string v = util::trim(util::text_field(contact, k));
        if (!v.empty())
            parts.push_back(v);
    }
    return util::join(parts, " ");
}

// Turns fractions into percentages while keeping "no value" apart from zero: 0.25 by 100 gives 25,
// and an empty input stays empty instead of showing 0.
std::optional<double> scaled(const std::optional<double>& v, double by)
{
    return v ? std::optional<double>(*v * by) : std::nullopt;
}

// Builds HTML for the rich-text tender label, so the texts taken from the tender are escaped here
// and callers must not escape the result again.
std::string tender_line(const Json& t)
{
    std::string tid = util::text_field(t, "tenderID");
    // The public number is preferred; the internal id stands in for a tender that lacks it.
    if (tid.empty())
        tid = util::text_field(t, "id");
    const Json& value = util::field(t, "value");
    const Json& vat = util::field(value, "valueAddedTaxIncluded");
    std::string region =
        util::trim(util::text_field(util::field(util::field(t, "procuringEntity"), "address"), "region"));
    if (region.empty())
        region = "—";
    // A tender that does not say whether VAT is included is shown as including it; just an
    // explicit false value gives "без ПДВ".
    std::string line =
        "<b>" + util::html_escape(tid) + "</b> — " + util::html_escape(util::text_field(t, "title")) +
        "<br>Бюджет: " + util::fmt_money(util::field(value, "amount")) + " грн (" +
        (vat.is_null() || util::truthy(vat) ? "з ПДВ" : "без ПДВ") +
        ") • регіон: " + util::html_escape(region) + " • подання до: " +
        util::html_escape(util::fmt_date(util::text_field(util::field(t, "tenderPeriod"), "endDate")));
    // The days left are added just while the deadline lies ahead; a negative count means it has
    // passed, and then the date stands alone.
    if (const auto days = analysis::deadline_days(t); days && *days >= 0)
        line += " (" + util::fmt_fixed(*days, 1) + " дн.)";
    return line;
}

} // namespace

// Builds the widgets from top to bottom and connects the signals last. Nothing is loaded here: the
// run, stop and check buttons start disabled, and set_tender() brings the page to life.
FeasibilityWidget::FeasibilityWidget(QWidget* parent) : QWidget(parent)
{
    // The page's parts scroll together in a short window, so the page never asks the workspace
    // for more height than the other steps' pages.
    auto* content = new QWidget;
    auto* root = new QVBoxLayout(content);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    m_title = new QLabel(QStringLiteral("Аналіз доцільності"));
    m_title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: #0b5ed7;"));
    m_title->setToolTip(QStringLiteral("Маржа, конкуренти (історія на Prozorro), ринок, ризики, строки"));
    root->addWidget(m_title);

    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано"));
    m_tender_lbl->setObjectName(QStringLiteral("tender_lbl"));
    m_tender_lbl->setWordWrap(true);
    m_tender_lbl->setTextFormat(Qt::RichText);
    root->addWidget(m_tender_lbl);

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Учасників:")));
    m_count = new QSpinBox;
    m_count->setRange(1, 20);
    m_count->setValue(8);
    m_count->setToolTip(
        QStringLiteral("Для скількох учасників/конкурентів завантажувати історію (≈20–30 с на кожного)"));
    options->addWidget(m_count);
    options->addSpacing(12);
    options->addWidget(new QLabel(QStringLiteral("Ринок:")));
    m_scope = new QComboBox;
    // The user sees the label, while the value travels as the item's data; on_run() reads that
    // data, so labels can be reworded without touching the job.
    for (const auto& [label, value] : analysis::SCOPE_OPTIONS)
        m_scope->addItem(util::qs(label), util::qs(value));
    m_scope->setCurrentIndex(0);
    options->addWidget(m_scope);
    options->addSpacing(12);
    m_ai = new QCheckBox(QStringLiteral("AI-ризики"));
    m_ai->setChecked(true);
    m_ai->setToolTip(QStringLiteral("AI без веб-пошуку, дешево"));
    options->addWidget(m_ai);
    options->addStretch(1);
    root->addLayout(options);

    m_run_btn = button(QStringLiteral("Аналізувати"), "#0b5ed7");
    m_stop_btn = button(QStringLiteral("Стоп"), "#6c757d");
    m_verdict_btn = button(QStringLiteral("Оновити вердикт"), "#6f42c1",
                           QStringLiteral("Перерахувати вердикт з останньою автосметою без нових запитів"));
    m_export_btn = button(QStringLiteral("Експорт"), "#20c997");
    m_cp_btn = button(QStringLiteral("🔎 Контрагенти"), "#495057",
                      QStringLiteral("Opendatabot / YouControl: статус, борги, санкції, суди (без ключа — "
                                     "публічний статус і посилання)"));
    m_cp_btn->setObjectName(QStringLiteral("cp_btn"));
    m_panel = new run_panel::RunPanel(m_run_btn, m_stop_btn);
    // A tender without data still counts, because set_tender() stores an empty object rather than
    // no value.
    m_panel->set_can_run([this] { return m_tender.has_value(); });
    for (QPushButton* b : {m_verdict_btn, m_export_btn, m_cp_btn})
        m_panel->row()->addWidget(b);
    m_panel->row()->addStretch(1);
    root->addWidget(m_panel);
    m_run_btn->setEnabled(false);
    m_stop_btn->setEnabled(false);
    m_cp_btn->setEnabled(false);
    // The bar and the status line belong to the panel; these members are shortcuts to them, used
    // by this class for its own messages beside the panel's progress.
    m_progress = m_panel->bar();
    m_status = m_panel->status();
    // This note is filled and shown by busy_for() and hidden again when the job finishes.
    m_busy = common::busy_note();
    root->addWidget(m_busy);

    m_verdict = new QLabel;
    m_verdict->setObjectName(QStringLiteral("verdict_lbl"));
    m_verdict->setTextFormat(Qt::RichText);
    m_verdict->setWordWrap(true);
    m_verdict->setStyleSheet(QStringLiteral("QLabel{font-size: 17px; font-weight: bold; padding: 6px;}"));
    root->addWidget(m_verdict);

    auto* middle = new QHBoxLayout;
    m_factors = new QTableWidget(0, 4);
    m_factors->setObjectName(QStringLiteral("factor_table"));
    m_factors->setHorizontalHeaderLabels({QStringLiteral("Фактор"), QStringLiteral("Оцінка 0–100"),
                                          QStringLiteral("Вага"), QStringLiteral("Пояснення")});
    common::style_table(m_factors);
    m_factors->verticalHeader()->setVisible(false);
    m_factors->verticalHeader()->setDefaultSectionSize(22);
    // The name, the score and the weight fit their contents (titles included); the comment takes the rest.
    for (int c : {0, 1, 2})
        m_factors->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_factors->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_factors->setMinimumHeight(215);
    m_factors->setMaximumHeight(240);
    middle->addWidget(m_factors, 3);
    m_risks = new QTextBrowser;
    m_risks->setObjectName(QStringLiteral("risk_view"));
    // Keeps the browser from loading a clicked link in place of the risk text.
    m_risks->setOpenLinks(false);
    m_risks->setMaximumHeight(240);
    middle->addWidget(m_risks, 2);
    root->addLayout(middle);

    auto* split = new QSplitter(Qt::Vertical);
    // Neither the table nor the charts can be dragged down to nothing.
    split->setChildrenCollapsible(false);
    auto* upper = new QWidget;
    auto* upper_lay = new QVBoxLayout(upper);
    upper_lay->setContentsMargins(0, 0, 0, 0);
    m_part_lbl = new QLabel(QStringLiteral("Учасники"));
    m_part_lbl->setObjectName(QStringLiteral("part_lbl"));
    m_part_lbl->setStyleSheet(QStringLiteral("font-weight: bold; color: #0b5ed7;"));
    upper_lay->addWidget(m_part_lbl);
    m_table = new QTableWidget(0, static_cast<int>(PART_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("part_table"));
    m_table->setHorizontalHeaderLabels(PART_HEADERS);
    common::style_table(m_table);
    m_table->verticalHeader()->setVisible(false);
    // The columns stay adjustable by hand; fill() sets their first widths after each load.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setMinimumHeight(140);
    m_table->setToolTip(QStringLiteral("Подвійний клік — останній договір учасника на Prozorro"));
    upper_lay->addWidget(m_table, 1);
    split->addWidget(upper);
    auto* charts = new QWidget;
    auto* charts_lay = new QHBoxLayout(charts);
    charts_lay->setContentsMargins(0, 0, 0, 0);
    m_rate_plot = common::make_plot(QStringLiteral("Win rate у конкурентних процедурах (вибірка), %"), false);
    m_won_plot = common::make_plot(QStringLiteral("Виграно за договорами, грн"), true);
    charts_lay->addWidget(m_rate_plot);
    charts_lay->addWidget(m_won_plot);
    split->addWidget(charts);
    split->setSizes({300, 260});
    root->addWidget(split, 1);

    connect(m_run_btn, &QPushButton::clicked, this, &FeasibilityWidget::on_run);
    connect(m_stop_btn, &QPushButton::clicked, this, &FeasibilityWidget::on_stop);
    connect(m_verdict_btn, &QPushButton::clicked, this, &FeasibilityWidget::show_verdict);
    connect(m_export_btn, &QPushButton::clicked, this, &FeasibilityWidget::on_export);
    connect(m_cp_btn, &QPushButton::clicked, this, &FeasibilityWidget::on_check_counterparties);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &FeasibilityWidget::open_row);
}

// The flag decides, not the pointer: m_worker may still be set after the job has finished, and
// without the flag the page would look busy and refuse a new run.
Worker* FeasibilityWidget::worker() const
{
    return m_running ? m_worker.data() : nullptr;
}

// Needs no flag of its own: the pointer alone tells whether a counterparty check is under way, and
// on_check_counterparties() relies on the same test.
Worker* FeasibilityWidget::cp_worker() const
{
    return m_cp_worker.data();
}

// Empties the views but leaves m_result alone. Callers reset it first; otherwise the next
// show_verdict() would draw from the old result again.
void FeasibilityWidget::clear_views()
{
    m_verdict->clear();
    m_risks->clear();
    m_factors->setRowCount(0);
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    // The next result shows in its own order until the user sorts by a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_part_lbl->setText(QStringLiteral("Учасники"));
    m_cp_btn->setEnabled(false);
    // What the last result said of its tender goes with it: the statistics line, the bar and the
    // competitors' charts.
    m_status->clear();
    m_progress->setValue(0);
    m_rate_plot->draw({});
    m_won_plot->draw({});
}

// Switches the page to another tender. The old result must be gone before show_verdict() runs, or
// the new tender would be judged with the previous tender's competitors, market and risks.
void FeasibilityWidget::set_tender(const Json& t, bool autostart)
{
    // Input that is not an object becomes an empty one, so the later field lookups work on an
    // object.
    m_tender = t.is_object() ? t : Json::object();
    m_result.reset();
    m_tender_lbl->setText(common::keep_numbers_whole(util::qs(tender_line(*m_tender))));
    // While a job is still running the button stays off; the autostart below then does nothing
    // either, as on_run() returns at once.
    m_run_btn->setEnabled(worker() == nullptr);
    clear_views();
    show_verdict();
    if (autostart)
        on_run();
}

// Starts the job for the current tender. The options are read into a JobInput here, on the
// interface thread, because the job must not touch widgets; changes made to them later affect the
// next run.
void FeasibilityWidget::on_run()
{
    if (!m_tender || worker())
        return;
    JobInput in;
    in.tender = *m_tender;
    in.n = m_count->value();
    in.scope = m_scope->currentData().toString().toStdString();
    // Both conditions are settled before the start, so the job receives one flag and a missing key
    // simply means a run without AI risks.
    in.use_ai = m_ai->isChecked() && usage::get_ai_key().has_value();

    // Raised before the start, so the finish callback that lowers it can only come afterwards.
    m_running = true;
    // The job's tender is remembered separately, because m_tender may change while the job runs;
    // busy_for() compares and names this one.
    m_job_key = prozorro::tender_key(*m_tender);
    m_job_id = prozorro::public_id(*m_tender);
    // Each run takes the next number and its callbacks carry it. After a second run m_job is 2, so
    // a late callback of run 1 finds 1 != 2 and counts as outdated.
    const unsigned id = ++m_job;
    m_panel->started();
    m_worker = start_job(
        this, "feasibility", [in = std::move(in)](const util::Job& job) { return run_feasibility(in, job); },
        while_current<FeasibilityResult>(
            [this, id] { return id == m_job; },
            m_panel->handlers<FeasibilityResult>(
                {.on_result = [this](FeasibilityResult res) { on_done(std::move(res)); },
                 .on_error =
                     [this](const QString& message) {
                         m_status->setText(QStringLiteral("Помилка: ") + message);
                     },
                 .on_finished =
                     [this] {
                         // Cleared on finish rather than on a result, so an error or a cancel also
                         // leaves the page ready for another run.
                         m_running = false;
                         m_busy->hide();
                     }})));
}

// Just asks the worker to stop. The page counts as busy until the finish callback has lowered
// m_running.
void FeasibilityWidget::on_stop()
{
    if (m_worker)
        m_worker->cancel();
}

// Takes in a result from a finished job or from restore(). The order matters: show_verdict()
// stores the verdict in m_result, and write_cache() returns without writing if it is not there.
void FeasibilityWidget::on_done(FeasibilityResult res)
{
    m_result = std::move(res);
    FeasibilityResult& r = *m_result;
    // The result's tender takes the place of the page's own, so the label and the cache key match
    // the data shown. A result without a tender takes the page's instead, leaving both equal
    // either way.
    if (r.tender.is_object() && !r.tender.empty())
        m_tender = r.tender;
    else
        r.tender = m_tender ? *m_tender : Json::object();
    m_tender_lbl->setText(common::keep_numbers_whole(util::qs(tender_line(r.tender))));
    try {
        storage::save_participants_cache();
    } catch (const std::exception&) {
        // The histories stay in memory and are saved with the next finished job.
    }
    fill();
    show_verdict();

    // The discount is a fraction, so 0.12 reads "12%". A dash stands for a median that could not
    // be found, which differs from a median of zero.
    std::string status =
        "Схожих закупівель проаналізовано: " + std::to_string(r.similar_n) + " • медіана учасників: " +
        (r.market && r.market->median_bidders ? util::num_general(*r.market->median_bidders)
                                              : std::string("—")) +
        " • медіанна знижка переможця: " +
        (r.market && r.market->median_discount ? util::fmt_fixed(*r.market->median_discount * 100, 0) + "%"
                                               : std::string("—"));
    // The cut to 400 characters covers the warnings and their leading mark, not the statistics
    // before them, so a long error cannot push the figures out.
    if (!r.warnings.empty())
        status += util::left(" • ⚠ " + util::join(r.warnings, "; "), 400);
    m_status->setText(common::keep_numbers_whole(util::qs(status)));
    write_cache();
    state_changed();
}

// Records the verdict under the tender's key and announces it. Without a result, a computed
// verdict or a key there is nothing to record, so preliminary verdicts do not reach the cache from
// here.
void FeasibilityWidget::write_cache()
{
    if (!m_result || !m_result->verdict || !m_tender)
        return;
    const std::string key = prozorro::tender_key(*m_tender);
    if (key.empty())
        return;
    const analysis::Verdict& v = *m_result->verdict;
    // Copied out beforehand so that the update below adds win_chance just when the job produced
    // one.
    const std::optional<double> chance =
        m_result->chance ? std::optional<double>(m_result->chance->chance) : std::nullopt;
    try {
        storage::SqlDict& cache = storage::cache_tenders();
        cache.update(
            key,
            [&](Json& entry) {
                // Rounded to one decimal: 67.46 becomes 674.6, then 675, then 67.5. A verdict
                // without a score is stored as 0.0, so the field is a number in either case.
                entry["feasibility_score"] = v.score ? std::round(*v.score * 10) / 10 : 0.0;
                entry["feasibility_verdict"] = v.verdict;
                if (chance)
                    entry["win_chance"] = *chance;
            },
            Json{{"id", key}, {"tenderID", util::text_field(*m_tender, "tenderID")}});
        cache.save();
    } catch (const std::exception& e) {
        // Added to the status that on_done() has just set, so the statistics stay readable beside
        // the error. Returning here also keeps listeners from hearing of a verdict that was not
        // saved.
        m_status->setText(m_status->text() + QStringLiteral(" • вердикт не записано: ") + util::qs(e.what()));
        return;
    }
    // Sent after the save, so that a listener reading the cache finds the new values.
    emit verdict_stored(util::qs(key));
}

// Recomputes the verdict from the stored estimate, works and solution plus the last result, if
// there is one. It starts no job, so it can run whenever one of those inputs changes; without a
// result it gives the preliminary verdict.
void FeasibilityWidget::show_verdict()
{
    if (!m_tender)
        return;
    const std::string key = prozorro::tender_key(*m_tender);
    std::optional<analysis::EstimateBasis> basis;
    WorksInputs works;
    // A tender without a key has nothing stored to look up; it is judged without coverage and
    // without a cost basis.
    if (!key.empty()) {
        if (const auto entry = storage::cache_tenders().get(key))
            basis = analysis::estimate_basis(*entry);
        works = works_inputs_for(key);
        // The assembled solution comes second and wins over the estimate; the estimate counts just
        // when no solution exists.
        if (works.solution)
            basis = works.solution;
    }
    // One lasting empty list lets the call below take a reference in both cases, without copying
    // the participants.
    static const std::vector<analysis::Participant> none;
    const FeasibilityResult* r = m_result ? &*m_result : nullptr;
    analysis::Verdict v = analysis::feasibility_verdict(
        *m_tender, basis, r ? r->participants : none, r ? r->market : std::nullopt,
        r ? r->risks : std::nullopt, works.coverage, r && r->chance ? &*r->chance : nullptr);

    std::string sc = v.score ? util::fmt_fixed(*v.score, 0) + "/100" : std::string("—");
    if (v.win_chance)
        sc += " • шанс перемоги ≈" + util::fmt_fixed(*v.win_chance, 0) + "%";
    // The two notes are independent: the first appears before any result, the second whenever
    // there is no cost basis, so a finished analysis without an estimate still carries the second.
    m_verdict->setText(util::qs("<span style='color:" + util::html_escape(v.color) +
                                "'>Вердикт: " + util::html_escape(v.verdict) + " • бал " + sc +
                                "</span><span style='font-size:12px;color:#6c757d'>" +
                                (r ? std::string() : std::string(PRELIMINARY)) +
                                (basis ? std::string() : std::string(NO_COST)) + "</span>"));

    m_factors->setRowCount(static_cast<int>(v.factors.size()));
    for (int i = 0; i < static_cast<int>(v.factors.size()); ++i) {
        const analysis::VerdictFactor& f = v.factors[static_cast<std::size_t>(i)];
        m_factors->setItem(i, 0, new QTableWidgetItem(util::qs(f.name)));
        auto* score = new QTableWidgetItem(f.score ? util::qs(util::fmt_fixed(*f.score, 0)) : QString());
        score->setTextAlignment(Qt::AlignCenter);
        // The colour bands begin at 65 and 45: 65 is green, 64 yellow, 45 yellow and 44 red. A
        // factor without a score keeps an empty, uncoloured cell, which sets it apart from a score
        // of 0.
        if (f.score)
            score->setBackground(QColor(QString::fromLatin1(*f.score >= 65   ? "#d1e7dd"
                                                            : *f.score >= 45 ? "#fff3cd"
                                                                             : "#f8d7da")));
        m_factors->setItem(i, 1, score);
        auto* weight = new QTableWidgetItem(util::qs(util::fmt_fixed(f.weight, 1)));
        weight->setTextAlignment(Qt::AlignCenter);
        m_factors->setItem(i, 2, weight);
        auto* comment = new QTableWidgetItem(util::qs(f.comment));
        comment->setToolTip(plain_text::tip(f.comment));
        m_factors->setItem(i, 3, comment);
    }
    // Moved last because the label and the table above still read v. Before any result the verdict
    // is shown but not kept.
    if (m_result)
        m_result->verdict = std::move(v);
    show_risks();
}

// Draws one of three states: blank before any result, an explanation when the result has no risks,
// or the assessment itself.
void FeasibilityWidget::show_risks()
{
    if (!m_result) {
        m_risks->clear();
        return;
    }
    if (!m_result->risks) {
        // A request that failed says why; otherwise the assessment was not asked for.
        std::string why = NO_RISKS;
        // A warning belongs to the risks if it starts with RISKS_WARNING; the same text further
        // inside another warning does not count. The first match is enough.
        for (const std::string& w : m_result->warnings)
            if (w.rfind(RISKS_WARNING, 0) == 0) {
                std::string error = util::trim(w.substr(std::string(RISKS_WARNING).size()));
                // The sentence built below adds its own full stop, so "timeout..." is cut to
                // "timeout" and does not end in a row of dots.
                while (!error.empty() && error.back() == '.')
                    error.pop_back();
                why = "AI‑ризики не сформовано: " + error + ". Бал рахується без них.";
                break;
            }
        m_risks->setHtml(QStringLiteral("<span style='color:#6c757d'>") + plain_text::html(why) +
                         QStringLiteral("</span>"));
        return;
    }
    const analysis::RiskAssessment& a = *m_result->risks;
    // The summary, titles and details are written by the AI, so they are escaped before they join
    // the markup.
    std::string html = "<b>AI‑ризики: " + (a.risk_score ? std::to_string(*a.risk_score) : std::string("—")) +
                       "/100</b> (оцінка AI, ≈" + util::fmt_fixed(a.cost_usd.value_or(0), 3) + " $)<br>" +
                       util::html_escape(a.summary);
    if (!a.risks.empty()) {
        html += "<ul>";
        for (const analysis::Risk& k : a.risks)
            html += "<li><b style='color:" + std::string(severity_color(k.severity)) + "'>" +
                    util::html_escape(k.title) + "</b> — " + util::html_escape(k.detail) + "</li>";
        html += "</ul>";
    }
    if (!a.requirements.empty()) {
        html += "<b>Ключові вимоги:</b><ul>";
        // Ten requirements at most, as the view has a limited height and the risks come first.
        for (std::size_t i = 0; i < a.requirements.size() && i < 10; ++i)
            html += "<li>" + util::html_escape(a.requirements[i]) + "</li>";
        html += "</ul>";
    }
    m_risks->setHtml(common::keep_numbers_whole(util::qs(html)));
}

// Rebuilds the table and the charts from m_result and the shared counterparty results. It runs
// after a job and again after a check, and can be repeated freely because each row is written
// anew.
void FeasibilityWidget::fill()
{
    if (!m_result)
        return;
    const FeasibilityResult& r = *m_result;
    m_part_lbl->setText(r.likely ? QStringLiteral("Ймовірні конкуренти")
                                 : QStringLiteral("Учасники тендера: %1").arg(r.participants.size()));
    const cp_check::Results& cp = cp_results();
    // Sorting must be off while cells are written. With it on, setting a cell in the sorted column
    // can move its row at once, and the remaining cells would land in another participant's row.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(static_cast<int>(r.participants.size()));
    for (int row = 0; row < static_cast<int>(r.participants.size()); ++row) {
        const analysis::Participant& p = r.participants[static_cast<std::size_t>(row)];
        // Null for a participant whose history was not loaded; the history columns then stay empty
        // rather than showing zeros.
        const analysis::CompetitorHistory* h = p.hist ? &*p.hist : nullptr;
        const auto text = [&](int col, const std::string& s) {
            auto* item = new QTableWidgetItem(util::qs(s));
            m_table->setItem(row, col, item);
            return item;
        };
        const auto number = [&](int col, std::optional<double> v, int decimals) {
            m_table->setItem(row, col, new common::NumItem(v, decimals));
        };
        QTableWidgetItem* name = text(0, util::short_name(p.name));
        if (h) {
            QStringList lines{QStringLiteral("Останні договори:")};
            for (const analysis::ContractBrief& c : h->recent_contracts)
                lines << util::qs(c.tenderID + " • " + util::left(c.buyer, 40) + " • " +
                                  (c.amount ? util::fmt_money(*c.amount) : std::string("-")) + " грн • " +
                                  c.status);
            name->setToolTip(plain_text::tip(lines.join(QLatin1Char('\n'))));
            // The first recent contract's tender number is kept on the name cell, where open_row()
            // looks for it on a double click.
            if (!h->recent_contracts.empty())
                name->setData(HIDDEN_ROLE, util::qs(h->recent_contracts.front().tenderID));
        } else {
            name->setToolTip(plain_text::tip(p.name));
        }
        text(1, analysis::party_type_label(p.party));
        text(2, p.party.code);
        text(3, roles_text(p));
        // The awarded sum takes precedence over the bid, so one column shows the amount that came
        // out of the procedure where there is one.
        number(4, p.award ? p.award : p.bid, 0);
        number(5, h ? std::optional<double>(h->tenders_total) : std::nullopt, 0);
        number(6, h ? std::optional<double>(h->contracts_total) : std::nullopt, 0);
        number(7, h ? std::optional<double>(h->won_value) : std::nullopt, 0);
        number(8, h ? scaled(h->win_rate, 100) : std::nullopt, 1);
        number(9, h ? scaled(h->avg_discount, 100) : std::nullopt, 1);
        number(10, h ? h->avg_bidders : std::nullopt, 1);
        text(11, h ? cpv_text(h->cpv_top) : std::string());
        text(12, h ? regions_text(h->regions_top) : std::string());
        text(13, contact_text(p.contact));
        // A participant without a code cannot be matched to a check, so the lookup is skipped and
        // the cell stays empty.
        const auto found = p.party.code.empty() ? cp.end() : cp.find(p.party.code);
        QTableWidgetItem* check =
            text(PC_CHECK, found == cp.end() ? std::string() : counterparty::short_label(found->second));
        if (found != cp.end()) {
            // The prefix marks the value as a counterparty code. The name cell uses the same role
            // for a tender number, and open_row() tells the two apart by it.
            check->setData(HIDDEN_ROLE, util::qs("cp:" + p.party.code));
            // The card's text without its markup; the registry's own words in it stay as written.
            check->setToolTip(plain_text::tip(
                QTextDocumentFragment::fromHtml(util::qs(counterparty::detail_html(found->second)))
                    .toPlainText()));
            check->setForeground(
                QColor(QString::fromLatin1(level_color(util::text_field(found->second, "level")))));
        }
    }
    // Turning sorting back on applies the column the user had chosen, so a refill after a check
    // keeps that order.
    m_table->setSortingEnabled(true);
    if (tables::TableSettings* s = tables::settings_of(m_table)) {
        s->autosize();
    } else {
        m_table->resizeColumnsToContents();
        // Wide texts such as the CPV list are held to 280 pixels, so one column cannot fill the
        // window.
        for (int c = 0; c < m_table->columnCount(); ++c)
            m_table->setColumnWidth(c, std::min(m_table->columnWidth(c), 280));
    }
    // A refill can happen during a check, so the button also depends on no check being under way.
    m_cp_btn->setEnabled(!r.participants.empty() && !m_cp_worker);
    draw_charts();
}

// Called from fill(), which has made sure that m_result exists. The labels, rates and sums are
// filled together, so the same index means the same participant in both charts.
void FeasibilityWidget::draw_charts()
{
    std::vector<std::string> labels;
    std::vector<Json> rates, won;
    for (const analysis::Participant& p : m_result->participants) {
        // Participants without a history are skipped before the limit is tested, so the 15 places
        // go to those with something to draw.
        if (!p.hist)
            continue;
        if (labels.size() >= 15)
            break;
        labels.push_back(util::left(util::short_name(p.name), 34));
        // A history without a win rate is drawn as a zero bar, which keeps the lists equally long;
        // the table leaves that cell empty.
        rates.push_back(p.hist->win_rate.value_or(0) * 100);
        won.push_back(p.hist->won_value);
    }
    common::draw_hbars(m_rate_plot, labels, {{"Win rate, %", rates, common::PALETTE.at("count")}},
                       [](double v) { return util::fmt_fixed(v, 0) + "%"; });
    common::draw_hbars(m_won_plot, labels, {{"Виграно, грн", won, common::PALETTE.at("sum")}},
                       [](double v) { return util::fmt_short(v); });
}

// Checks the participants that have a code, one check at a time. The callbacks return later, when
// the page may hold another result or none, so they read m_result afresh instead of capturing
// participants.
void FeasibilityWidget::on_check_counterparties()
{
    if (!m_result || m_cp_worker)
        return;
    std::vector<std::string> codes;
    for (const analysis::Participant& p : m_result->participants)
        if (!p.party.code.empty())
            codes.push_back(p.party.code);
    if (codes.empty())
        return;
    cp_check::Handlers h;
    // The refill picks up the new checks through cp_results(). If the result has been dropped
    // meanwhile, fill() returns at once.
    h.on_done = [this](const cp_check::Results& results) {
        m_status->setText(util::qs(cp_check::summary(results)));
        fill();
    };
    h.set_enabled = [this](bool on) {
        // The check may end after the page was cleared, so the button comes back just when there
        // is still somebody to check.
        m_cp_btn->setEnabled(on && m_result && !m_result->participants.empty());
    };
    h.progress = [this](int percent, const QString& message) { m_panel->progressed(percent, message); };
    h.on_error = [this](const QString& message) {
        m_status->setText(QStringLiteral("Перевірка контрагентів: ") + message);
    };
    m_cp_worker = cp_check::start_check(this, codes, std::move(h));
}

// Works from the data kept on the cells, not from the row number: after sorting, row 0 need not be
// the first participant of m_result, while the cell data moves with its row.
void FeasibilityWidget::open_row(int row, int column)
{
    if (column == PC_CHECK) {
        const QTableWidgetItem* cell = m_table->item(row, column);
        const QString hidden = cell ? cell->data(HIDDEN_ROLE).toString() : QString();
        if (hidden.startsWith(QStringLiteral("cp:"))) {
            // Drops the three characters of the prefix: "cp:123" gives "123".
            const std::string code = hidden.mid(3).toStdString();
            const auto it = cp_results().find(code);
            if (it != cp_results().end()) {
                common::show_text_dialog(this, util::qs("Контрагент " + code),
                                         util::qs(counterparty::detail_html(it->second)), true);
                return;
            }
        }
    }
    // Other columns, and a check cell without a stored result, lead to the participant's latest
    // contract. Without a history the name cell holds no tender number and the click does nothing.
    const QTableWidgetItem* first = m_table->item(row, 0);
    const QString tid = first ? first->data(HIDDEN_ROLE).toString() : QString();
    if (!tid.isEmpty())
        common::open_url(this, util::qs(config::base_url("portal")) + QStringLiteral("/tender/") + tid);
}

// Writes the table as it stands on screen: the displayed texts in the current sort order. Tooltips
// and hidden cell data are left out.
void FeasibilityWidget::on_export()
{
    const QString title = QStringLiteral("Експорт");
    if (m_table->rowCount() == 0) {
        common::inform(
            this, title,
            QStringLiteral("Немає учасників для експорту — спочатку запустіть аналіз доцільності."));
        return;
    }
    const QString path =
        common::ask_export_path(this, QStringLiteral("Зберегти учасників"), QStringLiteral("uchasnyky"));
    // An empty path means the dialog was dismissed, which is no error and needs no message.
    if (path.isEmpty())
        return;
    std::vector<std::string> headers;
    for (const QString& h : PART_HEADERS)
        headers.push_back(h.toStdString());
    std::vector<std::vector<Json>> rows;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        std::vector<Json> cells;
        for (int c = 0; c < m_table->columnCount(); ++c) {
            const QTableWidgetItem* item = m_table->item(r, c);
            // A missing cell becomes an empty text, so each row has as many cells as the table has
            // columns.
            cells.emplace_back(item ? item->text().toStdString() : std::string());
        }
        rows.push_back(std::move(cells));
    }
    try {
        const std::string written = common::export_rows(path.toStdString(), headers, rows);
        m_status->setText(QStringLiteral("Збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
    }
}

bool FeasibilityWidget::holds(const std::string& what) const
{
    return what == "result" && m_result.has_value();
}

// Lets an outside caller run this step as on_run() would and gives back the worker to follow. Null
// means the action is not this page's or no job is running.
Worker* FeasibilityWidget::start_step(const std::string& action, const Json& tender, const Json&)
{
    if (action != "feasibility")
        return nullptr;
    set_tender(tender, true);
    return worker();
}

// Just hides the two labels; set_tender() and on_done() go on updating the tender text.
void FeasibilityWidget::strip_chrome()
{
    m_title->hide();
    m_tender_lbl->hide();
}

Json FeasibilityWidget::page_tender() const
{
    return m_tender ? *m_tender : Json::object();
}

Worker* FeasibilityWidget::running_job() const
{
    return worker();
}

void FeasibilityWidget::open_tender(const Json& tender, bool autostart, const Json&)
{
    set_tender(tender, autostart);
}

// Saves the result together with the shared checks, so that a restored page shows the same
// counterparty column. An empty value means there was nothing to save.
std::any FeasibilityWidget::snapshot() const
{
    if (!m_result)
        return {};
    return std::any(Snapshot{*m_result, cp_results()});
}

void FeasibilityWidget::restore(const std::any& snap)
{
    // The pointer form of any_cast gives null for an empty snapshot or one of another type, where
    // the reference form would throw.
    const Snapshot* s = std::any_cast<Snapshot>(&snap);
    if (!s)
        return;
    cp_check::Results& shared = cp_results();
    for (const auto& [code, result] : s->cp)
        shared.emplace(code, result); // a newer check of the same code stays
    // Comes after the merge because it fills the table, which reads the shared checks. It takes
    // the path of a finished job, so the verdict is recomputed from today's estimate and works and
    // cached again.
    on_done(s->result);
}

// Drops the result but keeps the tender, so a new run is still possible. The verdict stays blank
// until show_verdict() is called.
void FeasibilityWidget::reset()
{
    m_result.reset();
    clear_views();
}

// Lays newer fields over the page's tender without redrawing or dropping the result; the verdict
// takes them into account at its next recomputation.
void FeasibilityWidget::merge_tender(const Json& t)
{
    if (m_tender && t.is_object())
        tender_select::merge_over(*m_tender, t);
}

void FeasibilityWidget::show_again()
{
    show_verdict();
}

// Tells the user why the page lags behind the current tender. The note is needed just while a job
// runs for a different tender; with no job, no known job key or the same key it is hidden.
void FeasibilityWidget::busy_for(const Json& current)
{
    if (!worker() || m_job_key.empty() || prozorro::tender_key(current) == m_job_key) {
        m_busy->hide();
        return;
    }
    // The tender numbers are escaped because the note contains markup.
    m_busy->setText(QStringLiteral("⏳ Ще триває аналіз доцільності тендера <b>") +
                    plain_text::html(m_job_id) + QStringLiteral("</b>; тендер <b>") +
                    plain_text::html(prozorro::public_id(current)) +
                    QStringLiteral("</b> з'явиться тут, щойно робота завершиться."));
    m_busy->show();
}

} // namespace feasibility_tab
