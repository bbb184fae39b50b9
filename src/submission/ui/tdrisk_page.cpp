/*
 * Shows a tender's risk findings in a table, rescans its documents in a background job and turns a
 * finding or a bid package line into an editable draft. The record in m_state is what the table is
 * drawn from: set_tender loads it, a finished scan replaces it, on_ignore changes and saves it,
 * and each of them ends in fill. Table rows carry no finding id, so a row is matched to its
 * finding by position in the list visible returns. A job number, raised for each scan and on a
 * change of tender, tells whether a scan's callbacks still count.
 */
#include "submission/ui/tdrisk_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "submission/ui/page_kit.h"

namespace tdrisk_page {

namespace {

// The header labels and the texts array in fill follow this same order, and fill writes the cells
// by plain index 0 to 4. A moved or added column has to be changed in all of these places.
enum Column { C_LEVEL, C_TITLE, C_QUOTE, C_DOC, C_ACTION };

} // namespace

// An unknown severity gets white, which is still a valid colour, so the cell's background is set
// in that case too. For a dismissed finding fill uses grey instead.
QString severity_color(const std::string& severity)
{
    if (severity == "high")
        return QStringLiteral("#f8d7da");
    if (severity == "medium")
        return QStringLiteral("#fff3cd");
    if (severity == "low")
        return QStringLiteral("#e6f4ea");
    return QStringLiteral("#ffffff");
}

// An unknown action leaves its cell blank rather than showing the raw code.
std::string action_label(const std::string& action)
{
    if (action == "question")
        return "питання замовнику";
    if (action == "complaint")
        return "вимога / скарга";
    if (action == "cash")
        return "врахувати в грошах";
    return {};
}

TdRiskWidget::TdRiskWidget(QWidget* parent) : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(common::hint_label(
        QStringLiteral(
            "Ризики ТД: марка без «або еквівалент», нереальні строки, завищене забезпечення, надмірний "
            "досвід, відстрочка оплати — з цитатою і чернеткою звернення."),
        QStringLiteral(
            "Сканер працює за правилами по тексту завантажених документів (без AI і без витрат) і "
            "додає «підводні камені» з AI-аналізу, якщо він був. Чернетку можна скопіювати й подати "
            "самостійно через свій електронний майданчик — програма нічого не надсилає. Посилання на "
            "норми — орієнтир, не юридична консультація.")));

    auto* row = new QHBoxLayout;
    m_scan_btn = page_kit::button(QStringLiteral("🔍 Сканувати ТД"), "#dc3545");
    m_ignore_btn = page_kit::button(QStringLiteral("Ігнорувати / повернути"));
    m_scan_btn->setEnabled(false);
    m_ignore_btn->setEnabled(false);
    m_hide = new QCheckBox(QStringLiteral("ховати проігноровані"));
    // Checked before toggled is connected below, so fill does not run while the table is still
    // missing.
    m_hide->setChecked(true);
    row->addWidget(m_scan_btn);
    row->addWidget(m_ignore_btn);
    row->addWidget(m_hide);
    row->addStretch(1);
    m_summary = new QLabel;
    m_summary->setStyleSheet(QStringLiteral("font-weight: bold;"));
    row->addWidget(m_summary);
    root->addLayout(row);

    auto* split = new QSplitter(Qt::Vertical);
    m_table = new QTableWidget(0, 5);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Рівень"), QStringLiteral("Ризик"),
                                        QStringLiteral("Цитата з ТД"), QStringLiteral("Документ"),
                                        QStringLiteral("Дія")});
    common::style_table(m_table);
    m_table->setWordWrap(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(C_TITLE, QHeaderView::Interactive);
    m_table->setColumnWidth(C_TITLE, 300);
    m_table->horizontalHeader()->setSectionResizeMode(C_QUOTE, QHeaderView::Stretch);
    split->addWidget(m_table);

    auto* draft = new QWidget;
    auto* draft_lay = new QVBoxLayout(draft);
    draft_lay->setContentsMargins(0, 0, 0, 0);
    auto* draft_row = new QHBoxLayout;
    m_question_btn = page_kit::button(QStringLiteral("✎ Чернетка питання"));
    m_complaint_btn = page_kit::button(QStringLiteral("✎ Чернетка вимоги"));
    m_copy_btn = page_kit::button(QStringLiteral("📋 Копіювати"), "#198754");
    m_prozorro_btn = page_kit::button(QStringLiteral("Відкрити тендер на Prozorro"));
    for (QPushButton* b : {m_question_btn, m_complaint_btn, m_copy_btn, m_prozorro_btn})
        draft_row->addWidget(b);
    draft_row->addStretch(1);
    m_enquiry = new QLabel;
    draft_row->addWidget(m_enquiry);
    draft_lay->addLayout(draft_row);
    m_subject = new QLineEdit;
    m_subject->setPlaceholderText(QStringLiteral("Тема звернення"));
    draft_lay->addWidget(m_subject);
    m_body = new QPlainTextEdit;
    m_body->setPlaceholderText(
        QStringLiteral("Виберіть ризик і натисніть «Чернетка питання» — текст можна редагувати."));
    draft_lay->addWidget(m_body, 1);
    m_channel = plain_text::label(new QLabel);
    m_channel->setStyleSheet(QStringLiteral("color: #6c757d;"));
    m_channel->setWordWrap(true);
    draft_lay->addWidget(m_channel);
    split->addWidget(draft);
    split->setSizes({300, 260});
    root->addWidget(split, 1);

    connect(m_scan_btn, &QPushButton::clicked, this, &TdRiskWidget::on_scan);
    connect(m_ignore_btn, &QPushButton::clicked, this, &TdRiskWidget::on_ignore);
    connect(m_hide, &QCheckBox::toggled, this, &TdRiskWidget::fill);
    connect(m_question_btn, &QPushButton::clicked, this, [this] { on_draft("question"); });
    connect(m_complaint_btn, &QPushButton::clicked, this, [this] { on_draft("complaint"); });
    connect(m_copy_btn, &QPushButton::clicked, this, &TdRiskWidget::on_copy);
    connect(m_prozorro_btn, &QPushButton::clicked, this, &TdRiskWidget::on_open_tender);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &TdRiskWidget::show_basis);
}

