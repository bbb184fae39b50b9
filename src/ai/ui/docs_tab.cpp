/*
 * Runs the page for a tender's documents: it downloads them, shows their text and sends them for a
 * paid AI analysis. `set_tender` loads what is stored, `on_download` replaces `m_docs`, `on_ai`
 * replaces `m_analysis`, and the fill methods redraw from those two members. Both jobs share
 * `m_worker`, `m_running` and `m_job_key`, so one runs at a time, and a result whose tender key no
 * longer matches the page is dropped. The edited item rows finally leave through `go_estimate`.
 */
#include "ai/ui/docs_tab.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ai/usage.h"
#include "core/config.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/worker.h"

namespace fs = std::filesystem;

namespace docs_tab {

// The order fixes the column numbers `fill_docs` writes to: 0 title, 1 format, 2 owner, 3
// characters, 4 status. Column 0 also carries the hidden index that `doc_of_row` reads.
const QStringList DOC_HEADERS = {QStringLiteral("Документ"), QStringLiteral("Формат"), QStringLiteral("Чий"),
                                 QStringLiteral("Символів"), QStringLiteral("Статус")};
// `fill_analysis` writes these columns by number and `current_items` reads columns 0 to 3 back, so
// a change of order here has to be made in both.
const QStringList ITEM_HEADERS = {QStringLiteral("Найменування"), QStringLiteral("К-сть"),
                                  QStringLiteral("Од."), QStringLiteral("Характеристики"),
                                  QStringLiteral("Джерело")};

// The position in this list is also the sort rank used by `severity_rank`, so the entries must
// stay from most to least severe. The first string is the word matched against the analysis, the
// pair is what the report shows.
const std::vector<std::pair<std::string, Severity>> SEV_LABELS = {
    {"high", {"🔴 високий", "#dc3545"}},
    {"medium", {"🟠 середній", "#fd7e14"}},
    {"low", {"🟢 низький", "#198754"}},
};

namespace {

const char* const BLUE = "#0b5ed7";
const char* const GREY = "#6c757d";
const char* const PURPLE = "#6f42c1";
const char* const ORANGE = "#fd7e14";
const char* const GREEN = "#198754";
const char* const RED = "#dc3545";

// Limit on the text `show_preview` puts into the editor. The record in `m_docs` keeps its full
// text, so the analysis isn't shortened by it.
constexpr int PREVIEW_CHARS = 200000;
constexpr double OUTPUT_TOKENS_M = 0.004; // 4,000 output tokens, in millions

// Buttons made here start disabled, because no tender is loaded yet. `set_tender`,
// `update_ai_button` and `fill_analysis` enable them once there is something to work on.
QPushButton* button(const QString& text, const char* color, const QString& tip = {})
{
    auto* b = common::button(text, color, tip);
    b->setEnabled(false);
    return b;
}

// Anything other than "lot" or "item", an empty value included, counts as belonging to the tender
// as a whole.
QString owner_label(const std::string& of)
{
    if (of == "lot")
        return QStringLiteral("лот");
    if (of == "item")
        return QStringLiteral("позиція");
    return QStringLiteral("тендер");
}

// Builds the rich text for the readers label and reports through `all` whether each of the three
// readers is there, which the constructor turns into the label's colour. A reader absent from the
// map counts as missing, just like one marked false.
QString readers_text(bool& all)
{
    const auto available = docs::extractors_available();
    // The DOCX and XLSX readers are linked into the program; the PDF reader is its module
    // korvelin_pdf, which its file missing or damaged, or a system library it needs, keeps out.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"pdf", "PDF"}, {"docx", "DOCX"}, {"xlsx", "XLSX"}};
    std::vector<std::string> missing;
    QString why;
    for (const auto& [key, name] : readers) {
        const auto it = available.find(key);
        if (it == available.end() || !it->second) {
            missing.push_back(name);
            // The hint of the first missing reader is the one kept. With PDF and XLSX both
            // missing, the names of both are listed but the explanation is the one for PDF.
            if (why.isEmpty())
                why = util::qs(docs::missing_reader_hint(key));
        }
    }
    all = missing.empty();
    if (all)
        return QStringLiteral("Витяг тексту: PDF, DOCX, XLSX, DOC, RTF, ZIP — доступно.");
    // The reason as the status gives it, its first letter raised and what to do in bold.
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    // The hint is split at its last dash: "reason — what to do" gives the cause before it and the
    // action after it, where 3 is the length of the separator with its two blanks. Without a dash
    // the whole hint is the cause and no bold part is added. Both halves are escaped, since the
    // label renders HTML.
    const qsizetype dash = why.lastIndexOf(QStringLiteral(" — "));
    const QString cause = dash < 0 ? why : why.left(dash);
    const QString action = dash < 0 ? QString() : why.mid(dash + 3);
    QString text = QStringLiteral("Не встановлено: ") + util::qs(util::join(missing, ", ")) +
                   QStringLiteral(". ") + cause.toHtmlEscaped();
    if (!action.isEmpty())
        text += QStringLiteral(" — <b>") + action.toHtmlEscaped() + QStringLiteral("</b>");
    return text + QStringLiteral(", інакше ці формати лише завантажуються.");
}

// Gives 0 for high, 1 for medium, 2 for low and 3 for any other word, so risks with an unknown
// severity sort to the end of the report and aren't lost.
int severity_rank(const std::string& s)
{
    for (std::size_t i = 0; i < SEV_LABELS.size(); ++i)
        if (SEV_LABELS[i].first == s)
            return static_cast<int>(i);
    return static_cast<int>(SEV_LABELS.size());
}

// Entries without text are skipped. If nothing remains, a dash is returned, so a heading in the
// report is not left with nothing under it.
QString bullet_list(const Json& values)
{
    QString out;
    for (const Json& v : values) {
        const std::string text = util::text_of(v);
        if (!text.empty())
            out += QStringLiteral("<li>") + util::qs(util::html_escape(text)) + QStringLiteral("</li>");
    }
    return out.isEmpty() ? QStringLiteral("<i>—</i>")
                         : QStringLiteral("<ul>") + out + QStringLiteral("</ul>");
}

// Blanks of every kind, including the no-break spaces a Ukrainian locale groups digits with.
std::string quantity_text(const QString& cell)
{
    QString t = cell;
    // A comma is taken as the decimal sign: "12,5" becomes "12.5" before `parse_number` sees it.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QRegularExpression(QStringLiteral("\\s")));
    return t.toStdString();
}

// The status line of a list of documents, after a download and whenever a tender is shown again.
QString docs_summary(const std::vector<docs::DocumentRecord>& list)
{
    // The character total covers every record, while `ok` counts those whose status passes
    // `status_ok`. With 5 documents of which 3 were read, the line says 5, 3 and then 2 without
    // text.
    long long total = 0;
    int ok = 0;
    for (const auto& d : list) {
        total += d.chars;
        ok += docs::status_ok(d.status) ? 1 : 0;
    }
    const int others = static_cast<int>(list.size()) - ok;
    QString text = QStringLiteral("Документів: %1, з текстом: %2, символів: ").arg(list.size()).arg(ok) +
                   util::qs(util::fmt_thousands(static_cast<double>(total), ' '));
    if (others > 0)
        text += QStringLiteral(" • без тексту/помилки: %1 (скани PDF без текстового шару не читаються)")
                    .arg(others);
    if (list.empty())
        text += QStringLiteral(" • у тендері немає документів (крім підписів)");
    return text;
}

// The AI client's own messages already begin with "AI: " or "AI помилка": not twice.
QString ai_error(const QString& message)
{
    // The blank after "AI" in the second test matters: "AI помилка" is left alone, but a message
    // whose first word merely starts with those letters still gets the prefix.
    const bool own = message.startsWith(QStringLiteral("AI:")) || message.startsWith(QStringLiteral("AI "));
    return own ? message : QStringLiteral("AI: ") + message;
}

// The download may have to fetch the full tender record first, so the job hands back the tender it
// ended up using along with the documents.
struct DownloadResult
{
    Json tender;
    std::vector<docs::DocumentRecord> docs;
};

} // namespace

// For an unknown word both pointers are null. Callers have to test `label` and `color` before use,
// as `fill_analysis` does by falling back to the raw word and black.
Severity severity_of(const std::string& severity)
{
    for (const auto& [key, sev] : SEV_LABELS)
        if (key == severity)
            return sev;
    return {nullptr, nullptr};
}

// The first word, up to a blank or colon, picks the label. A status of "ok" followed by more text
// differs from `STATUS_OK` and is shown as truncated. A status with an unlisted first word is
// shown as it is, so an error text reaches the table.
QString status_label(const std::string& status)
{
    const std::string word = status.substr(0, status.find_first_of(" :"));
    if (word == "ok")
        return status == docs::STATUS_OK ? QStringLiteral("✓ текст") : QStringLiteral("✓ текст (обрізано)");
    if (word == "empty")
        return QStringLiteral("без тексту (скан?)");
    if (word == "unsupported")
        return QStringLiteral("формат не підтримується");
    return util::qs(status);
}

// Estimates the price shown on the AI button, counting three characters as one token and capping
// the input at `AI_MAX_CHARS`, so text beyond the cap doesn't raise it. For 90,000 characters
// below the cap the input is 0.03 million tokens; at prices of 2 and 10 per million that gives
// 0.03 × 2 + 0.004 × 10 = 0.10.
double expected_ai_cost(long long chars)
{
    const usage::ModelPrice price = usage::model_price(usage::get_ai_model());
    const double tokens_m = static_cast<double>(std::min<long long>(docs::AI_MAX_CHARS, chars)) / 3 / 1e6;
    return tokens_m * price.input + OUTPUT_TOKENS_M * price.output;
}

DocsWidget::DocsWidget(QWidget* parent) : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);

    auto* title = m_title = new QLabel(QStringLiteral("Документація"));
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: #0b5ed7;"));
    title->setToolTip(QStringLiteral("Завантаження документів, текст, AI-витяг позицій, вимог і ризиків"));
    root->addWidget(title);

    m_tender_lbl = new QLabel(QStringLiteral("Тендер не вибрано"));
    m_tender_lbl->setObjectName(QStringLiteral("tender_lbl"));
    m_tender_lbl->setWordWrap(true);
    m_tender_lbl->setTextFormat(Qt::RichText);
    root->addWidget(m_tender_lbl);

    bool all_readers = false;
    // `readers_text` sets `all_readers` as a side effect, so it must run before the style sheet
    // below picks green or red.
    m_readers = new QLabel(readers_text(all_readers));
    m_readers->setObjectName(QStringLiteral("readers"));
    m_readers->setWordWrap(true);
    m_readers->setTextFormat(Qt::RichText);
    m_readers->setStyleSheet(
        QStringLiteral("color: %1;").arg(QString::fromLatin1(all_readers ? GREEN : RED)));
    root->addWidget(m_readers);

    m_download_btn = button(QStringLiteral("⬇ Завантажити"), BLUE,
                            QStringLiteral("Завантажити документи тендеру й витягти текст"));
    m_reload_btn = button(QStringLiteral("Перезавантажити"), GREY);
    m_ai_btn = button(QStringLiteral("🤖 AI-аналіз"), PURPLE,
                      QStringLiteral("Один запит до основної моделі без веб-пошуку; результат кешується"));
    m_est_btn = button(QStringLiteral("→ Автосмета"), ORANGE,
                       QStringLiteral("Передати витягнуті позиції (з кількостями) у вкладку «Ціни позицій»"));
    m_folder_btn = button(QStringLiteral("Відкрити папку"), GREEN);
    m_panel = new run_panel::RunPanel(m_download_btn, nullptr);
    for (QPushButton* b : {m_reload_btn, m_ai_btn, m_est_btn, m_folder_btn})
        m_panel->row()->addWidget(b);
    m_panel->row()->addStretch(1);
    // Both jobs and `restate` write to the panel's own bar and status line through these two
    // pointers.
    m_progress = m_panel->bar();
    m_status = m_panel->status();
    root->addWidget(m_panel);

    m_busy = common::busy_note();
    root->addWidget(m_busy);

    m_docs_table = new QTableWidget(0, static_cast<int>(DOC_HEADERS.size()));
    m_docs_table->setObjectName(QStringLiteral("docs_table"));
    m_docs_table->setHorizontalHeaderLabels(DOC_HEADERS);
    m_docs_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_docs_table->setToolTip(QStringLiteral("Подвійний клік — відкрити файл"));
    m_docs_table->verticalHeader()->setVisible(false);
    common::style_table(m_docs_table);
    // Rows keep the listing order until the user sorts by a column.
    m_docs_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);

    m_preview = new QPlainTextEdit;
    m_preview->setReadOnly(true);
    m_preview->setPlaceholderText(QStringLiteral("Текст вибраного документа"));

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(m_docs_table);
    left->addWidget(m_preview);
    left->setSizes({260, 400});

    m_report = new QTextBrowser;
    m_report->setObjectName(QStringLiteral("report"));
    m_report->setOpenExternalLinks(false);
    // With link handling off, the browser neither navigates nor loses the report when a link is
    // clicked; it just emits `anchorClicked`.
    m_report->setOpenLinks(false);
    // Only web addresses leave the program, through the shared opener.
    connect(m_report, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { common::open_url(this, url.toString()); });

    m_items_table = new QTableWidget(0, static_cast<int>(ITEM_HEADERS.size()));
    m_items_table->setObjectName(QStringLiteral("items_table"));
    m_items_table->setHorizontalHeaderLabels(ITEM_HEADERS);
    m_items_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_items_table->setToolTip(
        QStringLiteral("Можна редагувати найменування та кількість перед передачею в автосмету"));
    m_items_table->verticalHeader()->setVisible(false);
    common::style_table(m_items_table);
    // Comes after `style_table`, so these edit triggers hold whatever the shared styling chose.
    // `current_items` reads the edited cells back.
    m_items_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);

    m_tabs = new QTabWidget;
    // The tab positions are used as numbers elsewhere: `on_ai` switches to 0 after a result, and
    // `fill_analysis` writes the item count into the title of 1.
    m_tabs->addTab(m_report, QStringLiteral("Вимоги та ризики"));
    m_tabs->addTab(m_items_table, QStringLiteral("Позиції"));

    auto* main_split = new QSplitter(Qt::Horizontal);
    main_split->addWidget(left);
    main_split->addWidget(m_tabs);
    main_split->setSizes({620, 760});
    root->addWidget(main_split, 1);

    connect(m_download_btn, &QPushButton::clicked, this, [this] { on_download(false); });
    connect(m_reload_btn, &QPushButton::clicked, this, [this] { on_download(true); });
    connect(m_ai_btn, &QPushButton::clicked, this, &DocsWidget::on_ai);
    connect(m_est_btn, &QPushButton::clicked, this, &DocsWidget::on_to_estimate);
    connect(m_folder_btn, &QPushButton::clicked, this, &DocsWidget::open_folder);
    connect(m_docs_table, &QTableWidget::itemSelectionChanged, this, &DocsWidget::show_preview);
    connect(m_docs_table, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { open_row(r); });

    // Shows the starting hint in the report. It touches the report, the items table and the tabs,
    // so it has to follow their creation.
    fill_analysis();
}

