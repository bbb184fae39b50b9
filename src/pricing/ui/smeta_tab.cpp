/*
 * Edits the commercial estimate of one tender: its lines in a table, its percentages and VAT flag
 * in boxes, and below them the totals and a sensitivity grid. m_sm holds the estimate and the
 * widgets are a view of it: _fill() draws it whole, on_cell_changed() and on_settings_changed()
 * write edits back, and recompute() derives the totals. set_tender() comes first, as the buttons
 * stay disabled without a tender. m_filling tells the page's own writes from the user's, and
 * m_dirty marks edits not yet stored.
 */
#include "pricing/ui/smeta_tab.h"

#include <algorithm>
#include <cmath>

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/exports.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "pricing/smeta_export.h"

namespace smeta_tab {

// The order must match enum Col below, which addresses the cells by number; a column added to one
// has to be added at the same place in the other.
const QStringList COLS = {
    QStringLiteral("Розділ"),  QStringLiteral("Найменування"),     QStringLiteral("Од."),
    QStringLiteral("К-сть"),   QStringLiteral("Ціна за од., грн"), QStringLiteral("Сума, грн"),
    QStringLiteral("Джерело"), QStringLiteral("Постачальник"),     QStringLiteral("Посилання"),
    QStringLiteral("Коментар")};

namespace {

enum Col { C_SECTION, C_NAME, C_UNIT, C_QTY, C_PRICE, C_SUM, C_SOURCE, C_SUPPLIER, C_URL, C_COMMENT };
// The role under which each cell carries the id of its line. Edits and removals find the line by
// this id and not by the row number.
constexpr int ID_ROLE = Qt::UserRole + 1;
constexpr std::size_t COMMENT_MAX = 400;
const char* const NO_ESTIMATE_NOTE = " • кошторис ще не складено — «Зібрати з джерел»";
const QColor NO_PRICE_BG(QStringLiteral("#fff3cd"));
// Comments of built lines that ask for a price; a price typed into the line answers them.
const std::string PRICE_PROMPTS[] = {"немає пропозиції — введіть ціну", "введіть собівартість"};

// The comment without its requests for a price (the parts between ";" that are one of them);
// a comment that holds none is kept as it was written.
std::string without_price_prompt(const std::string& comment)
{
    // For example "введіть собівартість; доставка окремо" becomes "доставка окремо". Parts are
    // trimmed before they are compared, and only a whole part equal to a prompt is dropped, so a
    // longer remark that merely contains the words stays.
    std::vector<std::string> kept;
    bool dropped = false;
    for (const std::string& part : util::split(comment, ';')) {
        const std::string t = util::trim(part);
        if (std::find(std::begin(PRICE_PROMPTS), std::end(PRICE_PROMPTS), t) != std::end(PRICE_PROMPTS))
            dropped = true;
        else
            kept.push_back(t);
    }
    return dropped ? util::join(kept, "; ") : comment;
}
const char* const NOT_BUILT_HINT = "Кошторис ще не складено — натисніть «Зібрати з джерел».";

QColor source_color(const std::string& source)
{
    // Sources fall into groups by colour: blue for the user's own prices, green for offers and web
    // finds, orange for AI and doubtful web prices. Any other code, "manual" among them, is grey.
    if (source == "fact")
        return QColor(QStringLiteral("#0b5ed7"));
    if (source == "kp" || source == "web")
        return QColor(QStringLiteral("#198754"));
    if (source == "ai" || source == "web?")
        return QColor(QStringLiteral("#fd7e14"));
    return QColor(QStringLiteral("#495057"));
}

int section_rank(const std::string& section)
{
    // The rank is the position in smeta::DIRECT. A code that is not listed there gets
    // DIRECT.size(), one past the last, so its lines sort to the end instead of being lost.
    const auto it = std::find(smeta::DIRECT.begin(), smeta::DIRECT.end(), section);
    return static_cast<int>(it - smeta::DIRECT.begin());
}

} // namespace

std::optional<double> read_number(const QString& text)
{
    QString t = text;
    // Takes out the grouping spaces, the no-break and narrow no-break ones too, and then turns the
    // decimal comma into a point, so "12 500,50" is parsed as 12500.50.
    t.remove(QLatin1Char(' ')).remove(QChar(0x00A0)).remove(QChar(0x202F)).remove(QLatin1Char('\t'));
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    // An emptied cell means zero and not a refused entry, so clearing a price sets it to 0 and the
    // line counts as unpriced. An empty result is left for text that cannot be read as a number.
    if (t.isEmpty())
        return 0.0;
    return util::parse_number(t.toStdString());
}

void export_pdf(const smeta::Smeta& sm, const std::string& path)
{
    // Written beside the target under another name and moved over it only at the end, so a failure
    // on the way does not cost the user an earlier PDF of that name.
    const QString part = util::qs(path + ".part");
    {
        QPdfWriter writer(part);
        const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                 QPageLayout::Millimeter);
        writer.setPageLayout(layout);
        // The same 96 dots per inch are used for the page size below, so the document's layout and
        // the writer's page agree. A4 on its side less 10 mm on each edge gives roughly 1047 by
        // 718 pixels.
        writer.setResolution(96);
        QTextDocument doc;
        doc.setHtml(util::qs(smeta::smeta_html(sm)));
        // A document with a page size of its own is already paginated and is printed as it stands;
        // without one, print() would lay it out again with margins of its own. The block around it
        // ends the writer, and so closes the file, before the file is moved.
        doc.setPageSize(QSizeF(layout.paintRectPixels(96).size()));
        doc.print(&writer);
    }
    // A part file that does not exist means the writer could not create it; the exception then
    // replaces the move.
    if (!QFile::exists(part))
        throw util::Error("Не вдалося записати файл " + path);
    exports::replace_file(part.toStdString(), path);
}

