/*
 * Shows estimate lines beside the unit prices of winners' contracts and runs the search for them
 * in a background job. Tender and estimate are pulled through `m_source` whenever they are needed.
 * `refresh()` and the result handler in `run()` both set `m_result`, and `fill()` draws the table
 * and the status line from it. `m_seen_key` records the tender that `m_result` belongs to. A run
 * can outlast a change of tender, so its handlers compare the key they captured with the current
 * one before they redraw the table.
 */
#include "pricing/ui/winprices_tab.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/worker.h"
#include "feasibility/analysis.h"
#include "pricing/ui/smeta_tab.h"
#include "core/journal.h"
#include "pricing/log.h"

namespace winprices_tab {

// The order here is the column order: `fill()` writes cells by number, 0 to 7, so a header moved
// or inserted needs the same change there and in `VERDICT_COL`.
const std::vector<std::string> WIN_HEADERS = {
    "Рядок кошторису / позиція", "Наша ціна, грн", "Медіана переможців", "Мін", "Макс", "Договорів",
    "Δ наша / медіана",          "Висновок"};

namespace {

constexpr int SIMILAR_MAX = 60;
// Used by `run()` when the combo box has no current item and so no data to read.
const char* const DEFAULT_SCOPE = "near";
constexpr int VERDICT_COL = 7;
constexpr int VERDICT_WIDTH = 240;

// A negative number brings its own sign, the plus has to be added: 12.34 gives "+12.3%" and 0
// gives "+0.0%".
QString delta_text(double d)
{
    return util::qs((d >= 0 ? "+" : "") + util::fmt_fixed(d, 1) + "%");
}

// The bounds repeat those of `signal_of` in winprices.cpp, so colour and conclusion agree only
// while both are changed together. Both are strict: exactly 10 or -15 still gets the middle
// colour.
QColor delta_colour(double d)
{
    if (d > 10)
        return QColor(QStringLiteral("#f8d7da"));
    if (d < -15)
        return QColor(QStringLiteral("#d1e7dd"));
    return QColor(QStringLiteral("#fff3cd"));
}

// Escaping matters because descriptions, units and supplier names come from public records, and a
// `<` or `&` in them would break the table.
std::string cell(const std::string& text)
{
    return "<td>" + util::html_escape(text) + "</td>";
}

} // namespace

EstimateSource source_of(smeta_tab::SmetaWidget* smeta)
{
    // The guarded pointer turns null when the tab is destroyed. The page may therefore outlive the
    // tab and then sees an empty tender and an empty estimate.
    const QPointer<smeta_tab::SmetaWidget> tab(smeta);
    return {[tab]() -> Json {
                if (!tab || !tab->tender())
                    return Json::object();
                return *tab->tender();
            },
            [tab] { return tab ? tab->sm() : smeta::Smeta{}; }};
}

void bind_to_estimate(WinnerPricesWidget* page)
{
    if (!page)
        return;
    // The search starts at the top-level window, so the page must already be placed in it; a page
    // without a parent is its own window and finds no tab. Only the source is replaced here, and
    // the table follows at the next `refresh()`.
    if (auto* smeta = page->window()->findChild<smeta_tab::SmetaWidget*>())
        page->set_source(source_of(smeta));
}

std::string details_html(const winprices::WinnerPriceRow& row)
{
    std::string html = "<table border='1' cellspacing='0' cellpadding='3'><tr>";
    for (const char* h : {"Тендер", "Дата", "Позиція", "К-сть", "Ціна без ПДВ", "Постачальник", "Як", "Збіг"})
        html += "<th>" + std::string(h) + "</th>";
    html += "</tr>";
    for (const winprices::WinnerMatch& m : row.matches) {
        const winprices::WinnerUnitPrice& p = m.price;
        html += "<tr><td><a href=\"" + util::html_escape(config::tender_page(p.tenderID)) + "\">" +
                util::html_escape(p.tenderID) + "</a></td>";
        // An unknown quantity leaves just the unit in its cell, and a score of 0.87 is shown as
        // 87%.
        html += cell(p.date) + cell(util::left(p.description, 90)) +
                cell((p.qty ? util::num_shortest(*p.qty) : std::string()) + " " + p.unit) +
                cell(util::fmt_money(p.price)) + cell(util::left(p.supplier, 40)) + cell(p.how) +
                cell(util::fmt_fixed(m.score * 100, 0) + "%");
        html += "</tr>";
    }
    return html + "</table>";
}

WinnerPricesWidget::WinnerPricesWidget(EstimateSource source, QWidget* parent)
    : QWidget(parent), m_source(std::move(source))
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        QStringLiteral("Ціни за одиницю з договорів переможців у схожих закупівлях Prozorro — поруч із нашою "
                       "собівартістю."),
        QStringLiteral(
            "Схожі закупівлі — ті ж CPV, регіон і сусідні (як у «Доцільності»). Ціни — з публічних "
            "договорів: ціна за одиницю позиції або сума договору / кількість для однопозиційних. Усе "
            "приведено до «без ПДВ, грн». Подвійний клік — договори, з яких взято ціни.")));

    m_scope = new QComboBox;
    m_scope->setObjectName(QStringLiteral("scope_box"));
    // The label is what the user sees; the value goes in as item data, which `run()` reads back as
    // the scope of the search.
    for (const auto& [label, value] : analysis::SCOPE_OPTIONS)
        m_scope->addItem(util::qs(label), util::qs(value));
    m_run_btn = new QPushButton(QStringLiteral("⬇ Ціни переможців з Prozorro"));
    m_run_btn->setObjectName(QStringLiteral("run_btn"));
    m_run_btn->setStyleSheet(common::style_button(QStringLiteral("#0b5ed7")));
    // Disabled until `refresh()` finds a tender key, since a run has nothing to search for without
    // one.
    m_run_btn->setEnabled(false);
    m_status = plain_text::label(new QLabel);
    m_status->setObjectName(QStringLiteral("status_lbl"));
    m_status->setWordWrap(true);
    // One row: the scope, the button, the bar while the search runs and the status line.
    m_panel = new run_panel::RunPanel(m_run_btn, nullptr, m_status);
    m_panel->row()->insertWidget(0, m_scope);
    m_panel->bar_in_row(0);
    m_panel->status_in_row(1);
    m_bar = m_panel->bar();
    m_bar->setObjectName(QStringLiteral("progress_bar"));
    m_bar->setMaximumWidth(260);
    m_bar->hide();
    lay->addWidget(m_panel);

    m_table = new QTableWidget(0, int(WIN_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("win_table"));
    QStringList headers;
    for (const auto& h : WIN_HEADERS)
        headers << util::qs(h);
    m_table->setHorizontalHeaderLabels(headers);
    common::style_table(m_table);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The conclusion wraps in a column of its own width, so the numbers keep their room.
    m_table->horizontalHeader()->setSectionResizeMode(VERDICT_COL, QHeaderView::Fixed);
    m_table->setColumnWidth(VERDICT_COL, VERDICT_WIDTH);
    m_table->setWordWrap(true);
    // Each row as tall as its wrapped conclusion, whatever widths the columns get.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lay->addWidget(m_table, 1);

    connect(m_run_btn, &QPushButton::clicked, this, [this] { run(); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { show_details(r); });
    // `m_result` is still empty, so this only puts the prompt into the status line.
    fill();
}

void WinnerPricesWidget::set_source(EstimateSource source)
{
    m_source = std::move(source);
}

Json WinnerPricesWidget::current_tender() const
{
    // An unset source and a tender that is not an object both become an empty object, so callers
    // need no check of their own.
    Json t = m_source.tender ? m_source.tender() : Json::object();
    return t.is_object() ? t : Json::object();
}

std::vector<smeta::SmetaLine> WinnerPricesWidget::current_lines(const Json& tender) const
{
    // An unset estimate counts as an empty one, which makes `lines_to_compare()` fall back to the
    // tender's items.
    return winprices::lines_to_compare(m_source.estimate ? m_source.estimate() : smeta::Smeta{}, tender);
}

void WinnerPricesWidget::open_tender(const Json&, bool, const Json&)
{
    // The tender passed in is ignored: `refresh()` reads the one the source gives.
    try {
        refresh();
    } catch (...) {
        // A store that cannot be read leaves the page as it was.
        journal::write_current(lc_pricing(), "Ціни переможців не оновлено");
    }
}

void WinnerPricesWidget::refresh()
{
    const Json t = current_tender();
    const std::string key = prozorro::tender_key(t);
    m_run_btn->setEnabled(!key.empty());
    // The old result has to go before the load below. Left in place, it would pass for the new
    // tender's result and be compared with the wrong lines.
    if (key != m_seen_key) {
        m_result.reset();
        m_seen_key = key;
    }
    if (!m_result && !key.empty())
        m_result = winprices::load_result(key);
    // Rows are rebuilt on every refresh, for a held result too, because the estimate may have
    // changed; a result from the store arrives with no rows at all.
    if (m_result)
        m_result->rows = winprices::compare(current_lines(t), m_result->prices);
    fill();
}

void WinnerPricesWidget::run()
{
    const Json t = current_tender();
    const std::string key = prozorro::tender_key(t);
    // `m_worker` is a `QPointer`: it becomes null once the worker object is gone, and the next
    // click can start a run.
    if (key.empty() || m_worker)
        return;
    // Tender, lines and scope are taken before the job starts and captured by value, so the job
    // itself reads neither the widgets nor the source.
    const std::vector<smeta::SmetaLine> lines = current_lines(t);
    const QVariant chosen = m_scope->currentData();
    const std::string scope = chosen.isValid() ? util::ss(chosen.toString()) : DEFAULT_SCOPE;
    m_panel->started();
    m_bar->show();
    m_worker = start_job(
        this, "winprices",
        [t, lines, scope](const util::Job& job) {
            // A tender flagged `_detailed` is used as it is; for any other the full record is
            // obtained first, inside the job.
            const Json full = util::flag(t, "_detailed")
                                  ? t
                                  : prozorro::get_full_cached(t, prozorro::DETAILS_MAX_AGE_S, job);
            return winprices::run_for(full, lines, scope, SIMILAR_MAX, job);
        },
        m_panel->handlers<winprices::WinnerPricesResult>({
            .on_result =
                [this, key](winprices::WinnerPricesResult r) {
                    // Stored under the run's own key before the check below, so a result that
                    // arrives while another tender is shown is kept, and `refresh()` can load it
                    // when the user returns.
                    winprices::store_result(key, r);
                    if (prozorro::tender_key(current_tender()) != key)
                        return;
                    m_seen_key = key;
                    // These rows were compared with the lines as they stood when the run began;
                    // later edits appear at the next `refresh()`.
                    m_result = std::move(r);
                    fill();
                },
            .on_error =
                [this, key, id = prozorro::public_id(t)](const QString& message) {
                    m_bar->hide();
                    m_status->setText(for_tender(key, id) + QStringLiteral("Помилка: ") + message);
                },
            .on_progress =
                [this, key, id = prozorro::public_id(t)](int percent, const QString& message) {
                    m_panel->progressed(percent, for_tender(key, id) + message);
                },
            .on_finished =
                [this, key] {
                    m_bar->hide();
                    if (prozorro::tender_key(current_tender()) != key)
                        fill(); // the line of the tender shown, not of the run's
                },
        }));
}

QString WinnerPricesWidget::for_tender(const std::string& key, const std::string& id) const
{
    // A run goes on for the tender it was started for: over another one the line says which.
    if (prozorro::tender_key(current_tender()) == key)
        return {};
    return QStringLiteral("Тендер ") + util::qs(id) + QStringLiteral(" (ще виконується): ");
}

void WinnerPricesWidget::fill()
{
    m_table->setRowCount(0);
    if (!m_result) {
        m_status->setText(QStringLiteral(
            "Натисніть «Ціни переможців з Prozorro» (потрібен інтернет; AI не використовується)."));
        return;
    }
    std::string status = "Схожих закупівель: " + std::to_string(m_result->n_tenders) +
                         ", цін за одиницю з договорів: " + std::to_string(m_result->prices.size()) + " · " +
                         m_result->created;
    // Prices in a currency the rates lack are left out of the medians; the status says how many.
    if (!m_result->warnings.empty())
        status += " · ⚠ не враховано цін у невідомій валюті: " + std::to_string(m_result->warnings.size());
    m_status->setText(util::qs(status));
    m_status->setToolTip(plain_text::tip(util::join(m_result->warnings, "\n")));
    // With sorting on, setting a cell could move its row in the middle of the fill. It is not
    // switched back on here, which keeps table rows in the order of `rows`, as `show_details()`
    // needs for its index.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(int(m_result->rows.size()));
    for (int r = 0; r < int(m_result->rows.size()); ++r) {
        const winprices::WinnerPriceRow& row = m_result->rows[std::size_t(r)];
        auto* name = new QTableWidgetItem(util::qs(row.line.name));
        name->setToolTip(plain_text::tip(name->text()));
        m_table->setItem(r, 0, name);
        m_table->setItem(r, 1, new common::NumItem(row.line.price, 2));
        m_table->setItem(r, 2, new common::NumItem(row.median, 2));
        m_table->setItem(r, 3, new common::NumItem(row.min, 2));
        m_table->setItem(r, 4, new common::NumItem(row.max, 2));
        m_table->setItem(r, 5, new common::NumItem(double(row.n), 0));
        auto* delta = new QTableWidgetItem(row.delta_pct ? delta_text(*row.delta_pct) : QString());
        delta->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // No priced match gives "немає збігів". Matches with a delta give the signal, and matches
        // without one, as for a line whose price is 0, leave the cell empty.
        auto* verdict =
            new QTableWidgetItem(row.n == 0 ? QStringLiteral("немає збігів") : util::qs(row.signal));
        verdict->setToolTip(plain_text::tip(verdict->text()));
        if (row.delta_pct) {
            delta->setBackground(delta_colour(*row.delta_pct));
            verdict->setBackground(delta_colour(*row.delta_pct));
        }
        m_table->setItem(r, 6, delta);
        m_table->setItem(r, VERDICT_COL, verdict);
    }
    // Rows grow to the wrapped conclusion; the other cells keep one line.
    const QFontMetrics fm(m_table->font());
    const int base = m_table->verticalHeader()->defaultSectionSize();
    for (int r = 0; r < m_table->rowCount(); ++r) {
        // Measured at the fixed column width less 10 pixels; the 1000 is only the height on offer.
        // With a default height of 30, text needing 48 asks for 58, while text needing 16 keeps
        // 30.
        const QRect need = fm.boundingRect(QRect(0, 0, VERDICT_WIDTH - 10, 1000), Qt::TextWordWrap,
                                           m_table->item(r, VERDICT_COL)->text());
        m_table->setRowHeight(r, std::max(base, need.height() + 10));
    }
}

void WinnerPricesWidget::show_details(int row)
{
    if (!m_result || row < 0 || row >= int(m_result->rows.size()))
        return;
    common::show_text_dialog(this, QStringLiteral("Ціни переможців"),
                             util::qs(details_html(m_result->rows[std::size_t(row)])), true);
}

} // namespace winprices_tab
