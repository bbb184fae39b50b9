/*
 * Finds possible subcontractors for one tender and shows them as a table, a detail pane and two
 * bar charts. set_tender() fixes the tender; then a search job and a separate AI job each produce
 * rows, and each replaces its own kind in m_rows while keeping the other's. After every change of
 * m_rows fill() must run: it rebuilds the table, stores in each name cell the index that leads
 * back to the row, and ends by redrawing the charts. Counterparty results are not part of the
 * rows; they are looked up by company code when the table, the details or the export need them.
 */
#include "works/ui/subcontractors_tab.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QEvent>
#include <QSplitter>
#include <QTimer>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ai/usage.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/run_panel.h"
#include "core/worker.h"
#include "feasibility/analysis.h"
#include "feasibility/counterparty.h"
#include "works/ui/page_kit.h"

namespace subcontractors_tab {

// The order is a contract: NAME_COL, the width map in the constructor, the column numbers in
// fill() and the value list in on_export() all follow these 17 positions, 0 to 16. A column added
// or moved here has to be changed in all of them.
const QStringList SUB_HEADERS = {
    QStringLiteral("Релевантність"), QStringLiteral("Назва"),
    QStringLiteral("Тип"),           QStringLiteral("ЄДРПОУ / ІПН"),
    QStringLiteral("Регіон"),        QStringLiteral("Близькість"),
    QStringLiteral("Перемог"),       QStringLiteral("Участей"),
    QStringLiteral("Виграно, грн"),  QStringLiteral("Остання активність"),
    QStringLiteral("CPV"),           QStringLiteral("Контактна особа"),
    QStringLiteral("Email"),         QStringLiteral("Телефон"),
    QStringLiteral("Тендери"),       QStringLiteral("Джерело"),
    QStringLiteral("Перевірка"),
};

namespace {

using page_kit::button;
using subcontractors::SubcontractorRow;

constexpr int INDEX_ROLE = Qt::UserRole + 1; // on the "Назва" cell: the row's index in rows()
// Has to stay the position of "Назва" in SUB_HEADERS, because row_at() reads the stored index from
// this column.
constexpr int NAME_COL = 1;

std::string contact_field(const SubcontractorRow& r, const char* key)
{
    return util::text_of(util::field(r.contact, key));
}

// The table, the detail pane and the export all build the type label from this, so a row carries
// the same type in all three.
analysis::PartyClass party_of(const SubcontractorRow& r)
{
    return {r.code, "", r.kind, r.form};
}

std::string tender_address(const std::string& tid)
{
    return config::tender_page(tid);
}

// The counterparty result of a code, or null.
const Json* cp_result(const cp_check::Results& cp, const std::string& code)
{
    // Rows without a code share the empty string, so a lookup by it could not tell one company
    // from another.
    if (code.empty())
        return nullptr;
    const auto it = cp.find(code);
    // The pointer leads into the map that was passed in, so it may be used only as long as that
    // map lives and keeps the entry.
    return it == cp.end() ? nullptr : &it->second;
}

} // namespace

// An empty value is a known case and gives a dash, while a value outside the table gives an empty
// text, so an unexpected relation leaves the cell blank instead of failing.
std::string rel_label(const std::string& rel)
{
    static const std::map<std::string, std::string> labels = {{"same", "той самий регіон"},
                                                              {"near", "сусідній / працював у регіоні"},
                                                              {"other", "інший регіон"},
                                                              {"", "—"}};
    const auto it = labels.find(rel);
    return it == labels.end() ? std::string() : it->second;
}

SubcontractorsWidget::SubcontractorsWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    m_title = new QLabel(QStringLiteral("Субпідрядники"));
    m_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: #0b5ed7;"));
    m_title->setToolTip(QStringLiteral("Хто виграє або подається у схожих закупівлях"));
    lay->addWidget(m_title);
    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано"));
    m_tender_lbl->setObjectName(QStringLiteral("tender_lbl"));
    m_tender_lbl->setWordWrap(true);
    lay->addWidget(m_tender_lbl);

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Географія:")));
    m_scope = new QComboBox;
    for (const auto& [label, value] : analysis::SCOPE_OPTIONS)
        m_scope->addItem(util::qs(label), util::qs(value));
    options->addWidget(m_scope);
    options->addWidget(new QLabel(QStringLiteral("Тендерів:")));
    m_count = new QSpinBox;
    m_count->setRange(10, 200);
    m_count->setValue(60);
    m_count->setToolTip(
        QStringLiteral("Скільки схожих закупівель детально переглянути (учасники, контакти)"));
    options->addWidget(m_count);
    m_query = new QLineEdit;
    m_query->setPlaceholderText(
        QStringLiteral("додатковий текстовий запит (необов'язково), напр. «монтаж відеоспостереження»"));
    options->addWidget(m_query, 1);
    lay->addLayout(options);