SmetaWidget::SmetaWidget(EstimateProvider provider, QWidget* parent)
    : QWidget(parent), m_provider(std::move(provider)), m_sm(smeta::empty_smeta())
{
    auto* lay = new QVBoxLayout(this);

    m_title = new QLabel(QStringLiteral("Кошторис"));
    m_title->setStyleSheet(QStringLiteral("font-weight:bold;font-size:15px;color:#0b5ed7;"));
    m_title->setToolTip(
        QStringLiteral("Детальна комерційна смета: розділи, джерело кожної ціни, підсумки, ПДВ, "
                       "бюджет, маржа, чутливість до цін і курсу; експорт у Excel (з формулами) і PDF"));
    lay->addWidget(m_title);
    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано"));
    m_tender_lbl->setWordWrap(true);
    lay->addWidget(m_tender_lbl);

    auto* buttons = new QHBoxLayout;
    const struct
    {
        // Points at the member that is to receive the button, so the loop can create the six
        // buttons and fill the members in one pass.
        QPushButton** button;
        QString text;
        const char* color;
        QString tip;
    } defs[] = {
        {&m_build_btn, QStringLiteral("Зібрати з джерел"), "#fd7e14",
         QStringLiteral(
             "Рядки з автосмети (обладнання, логістика, мито), робіт (власні), рішення (КП субпідряду)")},
        {&m_add_btn, QStringLiteral("+ Рядок"), "#198754", QStringLiteral("Додати рядок у вибраний розділ")},
        {&m_remove_btn, QStringLiteral("− Рядок"), "#dc3545", QStringLiteral("Видалити вибрані рядки")},
        {&m_save_btn, QStringLiteral("Зберегти"), "#0b5ed7", {}},
        {&m_excel_btn, QStringLiteral("Excel"), "#198754",
         QStringLiteral("Кошторис з формулами, підсумками, чутливістю")},
        {&m_pdf_btn, QStringLiteral("PDF"), "#6c757d", {}},
    };
    for (const auto& def : defs) {
        auto* b = new QPushButton(def.text);
        b->setStyleSheet(common::style_button(QString::fromLatin1(def.color)));
        b->setToolTip(def.tip);
        b->setEnabled(false); // until a tender is shown
        buttons->addWidget(b);
        *def.button = b;
    }
    buttons->addSpacing(16);
    m_section = new QComboBox;
    // The visible text is the label, the item data the section code; on_add() reads the code and
    // never the label.
    for (const std::string& code : smeta::DIRECT)
        m_section->addItem(util::qs(smeta::section_label(code)), util::qs(code));
    m_section->setToolTip(QStringLiteral("Розділ для нового рядка"));
    buttons->addWidget(m_section);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    // What to press next, beside the buttons: the workspace hides the tender label and its note.
    m_hint = new QLabel;
    m_hint->setObjectName(QStringLiteral("hint_lbl"));
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("background:#fff3cd; border-radius:4px; padding:4px;"));
    m_hint->hide();
    lay->addWidget(m_hint);

    auto* pcts = new QHBoxLayout;
    const auto pct_box = [&](const QString& label, double hi) {
        pcts->addWidget(new QLabel(label));
        QDoubleSpinBox* box = forms::spin(0, hi, 0, 1, 0.5);
        pcts->addWidget(box);
        pcts->addSpacing(12);
        return box;
    };
    m_overhead = pct_box(QStringLiteral("Накладні, %"), 50);
    m_risk = pct_box(QStringLiteral("Ризик-резерв, %"), 50);
    m_profit = pct_box(QStringLiteral("Прибуток, %"), 100);
    m_vat = new QCheckBox(QStringLiteral("Платник ПДВ (20 %)"));
    m_vat->setObjectName(QStringLiteral("vat_chk"));
    pcts->addWidget(m_vat);
    pcts->addStretch(1);
    lay->addLayout(pcts);

    m_table = new QTableWidget(0, static_cast<int>(COLS.size()));
    m_table->setHorizontalHeaderLabels(COLS);
    common::style_table(m_table);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->setToolTip(
        QStringLiteral("Редагуйте найменування, од., кількість, ціну, постачальника, коментар — "
                       "підсумки перераховуються. Ціна без ПДВ."));
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(C_NAME, QHeaderView::Stretch);
    const std::pair<int, int> widths[] = {{C_SECTION, 170},  {C_UNIT, 80}, {C_QTY, 60},
                                          {C_PRICE, 120},    {C_SUM, 120}, {C_SOURCE, 110},
                                          {C_SUPPLIER, 130}, {C_URL, 100}, {C_COMMENT, 220}};
    for (const auto& [col, w] : widths)
        m_table->setColumnWidth(col, w);

    m_summary = new QLabel;
    // The summary is built as HTML by recompute(), so any label put into it has to go through
    // html_escape() first.
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setWordWrap(true);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setStyleSheet(QStringLiteral("font-size:13px;background:#eef1f5;padding:6px;"));
    // Rows are price shifts and columns are exchange-rate shifts, each in the order −10 %, 0, +10
    // %; the index lambda in recompute() relies on this order.
    m_grid = new QTableWidget(3, 3);
    m_grid->setHorizontalHeaderLabels(
        {QStringLiteral("Курс −10 %"), QStringLiteral("Курс 0"), QStringLiteral("Курс +10 %")});
    m_grid->setVerticalHeaderLabels(
        {QStringLiteral("Ціни −10 %"), QStringLiteral("Ціни 0"), QStringLiteral("Ціни +10 %")});
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_grid->setToolTip(QStringLiteral("Чутливість: ціна з ПДВ і маржа, якщо подати за бюджетом"));
    auto* bottom = new QWidget;
    auto* bottom_lay = new QHBoxLayout(bottom);
    bottom_lay->setContentsMargins(0, 0, 0, 0);
    // The summary grows with the estimate's sections; it scrolls rather than being cut.
    auto* summary_scroll = forms::scroll(m_summary);
    summary_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:#eef1f5;border:none;}"));
    bottom_lay->addWidget(summary_scroll, 3);
    bottom_lay->addWidget(m_grid, 2);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_table);
    split->addWidget(bottom);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({420, 260});
    lay->addWidget(split, 1);

    m_status = new QLabel;
    // Plain text, because the status can quote what the user typed into a cell, and that must not
    // be read as markup.
    m_status->setTextFormat(Qt::PlainText);
    lay->addWidget(m_status);

    connect(m_build_btn, &QPushButton::clicked, this, &SmetaWidget::on_build);
    connect(m_add_btn, &QPushButton::clicked, this, &SmetaWidget::on_add);
    connect(m_remove_btn, &QPushButton::clicked, this, &SmetaWidget::on_remove);
    connect(m_save_btn, &QPushButton::clicked, this, &SmetaWidget::on_save);
    connect(m_excel_btn, &QPushButton::clicked, this, &SmetaWidget::on_excel);
    connect(m_pdf_btn, &QPushButton::clicked, this, &SmetaWidget::on_pdf);
    connect(m_table, &QTableWidget::itemChanged, this, &SmetaWidget::on_cell_changed);
    // The three boxes and the VAT flag share one slot, which reads them all again, so it need not
    // know which one moved.
    for (QDoubleSpinBox* box : {m_overhead, m_risk, m_profit})
        connect(box, &QDoubleSpinBox::valueChanged, this, &SmetaWidget::on_settings_changed);
    connect(m_vat, &QCheckBox::toggled, this, &SmetaWidget::on_settings_changed);
    // Draws the empty state, the "not yet built" summary and dashes in the grid, before any tender
    // is set.
    recompute();
}