Worker* DocsWidget::worker() const
{
    return m_worker.data();
}

// Needs both a live worker object and the flag. The flag is dropped at the start of each
// `on_finished` handler, so the page counts as free from then on even if the worker object still
// exists.
bool DocsWidget::busy() const
{
    return m_worker && m_running;
}

// True while the tender on the page is the one the job was started for. Handlers ask this before
// writing to the status line, because the user may have opened another tender in the meantime.
bool DocsWidget::showing_job() const
{
    return m_tender && prozorro::tender_key(*m_tender) == m_job_key;
}

// Derives bar and status from `m_docs` alone: empty documents give 0 and no text, loaded ones give
// 100 and their summary. That wipes whatever the last job reported, so callers use it when the
// tender on the page isn't the one that report was about.
void DocsWidget::restate()
{
    if (busy() && showing_job())
        return; // the running job reports its own progress
    if (m_docs.empty()) {
        m_progress->setValue(0);
        m_status->clear();
    } else {
        m_progress->setValue(100);
        m_status->setText(common::keep_numbers_whole(docs_summary(m_docs)));
    }
}

// Up to three tenders can be involved: the one the job works for, the one on the page and
// `current`, the one the user asked for. The note appears when the job's tender differs from
// `current`, and adds that the documents below belong to the job if the page still shows them.
void DocsWidget::show_busy_note(const Json& current)
{
    if (!busy() || m_job_key.empty() || prozorro::tender_key(current) == m_job_key) {
        m_busy->hide();
        return;
    }
    const QString job =
        m_ai_running ? QStringLiteral("AI-аналіз документації") : QStringLiteral("завантаження документів");
    const QString shown = showing_job() ? QStringLiteral("нижче його документи; ") : QString();
    m_busy->setText(QStringLiteral("⏳ Ще триває ") + job + QStringLiteral(" тендера <b>") +
                    util::qs(util::html_escape(m_job_id)) + QStringLiteral("</b> — ") + shown +
                    QStringLiteral("тендер <b>") + util::qs(util::html_escape(prozorro::public_id(current))) +
                    QStringLiteral("</b> з'явиться тут, щойно робота завершиться."));
    m_busy->show();
}