    m_search_btn = button(QStringLiteral("Знайти"), "#0b5ed7", "search");
    m_stop_btn = button(QStringLiteral("Стоп"), "#6c757d", "stop");
    m_ai_btn = button(
        QStringLiteral("AI-пошук"), "#6f42c1", "ai_search",
        QStringLiteral("Веб-пошук додаткових постачальників; ≈0,5–1 $ за запит; результати позначені «AI»"));
    m_export_btn = button(QStringLiteral("Експорт"), "#198754", "export");
    m_check_btn = button(
        QStringLiteral("🔎 Перевірити"), "#495057", "check",
        QStringLiteral("Opendatabot / YouControl: статус, борги, санкції, суди для 30 найрелевантніших"));
    // Both searches need a tender, so their buttons start disabled and set_tender() turns them on;
    // the AI one also needs a configured key.
    m_search_btn->setEnabled(false);
    m_stop_btn->setEnabled(false);
    m_ai_btn->setEnabled(false);
    connect(m_search_btn, &QPushButton::clicked, this, &SubcontractorsWidget::on_search);
    connect(m_stop_btn, &QPushButton::clicked, this, &SubcontractorsWidget::on_stop);
    connect(m_ai_btn, &QPushButton::clicked, this, &SubcontractorsWidget::on_ai_search);
    connect(m_export_btn, &QPushButton::clicked, this, &SubcontractorsWidget::on_export);
    connect(m_check_btn, &QPushButton::clicked, this, &SubcontractorsWidget::on_check);
    // The status line is rich text: the job's messages and the counts go in escaped.
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::RichText);
    m_panel = new run_panel::RunPanel(m_search_btn, m_stop_btn, m_status);
    m_panel->set_can_run([this] { return m_tender.has_value(); });
    for (QPushButton* b : {m_ai_btn, m_export_btn, m_check_btn})
        m_panel->row()->addWidget(b);
    m_panel->row()->addStretch(1);
    m_progress = m_panel->bar();
    lay->addWidget(m_panel);

    // The outer splitter has exactly two panes, the table with its details at index 0 and the
    // charts at index 1. fit_charts() relies on that count and order and does nothing when the
    // count differs.
    auto* split = new QSplitter(Qt::Vertical);
    m_split = split;
    auto* top = new QSplitter(Qt::Vertical);
    m_table = new QTableWidget(0, static_cast<int>(SUB_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("subcontractors_table"));
    m_table->setHorizontalHeaderLabels(SUB_HEADERS);
    common::style_table(m_table);
    m_table->setMinimumHeight(120);
    m_table->setToolTip(
        QStringLiteral("Подвійний клік — останній тендер компанії (або сайт для AI‑знахідок)"));
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Rows stay in their own order until the user sorts by a column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Columns 6, 7, 8, 15 and 16 are not listed and keep the default width; the last of them
    // stretches to fill what is left.
    for (const auto& [col, width] : std::map<int, int>{{0, 90},
                                                       {1, 270},
                                                       {2, 120},
                                                       {3, 95},
                                                       {4, 150},
                                                       {5, 150},
                                                       {9, 110},
                                                       {10, 160},
                                                       {11, 150},
                                                       {12, 170},
                                                       {13, 130},
                                                       {14, 230}})
        m_table->setColumnWidth(col, width);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &SubcontractorsWidget::show_detail);
    // The signal gives the visible row, which after sorting differs from the index in m_rows, so
    // open_row() has to translate it through row_at().
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
    top->addWidget(m_table);
    m_detail = new QTextBrowser;
    m_detail->setObjectName(QStringLiteral("detail"));
    // Otherwise QTextBrowser would try to load a clicked link into itself and replace the details.
    // With this off it still emits anchorClicked, and the handler below passes the address to
    // common::open_url.
    m_detail->setOpenLinks(false);
    m_detail->setMaximumHeight(140);
    connect(m_detail, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { common::open_url(this, url.toString()); });
    top->addWidget(m_detail);
    top->setStretchFactor(0, 3);
    top->setStretchFactor(1, 1);
    split->addWidget(top);

    auto* charts = new QWidget;
    auto* charts_lay = new QHBoxLayout(charts);
    charts_lay->setContentsMargins(0, 0, 0, 0);
    m_score_plot = common::make_plot(QStringLiteral("Топ за релевантністю (бал 0–100)"), false);
    m_region_plot = common::make_plot(QStringLiteral("Компанії за регіонами"), false);
    charts_lay->addWidget(m_score_plot);
    charts_lay->addWidget(m_region_plot);
    // The charts yield their height first, down to the least their drawing sets (draw_charts): the
    // tab fits the window's usual sizes without a scroll bar, the table keeping its rows in view.
    charts->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    split->addWidget(charts);
    // A starting 2:1 split only; fit_charts() redistributes the height once the splitter has its
    // real size.
    split->setSizes({480, 240});
    // The splitter gets its real height when the tab is first shown and with the window's: the
    // charts are given their room then.
    split->installEventFilter(this);
    lay->addWidget(split, 1);
}