std::string SmetaWidget::key() const
{
    // Empty as long as no tender is shown; callers use that to tell "no tender" from a real key.
    return m_tender ? prozorro::tender_key(*m_tender) : std::string();
}

void SmetaWidget::set_tender(const Json& t, bool)
{
    // An empty object counts as no tender, just like a value that is no object at all.
    const bool none = !t.is_object() || t.empty();
    const std::string new_key = none ? std::string() : prozorro::tender_key(t);
    const std::string old_key = key();
    // Unsaved edits are kept when the same tender comes again (with its whole record); before
    // another tender is shown the user decides whether to store them.
    const bool same = m_tender && !new_key.empty() && new_key == old_key;
    // m_sm still belongs to the old tender here, so it is stored under old_key and before anything
    // below replaces it. A "no" lets the edits go.
    if (m_dirty && !same && !old_key.empty()) {
        const std::string shown = prozorro::public_id(*m_tender);
        if (common::ask(this, QStringLiteral("Кошторис"),
                        util::qs("Кошторис тендера " + shown + " має незбережені зміни. Зберегти їх?")))
            smeta::save_smeta(old_key, m_sm);
    }
    if (none) {
        m_tender.reset();
        m_sm = smeta::empty_smeta();
        m_dirty = false;
        m_status->clear();
        m_hint->hide();
        m_tender_lbl->setText(QStringLiteral("Тендер не вибрано"));
        for (QPushButton* b : {m_build_btn, m_add_btn, m_remove_btn, m_save_btn, m_excel_btn, m_pdf_btn})
            b->setEnabled(false);
        _fill();
        return;
    }
    m_tender = t;
    bool stored = true;
    // Only the same tender with unsaved edits keeps m_sm. In the other cases, also the same tender
    // without edits, the stored estimate is read again, or an empty one is made from the tender.
    if (!(same && m_dirty)) {
        const auto loaded = smeta::load_smeta(new_key);
        stored = loaded.has_value();
        m_sm = loaded ? *loaded : smeta::empty_smeta(t);
        m_dirty = false;
    } else {
        // The edits in memory say nothing about the store, so it is asked separately whether an
        // estimate was ever saved; the label's note depends on it.
        stored = smeta::load_smeta(new_key).has_value();
    }
    // The tender's current budget counts, in memory, until the next save.
    const auto amount = util::to_number(util::field(util::field(t, "value"), "amount"));
    // A missing or zero amount leaves the budget of the loaded estimate in force. m_dirty stays as
    // it is, so the new budget alone does not raise the question about unsaved changes.
    if (amount && *amount != 0)
        m_sm.budget = *amount;
    // After the budget has been set, since the label prints m_sm.budget.
    update_label(stored);
    // Skipped for the same tender, so its status and hint survive a second delivery. A stored
    // estimate without lines counts as not built.
    if (!same)
        show_stored_state(stored && !m_sm.lines.empty());
    for (QPushButton* b : {m_build_btn, m_add_btn, m_remove_btn, m_save_btn, m_excel_btn, m_pdf_btn})
        b->setEnabled(true);
    _fill();
}