void DocsWidget::busy_for(const Json& current)
{
    show_busy_note(current);
}

// Common end of both jobs, called after `m_running` is cleared. If the job's tender is still on
// the page, its last message, an error included, stays visible.
void DocsWidget::job_ended()
{
    m_busy->hide();
    if (m_tender) {
        m_download_btn->setEnabled(true);
        m_reload_btn->setEnabled(true);
    }
    if (!showing_job())
        restate(); // the page moved on to another tender while the job ran
    // Cleared last, because `showing_job()` above still compares against this key.
    m_job_key.clear();
    m_job_id.clear();
}

// Loads a tender into the page from what is stored, without a network request unless `autostart`
// finds no stored documents. Null or an empty object resets the page. It may be called while a job
// runs for another tender: the job goes on, and its handlers notice the changed key.
void DocsWidget::set_tender(const Json& t, bool autostart)
{
    if (t.is_null() || (t.is_object() && t.empty())) {
        m_tender.reset();
        m_docs.clear();
        m_analysis.reset();
        m_tender_lbl->setText(QStringLiteral("Тендер не вибрано"));
        for (QPushButton* b : {m_download_btn, m_reload_btn, m_folder_btn})
            b->setEnabled(false);
        fill_docs();
        fill_analysis();
        restate();
        m_busy->hide();
        return;
    }
    const std::string key = prozorro::tender_key(t);
    // Another tender: its own status and progress, never those of the one shown before; the same
    // tender again (its whole record) keeps the last report.
    const bool another = !m_tender || prozorro::tender_key(*m_tender) != key;
    // The comparison for `another` has to be done before this line, since afterwards the old key
    // is gone.
    m_tender = t;
    m_analysis = docs::get_doc_analysis(key);
    m_docs = key.empty() ? std::vector<docs::DocumentRecord>() : docs::stored_docs(key);

    const Json& amount = util::field(util::field(t, "value"), "amount");
    m_tender_lbl->setText(common::keep_numbers_whole(
        QStringLiteral("<b>") + util::qs(util::html_escape(util::text_of(util::field(t, "tenderID")))) +
        QStringLiteral("</b> — ") + util::qs(util::html_escape(util::text_of(util::field(t, "title")))) +
        QStringLiteral("<br>Бюджет: ") + util::qs(util::fmt_money(amount)) + QStringLiteral(" грн")));
    // During a job the download buttons are left as they are; `job_ended` enables them again.
    if (!busy()) {
        m_download_btn->setEnabled(true);
        m_reload_btn->setEnabled(true);
    }
    // Enabled even without documents, because `open_folder` then opens the general documents
    // folder.
    m_folder_btn->setEnabled(true);
    fill_docs();
    fill_analysis();
    if (another)
        restate();
    show_busy_note(t);
    if (autostart && m_docs.empty())
        on_download(false);
}