Worker* SubcontractorsWidget::worker() const
{
    return m_worker.data();
}

Worker* SubcontractorsWidget::ai_worker() const
{
    return m_ai_worker.data();
}

Worker* SubcontractorsWidget::cp_worker() const
{
    return m_cp_worker.data();
}

// Replaces the tender and its caption but leaves the rows of the previous one in place; clearing
// them is the work of reset(). With autostart the search begins at once, unless one is already
// running, in which case on_search() returns without doing anything.
void SubcontractorsWidget::set_tender(const Json& t, bool autostart)
{
    // The extra query was typed for the last tender: another one starts without it.
    if (!m_tender || !tender_select::same_tender(*m_tender, t))
        m_query->clear();
    // Has to be set before on_search() is called below, since that method takes the tender from
    // this member.
    m_tender = t;
    std::string codes = util::join(analysis::tender_cpv_list(t, 5), ", ");
    std::string region = prozorro::tender_region(t);
    std::string id = prozorro::public_id(t);
    // The caption contains tags, so every text taken from the tender is escaped; a title with "<"
    // or "&" would otherwise be read as markup.
    m_tender_lbl->setText(
        util::qs("<b>" + util::html_escape(id) + "</b> — " + util::html_escape(util::text_field(t, "title")) +
                 "<br>CPV: " + util::html_escape(codes.empty() ? "—" : codes) +
                 " • регіон замовника: " + util::html_escape(region.empty() ? "—" : region)));
    m_search_btn->setEnabled(!m_worker);
    m_ai_btn->setEnabled(!m_ai_worker && usage::get_ai_key().has_value());
    if (autostart)
        on_search();
}