void SmetaWidget::show_stored_state(bool built)
{
    // Another tender: none of the previous one's status; the hint says what to press.
    m_status->clear();
    m_hint->setText(QString::fromUtf8(NOT_BUILT_HINT));
    m_hint->setVisible(!built);
}

void SmetaWidget::take_item_prices(const std::string& tender_key)
{
    // Prices can arrive for a tender that is no longer shown; they are ignored, as building now
    // would use the wrong tender.
    if (!m_tender || tender_key.empty() || tender_key != key())
        return;
    // on_build() asks for confirmation only when there are lines to replace, so an empty estimate
    // is filled without that question. With lines present the user gets a hint instead, and
    // nothing is overwritten.
    if (m_sm.lines.empty()) {
        on_build(); // nothing typed or stored to lose
        return;
    }
    m_hint->setText(QStringLiteral(
        "Ціни позицій оновлено — «Зібрати з джерел» перенесе їх у кошторис (рядки буде замінено)."));
    m_hint->show();
}

void SmetaWidget::update_label(bool stored)
{
    if (!m_tender) {
        m_tender_lbl->setText(QStringLiteral("Тендер не вибрано"));
        return;
    }
    // The title is shortened before it is escaped; the other way round the cut could fall inside
    // an entity such as &amp; and show its remains.
    QString text = QStringLiteral("<b>") + util::qs(util::html_escape(prozorro::public_id(*m_tender))) +
                   QStringLiteral("</b> — ") +
                   util::qs(util::html_escape(util::left(util::text_field(*m_tender, "title"), 160))) +
                   QStringLiteral(" • бюджет ") + util::qs(util::fmt_money(m_sm.budget)) +
                   QStringLiteral(" грн");
    if (!stored)
        text += QString::fromUtf8(NO_ESTIMATE_NOTE);
    m_tender_lbl->setText(common::keep_numbers_whole(text));
}