// Starts the download job for the shown tender and does nothing without a tender or while either
// job runs. `force` is passed on to `download_and_extract`; the reload button sets it.
void DocsWidget::on_download(bool force)
{
    if (!m_tender || busy())
        return;
    m_download_btn->setEnabled(false);
    m_reload_btn->setEnabled(false);
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Завантаження…"));
    const std::string key = prozorro::tender_key(*m_tender);
    // The job's key and public id are stored before the start, so that the handlers and the busy
    // note can tell which tender the work belongs to even after the page has changed.
    m_job_key = key;
    m_job_id = prozorro::public_id(*m_tender);
    m_running = true;
    m_worker = start_job(
        this, "docs_download",
        [t = *m_tender, force](const util::Job& job) {
            Json tender = t;
            // A tender from a list may lack its documents because it isn't the full record. The
            // full one is fetched when there are no documents and `_detailed` isn't set; a
            // detailed tender with no documents really has none.
            const bool has_docs = !util::list(tender, "documents").empty();
            if (!has_docs && !util::truthy(util::field(tender, "_detailed"))) {
                job.report(2, "Отримую повні дані тендера…");
                Json full = prozorro::safe(
                    [&] { return prozorro::get_full_cached(tender, prozorro::DETAILS_MAX_AGE_S, job); },
                    Json());
                // An answer that isn't a filled object is ignored and the job goes on with the
                // tender it was given.
                if (full.is_object() && !full.empty())
                    tender = std::move(full);
            }
            auto rows = docs::download_and_extract(tender, job, force);
            return DownloadResult{std::move(tender), std::move(rows)};
        },
        JobHandlers<DownloadResult>{.on_result =
                                        [this, key](DownloadResult r) {
                                            // A page moved on to another tender drops the late answer.
                                            if (!m_tender || prozorro::tender_key(*m_tender) != key)
                                                return;
                                            // The page's tender is replaced just by a full record,
                                            // so a failed fetch of the details doesn't alter it.
                                            if (util::truthy(util::field(r.tender, "_detailed")))
                                                m_tender = r.tender;
                                            m_docs = std::move(r.docs);
                                            m_progress->setValue(100);
                                            m_status->setText(
                                                common::keep_numbers_whole(docs_summary(m_docs)));
                                            fill_docs();
                                            // When an analysis is already shown it isn't redrawn,
                                            // which also keeps edits made in the items table,
                                            // since `fill_analysis` rebuilds that table.
                                            if (!m_analysis)
                                                fill_analysis(); // its hint now asks only for the analysis
                                            state_changed();
                                        },
                                    .on_error =
                                        [this](const QString& message) {
                                            // A cancelled job reports no error, and an error for a
                                            // tender no longer shown must not appear under another
                                            // one.
                                            if ((m_worker && m_worker->is_cancelled()) || !showing_job())
                                                return;
                                            m_status->setText(QStringLiteral("Помилка: ") + message);
                                        },
                                    .on_progress =
                                        [this](int percent, const QString& message) {
                                            if (!showing_job())
                                                return; // the busy note tells which tender the job works for
                                            m_panel->progressed(percent, message);
                                        },
                                    .on_finished =
                                        [this] {
                                            m_running = false;
                                            job_ended();
                                        }});
}