// Starts the main search unless no tender is set or a search is running. The form is read here,
// before the job starts, and the job works on copies, so changes made to the fields meanwhile
// affect only the next search.
void SubcontractorsWidget::on_search()
{
    if (!m_tender || m_worker)
        return;
    const Json t = *m_tender;
    const std::string scope = util::ss(m_scope->currentData().toString());
    const std::string query = util::trim(util::ss(m_query->text()));
    const int count = m_count->value();
    // Carries the tender back together with the rows, because the job may have fetched a fuller
    // version than the one it was given.
    struct Outcome
    {
        subcontractors::Found found;
        Json tender;
    };
    m_panel->started();
    m_worker = start_job(
        this, "similar_work",
        [t, scope, query, count](const util::Job& job) {
            // The search needs the full tender. One already flagged "_detailed" is used as it is,
            // which saves a request; any other is fetched first.
            Json full = t;
            if (!util::flag(full, "_detailed"))
                full = prozorro::fetch_full_by_any_id(t, job);
            Outcome out{subcontractors::find_subcontractors(full, scope, count, query, job), full};
            return out;
        },
        m_panel->handlers<Outcome>({
            .on_result =
                [this](Outcome out) {
                    // Keeps the version the search really used, so page_tender() and a later AI
                    // search work from the fuller data.
                    m_tender = out.tender;
                    std::vector<SubcontractorRow> rows = std::move(out.found.rows);
                    int companies = 0, fops = 0;
                    for (const SubcontractorRow& r : rows) {
                        companies += r.kind == "company";
                        fops += r.kind == "fop";
                    }
                    // Taken before the AI rows are appended, as are the two counters above, so the
                    // status line describes this search alone. With 40 rows found and 5 kept from
                    // an AI search it says 40, while the table shows 45.
                    const std::size_t found_rows = rows.size();
                    // AI rows from an earlier run survive a new search and go after the fresh
                    // ones. They are moved out, which leaves hollow entries in m_rows until the
                    // assignment below, so nothing in between may read it.
                    for (SubcontractorRow& r : m_rows)
                        if (subcontractors::is_ai_row(r))
                            rows.push_back(std::move(r));
                    m_rows = std::move(rows);
                    const auto& median = out.found.market.median_bidders;
                    m_status->setText(util::qs(
                        "Запитів: " + std::to_string(out.found.similar.queries) +
                        " • знайдено закупівель: " + std::to_string(out.found.similar.found_total) +
                        " • переглянуто детально: " + std::to_string(out.found.similar.tenders.size()) +
                        " • учасників: " + std::to_string(found_rows) + " (компаній " +
                        std::to_string(companies) + ", ФОП " + std::to_string(fops) +
                        ") • медіана учасників на тендер: " +
                        (median ? util::num_general(*median) : std::string("—"))));
                    fill();
                },
            .on_error =
                [this](const QString& message) {
                    m_status->setText(QStringLiteral("Помилка: ") + message.toHtmlEscaped());
                },
            .on_progress =
                [this](int percent, const QString& message) {
                    m_panel->progressed(percent, message.toHtmlEscaped());
                },
        }));
}

// Asks only the main search to cancel; a running AI search or counterparty check goes on.
void SubcontractorsWidget::on_stop()
{
    if (m_worker)
        m_worker->cancel();
}

// Runs beside the main search with its own worker, so the two may overlap. Its result replaces the
// rows of an earlier AI search instead of adding to them, and leaves the other rows as they were.
void SubcontractorsWidget::on_ai_search()
{
    if (!m_tender || m_ai_worker)
        return;
    const Json t = *m_tender;
    // This job does not use the handlers of m_panel, so the button is switched off by hand here
    // and on again in on_finished.
    m_ai_btn->setEnabled(false);
    m_status->setText(QStringLiteral("AI‑пошук постачальників в інтернеті (xAI, 1–3 хв)..."));
    m_ai_worker = start_job(
        this, "similar_work_ai", [t](const util::Job&) { return subcontractors::ai_find_suppliers(t, 8); },
        JobHandlers<subcontractors::AiSuppliers>{
            .on_result =
                [this](subcontractors::AiSuppliers found) {
                    std::vector<SubcontractorRow> rows;
                    for (SubcontractorRow& r : m_rows)
                        if (!subcontractors::is_ai_row(r))
                            rows.push_back(std::move(r));
                    // Marks the end of the rows that are not from AI. The check below compares
                    // against these only, even as new rows are appended behind them.
                    const std::size_t kept = rows.size();
                    int added = 0;
                    for (SubcontractorRow& r : found.rows) {
                        // A company already found in the procurements keeps its fuller row, and
                        // the AI duplicate is dropped. A row without a code cannot be matched and
                        // is added; for example, 8 AI rows of which 2 repeat known codes give
                        // "додано 6".
                        const bool known =
                            !r.code.empty() &&
                            std::any_of(rows.begin(), rows.begin() + static_cast<long>(kept),
                                        [&](const SubcontractorRow& k) { return k.code == r.code; });
                        if (known)
                            continue;
                        // This may reallocate the vector, which is why the search range above is
                        // built anew from rows.begin() for each row instead of being stored once.
                        rows.push_back(std::move(r));
                        ++added;
                    }
                    m_rows = std::move(rows);
                    std::string text = "AI‑пошук: додано " + std::to_string(added) +
                                       " компаній (позначені «AI (Grok)»; перевіряйте за джерелом) • ≈" +
                                       util::fmt_fixed(found.cost_usd, 2) + " $";
                    if (found.warning)
                        text += " • ⚠ " + *found.warning;
                    // The whole text is escaped at once, the warning included, because the label
                    // renders rich text.
                    m_status->setText(util::qs(util::html_escape(text)));
                    fill();
                },
            .on_error =
                [this](const QString& message) {
                    m_status->setText(QStringLiteral("AI‑пошук: ") + message.toHtmlEscaped());
                },
            .on_finished = [this] { m_ai_btn->setEnabled(m_tender.has_value()); },
        });
}