void SmetaWidget::_fill()
{
    m_filling = true;
    // Sorts the estimate itself and not just the view, so saving and exporting use the order on
    // screen, and row r is m_sm.lines[r] right after the fill. The sort is stable: lines of one
    // section keep their order among themselves.
    std::stable_sort(m_sm.lines.begin(), m_sm.lines.end(),
                     [](const smeta::SmetaLine& a, const smeta::SmetaLine& b) {
                         return section_rank(a.section) < section_rank(b.section);
                     });
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(m_sm.lines.size()));
    for (int r = 0; r < static_cast<int>(m_sm.lines.size()); ++r) {
        const smeta::SmetaLine& l = m_sm.lines[static_cast<std::size_t>(r)];
        // The table takes ownership of the item; the returned pointer is only for setting
        // alignment or tooltip in the same statement. Section, sum and source are made read-only,
        // as they are not typed in: the section is set when a line is made, the other two follow
        // from it.
        const auto cell = [&](int col, const QString& text, bool editable) {
            auto* item = new QTableWidgetItem(text);
            item->setData(ID_ROLE, util::qs(l.id));
            Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
            if (editable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            m_table->setItem(r, col, item);
            return item;
        };
        cell(C_SECTION, util::qs(smeta::section_label(l.section)), false);
        cell(C_NAME, util::qs(l.name), true)->setToolTip(plain_text::tip(l.name));
        cell(C_UNIT, util::qs(l.unit), true);
        cell(C_QTY, {}, true)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell(C_PRICE, {}, true)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Needs the quantity and price items created just above, because it uses them without a
        // check; write_row_sums() likewise needs the sum and source items.
        write_number_cells(r, l);
        cell(C_SUM, {}, false)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell(C_SOURCE, {}, false);
        cell(C_SUPPLIER, util::qs(l.supplier), true);
        cell(C_URL, util::qs(l.url), true);
        cell(C_COMMENT, util::qs(l.comment), true)->setToolTip(plain_text::tip(l.comment));
        write_row_sums(r, l);
    }
    {
        // Setting the boxes silently keeps three separate valueChanged signals from going out for
        // a half-set estimate; the VAT box below is left to speak.
        const QSignalBlocker b1(m_overhead), b2(m_risk), b3(m_profit);
        m_overhead->setValue(smeta::pct_stored(m_sm, "overhead"));
        m_risk->setValue(smeta::pct_stored(m_sm, "risk"));
        m_profit->setValue(smeta::pct_stored(m_sm, "profit"));
    }
    // Announced like a click, so the estimate tab's own VAT flag follows; ignored here below.
    m_vat->setChecked(m_sm.vat_payer);
    // Lowered only after the last widget is set. While it is up, on_settings_changed() does not
    // copy box values back into m_sm or mark the estimate as edited.
    m_filling = false;
    recompute();
}

void SmetaWidget::write_number_cells(int row, const smeta::SmetaLine& line)
{
    m_table->item(row, C_QTY)->setText(util::qs(util::num_general(line.qty)));
    QTableWidgetItem* price = m_table->item(row, C_PRICE);
    price->setText(util::qs(util::fmt_money(line.price)));
    // A zero price is highlighted; the empty brush takes the highlight away again once a price is
    // typed, since the item is reused.
    price->setBackground(line.price == 0 ? QBrush(NO_PRICE_BG) : QBrush());
}

void SmetaWidget::write_row_sums(int row, const smeta::SmetaLine& line)
{
    m_table->item(row, C_SUM)->setText(util::qs(util::fmt_money(smeta::line_sum(line))));
    QTableWidgetItem* src = m_table->item(row, C_SOURCE);
    // A line resting on a guessed import duty shows it beside its source, with the warning.
    const std::string warning = smeta::line_warning(line);
    src->setText(util::qs(smeta::line_source_text(line)));
    src->setToolTip(plain_text::tip(warning));
    // A warning overrides the colour of the source: a line from "fact" that would be blue turns to
    // the orange used for AI prices.
    src->setForeground(warning.empty() ? source_color(line.source) : source_color("ai"));
}

void SmetaWidget::touch()
{
    m_dirty = true;
    // Compared by text, so only the "not built" hint is taken down. The hint of take_item_prices()
    // about newer prices stays until the next build or save.
    if (!m_sm.lines.empty() && m_hint->text() == QString::fromUtf8(NOT_BUILT_HINT))
        m_hint->hide(); // lines typed by hand are an estimate begun

    emit changed();
}