// Starts the paid analysis of the loaded documents. The order of the checks matters: a missing key
// is reported before the user is asked to confirm a repeat, and nothing is sent until both are
// settled.
void DocsWidget::on_ai()
{
    if (!m_tender || busy())
        return;
    if (!usage::get_ai_key()) {
        common::inform(this, QStringLiteral("AI"),
                       QStringLiteral("Потрібен ключ xAI («Налаштування → AI»)."));
        return;
    }
    if (m_analysis &&
        !common::ask(this, QStringLiteral("AI"),
                     QStringLiteral("Аналіз уже є (збережений). Виконати повторно (новий платний запит)?")))
        return;
    m_ai_btn->setEnabled(false);
    // A range of 0 to 0 turns the bar into a moving busy indicator, as the request reports no
    // percentage. `on_finished` brings the normal range back.
    m_progress->setRange(0, 0);
    m_status->setText(QStringLiteral("AI аналізує документацію (зазвичай 30–120 с)…"));
    const std::string key = prozorro::tender_key(*m_tender);
    m_job_key = key;
    m_job_id = prozorro::public_id(*m_tender);
    m_running = true;
    m_ai_running = true;
    m_worker = start_job(
        this, "docs_ai",
        [t = *m_tender, d = m_docs](const util::Job&) { return docs::ai_analyze_docs(t, d); },
        JobHandlers<Json>{
            .on_result =
                [this, key](Json da) {
                    if (!m_tender || prozorro::tender_key(*m_tender) != key)
                        return;
                    m_analysis = da;
                    const double cost = util::to_number(util::field(da, "cost_usd")).value_or(0.0);
                    const double tokens_in = util::to_number(util::field(da, "tokens_in")).value_or(0.0);
                    const double tokens_out = util::to_number(util::field(da, "tokens_out")).value_or(0.0);
                    m_status->setText(common::keep_numbers_whole(
                        QStringLiteral("AI-аналіз готовий: позицій %1, ризиків %2 • ")
                            .arg(util::list(da, "items").size())
                            .arg(util::list(da, "pitfalls").size()) +
                        util::qs(usage::tokens_text(tokens_in, tokens_out) + ", " + usage::usd_text(cost))));
                    fill_analysis();
                    m_tabs->setCurrentIndex(0);
                    state_changed();
                },
            .on_error =
                [this](const QString& message) {
                    if ((m_worker && m_worker->is_cancelled()) || !showing_job())
                        return;
                    m_status->setText(ai_error(message));
                },
            .on_finished =
                [this] {
                    m_running = false;
                    // Must be cleared before `update_ai_button()`, which keeps the button disabled
                    // while this flag is set.
                    m_ai_running = false;
                    m_progress->setRange(0, 100);
                    m_progress->setValue(m_docs.empty() ? 0 : 100); // the documents stay read
                    update_ai_button();
                    job_ended();
                }});
}