std::string TdRiskWidget::key() const
{
    return m_tender ? prozorro::tender_key(*m_tender) : std::string();
}

// The pointer alone is not enough: after a change of tender it may still point at the dropped
// scan, so the flag decides.
Worker* TdRiskWidget::worker() const
{
    return m_scanning ? m_worker.data() : nullptr;
}

// Leaves the summary alone, so an error text written by the scan stays readable after the scan has
// ended.
void TdRiskWidget::set_scanning(bool scanning)
{
    m_scanning = scanning;
    m_scan_btn->setEnabled(!scanning);
    m_ignore_btn->setEnabled(!scanning);
}

void TdRiskWidget::set_tender(const Json& t, bool)
{
    // Has to be read before m_tender is replaced, or the comparison below would find the same key
    // every time.
    const std::string before = key();
    m_tender = t.is_object() ? t : Json::object();
    // A scan still running for another tender is dropped; one for this tender goes on.
    if (!m_scanning || key() != before) {
        // With scan 4 running, the number becomes 5 and the test 4 == 5 fails for its callbacks.
        // That silences its on_finished as well, so the busy state is cleared here; otherwise the
        // buttons would stay disabled.
        ++m_job;
        set_scanning(false);
    }
    m_state = tdrisk::load_record(key());
    // Three outcomes: open, closed, or not known, and the last shows no text at all.
    const std::optional<bool> open = tdrisk::enquiry_open(*m_tender);
    m_enquiry->setText(!open   ? QString()
                       : *open ? QStringLiteral("період уточнень відкрито ✓")
                               : QStringLiteral("період уточнень завершено"));
    // A draft belongs to the tender it was written for.
    m_subject->clear();
    m_body->clear();
    m_channel->clear();
    fill();
}

// Keeps the order of the record, so element n is table row n. With findings A, B, C, where B is
// dismissed and hidden, the result is A, C and row 1 means C.
std::vector<tdrisk::RiskFinding> TdRiskWidget::visible() const
{
    std::vector<tdrisk::RiskFinding> out;
    for (const tdrisk::RiskFinding& f : m_state.findings)
        if (!(m_hide->isChecked() && m_state.is_dismissed(f.id)))
            out.push_back(f);
    return out;
}

// Recomputes the list that fill drew, so whatever changes the record or the checkbox must call
// fill before the next selection is read. The result is a copy and stays valid when m_state
// changes.
std::optional<tdrisk::RiskFinding> TdRiskWidget::selected() const
{
    const int row = page_kit::selected_row(m_table);
    const std::vector<tdrisk::RiskFinding> shown = visible();
    if (row < 0 || row >= static_cast<int>(shown.size()))
        return std::nullopt;
    return shown[static_cast<std::size_t>(row)];
}

void TdRiskWidget::on_scan()
{
    if (!m_tender || m_scanning)
        return;
    // The callbacks keep this number by value and compare it with m_job when they run.
    const unsigned id = ++m_job;
    set_scanning(true);
    m_summary->setText(QStringLiteral("⏳ Сканую документацію…"));
    // The job gets its own copy of the tender, since m_tender may be replaced while the scan is
    // running.
    m_worker = start_job(
        this, "td_scan", [t = *m_tender](const util::Job& job) { return tdrisk::rescan_stored(t, job); },
        while_current<tdrisk::Scan>([this, id] { return id == m_job; },
                                    {.on_result = [this](tdrisk::Scan scan) { scanned(std::move(scan)); },
                                     .on_error =
                                         [this](const QString& message) {
                                             m_summary->setText(QStringLiteral("Помилка: ") + message);
                                         },
                                     .on_progress =
                                         [this](int percent, const QString& message) {
                                             m_summary->setText(
                                                 QStringLiteral("⏳ %1 %2%").arg(message).arg(percent));
                                         },
                                     .on_finished = [this] { set_scanning(false); }}));
}