void SmetaWidget::on_cell_changed(QTableWidgetItem* item)
{
    if (m_filling || !item)
        return;
    const int row = item->row();
    QTableWidgetItem* name_cell = m_table->item(row, C_NAME);
    // The id is read from the name cell of the row, whichever cell was edited. The pointer leads
    // into m_sm, so the assignments below change the estimate directly.
    smeta::SmetaLine* line =
        name_cell ? m_sm.find(name_cell->data(ID_ROLE).toString().toStdString()) : nullptr;
    if (!line)
        return;
    const std::string text = util::trim(item->text().toStdString());
    const int col = item->column();
    switch (col) {
    case C_NAME:
        line->name = text;
        break;
    case C_UNIT:
        line->unit = text;
        break;
    case C_SUPPLIER:
        line->supplier = text;
        break;
    case C_URL:
        line->url = text;
        break;
    case C_COMMENT:
        line->comment = text;
        break;
    case C_QTY:
    case C_PRICE: {
        const std::optional<double> typed = read_number(item->text());
        if (!typed) {
            // Text that is no number leaves the line as it was; the cell shows its value again.
            const QString refused = item->text().trimmed();
            // Putting the old value back emits itemChanged again; without the flag this slot would
            // call itself and treat the restored text as an edit. The return below skips touch(),
            // so a refused entry does not make the estimate dirty.
            m_filling = true;
            write_number_cells(row, *line);
            m_filling = false;
            m_status->setText(QStringLiteral("«") + refused +
                              (col == C_QTY ? QStringLiteral("» — не число; кількість не змінено")
                                            : QStringLiteral("» — не число; ціну не змінено")));
            return;
        }
        if (col == C_QTY) {
            line->qty = *typed;
            break;
        }
        line->price = *typed;
        // A price of 0 answers nothing, so then the request for a price stays in the comment.
        if (line->price != 0)
            line->comment = without_price_prompt(line->comment);
        // The mark is added only on the first change of a built line: source "kp" with comment
        // "термін 10 днів" becomes "змінено вручну; термін 10 днів", and a second price typed
        // there finds "manual" and adds nothing. It stands in front, so a cut at COMMENT_MAX falls
        // on the older text.
        if (line->source != "manual")
            line->comment = util::left("змінено вручну; " + line->comment, COMMENT_MAX);
        line->source = "manual";
        m_filling = true;
        if (QTableWidgetItem* comment = m_table->item(row, C_COMMENT)) {
            comment->setText(util::qs(line->comment));
            comment->setToolTip(plain_text::tip(line->comment));
        }
        m_filling = false;
        break;
    }
    default:
        return;
    }
    // Runs after the price branch has set the source to "manual", because write_row_sums() draws
    // the source cell from the line as well as the sum.
    if (col == C_QTY || col == C_PRICE) {
        m_filling = true;
        write_number_cells(row, *line); // the number as read, in the page's format
        write_row_sums(row, *line);
        m_filling = false;
    }
    // The text cases reach this point too. The section, sum and source columns leave through the
    // default branch above and change nothing.
    touch();
    recompute();
}

void SmetaWidget::on_settings_changed()
{
    if (m_filling)
        return;
    // All four settings are copied whichever one changed. That is right only while the boxes
    // mirror m_sm, which _fill() sees to.
    m_sm.pct["overhead"] = m_overhead->value();
    m_sm.pct["risk"] = m_risk->value();
    m_sm.pct["profit"] = m_profit->value();
    m_sm.vat_payer = m_vat->isChecked();
    touch();
    recompute();
}