// Collects the items from the table, not from the analysis, so the user's edits count. Rows
// without a name are skipped, so clearing a name removes that item. A quantity that can't be read
// becomes 0, and the whole list then passes through `fill_quantities` together with the tender.
std::vector<Json> DocsWidget::current_items() const
{
    std::vector<Json> items;
    const auto text = [this](int r, int c) {
        const QTableWidgetItem* it = m_items_table->item(r, c);
        return it ? it->text() : QString();
    };
    for (int r = 0; r < m_items_table->rowCount(); ++r) {
        const std::string name = util::trim(text(r, 0).toStdString());
        if (name.empty())
            continue;
        const double qty = util::parse_number(quantity_text(text(r, 1))).value_or(0.0);
        items.push_back(
            docs::estimate_item(name, qty, util::trim(text(r, 2).toStdString()), text(r, 3).toStdString()));
    }
    return docs::fill_quantities(std::move(items), m_tender ? *m_tender : Json());
}

void DocsWidget::on_to_estimate()
{
    std::vector<Json> items = current_items();
    // If the table yields nothing, for instance because the names were cleared, the items come
    // straight from the analysis. The notice below appears when that gives none either.
    if (items.empty() && m_analysis)
        items = docs::items_for_estimate(*m_analysis, m_tender ? *m_tender : Json());
    if (items.empty()) {
        common::inform(this, QStringLiteral("Автосмета"),
                       QStringLiteral("Немає позицій. Спершу виконайте AI-аналіз."));
        return;
    }
    Json list = Json::array();
    for (Json& item : items)
        list.push_back(std::move(item));
    emit go_estimate(QVariant::fromValue(m_tender ? *m_tender : Json()), QVariant::fromValue(list));
}

// Rebuilds the table from `m_docs` and must be called after each change of that vector, because
// the rows hold indexes into it.
void DocsWidget::fill_docs()
{
    // With sorting on, the table would move a row as soon as its sort column is set, and the
    // remaining cells would land in the wrong row. It is turned on again after the last cell.
    m_docs_table->setSortingEnabled(false);
    m_docs_table->clearContents();
    m_docs_table->setRowCount(static_cast<int>(m_docs.size()));
    for (std::size_t i = 0; i < m_docs.size(); ++i) {
        const docs::DocumentRecord& d = m_docs[i];
        const int r = static_cast<int>(i);
        auto* title = new QTableWidgetItem(util::qs(d.title));
        title->setToolTip(plain_text::tip(d.url));
        // Keeps the position in `m_docs` with the row, so the link survives sorting by a column.
        title->setData(Qt::UserRole, r);
        m_docs_table->setItem(r, 0, title);
        m_docs_table->setItem(r, 1, new QTableWidgetItem(util::qs(util::upper(d.fmt))));
        m_docs_table->setItem(r, 2, new QTableWidgetItem(owner_label(d.documentOf)));
        m_docs_table->setItem(r, 3, new common::NumItem(static_cast<double>(d.chars), 0));
        auto* status = new QTableWidgetItem(status_label(d.status));
        status->setForeground(QColor(QString::fromLatin1(docs::status_ok(d.status) ? GREEN : RED)));
        status->setToolTip(plain_text::tip(d.status));
        m_docs_table->setItem(r, 4, status);
    }
    m_docs_table->setSortingEnabled(true);
    m_preview->clear();
    update_ai_button();
}

// One readable document is enough to enable the button. The price comes from the characters of all
// documents together, and the text is set again on each call so that it follows the current list.
void DocsWidget::update_ai_button()
{
    long long total = 0;
    bool any_ok = false;
    for (const auto& d : m_docs) {
        total += d.chars;
        any_ok = any_ok || docs::status_ok(d.status);
    }
    if (any_ok)
        m_ai_btn->setText(QStringLiteral("🤖 AI-аналіз (≈") +
                          QString::number(expected_ai_cost(total), 'f', 2) + QStringLiteral(" $)"));
    else
        m_ai_btn->setText(QStringLiteral("🤖 AI-аналіз"));
    m_ai_btn->setEnabled(any_ok && !m_ai_running);
}