// Checks the first 30 rows that have a code, in the order of m_rows and not in the order the user
// sorted the table by. Rows without a code are passed over and do not use up the limit. With no
// codes at all it returns without a message.
void SubcontractorsWidget::on_check()
{
    if (m_cp_worker)
        return;
    std::vector<std::string> codes;
    for (const SubcontractorRow& r : m_rows) {
        if (codes.size() >= 30)
            break;
        if (!r.code.empty())
            codes.push_back(r.code);
    }
    if (codes.empty())
        return;
    cp_check::Handlers h;
    // The argument serves only for the summary text. fill() reads the results through
    // cp_results(), and the rebuild is what brings them into the last column.
    h.on_done = [this](const cp_check::Results& results) {
        m_status->setText(util::qs(util::html_escape(cp_check::summary(results))));
        fill();
    };
    h.set_enabled = [this](bool on) { m_check_btn->setEnabled(on); };
    h.progress = [this](int percent, const QString& message) {
        m_panel->progressed(percent, message.toHtmlEscaped());
    };
    h.on_error = [this](const QString& message) {
        m_status->setText(QStringLiteral("Перевірка контрагентів: ") + message.toHtmlEscaped());
    };
    m_cp_worker = cp_check::start_check(this, codes, std::move(h));
}

// Rebuilds the table from m_rows and then the charts. It does not touch the status line, so
// callers set that text themselves, before or after.
void SubcontractorsWidget::fill()
{
    const cp_check::Results& cp = cp_results();
    // With sorting on, setting a cell in the sorted column would move its row at once, and the
    // remaining cells of row i would land in another company's line. Sorting is switched on again
    // after the last row, which also reapplies the column the user chose.
    m_table->setSortingEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    const QColor ai_background(QStringLiteral("#f3e8ff"));
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const SubcontractorRow& r = m_rows[static_cast<std::size_t>(i)];
        const bool ai = subcontractors::is_ai_row(r);
        const auto text = [&](int col, const std::string& s) {
            // The table takes ownership of the item in setItem; the pointer is returned so that
            // the name cell can be given its index.
            auto* item = new QTableWidgetItem(util::qs(s));
            m_table->setItem(i, col, item);
            return item;
        };
        const auto number = [&](int col, std::optional<double> v, int decimals) {
            m_table->setItem(i, col, new common::NumItem(v, decimals));
        };
        number(0, r.score, 1);
        text(NAME_COL, util::short_name(r.name))->setData(INDEX_ROLE, i);
        text(2, analysis::party_type_label(party_of(r)));
        text(3, r.code);
        text(4, r.region);
        // An AI row has no participation history, so its counts are passed as missing and not as
        // 0, which would read as a company that has won nothing. The CPV column shows its
        // description instead.
        if (ai) {
            text(5, "—");
            number(6, std::nullopt, 0);
            number(7, std::nullopt, 0);
            number(8, std::nullopt, 0);
            text(9, "");
            text(10, r.what);
        } else {
            text(5, rel_label(r.region_rel));
            number(6, r.wins, 0);
            number(7, r.bids, 0);
            number(8, r.won_value, 0);
            text(9, r.last.empty() ? std::string() : util::fmt_date(r.last));
            text(10, util::left(util::join(r.cpvs, ", "), 80));
        }
        text(11, contact_field(r, "name"));
        text(12, contact_field(r, "email"));
        text(13, contact_field(r, "telephone"));
        if (ai) {
            text(14, contact_field(r, "url"));
        } else {
            // Only the first three numbers fit the cell; the detail pane lists every tender and
            // the export gives up to five links.
            std::vector<std::string> ids;
            for (std::size_t k = 0; k < r.tenders.size() && k < 3; ++k)
                ids.push_back(r.tenders[k].tenderID);
            text(14, util::join(ids, ", "));
        }
        text(15, ai ? r.source + (r.verified ? " ✓ джерело" : " (не перевірено)") : r.source);
        const Json* check = cp_result(cp, r.code);
        text(16, check ? counterparty::short_label(*check) : std::string());
        // The loop dereferences the item of every column, so each column must have been given an
        // item above, even if its text is empty.
        if (ai)
            for (int c = 0; c < m_table->columnCount(); ++c)
                m_table->item(i, c)->setBackground(ai_background);
    }
    m_table->setSortingEnabled(true);
    draw_charts();
}