// Missing document text only adds a message; the record that came back is taken over and shown
// either way.
void TdRiskWidget::scanned(tdrisk::Scan scan)
{
    if (!scan.had_text)
        common::inform(this, QStringLiteral("Ризики ТД"),
                       QStringLiteral("Немає тексту документів — спершу «Документи → Завантажити»."));
    m_state = std::move(scan.record);
    fill();
}

void TdRiskWidget::on_ignore()
{
    // The running scan stores the record as it read it: an ignore waits for it.
    const std::optional<tdrisk::RiskFinding> f = selected();
    if (!f || m_scanning)
        return;
    // Works both ways: a dismissed finding, visible while the checkbox is off, is restored by the
    // same button. The record is saved before the redraw.
    tdrisk::toggle_dismissed(m_state, f->id);
    tdrisk::save_record(key(), m_state);
    fill();
}

void TdRiskWidget::on_draft(const std::string& kind)
{
    const std::optional<tdrisk::RiskFinding> f = selected();
    if (!f || !m_tender) {
        common::inform(this, QStringLiteral("Звернення"), QStringLiteral("Виберіть ризик у таблиці."));
        return;
    }
    show_draft(tdrisk::draft_request(*f, *m_tender, std::nullopt, kind));
}

// Needs no selected risk, because the draft is built from the package line itself. Before the
// first set_tender there is no tender to write about, so the call does nothing.
void TdRiskWidget::ask_about(const bidpack::BidPackItem& line)
{
    if (!m_tender)
        return;
    show_draft(tdrisk::draft_from_requirement(line.title, line.quote, line.doc, *m_tender));
}

// Replaces subject, body and channel together, including any edits the user made to the previous
// draft.
void TdRiskWidget::show_draft(const tdrisk::Draft& draft)
{
    m_subject->setText(util::qs(draft.subject));
    m_body->setPlainText(util::qs(draft.body));
    m_channel->setText(util::qs(draft.channel));
}

void TdRiskWidget::on_copy()
{
    // Trimming drops the separator when one part is empty: a subject without a body is copied as
    // the subject alone. With both empty nothing remains, and the clipboard keeps what it had.
    const QString text = (m_subject->text() + QStringLiteral("\n\n") + m_body->toPlainText()).trimmed();
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    m_channel->setText(QStringLiteral(
        "Скопійовано в буфер обміну. Вставте у розділ «Питання» / «Вимоги» на своєму майданчику."));
}

void TdRiskWidget::on_open_tender()
{
    // The link needs the public tenderID, not the key the record is stored under; without one the
    // button does nothing.
    const std::string tid = m_tender ? util::text_field(*m_tender, "tenderID") : std::string();
    if (tid.empty())
        return;
    common::open_url(this, util::qs(config::base_url("portal") + "/tender/" + tid));
}

// Shares the label with the draft's channel and the copy hint, so the latest of them wins. A
// finding without a basis leaves the current text standing.
void TdRiskWidget::show_basis()
{
    const std::optional<tdrisk::RiskFinding> f = selected();
    if (f && !f->basis.empty())
        m_channel->setText(util::qs("Підстава: " + f->basis));
}

void TdRiskWidget::fill()
{
    const std::vector<tdrisk::RiskFinding> shown = visible();
    // Emptying the table first drops the old cells and the selection, so an old row number can't
    // come to mean another finding.
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        const tdrisk::RiskFinding& f = shown[static_cast<std::size_t>(row)];
        const bool ignored = m_state.is_dismissed(f.id);
        const QColor color(ignored ? QStringLiteral("#f1f3f5") : severity_color(f.severity));
        const std::string level =
            tdrisk::severity_label(f.severity) + (f.source == tdrisk::AI_SOURCE ? " (AI)" : "");
        const std::string title = f.title + (ignored ? " — проігноровано" : "");
        const std::string texts[] = {level, title, f.quote, f.doc, action_label(f.action)};
        // The basis comes first and the reason, if there is one, on a second line; the same tip
        // goes on all five cells of the row.
        const QString tip =
            f.basis.empty() ? QString() : plain_text::tip(f.basis + (f.why.empty() ? "" : "\n" + f.why));
        for (int c = 0; c < 5; ++c) {
            QTableWidgetItem* item = page_kit::cell(util::qs(texts[c]), color);
            if (!tip.isEmpty())
                item->setToolTip(tip);
            m_table->setItem(row, c, item);
        }
    }
    // Row heights depend on the wrapped text, so this has to follow the filling of the cells.
    m_table->resizeRowsToContents();

    // Counts over the whole record, not the visible rows, so the checkbox does not change the
    // numbers. Of five findings, three of them high, with one high dismissed, open is 4 and high
    // is 2.
    int open = 0, high = 0;
    for (const tdrisk::RiskFinding& f : m_state.findings)
        if (!m_state.is_dismissed(f.id)) {
            ++open;
            high += f.severity == "high" ? 1 : 0;
        }
    if (!m_state.findings.empty())
        m_summary->setText(QStringLiteral("Ризиків: %1, з них високих: %2").arg(open).arg(high));
    else if (m_tender)
        m_summary->setText(QStringLiteral("Натисніть «Сканувати ТД»"));
    else
        m_summary->clear();
}

} // namespace tdrisk_page