// Redraws the report and rebuilds the items table from `m_analysis`; edits made in that table are
// lost. The text comes from the AI's answer and is shown as HTML, so it is escaped before it is
// inserted.
void DocsWidget::fill_analysis()
{
    const bool has_items = m_analysis && !util::list(*m_analysis, "items").empty();
    m_est_btn->setEnabled(has_items);
    // Empties the table before the early return below, so items of the previous tender don't stay
    // when the new one has no analysis.
    m_items_table->setRowCount(0);
    if (!m_analysis) {
        // Only the step still missing is asked for.
        m_report->setHtml(m_docs.empty()
                              ? QStringLiteral("<i>AI-аналізу ще немає. Завантажте документи і "
                                               "натисніть «🤖 AI-аналіз».</i>")
                              : QStringLiteral("<i>AI-аналізу ще немає. Документи завантажено — "
                                               "натисніть «🤖 AI-аналіз».</i>"));
        m_tabs->setTabText(1, QStringLiteral("Позиції"));
        return;
    }
    const Json& da = *m_analysis;
    const auto text = [&da](const char* key) { return util::text_of(util::field(da, key)); };
    const double cost = util::to_number(util::field(da, "cost_usd")).value_or(0.0);
    const double chars = util::to_number(util::field(da, "chars")).value_or(0.0);

    QString html =
        QStringLiteral("<p>") + util::qs(util::html_escape(text("summary"))) + QStringLiteral("</p>");
    html += QStringLiteral("<p style=\"color:#6c757d\">Проаналізовано: ") +
            util::qs(util::html_escape(text("n_docs"))) + QStringLiteral(" док., ") +
            util::qs(util::fmt_thousands(chars, ' ')) + QStringLiteral(" символів • ") +
            util::qs(util::html_escape(text("model"))) + QStringLiteral(" • ") +
            util::qs(usage::usd_text(cost)) + QStringLiteral(" • ") +
            util::qs(util::html_escape(text("created"))) + QStringLiteral("</p>");

    html += QStringLiteral("<h3>⚠ Підводні камені</h3>");
    std::vector<Json> pitfalls;
    for (const Json& p : util::list(da, "pitfalls"))
        pitfalls.push_back(p);
    // The stable sort keeps the order of the analysis within one severity: low A, high B, low C
    // becomes B, A, C.
    std::stable_sort(pitfalls.begin(), pitfalls.end(), [](const Json& a, const Json& b) {
        return severity_rank(util::text_of(util::field(a, "severity"))) <
               severity_rank(util::text_of(util::field(b, "severity")));
    });
    if (pitfalls.empty()) {
        html += QStringLiteral("<i>—</i>");
    } else {
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">");
        for (const Json& p : pitfalls) {
            const std::string sev = util::text_of(util::field(p, "severity"));
            const Severity s = severity_of(sev);
            const QString label = s.label ? QString::fromUtf8(s.label) : util::qs(util::html_escape(sev));
            const QString color = s.color ? QString::fromLatin1(s.color) : QStringLiteral("#000000");
            // Colour and label are filled in by one two-argument `arg` call, so a percent sign
            // followed by a digit inside the label isn't taken as a placeholder. The title and
            // detail are appended afterwards for the same effect.
            html += QStringLiteral("<tr><td style=\"color:%1; white-space:nowrap\">%2</td><td><b>")
                        .arg(color, label) +
                    util::qs(util::html_escape(util::text_of(util::field(p, "title")))) +
                    QStringLiteral("</b><br>") +
                    util::qs(util::html_escape(util::text_of(util::field(p, "detail")))) +
                    QStringLiteral("</td></tr>");
        }
        html += QStringLiteral("</table>");
    }

    html += QStringLiteral("<h3>Вимоги до учасника</h3>") +
            bullet_list(util::list(da, "participant_requirements"));
    html += QStringLiteral("<h3>Кваліфікаційні критерії</h3>") +
            bullet_list(util::list(da, "qualification_criteria"));
    html += QStringLiteral("<h3>Документи у складі пропозиції</h3>") +
            bullet_list(util::list(da, "required_documents"));

    const std::pair<const char*, const char*> terms[] = {
        {"delivery_terms", "Поставка / строки"},
        {"payment_terms", "Оплата"},
        {"bid_security", "Забезпечення пропозиції"},
        {"warranty", "Гарантія"},
        {"penalties", "Штрафи"},
    };
    // A term without text is left out together with its heading, unlike the lists above, which
    // show a dash.
    for (const auto& [key, label] : terms) {
        const std::string value = text(key);
        if (!util::trim(value).empty())
            html += QStringLiteral("<p><b>") + QString::fromUtf8(label) + QStringLiteral(":</b> ") +
                    util::qs(util::html_escape(value)) + QStringLiteral("</p>");
    }
    m_report->setHtml(common::keep_numbers_whole(html));

    const Json& items = util::list(da, "items");
    m_items_table->setRowCount(static_cast<int>(items.size()));
    int r = 0;
    for (const Json& it : items) {
        double qty = util::to_number(util::field(it, "quantity")).value_or(0.0);
        // A missing, unreadable or zero quantity is shown as 1, and a blank unit below as "шт", so
        // the user gets a usable row to correct.
        if (!(qty != 0))
            qty = 1;
        std::string unit = util::text_of(util::field(it, "unit"));
        if (util::trim(unit).empty())
            unit = "шт";
        m_items_table->setItem(r, 0,
                               new QTableWidgetItem(util::qs(util::text_of(util::field(it, "description")))));
        m_items_table->setItem(r, 1, new QTableWidgetItem(util::qs(util::fmt_quantity(qty))));
        m_items_table->setItem(r, 2, new QTableWidgetItem(util::qs(unit)));
        m_items_table->setItem(r, 3, new QTableWidgetItem(util::qs(util::text_of(util::field(it, "specs")))));
        m_items_table->setItem(r, 4,
                               new QTableWidgetItem(util::qs(util::text_of(util::field(it, "source")))));
        ++r;
    }
    m_tabs->setTabText(1, QStringLiteral("Позиції (%1)").arg(items.size()));
}