// Draws only rows with a score; a row without one is left out of both charts. The score chart
// takes the first 15 in the order of m_rows, while the region chart counts all scored rows,
// including those after the fifteenth.
void SubcontractorsWidget::draw_charts()
{
    std::vector<std::string> labels;
    std::vector<Json> scores;
    std::vector<std::pair<std::string, int>> regions; // in order of first appearance
    for (const SubcontractorRow& r : m_rows) {
        if (!r.score)
            continue;
        if (labels.size() < 15) {
            labels.push_back(util::left(util::short_name(r.name), 34));
            scores.push_back(*r.score);
        }
        const std::string region = r.region.empty() ? "—" : r.region;
        auto it =
            std::find_if(regions.begin(), regions.end(), [&](const auto& e) { return e.first == region; });
        if (it == regions.end())
            regions.emplace_back(region, 1);
        else
            ++it->second;
    }
    const auto whole = [](double v) { return util::fmt_fixed(v, 0); };
    common::draw_hbars(m_score_plot, labels, {{"Бал", scores, common::PALETTE.at("count")}}, whole);
    // The stable sort keeps regions with equal counts in order of first appearance, so the cut to
    // 12 is repeatable: with counts 3, 5, 3 the second region comes first and the other two keep
    // their order.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (regions.size() > 12)
        regions.resize(12);
    std::vector<std::string> region_labels;
    std::vector<Json> counts;
    for (const auto& [region, n] : regions) {
        region_labels.push_back(region);
        counts.push_back(n);
    }
    common::draw_hbars(m_region_plot, region_labels, {{"Компаній", counts, common::PALETTE.at("sum")}},
                       whole);
    // The bar counts are kept so that fit_charts() can work out the needed height again on a
    // resize without redrawing the charts. They must be set before the call below.
    m_score_bars = labels.size();
    m_region_bars = region_labels.size();
    fit_charts();
}

// Gives the charts the height their bars need, taken from the table pane but not below that pane's
// minimum. With sizes 480 and 240, a need of 400 and a minimum of 260, charts becomes max(240,
// min(400, 720 − 260)) = 400, so the panes get 320 and 400. With a minimum of 400 it becomes 320.
void SubcontractorsWidget::fit_charts()
{
    const int need = std::max(common::cap_chart_height(m_score_plot, m_score_bars),
                              common::cap_chart_height(m_region_plot, m_region_bars));
    QList<int> sizes = m_split->sizes();
    // A charts pane that is already high enough is left alone, so a larger one set by dragging is
    // not shrunk.
    if (sizes.size() != 2 || sizes[1] >= need)
        return;
    const int total = sizes[0] + sizes[1];
    // The outer max keeps the pane from getting smaller than it is. Before the layout has given
    // the splitter a height both sizes can be 0; the result is then 0, and the conditions below
    // leave the panes and the plots' minimum heights unchanged.
    const int charts =
        std::max(sizes[1], std::min(need, total - m_split->widget(0)->minimumSizeHint().height()));
    if (charts > sizes[1])
        m_split->setSizes({total - charts, charts});
    // In a window too low even for that, the charts are drawn within their box, their bars
    // closer together, rather than cut off below, where the value axis is.
    for (common::BarPlot* plot : {m_score_plot, m_region_plot})
        if (plot->minimumHeight() > charts && charts > 0)
            plot->setMinimumHeight(charts);
}

bool SubcontractorsWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the splitter handles the event, so its sizes are still the old ones.
    // The zero timer postpones the fitting until they are up to date. The event is passed on and
    // not consumed.
    if (watched == m_split && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &SubcontractorsWidget::fit_charts);
    return QWidget::eventFilter(watched, event);
}

