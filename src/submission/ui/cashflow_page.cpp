/*
 * Keeps one tender's cash-flow parameters in a form, computes the dated payments and balances from
 * them and shows a summary with a table. `set_tender` either puts stored parameters into the form
 * and calculates, or has `start_guess` derive them in a worker, after which `guessed` fills the
 * form and calculates. `m_edited`, `m_stored` and `m_basis` together decide whether a later guess
 * may start by itself: the first two mark values to be kept, the third holds the figures the last
 * guess rested on. Only the calculate button stores the form. As `m_job` rises, results of earlier
 * jobs are dropped.
 */
#include "submission/ui/cashflow_page.h"

#include <cmath>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ai/docs.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "pricing/estimate.h"
#include "pricing/smeta.h"
#include "submission/ui/page_kit.h"

namespace cashflow_page {

// Key, label, maximum, suffix and decimals of each number field. The key names the box and is also
// the `Json` name that `params` writes and `set_params` reads, so it has to match the one
// `cashflow::CashflowParams` uses. Order matters as well: `m_fields` runs parallel to this list,
// and the price has to stay first because the constructor keeps the first label as `m_price_lbl`.
const std::vector<Field> CF_FIELDS = {
    {"price", "Наша ціна (з ПДВ)", 10'000'000'000.0, " грн", 0},
    {"cost", "Собівартість", 10'000'000'000.0, " грн", 0},
    {"bid_security", "Забезпечення пропозиції", 1'000'000'000.0, " грн", 0},
    {"perf_security_pct", "Забезпечення виконання", 30, " %", 1},
    {"guarantee_fee_pct", "Комісія за гарантію", 20, " % річн.", 1},
    {"days_to_contract", "Подання → договір", 365, " дн", 0},
    {"prepay_pct", "Аванс замовника", 100, " %", 0},
    {"supplier_prepay_pct", "Передоплата постачальникам", 100, " %", 0},
    {"execution_days", "Поставка / виконання", 730, " дн", 0},
    {"payment_delay_days", "Відстрочка оплати", 365, " дн", 0},
    {"treasury_days", "Казначейство", 90, " дн", 0},
    {"perf_release_days", "Повернення забезп. виконання", 365, " дн", 0},
    {"rate_pct", "Вартість грошей", 100, " % річн.", 1},
};

// The label is shown and the second text is the value kept in the parameters. The first pair is
// also what `select_mode` falls back to.
const std::vector<std::pair<std::string, std::string>> MODES = {{"Банківська гарантія", "guarantee"},
                                                                {"Гроші на рахунку", "cash"}};

namespace {

const char* const RED = "#dc3545";
const char* const GREEN = "#198754";

// A whole-hryvnia amount with its digits grouped; `sign` puts "+" before what is not negative.
std::string whole(double v, bool sign)
{
    // The sign is left out of the rounding, so an amount that rounds to nothing loses its minus:
    // -0.4 gives "0", or "+0" with `sign`.
    const std::string digits = util::fmt_grouped(std::fabs(v), 0);
    if (v < 0 && digits != "0")
        return "-" + digits;
    return (sign ? "+" : "") + digits;
}

void select_mode(QComboBox* box, const std::string& mode)
{
    // An unknown mode selects the first entry; index -1 would leave the box blank and make
    // `params` write an empty mode.
    const int i = box->findData(util::qs(mode));
    box->setCurrentIndex(i < 0 ? 0 : i);
}

} // namespace

// Asks three sources in turn: the estimate, the cached tender for a cost still at 0, then the
// funnel row. A price in the funnel replaces the estimate's, but a cost there only fills a gap.
// With 80 and 120 from the estimate and a funnel row of price 110 and cost 90, the result is cost
// 80 and price 110.
CostPrice cost_and_price(const std::string& tender_key)
{
    CostPrice out;
    if (tender_key.empty())
        return out;
    try {
        if (const std::optional<smeta::Smeta> sm = smeta::load_smeta(tender_key); sm && !sm->lines.empty()) {
            // The totals are complete before anything is assigned, so a failure here leaves `out`
            // untouched and the sources below are still asked.
            const smeta::SmetaTotals totals = smeta::compute(*sm);
            out.cost = totals.cost;
            out.price = totals.total;
            out.vat_payer = sm->vat_payer;
        } else {
            // Without estimate lines only the VAT mark is known, taken from the estimate defaults.
            out.vat_payer = settings_table::get(estimate::get_estimate_defaults(), estimate::keys::VAT_PAYER);
        }
    } catch (const std::exception&) {
        // An estimate that cannot be read or totalled gives nothing.
    }
    if (out.cost == 0)
        if (const std::optional<Json> entry = storage::cache_tenders().get(tender_key))
            out.cost = util::num_field(*entry, "cost_basis");
    try {
        if (const std::optional<funnel::FunnelRow> row = funnel::pipeline_get(tender_key)) {
            // A price of 0 counts as not entered and leaves the estimate's price in place.
            if (row->our_price && *row->our_price != 0)
                out.price = *row->our_price;
            if (out.cost == 0 && row->cost)
                out.cost = *row->cost;
        }
    } catch (const std::exception&) {
        // A funnel row that cannot be read leaves the cost and the price as they are.
    }
    return out;
}

CashflowWidget::CashflowWidget(QWidget* parent) : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(common::hint_label(
        QStringLiteral(
            "Скільки грошей і на скільки днів буде заморожено: забезпечення, закупівля, відстрочка "
            "оплати, казначейство."),
        QStringLiteral(
            "Параметри підтягуються з Prozorro (забезпечення, дати поставки), документів (відстрочка, % "
            "забезпечення виконання, аванс) і кошторису (собівартість). Банківські дні рахуються ×1,4 "
            "календарних. Змініть будь-яке поле і натисніть «Розрахувати».")));

    auto* grid = new QGridLayout;
    // Three pairs of label and box go in a row. Field 7 lands in row 7 / 3 = 2, with its label in
    // column 2 * (7 % 3) = 2 and its box in column 3.
    for (std::size_t i = 0; i < CF_FIELDS.size(); ++i) {
        const Field& f = CF_FIELDS[i];
        QDoubleSpinBox* box = forms::spin(0, f.maximum, 0, f.decimals, 1.0, f.suffix);
        box->setObjectName(QString::fromLatin1(f.key));
        m_fields.push_back(box);
        const int row = static_cast<int>(i / 3);
        const int col = 2 * static_cast<int>(i % 3);
        auto* label = new QLabel(QString::fromUtf8(f.label) + QStringLiteral(":"));
        // Kept because `set_params` rewrites this label to say whether the price includes VAT.
        if (i == 0)
            m_price_lbl = label;
        grid->addWidget(label, row, col);
        grid->addWidget(box, row, col + 1);
    }
    // The field count divided by three and rounded up is the first free row: 13 fields fill rows 0
    // to 4, and (13 + 2) / 3 = 5.
    const int modes_row = static_cast<int>((CF_FIELDS.size() + 2) / 3);
    m_bid_mode = new QComboBox;
    m_perf_mode = new QComboBox;
    for (QComboBox* box : {m_bid_mode, m_perf_mode})
        for (const auto& [label, mode] : MODES)
            box->addItem(util::qs(label), util::qs(mode));
    grid->addWidget(new QLabel(QStringLiteral("Забезп. пропозиції як:")), modes_row, 0);
    grid->addWidget(m_bid_mode, modes_row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Забезп. виконання як:")), modes_row, 2);
    grid->addWidget(m_perf_mode, modes_row, 3);
    root->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    m_fill_btn = page_kit::button(QStringLiteral("Заповнити з тендера"));
    m_calc_btn = page_kit::button(QStringLiteral("💰 Розрахувати"), "#fd7e14");
    m_fill_btn->setEnabled(false);
    m_calc_btn->setEnabled(false);
    buttons->addWidget(m_fill_btn);
    buttons->addWidget(m_calc_btn);
    buttons->addStretch(1);
    root->addLayout(buttons);

    m_summary = new QLabel;
    m_summary->setWordWrap(true);
    m_summary->setStyleSheet(QStringLiteral("font-weight: bold;"));
    root->addWidget(m_summary);
    m_found_lbl = plain_text::label(new QLabel); // amounts and terms quoted from the documents
    m_found_lbl->setWordWrap(true);
    m_found_lbl->setStyleSheet(QStringLiteral("color: #6c757d;"));
    root->addWidget(m_found_lbl);

    m_table = new QTableWidget(0, 4);
    m_table->setHorizontalHeaderLabels({QStringLiteral("День"), QStringLiteral("Подія"),
                                        QStringLiteral("Сума, грн"), QStringLiteral("Баланс, грн")});
    common::style_table(m_table);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    root->addWidget(m_table, 1);

    connect(m_fill_btn, &QPushButton::clicked, this, &CashflowWidget::on_fill);
    // Only this call stores the parameters; the calculations after a load or a guess pass false.
    connect(m_calc_btn, &QPushButton::clicked, this, [this] { on_calc(true); });
    // What the user sets by hand is not replaced by a later guess.
    const auto edited = [this] {
        // The boxes also signal when `set_params` writes to them; `m_putting` keeps those changes
        // from counting as the user's.
        if (!m_putting)
            m_edited = true;
    };
    for (QDoubleSpinBox* box : m_fields)
        connect(box, &QDoubleSpinBox::valueChanged, this, edited);
    for (QComboBox* box : {m_bid_mode, m_perf_mode})
        connect(box, &QComboBox::currentIndexChanged, this, edited);
}

// Relies on `m_fields` having the order of `CF_FIELDS`; an unknown key gives nullptr.
QDoubleSpinBox* CashflowWidget::field(const std::string& key) const
{
    for (std::size_t i = 0; i < CF_FIELDS.size(); ++i)
        if (key == CF_FIELDS[i].key)
            return m_fields[i];
    return nullptr;
}

Worker* CashflowWidget::worker() const
{
    return m_guessing ? m_worker.data() : nullptr;
}

// The form itself stays open to changes during a guess, which is why `guessed` looks at `m_edited`
// again when the result arrives.
void CashflowWidget::set_busy(bool busy)
{
    m_guessing = busy;
    m_fill_btn->setEnabled(!busy);
    m_calc_btn->setEnabled(!busy);
}

void CashflowWidget::set_tender(const Json& t, bool)
{
    m_tender = t.is_object() ? t : Json::object();
    ++m_job; // a guess still running for the last tender is dropped
    set_busy(false);
    // Cleared by hand because `set_params` leaves the old notes in place when the new parameters
    // bring none.
    m_found.clear();
    // Without a basis `refresh_guess` does nothing, so a tender with stored parameters is not
    // guessed over when the page is shown.
    m_basis.reset();
    if (const std::optional<cashflow::CashflowParams> stored =
            cashflow::load_params(prozorro::tender_key(*m_tender))) {
        set_params(*stored);
        m_stored = true;
        on_calc(false);
        return;
    }
    // Nothing of the last tender stays on screen while this one's guess runs.
    m_stored = false;
    set_params(cashflow::CashflowParams{});
    m_result.reset();
    m_table->setRowCount(0);
    m_summary->clear();
    // No basis is given, so the guess cannot end early as unchanged.
    start_guess(std::nullopt);
}

// Going through `Json` lets the keys of `CF_FIELDS` place each value, with no member named here.
// The notes and the VAT mark have no input of their own and are added from the members, or a save
// would lose them.
cashflow::CashflowParams CashflowWidget::params() const
{
    Json j = Json::object();
    for (std::size_t i = 0; i < CF_FIELDS.size(); ++i)
        j[CF_FIELDS[i].key] = m_fields[i]->value();
    j["bid_security_mode"] = m_bid_mode->currentData().toString().toStdString();
    j["perf_security_mode"] = m_perf_mode->currentData().toString().toStdString();
    j["found"] = m_found;
    j["vat_payer"] = m_vat_payer;
    return j.get<cashflow::CashflowParams>();
}

void CashflowWidget::set_params(const cashflow::CashflowParams& p)
{
    // Has to stay set until both modes are chosen, or the form's own filling would mark it as
    // edited and hold back later guesses.
    m_putting = true;
    const Json j = p;
    for (std::size_t i = 0; i < CF_FIELDS.size(); ++i) {
        const char* k = CF_FIELDS[i].key;
        const Json& v = j.contains(k) ? j[k] : cashflow::DEFAULTS[k];
        // The box keeps the value within its range and decimals, so `params` may read back another
        // number: 12.34 in a field of one decimal returns as 12.3.
        m_fields[i]->setValue(util::number_or(v, 0));
    }
    select_mode(m_bid_mode, p.bid_security_mode);
    select_mode(m_perf_mode, p.perf_security_mode);
    m_vat_payer = p.vat_payer;
    m_price_lbl->setText(p.vat_payer ? QStringLiteral("Наша ціна (з ПДВ):")
                                     : QStringLiteral("Наша ціна (без ПДВ):"));
    m_putting = false;
    m_edited = false;
    if (!p.found.empty())
        m_found = p.found;
    show_found();
}

void CashflowWidget::show_found()
{
    // One line each: a text stored from a document may hold its line breaks.
    std::vector<std::string> lines;
    for (const std::string& f : m_found)
        lines.push_back(util::collapse_ws(f));
    m_found_lbl->setText(lines.empty()
                             ? QString()
                             : common::keep_numbers_whole(util::qs("Знайдено: " + util::join(lines, "; "))));
}

void CashflowWidget::on_fill()
{
    if (!m_tender || m_guessing)
        return;
    // Asked for by the user, so the result replaces values typed or stored before.
    start_guess(std::nullopt);
}

// Starts a guess by itself only where an earlier one is on screen untouched: neither changed by
// hand nor stored, and with no other guess running.
void CashflowWidget::refresh_guess()
{
    if (m_tender && m_basis && !m_guessing && !m_edited && !m_stored)
        start_guess(m_basis);
}

// With a `basis` the guess is a quiet follow-up that leaves the summary text alone and ends early
// if cost, price and VAT mark are unchanged. Without one it announces itself and is carried
// through.
void CashflowWidget::start_guess(std::optional<CostPrice> basis)
{
    const unsigned id = ++m_job;
    const bool follow = basis.has_value();
    set_busy(true);
    if (!follow)
        m_summary->setText(QStringLiteral("⏳ Оцінюю параметри з тендера, документів і кошторису…"));
    m_worker = start_job(
        this, "cashflow_guess",
        [t = *m_tender, basis](const util::Job& job) -> std::optional<Guess> {
            const std::string key = prozorro::tender_key(t);
            const CostPrice cp = cost_and_price(key);
            // Equal figures end the job before the analysis and the documents are read;
            // `on_result` then gets an empty value and changes nothing.
            if (basis && *basis == cp)
                return std::nullopt;
            job.check();
            const std::optional<Json> analysis = docs::get_doc_analysis(key);
            return Guess{cp, cashflow::guess_params(t, docs::stored_docs(key), analysis.value_or(Json()),
                                                    cp.cost, cp.price, cp.vat_payer)};
        },
        while_current<std::optional<Guess>>([this, id] { return id == m_job; },
                                            {.on_result =
                                                 [this, follow](std::optional<Guess> g) {
                                                     if (g)
                                                         guessed(std::move(*g), follow);
                                                 },
                                             .on_error =
                                                 [this](const QString& message) {
                                                     m_summary->setText(QStringLiteral("Помилка: ") +
                                                                        message);
                                                 },
                                             .on_progress = {},
                                             .on_finished = [this] { set_busy(false); }}));
}

void CashflowWidget::guessed(Guess guess, bool follow)
{
    // A guess that follows a new estimate gives way to what the user set meanwhile.
    if (follow && (m_edited || m_stored))
        return;
    // The basis is what the job itself read, so an estimate changed after that still differs at
    // the next comparison.
    m_basis = guess.basis;
    // The form now shows a guess, so later estimates may be followed again; parameters saved
    // earlier stay stored until the user calculates.
    m_stored = false;
    // Assigned here as well because `set_params` would keep the last notes if this guess found
    // none.
    m_found = guess.params.found;
    set_params(guess.params);
    on_calc(false);
}

void CashflowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Picks up an estimate or funnel price changed while the page was hidden.
    refresh_guess();
}

void CashflowWidget::on_calc(bool store)
{
    if (!m_tender)
        return;
    // Read back from the form, so the result rests on the values the boxes show, and the same `p`
    // is what gets stored below.
    const cashflow::CashflowParams p = params();
    cashflow::CashflowResult r = cashflow::compute(p);
    // No margin at all counts as thin; a margin of exactly 5 is already shown in green.
    const bool thin = !r.margin_after_pct || *r.margin_after_pct < 5;
    m_summary->setText(common::keep_numbers_whole(util::qs(cashflow::summary_text(r))));
    m_summary->setStyleSheet(
        QStringLiteral("font-weight: bold; color: %1;").arg(QString::fromLatin1(thin ? RED : GREEN)));

    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(r.events.size()));
    for (int row = 0; row < static_cast<int>(r.events.size()); ++row) {
        const cashflow::CashflowEvent& e = r.events[static_cast<std::size_t>(row)];
        m_table->setItem(row, 0, page_kit::cell(QString::number(e.day)));
        m_table->setItem(row, 1, page_kit::cell(util::qs(e.what)));
        QTableWidgetItem* amount = page_kit::cell(util::qs(whole(e.amount, true)));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(row, 2, amount);
        QTableWidgetItem* balance = page_kit::cell(util::qs(whole(e.balance, false)));
        balance->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (e.balance < 0)
            balance->setForeground(QColor(QString::fromLatin1(RED)));
        m_table->setItem(row, 3, balance);
    }
    // Moved only now, because the rows above are filled from `r.events`.
    m_result = std::move(r);
    if (store) {
        cashflow::save_params(prozorro::tender_key(*m_tender), p);
        // From here on `refresh_guess` leaves the form alone, until `guessed` or `set_tender`
        // resets the mark.
        m_stored = true;
    }
}

} // namespace cashflow_page