void SmetaWidget::recompute()
{
    // Works from m_sm alone and changes none of it, so it may be called at any time, with no
    // tender as well.
    const smeta::SmetaTotals t = smeta::compute(m_sm);
    // Without a direct cost nothing is priced yet: the summary says so and tells no fit, reserve
    // or margin, which against an empty estimate would read as a sure win.
    const bool priced = t.direct != 0;
    QString html;
    if (!priced) {
        html = QStringLiteral("<b>Кошторис ще не складено</b> — зберіть рядки «Зібрати з джерел» або додайте "
                              "їх («+ Рядок») і введіть ціни");
        if (t.budget > 0)
            html +=
                QStringLiteral("<br>Бюджет ") + util::qs(util::fmt_money(t.budget)) + QStringLiteral(" грн");
    } else {
        QStringList parts;
        // Sections with a zero sum are left out, so the list shows only what adds to the direct
        // costs.
        for (const std::string& code : smeta::DIRECT)
            if (t.section(code) != 0)
                parts << util::qs(util::html_escape(smeta::section_label(code))) + QStringLiteral(": ") +
                             util::qs(util::fmt_money(t.section(code)));
        const auto pct = [&](const char* k) {
            return util::qs(util::num_general(smeta::pct_stored(m_sm, k)));
        };
        html = parts.join(QStringLiteral("<br>")) + QStringLiteral("<br><b>Прямі витрати: ") +
               util::qs(util::fmt_money(t.direct)) + QStringLiteral("</b> • накладні ") + pct("overhead") +
               QStringLiteral(" %: ") + util::qs(util::fmt_money(t.section("overhead"))) +
               QStringLiteral(" • ризик ") + pct("risk") + QStringLiteral(" %: ") +
               util::qs(util::fmt_money(t.section("risk"))) + QStringLiteral(" • <b>собівартість ") +
               util::qs(util::fmt_money(t.cost)) + QStringLiteral("</b><br>Прибуток ") + pct("profit") +
               QStringLiteral(" %: ") + util::qs(util::fmt_money(t.section("profit"))) +
               QStringLiteral(" • ціна без ПДВ ") + util::qs(util::fmt_money(t.total_net)) +
               QStringLiteral(" • ПДВ ") + util::qs(util::fmt_money(t.vat)) +
               QStringLiteral(" • <b>ціна з ПДВ ") + util::qs(util::fmt_money(t.total)) +
               QStringLiteral(" грн</b>");
        // Without a verdict on the budget the whole passage is left out, margin included.
        if (t.fits) {
            html +=
                QStringLiteral("<br>Бюджет ") + util::qs(util::fmt_money(t.budget)) + QStringLiteral(" • ");
            html += *t.fits ? QStringLiteral("<b style=\"color:#198754\">вкладаємось, запас ")
                            : QStringLiteral("<b style=\"color:#dc3545\">ПЕРЕВИЩЕННЯ ");
            // The sign is carried by the words before it: a reserve of −500 is shown as an excess
            // of 500, not as an excess of −500.
            html += util::qs(util::fmt_money(std::fabs(t.reserve.value_or(0)))) + QStringLiteral(" грн</b>");
            html += QStringLiteral(" • маржа, якщо подати за бюджетом: ") +
                    util::qs(util::fmt_money(t.margin_at_budget.value_or(0))) + QStringLiteral(" грн (") +
                    util::qs(util::fmt_fixed(t.margin_at_budget_pct.value_or(0), 1)) + QStringLiteral(" %)");
        }
        // A copy is sorted, largest share first; equal shares keep the order in which compute()
        // gave them.
        auto shares = t.by_source;
        std::stable_sort(shares.begin(), shares.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        QStringList items;
        // A source with 30000 of 120000 direct costs shows 25 %. The division holds because this
        // branch runs only with a direct cost other than zero. Each share is rounded by itself, so
        // they need not add up to 100: three equal ones read 33 each.
        for (const auto& [src, sum] : shares)
            items << util::qs(util::html_escape(smeta::source_label(src))) + QStringLiteral(" ") +
                         QString::number(std::lround(sum / t.direct * 100)) + QStringLiteral(" %");
        html += QStringLiteral("<br>Джерела цін (частка прямих витрат): ") + items.join(QStringLiteral(", "));
    }
    // Outside the branches above, so the count of unpriced lines also shows while nothing is
    // priced yet.
    if (t.n_zero > 0)
        html += QStringLiteral("<br><span style=\"color:#fd7e14\">⚠ Рядків без ціни: ") +
                QString::number(t.n_zero) + QStringLiteral(" (підсвічено)</span>");
    m_summary->setText(common::keep_numbers_whole(html));

    // Turns a shift into a row or column number: −0.1 gives 0, 0 gives 1 and 0.1 gives 2. The
    // small tolerance keeps a shift that is zero but for rounding in the middle.
    const auto index = [](double shift) { return shift < -1e-9 ? 0 : shift > 1e-9 ? 2 : 1; };
    for (const smeta::SensitivityPoint& p : smeta::sensitivity(m_sm)) {
        if (!priced) {
            auto* item = new QTableWidgetItem(QStringLiteral("—"));
            item->setTextAlignment(Qt::AlignCenter);
            // setItem() deletes the item that was in the cell, so repeated calls do not pile up
            // items.
            m_grid->setItem(index(p.price), index(p.fx), item);
            continue;
        }
        QString text = util::qs(util::fmt_money(p.total));
        if (p.margin_at_budget_pct)
            text += QStringLiteral("\nмаржа ") + util::qs(util::fmt_fixed(*p.margin_at_budget_pct, 1)) +
                    QStringLiteral(" %");
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        if (p.fits) {
            // Green needs both a fit into the budget and a margin of at least MARGIN_MARK_PCT. A
            // fit with less, or with no margin known, is yellow, and a miss is red. Without a
            // verdict the cell keeps its plain background.
            const bool good = *p.fits && p.margin_at_budget_pct.value_or(0) >= estimate::MARGIN_MARK_PCT;
            item->setBackground(QColor(good      ? QStringLiteral("#d1e7dd")
                                       : *p.fits ? QStringLiteral("#fff3cd")
                                                 : QStringLiteral("#f8d7da")));
        }
        m_grid->setItem(index(p.price), index(p.fx), item);
    }
    m_grid->resizeRowsToContents();
}

void SmetaWidget::on_build()
{
    if (!m_tender)
        return;
    const std::string k = key();
    // The provider's estimate is preferred, but only if its tender has the key of the one shown;
    // otherwise the stored estimate for that key is taken. If there is neither, est stays null,
    // and works alone are enough to build from.
    Json est = nullptr;
    if (m_provider)
        if (const auto current = m_provider();
            current && current->is_object() && prozorro::tender_key(util::field(*current, "tender")) == k)
            est = *current;
    if (est.is_null())
        if (const auto stored = estimate::load_estimate(k))
            est = *stored;
    const Json works = smeta::stored_works(k);
    if (est.is_null() && works.is_null()) {
        common::inform(
            this, QStringLiteral("Кошторис"),
            QStringLiteral("Немає даних: спершу порахуйте «Ціни позицій». Рядки можна додати й вручну."));
        return;
    }
    // Asked only once there is something to build from, so the user is not asked to give up lines
    // for nothing. No line has been touched yet when the answer is no.
    if (!m_sm.lines.empty() &&
        !common::ask(
            this, QStringLiteral("Кошторис"),
            QStringLiteral("Замінити поточні рядки зібраними з джерел? Ручні правки буде втрачено.")))
        return;
    smeta::Smeta built = smeta::build_from_sources(*m_tender, est, works, smeta::stored_solution(k));
    // Copied before m_sm is replaced, as its percentages are gone afterwards. With none set, those
    // of the built estimate stay.
    if (!m_sm.pct.empty())
        built.pct = m_sm.pct; // the user's percentages survive a rebuild
    m_sm = std::move(built);
    // Comes before the save because it sorts the lines, so the estimate is stored in the order
    // shown.
    _fill();
    smeta::save_smeta(k, m_sm);
    // The build has been stored at once, so switching the tender afterwards asks nothing.
    m_dirty = false;
    update_label(true);
    m_status->setText(QStringLiteral("Зібрано рядків: %1 (автосмета: %2, робіт: %3)")
                          .arg(m_sm.lines.size())
                          .arg(est.is_null() ? QStringLiteral("ні") : QStringLiteral("так"))
                          .arg(works.is_array() ? works.size() : 0));
    m_hint->hide();
    emit changed();
    state_changed();
}

void SmetaWidget::on_add()
{
    const std::string section = m_section->currentData().toString().toStdString();
    smeta::add_line(m_sm, smeta::new_line(section.empty() ? smeta::DIRECT.front() : section, "Новий рядок",
                                          "шт", 1.0, 0.0, "manual"));
    // Redraws the table from m_sm, since the sort by section can place the new line anywhere and
    // not just at the bottom.
    _fill();
    for (int r = m_table->rowCount() - 1; r >= 0; --r)
        if (m_table->item(r, C_NAME)->text() == QStringLiteral("Новий рядок")) {
            m_table->setCurrentCell(r, C_NAME);
            break;
        }
    // After _fill(), and needed in its own right: the fill ran under m_filling and marked nothing
    // as edited.
    touch();
}

void SmetaWidget::on_remove()
{
    // The ids are collected first, because _fill() below deletes the items they are read from.
    // Lines are then matched by id, which does not depend on row numbers.
    std::vector<std::string> ids;
    for (const QModelIndex& idx : m_table->selectionModel()->selectedRows())
        if (QTableWidgetItem* item = m_table->item(idx.row(), C_NAME))
            ids.push_back(item->data(ID_ROLE).toString().toStdString());
    if (ids.empty())
        return;
    std::erase_if(m_sm.lines, [&](const smeta::SmetaLine& l) {
        return std::find(ids.begin(), ids.end(), l.id) != ids.end();
    });
    _fill();
    touch();
}

void SmetaWidget::on_save()
{
    if (!m_tender)
        return;
    // m_sm follows each accepted edit, so it can be stored as it stands with nothing to gather
    // from the table.
    smeta::save_smeta(key(), m_sm);
    m_dirty = false;
    update_label(true);
    m_status->setText(QStringLiteral("Збережено"));
    m_hint->hide();
    state_changed();
}

void SmetaWidget::on_excel()
{
    const QString path =
        common::ask_save_path(this, QStringLiteral("Кошторис у Excel"),
                              util::qs(smeta::export_name(m_sm, ".xlsx")), QStringLiteral("Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    try {
        // Writes the estimate as it is in memory, unsaved edits included. Exporting does not store
        // it, so m_dirty stays as it was.
        smeta::export_xlsx(m_sm, path.toStdString());
        m_status->setText(QStringLiteral("Збережено: ") + path);
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Excel"),
                     QStringLiteral("Помилка: ") + QString::fromUtf8(e.what()));
    }
}

void SmetaWidget::on_pdf()
{
    const QString path =
        common::ask_save_path(this, QStringLiteral("Кошторис у PDF"),
                              util::qs(smeta::export_name(m_sm, ".pdf")), QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    export_pdf(m_sm, path.toStdString()); // a failure goes to the window's handler of unexpected errors
    m_status->setText(QStringLiteral("Збережено: ") + path);
}

bool SmetaWidget::holds(const std::string&) const
{
    // The same answer for each key: this page keeps no job of its own running.
    return false;
}

Worker* SmetaWidget::start_step(const std::string&, const Json&, const Json&)
{
    // No worker is ever started here, so a caller has to be ready for the null pointer.
    return nullptr;
}

QSize SmetaWidget::sizeHint() const
{
    // Takes the usual width but only the least height, so that the tall table and summary do not
    // make the surrounding layout reserve their full height.
    return {QWidget::sizeHint().width(), minimumSizeHint().height()};
}

void SmetaWidget::strip_chrome()
{
    // The labels are hidden, not removed, so set_tender() and update_label() can go on writing to
    // them. The hint beside the buttons stays in view.
    m_title->hide();
    m_tender_lbl->hide();
}

} // namespace smeta_tab