// Finds the record behind a visible row through the index stored in column 0, as the row number
// itself no longer matches after sorting. Gives null for a row that doesn't exist or an index out
// of range. The pointer goes stale when `m_docs` is replaced, so use it at once.
const docs::DocumentRecord* DocsWidget::doc_of_row(int row) const
{
    const QTableWidgetItem* title = m_docs_table->item(row, 0);
    if (!title)
        return nullptr;
    bool ok = false;
    const int index = title->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || static_cast<std::size_t>(index) >= m_docs.size())
        return nullptr;
    return &m_docs[static_cast<std::size_t>(index)];
}

// Runs on each change of selection. Without a current row, `doc_of_row` returns null and the
// preview is emptied. A document without text shows its raw status in brackets, which tells why
// nothing was read.
void DocsWidget::show_preview()
{
    const docs::DocumentRecord* d = doc_of_row(m_docs_table->currentRow());
    if (!d) {
        m_preview->clear();
        return;
    }
    if (d->text.empty())
        m_preview->setPlainText(QStringLiteral("[") + util::qs(d->status) +
                                QStringLiteral("] — тексту немає"));
    else
        m_preview->setPlainText(util::qs(util::left(d->text, PREVIEW_CHARS)));
}

// Prefers the downloaded file and falls back to the web address if the path is empty or the file
// is gone from disk. The `error_code` overload makes a failed file check count as "not there"
// instead of throwing.
void DocsWidget::open_row(int row)
{
    const docs::DocumentRecord* d = doc_of_row(row);
    if (!d)
        return;
    std::error_code ec;
    if (!d->path.empty() && fs::is_regular_file(d->path, ec))
        QDesktopServices::openUrl(QUrl::fromLocalFile(util::qs(d->path)));
    else
        common::open_url(this, util::qs(d->url));
}

// Opens the folder of the first document that has a path, or `DOCS_DIR` if none has. The folder is
// created first if it is missing; a failure to create it isn't thrown.
void DocsWidget::open_folder()
{
    std::string folder;
    for (const auto& d : m_docs)
        if (!d.path.empty()) {
            folder = fs::path(d.path).parent_path().string();
            break;
        }
    if (folder.empty())
        folder = config::DOCS_DIR;
    std::error_code ec;
    fs::create_directories(folder, ec);
    QDesktopServices::openUrl(QUrl::fromLocalFile(util::qs(folder)));
}

// Lets the caller ask whether a step's result is already present for the shown tender. Unknown
// names give false.
bool DocsWidget::holds(const std::string& what) const
{
    if (what == "documents")
        return !m_docs.empty();
    if (what == "analysis")
        return m_analysis.has_value();
    return false;
}

// Starts a step by name and returns the worker to wait for. Null comes back for an unknown action,
// and for an analysis without documents, where `m_note` holds the reason for `take_note` to
// collect.
Worker* DocsWidget::start_step(const std::string& action, const Json&, const Json&)
{
    if (action == "download") {
        on_download(false);
        return worker();
    }
    if (action == "analysis") {
        if (m_docs.empty()) {
            m_note = "документів немає — AI-аналіз за описом пропущено";
            return nullptr;
        }
        on_ai();
        return worker();
    }
    return nullptr;
}

// Adapts the page for use inside the workspace. The labels are hidden but not deleted, because
// `set_tender` goes on writing to the tender label. The new button text lasts, as other methods
// change just that button's enabled state.
void DocsWidget::strip_chrome()
{
    // The workspace shows the tender in its selector and the steps in its bar.
    m_title->hide();
    m_tender_lbl->hide();
    m_est_btn->setText(QStringLiteral("→ У кошторис"));
    m_est_btn->setToolTip(
        QStringLiteral("Передати позиції з документації (з кількостями) у «Кошторис → Ціни позицій»"));
}

// Returns the note and empties it in one step, so the same reason isn't reported twice.
std::string DocsWidget::take_note()
{
    return std::exchange(m_note, std::string());
}

} // namespace docs_tab