// Translates a visible row into an entry of m_rows by the index kept in the name cell, since
// sorting moves the cells but not m_rows: the company on top may be entry 7. Returns null for a
// row without a name cell or an index out of range. The pointer is valid until m_rows changes.
const SubcontractorRow* SubcontractorsWidget::row_at(int table_row) const
{
    const QTableWidgetItem* name = m_table->item(table_row, NAME_COL);
    if (!name)
        return nullptr;
    const int index = name->data(INDEX_ROLE).toInt();
    return index >= 0 && index < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<std::size_t>(index)]
                                                                 : nullptr;
}

// Shows the first selected row. With nothing selected it returns early and the previous text
// stays, which is why reset() clears the pane itself.
void SubcontractorsWidget::show_detail()
{
    const auto selected = m_table->selectionModel()->selectedRows();
    const SubcontractorRow* r = selected.isEmpty() ? nullptr : row_at(selected.first().row());
    if (!r)
        return;
    std::string html = "<b>" + util::html_escape(r->name) + "</b> • " +
                       util::html_escape(analysis::party_type_label(party_of(*r))) + " • " +
                       util::html_escape(r->code.empty() ? "код не вказано" : r->code) + " • " +
                       util::html_escape(r->locality.empty() ? r->region : r->locality);
    std::vector<std::string> contact;
    for (const char* key : {"name", "telephone", "email"})
        if (const std::string v = contact_field(*r, key); !v.empty())
            contact.push_back(util::html_escape(v));
    html += "<br>Контакт: " + util::join(contact, " • ");
    if (const std::string url = contact_field(*r, "url"); !url.empty())
        html += " • " + page_kit::web_link(url, url);
    if (const Json* check = cp_result(cp_results(), r->code))
        html += "<br>" + counterparty::detail_html(*check);
    if (subcontractors::is_ai_row(*r)) {
        html += "<br><i>Знайдено AI (Grok) — перевірте дані.</i> " + util::html_escape(r->what);
        if (!r->source_url.empty())
            html += "<br>Джерело: " + page_kit::web_link(r->source_url, r->source_url);
    } else {
        html += "<br>Тендери:<ul>";
        for (const subcontractors::Participation& p : r->tenders) {
            html += "<li>" + util::html_escape(p.date) + " " +
                    page_kit::web_link(tender_address(p.tenderID), p.tenderID) + " — " +
                    util::html_escape(util::left(p.title, 90)) + " • " + (p.won ? "🏆 переміг" : "учасник");
            // A missing amount and a zero one are both left out, so no "0 грн" is shown.
            if (p.amount && *p.amount != 0)
                html += " • " + util::fmt_grouped(*p.amount, 2) + " грн";
            html += "</li>";
        }
        html += "</ul>";
        // The link is offered only for a code of exactly eight digits, such as 12345678; a
        // ten-digit one gets none.
        if (r->code.size() == 8 && util::digits_of(r->code) == r->code)
            html += "Перевірити компанію: " +
                    page_kit::web_link(util::text_field(counterparty::public_links(r->code), "Opendatabot"),
                                       "Opendatabot");
    }
    m_detail->setHtml(common::keep_numbers_whole(util::qs(html)));
}

// Opens the first address available: the page of the first tender in the list, then the source of
// an AI finding, then the site from the contacts. A row with none of them does nothing.
void SubcontractorsWidget::open_row(int row)
{
    const SubcontractorRow* r = row_at(row);
    if (!r)
        return;
    if (!r->tenders.empty())
        common::open_url(this, util::qs(tender_address(r->tenders.front().tenderID)));
    else if (!r->source_url.empty())
        common::open_url(this, util::qs(r->source_url));
    else if (const std::string site = contact_field(*r, "url"); !site.empty())
        common::open_url(this, util::qs(site));
}

// Writes all of m_rows, ordered by score and not as the user sorted the table. The columns are
// those of SUB_HEADERS, but with fuller content than the cells, such as page links in place of
// tender numbers.
void SubcontractorsWidget::on_export()
{
    if (m_rows.empty()) {
        common::inform(this, QStringLiteral("Експорт"),
                       QStringLiteral("Немає кандидатів для експорту — спочатку натисніть «Знайти»."));
        return;
    }
    const QString path = common::ask_export_path(this, QStringLiteral("Зберегти субпідрядників"),
                                                 QStringLiteral("subpidryadnyky"));
    // An empty path means that no file was chosen, so the export ends without a message.
    if (path.isEmpty())
        return;
    // The pointers are collected after the path has been asked for: a job that finishes while the
    // dialog is open can replace m_rows, and pointers taken earlier would then dangle.
    std::vector<const SubcontractorRow*> ordered;
    for (const SubcontractorRow& r : m_rows)
        ordered.push_back(&r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SubcontractorRow* a, const SubcontractorRow* b) {
                         // Rows with a score go before rows without one; two without a score
                         // compare as equal and keep their order. Scores of none, 40 and 75 come
                         // out as 75, 40, none.
                         if (a->score.has_value() != b->score.has_value())
                             return a->score.has_value();
                         return a->score && *a->score > *b->score;
                     });
    std::vector<std::vector<Json>> rows;
    for (const SubcontractorRow* r : ordered) {
        std::string links;
        if (!r->tenders.empty()) {
            std::vector<std::string> pages;
            for (std::size_t k = 0; k < r->tenders.size() && k < 5; ++k)
                pages.push_back(tender_address(r->tenders[k].tenderID));
            links = util::join(pages, " ");
        } else if (!r->source_url.empty()) {
            links = r->source_url;
        } else {
            links = contact_field(*r, "url");
        }
        const Json* check = cp_result(cp_results(), r->code);
        // The values must stand in the order of SUB_HEADERS. The sum won is rounded to two
        // decimals: 1234.567 becomes 123456.7, then 123457, then 1234.57.
        rows.push_back({r->score ? Json(*r->score) : Json(""), r->name,
                        analysis::party_type_label(party_of(*r)), r->code, r->region,
                        rel_label(r->region_rel), r->wins, r->bids, std::round(r->won_value * 100) / 100,
                        util::left(r->last, 10), r->cpvs.empty() ? r->what : util::join(r->cpvs, ", "),
                        contact_field(*r, "name"), contact_field(*r, "email"), contact_field(*r, "telephone"),
                        links, r->source, check ? counterparty::short_label(*check) : std::string()});
    }
    std::vector<std::string> headers;
    for (const QString& h : SUB_HEADERS)
        headers.push_back(util::ss(h));
    try {
        const std::string written = common::export_rows(util::ss(path), headers, rows);
        m_status->setText(util::qs("Збережено: " + util::html_escape(written)));
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Експорт"), util::qs(e.what()));
    }
}

// Hides the title and the tender caption for a host that shows its own; set_tender() goes on
// writing the hidden caption.
void SubcontractorsWidget::strip_chrome()
{
    m_title->hide();
    m_tender_lbl->hide();
}

// Without a tender this gives an empty object and not null, so the caller can read fields from it
// directly.
Json SubcontractorsWidget::page_tender() const
{
    return m_tender ? *m_tender : Json::object();
}

// The main search comes first when both run. A counterparty check is not reported here; it is
// reached through cp_worker().
Worker* SubcontractorsWidget::running_job() const
{
    return m_worker ? m_worker.data() : m_ai_worker.data();
}

void SubcontractorsWidget::open_tender(const Json& tender, bool autostart, const Json&)
{
    set_tender(tender, autostart);
}

// Copies the rows and the status text. With no rows it returns an empty value, which restore()
// recognises by the failed cast and ignores, leaving the tab as it is.
std::any SubcontractorsWidget::snapshot() const
{
    if (m_rows.empty())
        return {};
    return std::any(Snapshot{m_rows, m_status->text()});
}

void SubcontractorsWidget::restore(const std::any& snap)
{
    const Snapshot* s = std::any_cast<Snapshot>(&snap);
    if (!s)
        return;
    // Copied and not moved, so the same snapshot can be restored again.
    m_rows = s->rows;
    fill();
    m_status->setText(s->status);
}

// Clears the results but keeps the tender and the search fields. fill() on an empty list also
// empties the charts.
void SubcontractorsWidget::reset()
{
    m_rows.clear();
    fill();
    m_status->clear();
    m_detail->clear();
    m_progress->setValue(0); // the finished search belonged to the tender shown before
}

// Adds data to the current tender in place, without a new search and without rewriting the
// caption. It does nothing when no tender is set or the argument is not an object.
void SubcontractorsWidget::merge_tender(const Json& t)
{
    if (m_tender && t.is_object())
        tender_select::merge_over(*m_tender, t);
}

} // namespace subcontractors_tab
