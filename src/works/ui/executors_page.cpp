/*
 * Shows a tender's works beside the candidates for the chosen one, and lets the user search for,
 * import and save candidates. A search runs as a background job on copies of the tender and works;
 * its result handler puts the full rows into the frame's m_results and a slimmed list into each
 * work's candidates, then saves and refreshes. Captured pages and pasted text go through
 * add_contacts, which merges them into the stored candidates and drops the full result. The table
 * is filled from shown(), and its rows carry an index into that list. ImportDialog parses pasted
 * text in its own job and closes once the parse matches the text.
 */
#include "works/ui/executors_page.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "core/prozorro.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "partners/partners.h"
#include "search/sources.h"
#include "works/capture.h"
#include "works/engine.h"
#include "works/sources.h"
#include "works/ui/capture_bridge.h"
#include "works/ui/offers_page.h"
#include "works/ui/works_tab.h"

namespace executors_page {

const QStringList CAND_HEADERS = {
    QStringLiteral("Бал"),    QStringLiteral("Назва"),   QStringLiteral("ЄДРПОУ"),
    QStringLiteral("Регіон"), QStringLiteral("Контакт"), QStringLiteral("Телефон"),
    QStringLiteral("Email"),  QStringLiteral("Джерела"), QStringLiteral("Примітка")};

namespace {

const char* const TITLE = "Виконавці";
const char* const PICK_WORK = "Виберіть роботу зліва";
// The fields of a candidate that are stored with its work; what a search returns beyond them lives
// in m_results and is gone once that entry is dropped.
const std::vector<std::string> SLIM_KEYS = {"name", "code", "region", "contact",    "source",    "sources",
                                            "url",  "note", "score",  "partner_id", "link_only", "kind"};
constexpr std::size_t MAX_PROGRESS_TEXT = 200;
constexpr std::size_t MAX_ERROR_TEXT = 300;
constexpr int SOURCES_PER_ROW = 6;
// A paste longer than this (in characters) is parsed once typing pauses.
constexpr int LONG_PASTE = 50000;

using common::button;

// A link row points to a registry or a site instead of naming a firm. It shows no score, is left
// out of the stored candidates and of the firm count after a search, and cannot be made a partner.
bool is_link(const Json& c)
{
    return util::flag(c, "link_only");
}

std::string contact_of(const Json& c, const char* key)
{
    return util::text_field(util::field(c, "contact"), key);
}

// Joins the non-empty entries of "sources"; a candidate where that list is missing or holds no
// text falls back to its single "source".
std::string source_labels(const Json& c)
{
    std::vector<std::string> labels;
    for (const Json& s : util::list(c, "sources"))
        if (const std::string t = util::text_of(s); !t.empty())
            labels.push_back(t);
    return labels.empty() ? util::text_field(c, "source") : util::join(labels, ", ");
}

// Anything but an array, null included, gives no rows, so a work whose candidates were never set
// needs no check by the callers.
std::vector<Json> as_rows(const Json& list)
{
    std::vector<Json> out;
    if (list.is_array())
        for (const Json& c : list)
            out.push_back(c);
    return out;
}

std::string ai_cost_note(double cost)
{
    return cost != 0 ? " • AI ≈" + util::fmt_fixed(cost, 3) + " $" : std::string();
}

// The search job's outcome: the tender as it was read in full, and one result per work.
struct SearchOutcome
{
    Json tender;
    std::vector<executors::ExecutorSearchResult> results;
};

} // namespace

// Keys the candidate lacks are written as null, so slimmed candidates share one set of keys.
// take_result compares them as whole objects, where a missing key and a null one would count as a
// difference.
Json slim(const Json& candidate)
{
    Json out = Json::object();
    for (const std::string& k : SLIM_KEYS)
        out[k] = candidate.is_object() && candidate.contains(k) ? candidate[k] : Json();
    return out;
}

// The cap counts rows kept, not rows read: with a cap of 2, the rows link, A, B, C give A and B.
// The order stays, so what falls off is the end of the list.
Json slim_firms(const std::vector<Json>& rows, std::size_t cap)
{
    Json out = Json::array();
    for (const Json& r : rows) {
        if (out.size() >= cap)
            break;
        if (!is_link(r))
            out.push_back(slim(r));
    }
    return out;
}

ExecutorsPage::ExecutorsPage(works_tab::WorksWidget& frame) : m_frame(frame)
{
    // Eleven boxes side by side are wider than a laptop's window: they go in rows of six.
    auto* sources_row = new QHBoxLayout;
    sources_row->addWidget(new QLabel(QStringLiteral("Джерела:")), 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    for (const sources::SourceInfo& info : sources::SOURCE_INFO) {
        auto* box = new QCheckBox(util::qs(std::string(info.label)));
        box->setToolTip(util::qs(std::string(info.tip)));
        box->setObjectName(util::qs("source_" + std::string(info.id)));
        // The box count before this one is added gives its cell: the eighth box has n = 7, so row
        // 1, column 1. m_box_ids and m_boxes grow together, since other methods pair them by
        // index.
        const int n = static_cast<int>(m_boxes.size());
        grid->addWidget(box, n / SOURCES_PER_ROW, n % SOURCES_PER_ROW);
        m_box_ids.emplace_back(info.id);
        m_boxes.push_back(box);
    }
    sources_row->addLayout(grid);
    sources_row->addStretch(1);

    m_find_btn = button("Знайти", "#0b5ed7", "Пошук виконавців для вибраної роботи");
    m_find_all_btn = button("Знайти для всіх", "#0a58ca",
                            "Для всіх робіт «потрібен виконавець» без кандидатів (AI-пошук не включається)");
    m_stop_btn = button("Стоп", "#6c757d");
    m_stop_btn->setEnabled(false);
    m_partner_btn = button("→ У партнери", "#198754", "Зберегти кандидата в базу партнерів");
    m_rfq_btn = button("Запит КП", "#fd7e14", "Згенерувати текст запиту комерційної пропозиції");
    m_quote_btn = button("Внести КП", "#6f42c1", "Внести отриману пропозицію: ціна, строк");
    m_open_btn = button("↗", "#495057", "Відкрити сторінку кандидата");
    m_browser_btn = button(
        QStringLiteral("🌐 Пошук у браузері"), "#23a6a6",
        util::qs("Відкрити готовий пошук (" +
                 util::join({"OLX", "Google Maps", "Budport", "Prom.ua", sources::label_of(sources::WORKUA)},
                            ", ") +
                 "…) у вашому браузері; кандидатів зі сторінки надсилає закладка «→ Корвелін»"));
    m_import_btn = button("📥 Імпорт", "#495057",
                          "Вставити скопійований текст сторінки (або виділення) — програма знайде назви, "
                          "телефони, e-mail, ЄДРПОУ");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_find_btn, m_find_all_btn, m_stop_btn, m_partner_btn, m_rfq_btn, m_quote_btn,
                           m_open_btn, m_browser_btn, m_import_btn})
        buttons->addWidget(b);
    buttons->addStretch(1);

    m_wlist = new QListWidget;
    m_wlist->setToolTip(QStringLiteral("Роботи, яким потрібен виконавець (колір — статус)"));
    // A long work name ends in "…" at the list's edge (its tooltip holds it whole) instead of
    // running on past it.
    common::elide_entries(m_wlist);

    m_table = new QTableWidget(0, static_cast<int>(CAND_HEADERS.size()));
    m_table->setHorizontalHeaderLabels(CAND_HEADERS);
    common::style_table(m_table);
    m_table->setToolTip(
        QStringLiteral("Подвійний клік — відкрити сторінку (Prozorro, сайт, вакансія, оголошення)"));
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Rows keep the order they are given in until the user sorts by a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Widths for the first eight columns; the ninth, the note, takes what is left as the stretched
    // last section.
    const int widths[] = {55, 260, 85, 130, 140, 120, 170, 160};
    for (int i = 0; i < 8; ++i)
        m_table->setColumnWidth(i, widths[i]);
    // The names are what the candidates are read by: they get their room before the contacts;
    // a code and a phone number are read whole or not at all.
    tables::main_column(m_table, 1);
    tables::keep_whole(m_table, 2);
    tables::keep_whole(m_table, 5);
    m_notes = plain_text::label(new QLabel);
    m_notes->setWordWrap(true);
    m_notes->setStyleSheet(QStringLiteral("color: #6c757d;"));

    auto* right = new QWidget;
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(m_table, 1);
    right_layout->addWidget(m_notes);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(m_wlist);
    split->addWidget(right);
    split->setSizes({260, 1100});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sources_row);
    layout->addLayout(buttons);
    layout->addWidget(split, 1);

    // Covers a choice made by the user. fill_wlist blocks this signal while it rebuilds the list
    // and calls show_candidates itself.
    connect(m_wlist, &QListWidget::currentRowChanged, this, [this] { show_candidates(); });
    connect(m_find_btn, &QPushButton::clicked, this, &ExecutorsPage::on_find);
    connect(m_find_all_btn, &QPushButton::clicked, this, &ExecutorsPage::on_find_all);
    connect(m_stop_btn, &QPushButton::clicked, this, &ExecutorsPage::on_stop);
    connect(m_partner_btn, &QPushButton::clicked, this, &ExecutorsPage::on_partner);
    connect(m_open_btn, &QPushButton::clicked, this, &ExecutorsPage::on_open);
    connect(m_browser_btn, &QPushButton::clicked, this, &ExecutorsPage::on_browser);
    connect(m_import_btn, &QPushButton::clicked, this, &ExecutorsPage::on_import);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { on_open(); });
    // The work and the candidate are read at the moment of the click, and either can be empty when
    // nothing is selected.
    connect(m_rfq_btn, &QPushButton::clicked, this,
            [this] { m_frame.offers_view()->request_offer(current_work(), cur_cand()); });
    connect(m_quote_btn, &QPushButton::clicked, this,
            [this] { m_frame.offers_view()->enter_quote(current_work(), cur_cand()); });
}

// m_running decides, because m_worker can still hold the pointer of a search that has ended. Null
// means that no search runs, which is what search(), on_stop and enable_buttons test.
Worker* ExecutorsPage::worker() const
{
    return m_running ? m_worker.data() : nullptr;
}

QCheckBox* ExecutorsPage::source_box(const std::string& id) const
{
    for (std::size_t i = 0; i < m_box_ids.size(); ++i)
        if (m_box_ids[i] == id)
            return m_boxes[i];
    return nullptr;
}

// Without an AI key the AI box is only disabled and keeps its tick. chosen_sources passes over
// disabled boxes, so the tick has no effect until a key is there.
void ExecutorsPage::set_sources(const std::vector<std::string>& ticked, bool ai_key)
{
    for (std::size_t i = 0; i < m_box_ids.size(); ++i) {
        m_boxes[i]->setChecked(std::find(ticked.begin(), ticked.end(), m_box_ids[i]) != ticked.end());
        if (m_box_ids[i] == sources::AI_WEB)
            m_boxes[i]->setEnabled(ai_key);
    }
}

std::vector<std::string> ExecutorsPage::chosen_sources() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_box_ids.size(); ++i)
        if (m_boxes[i]->isChecked() && m_boxes[i]->isEnabled())
            out.push_back(m_box_ids[i]);
    return out;
}

// Reads worker(), so it has to run after the state it reflects has changed: after start_job has
// filled m_worker, and after m_running has been cleared at the end of a search.
void ExecutorsPage::enable_buttons()
{
    const bool usable = m_frame.tender().has_value() && !worker();
    m_find_btn->setEnabled(usable);
    m_find_all_btn->setEnabled(usable);
    m_stop_btn->setEnabled(worker() != nullptr);
}

// Returns a pointer into the frame's own works, for callers that change the work in place. It must
// not be kept across anything that may rebuild that list. Null when no work has the id.
works::WorkItem* ExecutorsPage::work_by_id(const std::string& id)
{
    for (works::WorkItem& w : m_frame.m_data.works)
        if (w.id == id)
            return &w;
    return nullptr;
}

// Returns a copy, so changes made to it do not reach the frame; to change a work, look it up with
// work_by_id. An empty id matches nothing, even a work whose own id is empty.
std::optional<works::WorkItem> ExecutorsPage::current_work() const
{
    const QListWidgetItem* item = m_wlist->currentItem();
    const std::string id = item ? util::ss(item->data(WORK_ROLE).toString()) : std::string();
    for (const works::WorkItem& w : m_frame.works())
        if (!id.empty() && w.id == id)
            return w;
    return std::nullopt;
}

// A search result held in memory wins over the stored candidates, even when it has no rows. The
// order of the returned list matters: the table's CAND_INDEX_ROLE values are positions in it, so
// the table must be refilled when the list changes.
std::vector<Json> ExecutorsPage::shown(const works::WorkItem& work) const
{
    const auto held = m_frame.m_results.find(work.id);
    return held != m_frame.m_results.end() ? held->second.rows : as_rows(work.candidates);
}

void ExecutorsPage::fill_wlist()
{
    // The chosen work's id is copied out first, because clear() deletes the items. The choice is
    // kept by id and not by row, as the works may have changed in number or order.
    const QListWidgetItem* current = m_wlist->currentItem();
    const QString keep = current ? current->data(WORK_ROLE).toString() : QString();
    const std::vector<partners::Quote> quotes = m_frame.quotes();
    {
        // Without the block, clear() and setCurrentRow would each fire currentRowChanged and
        // refill the table for a half-built list. The single call after this scope does it once.
        const QSignalBlocker block(m_wlist);
        m_wlist->clear();
        // The first work is chosen when there was no earlier choice or its work is gone; -1 leaves
        // an empty list without a current row.
        int select = m_frame.works().empty() ? -1 : 0;
        for (const works::WorkItem& w : m_frame.works()) {
            const std::string status = works::work_status(w, quotes);
            auto* item = new QListWidgetItem(util::qs("● " + util::left(w.name, 90)));
            if (const auto color = works::STATUS_COLORS.find(status); color != works::STATUS_COLORS.end())
                item->setForeground(QColor(util::qs(color->second)));
            std::string tip = w.name;
            if (const auto t = works::STATUS_TIPS.find(status); t != works::STATUS_TIPS.end())
                tip += "\n" + t->second;
            if (!w.reason.empty())
                tip += "\n" + w.reason;
            item->setToolTip(plain_text::tip(tip));
            item->setData(WORK_ROLE, util::qs(w.id));
            m_wlist->addItem(item);
            if (!keep.isEmpty() && util::qs(w.id) == keep)
                select = m_wlist->count() - 1;
        }
        m_wlist->setCurrentRow(select);
    }
    show_candidates();
}

void ExecutorsPage::show_candidates()
{
    const std::optional<works::WorkItem> w = current_work();
    // Sorting stays off while the rows are filled. With it on, setting an item in the sorted
    // column could move the row at once, and the remaining cells of that candidate would land in
    // another row.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    if (!w) {
        m_notes->clear();
        m_table->setSortingEnabled(true);
        return;
    }
    // Tells the receiver which tender and work are on show, so that a captured page arrives in
    // on_captured with this key and id as its target.
    if (m_frame.tender())
        receiver::set_target(m_frame.key(), w->id, util::left(w->name, 80));
    const std::vector<Json> rows = shown(*w);
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& c = rows[i];
        const bool link = is_link(c);
        const int r = static_cast<int>(i);
        // A link passes no number at all instead of a zero, so it is not mistaken for a firm that
        // scored 0.
        m_table->setItem(
            r, 0, new common::NumItem(link ? std::nullopt : util::to_number(util::field(c, "score")), 0));
        auto* name = new QTableWidgetItem(util::qs(util::text_field(c, "name")));
        // The candidate's position in shown() travels with its name item when the table is sorted;
        // cur_cand and on_partner read it back from column 1. The visible row number says nothing
        // about the candidate once the user has sorted.
        name->setData(CAND_INDEX_ROLE, r);
        name->setToolTip(plain_text::tip(util::text_field(c, "url")));
        m_table->setItem(r, 1, name);
        const std::string texts[] = {util::text_field(c, "code"), util::text_field(c, "region"),
                                     contact_of(c, "name"),       contact_of(c, "telephone"),
                                     contact_of(c, "email"),      source_labels(c),
                                     util::text_field(c, "note")};
        // The texts start at column 2, after the score and the name: column 2 takes texts[0], the
        // code, and column 8 takes texts[6], the note.
        for (int col = 2; col < 9; ++col)
            m_table->setItem(r, col, new QTableWidgetItem(util::qs(texts[col - 2])));
        const bool partner = util::whole_of(util::field(c, "partner_id")) > 0;
        for (int col = 0; col < 9; ++col) {
            QTableWidgetItem* item = m_table->item(r, col);
            if (partner)
                item->setBackground(QColor(QStringLiteral("#e7f1ff")));
            if (link)
                item->setForeground(QColor(QStringLiteral("#6c757d")));
        }
    }
    m_table->setSortingEnabled(true);

    std::string notes;
    // The count here includes link rows, so it can be higher than the number of candidates in the
    // status line after a search. The notes and the AI cost exist only while the result is held in
    // memory; stored candidates get a plain hint instead.
    const auto held = m_frame.m_results.find(w->id);
    if (held != m_frame.m_results.end()) {
        notes = "Знайдено " + std::to_string(held->second.rows.size());
        if (!held->second.notes.empty())
            notes += " • " + util::join(held->second.notes, " • ");
        notes += ai_cost_note(held->second.cost_usd);
    } else {
        notes = w->candidates.is_array() && !w->candidates.empty()
                    ? std::string("Збережені кандидати з попереднього пошуку")
                    : std::string("Натисніть «Знайти»");
        if (w->who == "self")
            notes += " • ця робота — «самі»";
    }
    m_notes->setText(util::qs(notes));
}

// Returns a copy of the selected candidate, found through the index on its name item. If sorting
// has put the fifth candidate on top, visible row 0 holds index 4 and rows[4] is returned.
std::optional<Json> ExecutorsPage::cur_cand() const
{
    const std::optional<works::WorkItem> w = current_work();
    const int row = m_table->currentRow();
    const QTableWidgetItem* name = row >= 0 ? m_table->item(row, 1) : nullptr;
    // A table keeps its current row after the selection is cleared, so the row must also be
    // selected; otherwise a button would act on a candidate that is no longer highlighted.
    if (!w || !name || !m_table->selectionModel()->isRowSelected(row, {}))
        return std::nullopt;
    const std::vector<Json> rows = shown(*w);
    const int index = name->data(CAND_INDEX_ROLE).toInt();
    // Guards against a list that has become shorter since the table was filled.
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        return std::nullopt;
    return rows[static_cast<std::size_t>(index)];
}

void ExecutorsPage::on_find()
{
    const std::optional<works::WorkItem> w = current_work();
    if (!w) {
        common::inform(this, QString::fromUtf8(TITLE), QString::fromUtf8(PICK_WORK));
        return;
    }
    search({*w}, chosen_sources());
}

// Takes the works that are not done by "self" and have no stored candidates. m_results is not
// consulted, so a work whose last search gave nothing but links is searched again, since links are
// not stored.
void ExecutorsPage::on_find_all()
{
    std::vector<works::WorkItem> list;
    for (const works::WorkItem& w : m_frame.works())
        if (w.who != "self" && (!w.candidates.is_array() || w.candidates.empty()))
            list.push_back(w);
    if (list.empty()) {
        m_frame.m_status->setText(
            QStringLiteral("Усі роботи вже мають кандидатів або виконуються самостійно"));
        return;
    }
    std::vector<std::string> chosen = chosen_sources();
    // The AI source is dropped even when it is ticked. If it was the only one, the list is now
    // empty and search() asks for a source.
    std::erase(chosen, sources::AI_WEB);
    search(list, chosen);
}

// Starts one background search over all the given works. It returns without a message when no
// tender is open or a search is running. The job gets the tender, works, sources and codes by
// value, so its thread does not read the frame's data; the handlers do that afterwards.
void ExecutorsPage::search(const std::vector<works::WorkItem>& list, const std::vector<std::string>& chosen)
{
    if (!m_frame.tender() || worker())
        return;
    if (chosen.empty()) {
        common::inform(this, QString::fromUtf8(TITLE), QStringLiteral("Увімкніть хоча б одне джерело"));
        return;
    }
    const Json t = *m_frame.tender();
    const std::vector<std::string> kved =
        m_frame.direction() ? m_frame.direction()->kved : std::vector<std::string>{};
    // What each work held when the search began: the search's result replaces those candidates,
    // while candidates captured or imported meanwhile are kept beside it.
    std::map<std::string, Json> before;
    for (const works::WorkItem& w : list)
        before[w.id] = w.candidates;
    // Numbers this search. The handlers are tied to the id, so that those of an earlier job can be
    // told from the ones of the latest.
    const unsigned id = ++m_job;
    // Kept to compare when the result arrives: the user may have opened another tender by then,
    // and these candidates must not be written into its works.
    const std::string job_key = prozorro::tender_key(t);
    m_frame.m_search_key = job_key;
    m_frame.m_search_id = prozorro::public_id(t);
    // Set before the job starts, so on_finished cannot run first and then have its reset
    // overwritten.
    m_running = true;
    m_frame.m_progress->setRange(0, 100);
    m_frame.m_progress->setValue(0);
    m_worker = start_job(
        this, "executor_search",
        [t, list, chosen, kved](const util::Job& job) {
            SearchOutcome out;
            // A tender already read in full is used as it is; otherwise it is fetched once here,
            // before the loop, and the same full copy serves all the works.
            out.tender = util::flag(t, "_detailed") ? t : prozorro::fetch_full_by_any_id(t, job);
            job.check();
            const std::size_t n = list.size();
            for (std::size_t i = 0; i < n; ++i) {
                // Each work gets a job of its own that shares the cancel flag but maps its
                // progress into a slice of the whole. For the second of four works at 50 percent:
                // (1 + 0.5) / 4 * 100 = 37.5, reported as 37 with "[2/4]" before the message.
                util::Job part;
                part.cancelled = job.cancelled;
                part.progress = [&job, i, n](int p, const std::string& m) {
                    const double whole =
                        (static_cast<double>(i) + p / 100.0) / static_cast<double>(n) * 100.0;
                    job.report(static_cast<int>(whole),
                               "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " + m);
                };
                out.results.push_back(executors::search_executors(out.tender, list[i], chosen, kved, part));
                // A stop during a work's last source still ends as a cancel, not as a result.
                job.check();
            }
            return out;
        },
        while_current<SearchOutcome>(
            [this, id] { return id == m_job; },
            {.on_result =
                 [this, job_key, before](SearchOutcome out) {
                     // With another tender open, nothing of this result is merged or saved.
                     if (m_frame.key() != job_key)
                         return;
                     tender_select::merge_over(*m_frame.m_tender, out.tender);
                     std::size_t firms = 0;
                     double cost = 0;
                     for (executors::ExecutorSearchResult& r : out.results) {
                         // Counted before take_result, so candidates that were captured or
                         // imported during the search are not credited to it.
                         firms += static_cast<std::size_t>(std::count_if(
                             r.rows.begin(), r.rows.end(), [](const Json& c) { return !is_link(c); }));
                         cost += r.cost_usd;
                         // take_result must run before the result is copied into m_results,
                         // because it may add the candidates that arrived meanwhile to r.rows. A
                         // work removed during the search is passed over. An id absent from
                         // `before` gives null, which as_rows reads as no candidates.
                         if (works::WorkItem* w = work_by_id(r.work_id))
                             take_result(*w, r, before.contains(r.work_id) ? before.at(r.work_id) : Json());
                         m_frame.m_results[r.work_id] = r;
                     }
                     m_frame.save();
                     m_frame.refresh_all();
                     m_frame.m_status->setText(
                         util::qs("Пошук виконавців: " + std::to_string(out.results.size()) +
                                  " робіт, кандидатів " + std::to_string(firms) + ai_cost_note(cost)));
                 },
             .on_error =
                 [this](const QString& message) {
                     m_frame.m_status->setText(QStringLiteral("Пошук виконавців: ") +
                                               message.left(MAX_ERROR_TEXT));
                 },
             .on_progress =
                 [this](int percent, const QString& message) {
                     m_frame.m_progress->setValue(percent);
                     m_frame.m_status->setText(message.left(MAX_PROGRESS_TEXT));
                 },
             .on_finished =
                 [this] {
                     // Cleared before enable_buttons, which reads it through worker() and would
                     // otherwise leave the search buttons disabled.
                     m_running = false;
                     m_frame.job_ended();
                     enable_buttons();
                 }}));
    enable_buttons();
}

// Stores a search's rows as the work's candidates without losing what was added during the search.
// If A was stored at the start, B was captured meanwhile and the search found A2 and C, then B is
// what arrived: the work gets the merge of B with A2 and C, and the old A is replaced. The same
// merge goes into `result`, so the table shows B too.
void ExecutorsPage::take_result(works::WorkItem& work, executors::ExecutorSearchResult& result,
                                const Json& before)
{
    // Candidates captured or imported while the search ran: those stored now that were not at its
    // start. Adding candidates merges the stored ones again, which may restate an untouched one:
    // the start's candidates count in that form too. The search replaces them.
    std::vector<Json> was = as_rows(before);
    // The range is evaluated once, before the loop adds to `was`, so the cap is the number of
    // candidates the work had at the start.
    for (const Json& c : slim_firms(executors::merge_candidates({as_rows(before)}), was.size()))
        was.push_back(c);
    std::vector<Json> arrived;
    // The comparison covers the whole object. A candidate that was given a partner_id during the
    // search therefore differs from its earlier form, counts as arrived and goes into the merge.
    for (const Json& c : as_rows(work.candidates))
        if (std::find(was.begin(), was.end(), c) == was.end())
            arrived.push_back(c);
    const Json found = slim_firms(result.rows, STORED_AFTER_SEARCH);
    // Nothing came in meanwhile: the slimmed result replaces the stored list as it is, and
    // result.rows stays untouched.
    if (arrived.empty()) {
        work.candidates = found;
        return;
    }
    work.candidates = slim_firms(executors::merge_candidates({arrived, as_rows(found)}), STORED_AFTER_ADD);
    // Merges the full rows, not the slimmed and capped `found`, since this list is the one on show
    // for the rest of the session.
    result.rows = executors::merge_candidates({arrived, result.rows});
}

// Only asks the job to stop. The buttons change back when its on_finished handler runs, so a
// search may still go on for a moment.
void ExecutorsPage::on_stop()
{
    if (Worker* w = worker())
        w->cancel();
}

// Returns the partner id of a candidate, creating or matching the partner when needed, and writes
// the id into the rows in memory. Saving is left to the caller. The candidate must be an unchanged
// copy of a row from shown(), because that row is found again by comparing whole objects.
std::int64_t ExecutorsPage::ensure_partner(const Json& candidate, const works::WorkItem& work)
{
    const long long known = util::whole_of(util::field(candidate, "partner_id"));
    // An id counts only while its partner still exists; a candidate whose partner was deleted goes
    // through candidate_to_partner again and gets the id that returns.
    if (known > 0 && partners::get_partner(known))
        return known;
    const std::int64_t pid = partners::candidate_to_partner(candidate, work.work_type);
    // The row shown takes the id; a stored candidate of the same firm too, so the work remembers it.
    const std::string code = util::text_field(candidate, "code");
    const std::string name = util::text_field(candidate, "name");
    // A candidate with a code is matched by the code alone, so two firms with one name and
    // different codes stay apart. The name decides only when the candidate has no code.
    const auto same_firm = [&](const Json& c) {
        return c.is_object() &&
               (!code.empty() ? util::text_field(c, "code") == code : util::text_field(c, "name") == name);
    };
    works::WorkItem* w = work_by_id(work.id);
    const auto held = m_frame.m_results.find(work.id);
    // With a search result held, the candidate came from its full rows and is found there by
    // equality. The stored candidates are slimmed and may not equal it, so they are matched by
    // firm. Without a held result the candidate came from the stored list itself, and equality is
    // enough.
    if (held != m_frame.m_results.end()) {
        for (Json& c : held->second.rows)
            if (c == candidate) {
                c["partner_id"] = pid;
                break;
            }
        if (w && w->candidates.is_array())
            for (Json& c : w->candidates)
                if (same_firm(c))
                    c["partner_id"] = pid;
    } else if (w && w->candidates.is_array()) {
        for (Json& c : w->candidates)
            if (c == candidate) {
                c["partner_id"] = pid;
                break;
            }
    }
    return pid;
}

void ExecutorsPage::on_partner()
{
    const std::optional<Json> cand = cur_cand();
    const std::optional<works::WorkItem> w = current_work();
    if (!cand || !w || is_link(*cand)) {
        common::inform(this, QStringLiteral("Партнери"),
                       QStringLiteral("Виберіть кандидата (не посилання на реєстр / сайт)"));
        return;
    }
    // Read before show_candidates empties the table. It still names the same candidate afterwards,
    // because ensure_partner changes rows in place and does not reorder them. The item exists, as
    // cur_cand has just read it.
    const int index = m_table->item(m_table->currentRow(), 1)->data(CAND_INDEX_ROLE).toInt();
    // Asked before ensure_partner: after that call the firm is in the partner base either way, and
    // the status could not tell an added partner from a known one.
    const bool known =
        util::whole_of(util::field(*cand, "partner_id")) > 0 ||
        partners::find_partner(util::text_field(*cand, "code"), util::text_field(*cand, "name"));
    ensure_partner(*cand, *w);
    m_frame.save();
    show_candidates();
    // The same candidate stays selected, wherever the sort puts it.
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (m_table->item(r, 1)->data(CAND_INDEX_ROLE).toInt() == index)
            m_table->selectRow(r);
    m_frame.m_status->setText(QString::fromUtf8(known ? "Оновлено партнера: " : "Додано в партнери: ") +
                              util::qs(util::text_field(*cand, "name")));
}

// Serves both the button and a double click on a row. With no selected candidate, or no web
// address in either place, nothing opens.
void ExecutorsPage::on_open()
{
    const std::optional<Json> cand = cur_cand();
    if (!cand)
        return;
    // The candidate's own page, else its contact's: the first that is a web address.
    for (const std::string& url : {util::text_field(*cand, "url"), contact_of(*cand, "url")})
        if (const QString address = util::qs(util::trim(url)); common::is_web_address(address)) {
            common::open_url(this, address);
            return;
        }
}

void ExecutorsPage::on_browser()
{
    const std::optional<works::WorkItem> w = current_work();
    if (!w || !m_frame.tender()) {
        common::inform(this, QString::fromUtf8(TITLE), QString::fromUtf8(PICK_WORK));
        return;
    }
    // The server is started before the menu opens, so that it can take pages from the first search
    // onwards. A failure does not stop the menu, since the searches also work with a manual
    // import; it is reported in the status line at the end.
    const std::string address = capture_bridge::ensure_server();
    const std::string query = executors::_work_query(*w);
    const Json& place = util::field(util::field(*m_frame.tender(), "procuringEntity"), "address");
    // The buyer's locality is used as the city, or its region when there is none. Removing the
    // "м." prefix and trimming again turns "м. Київ" into "Київ".
    std::string city = util::trim(util::text_field(place, "locality"));
    if (city.empty())
        city = util::trim(util::text_field(place, "region"));
    city = util::trim(util::replace_all(city, "м.", ""));
    QMenu menu(this);
    for (const sources::BrowserLink& link : sources::browser_links(query, city, util::trim(w->profession))) {
        const QString url = util::qs(link.url);
        // "&" would mark a shortcut in an action's text.
        menu.addAction(util::qs(util::replace_all(link.site + ": «" + query + "»", "&", "&&")), this,
                       [this, url] { common::open_url(this, url); });
    }
    // Blocks until the menu closes, so the local menu outlives the choice made in it. The status
    // below is set after that.
    menu.exec(m_browser_btn->mapToGlobal(QPoint(0, m_browser_btn->height())));
    // Tests only the beginning of the text: ensure_server returns either an address or a message
    // that starts with this word.
    const bool failed = address.rfind("помилка", 0) == 0;
    m_frame.m_status->setText(
        util::qs(failed ? "Приймач закладки не запущено (" + address + "); скористайтесь «📥 Імпорт»"
                        : "Приймач закладки: " + address + " • робота: " + util::left(w->name, 60)));
}

void ExecutorsPage::on_captured(const receiver::CaptureEvent& event)
{
    // Candidates are taken only when the open tender is the one the capture was aimed at and its
    // work still exists. Otherwise the page is just reported in the status line.
    const bool ours = m_frame.tender() && event.target.tender_key == m_frame.key() &&
                      !event.target.work_id.empty() && work_by_id(event.target.work_id);
    if (!ours) {
        m_frame.m_status->setText(util::qs("Отримано з " + event.host + ": " + std::to_string(event.n) +
                                           " кандидатів (інший тендер / без роботи)"));
        return;
    }
    // The work comes from the event and not from the list's selection, as the user may have moved
    // to another work since the capture.
    add_contacts(event.target.work_id, event.parsed, event.host);
}

// Merges parsed contacts into a work's stored candidates, for both captures and imports. It may
// run during a search; take_result then recognises the new candidates and keeps them.
void ExecutorsPage::add_contacts(const std::string& work_id, const Json& parsed, const std::string& host)
{
    works::WorkItem* w = work_by_id(work_id);
    if (!w)
        return;
    const Json fresh = capture::to_candidates(parsed, host);
    const std::vector<Json> merged = executors::merge_candidates({as_rows(w->candidates), as_rows(fresh)});
    w->candidates = slim_firms(merged, STORED_AFTER_ADD);
    // Copied while `w` is known to be valid: it points into the frame's works, and the status is
    // written only after save and refresh_all have run.
    const std::string name = w->name;
    // A held search result would hide the new contacts, since shown() prefers it. Without it the
    // table falls back to the stored list, which has just been given them.
    m_frame.m_results.erase(work_id);
    m_frame.save();
    m_frame.refresh_all();
    // The number is what the page gave, not how much the list grew: five contacts of which three
    // were already known are still reported as five.
    m_frame.m_status->setText(util::qs("Додано з " + (host.empty() ? std::string("вставки") : host) + ": " +
                                       std::to_string(parsed.is_array() ? parsed.size() : 0) +
                                       " кандидатів → «" + util::left(name, 60) + "»"));
}

void ExecutorsPage::on_import()
{
    const std::optional<works::WorkItem> w = current_work();
    if (!w) {
        common::inform(this, QStringLiteral("Імпорт"), QString::fromUtf8(PICK_WORK));
        return;
    }
    // `w` is a copy, so its name and id stay usable while the dialog runs. add_contacts looks the
    // work up again by id when it closes.
    ImportDialog dialog(this, w->name);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const Json payload = dialog.payload();
    const Json parsed = dialog.parsed();
    const std::string url = util::text_field(payload, "url");
    // The stored text has a bound of its own, separate from the one the dialog parsed with, so
    // `parsed` can hold contacts from beyond the stored part.
    const Json stored = {{"url", url}, {"text", util::left(util::text_field(payload, "text"), 300000)}};
    receiver::save_capture(stored, parsed, m_frame.key(), w->id);
    add_contacts(w->id, parsed, url.empty() ? std::string("вставка") : capture::_host(url));
    // Added after add_contacts, which sets the status text; a note written earlier would be
    // overwritten.
    if (const std::string note = capture::cut_note(payload, capture::PASTE_CAP); !note.empty())
        m_frame.m_status->setText(m_frame.m_status->text() + QStringLiteral(" • ") + util::qs(note));
}

ImportDialog::ImportDialog(QWidget* parent, const std::string& work_name) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Імпорт кандидатів зі сторінки"));
    resize(760, 520);
    // The label is rich text because of the bold tag, so the work's name is escaped: a "<" in it
    // would otherwise be read as markup.
    auto* work = new QLabel(util::qs("Робота: <b>" + util::html_escape(util::left(work_name, 100)) + "</b>"));
    work->setTextFormat(Qt::RichText);
    m_url = new QLineEdit;
    m_url->setPlaceholderText(
        QStringLiteral("Адреса сторінки (необов'язково), напр. https://www.olx.ua/uk/uslugi/…"));
    m_text = new QPlainTextEdit;
    m_text->setPlaceholderText(QStringLiteral(
        "Вставте текст сторінки: Ctrl+A, Ctrl+C у браузері → Ctrl+V сюди (або лише виділене)"));
    m_preview = plain_text::label(new QLabel); // names found in the pasted page
    m_preview->setWordWrap(true);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(work);
    layout->addWidget(m_url);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_preview);
    layout->addWidget(box);
    m_ok = box->button(QDialogButtonBox::Ok);
    // OK goes to the dialog's own accept, which may put off closing until the text is parsed,
    // while Cancel closes at once.
    connect(box, &QDialogButtonBox::accepted, this, &ImportDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A long paste is parsed once typing pauses, not at every key.
    m_preview_timer = new QTimer(this);
    m_preview_timer->setSingleShot(true);
    m_preview_timer->setInterval(400);
    connect(m_preview_timer, &QTimer::timeout, this, &ImportDialog::parse);
    connect(m_text, &QPlainTextEdit::textChanged, this, &ImportDialog::changed);
    connect(m_url, &QLineEdit::textChanged, this, &ImportDialog::changed);
}

// Reads the widgets, so it belongs in the window's thread. parse() calls it while building the
// job's function, and the worker gets a finished copy.
Json ImportDialog::payload() const
{
    return {{"url", util::trim(util::ss(m_url->text()))}, {"text", util::ss(m_text->toPlainText())}};
}

// Runs on a change of the text or the address. Raising m_edits makes the result of a parse already
// under way stale, and clearing m_failed lets a text that failed be tried again in its new form.
void ImportDialog::changed()
{
    ++m_edits;
    m_current = false;
    m_failed = false;
    // characterCount includes the document's closing paragraph separator, so an empty document
    // counts 1. A paste of 49999 characters is parsed at once, one of 50000 waits for the timer.
    if (m_text->document()->characterCount() <= LONG_PASTE) {
        parse();
        return;
    }
    m_preview->setText(QStringLiteral("Розбираю текст…"));
    m_preview_timer->start();
}

// Starts a parse unless one is running or the present text is already parsed or has failed. At
// most one job runs at a time; an edit made meanwhile is picked up by on_finished. The timer is
// stopped first, since OK can lead here while it is still counting.
void ImportDialog::parse()
{
    m_preview_timer->stop();
    if (m_parsing || m_current || m_failed)
        return; // the job that runs starts the next one when it ends
    m_parsing = true;
    // Remembers which text this job has. If a job starts at edit 1 and another key makes it edit
    // 2, the result for 1 is dropped as stale, and on_finished starts a parse for 2.
    const unsigned edits = m_edits;
    struct Found
    {
        Json parsed;
        std::string note;
    };
    // A pasted page is parsed whole (up to its own bound), not cut at what the bookmarklet sends.
    start_job(
        this, "import_parse",
        [pasted = payload()](const util::Job&) {
            return Found{capture::parse_capture(pasted, capture::PASTE_CAP),
                         capture::cut_note(pasted, capture::PASTE_CAP)};
        },
        JobHandlers<Found>{
            .on_result =
                [this, edits](Found found) {
                    if (edits != m_edits)
                        return; // the text changed since; the newer text is parsed next
                    // Replaced together with m_current, so the parsed contacts may be used only
                    // while m_current is set; after an edit they still belong to the older text.
                    m_parsed = std::move(found.parsed);
                    m_current = true;
                    std::vector<std::string> shown;
                    // The preview names at most six contacts. With seven found, it shows the full
                    // count, six entries and a closing "…".
                    for (std::size_t i = 0; i < m_parsed.size() && i < 6; ++i)
                        shown.push_back(util::trim(util::text_field(m_parsed[i], "name") + " " +
                                                   util::text_field(m_parsed[i], "phone")));
                    std::string text = "Знайдено кандидатів: " + std::to_string(m_parsed.size()) + ": " +
                                       util::join(shown, "; ");
                    if (m_parsed.size() > 6)
                        text += "…";
                    if (!found.note.empty())
                        text += "\n" + found.note;
                    m_preview->setText(util::qs(text));
                },
            .on_error =
                [this, edits](const QString& message) {
                    // An error about an older text is ignored like an old result; the newer text
                    // gets its own parse.
                    if (edits != m_edits)
                        return;
                    m_failed = true; // tried again after the next change, not in a loop
                    // Gives up a pending OK, so the dialog stays open with the error in view and
                    // on_finished enables the button again.
                    m_accepting = false;
                    m_preview->setText(message);
                },
            .on_finished =
                [this] {
                    // Cleared first, because parse() returns at once while it is set. Then a
                    // waiting OK closes the dialog if the result is current. If the text has
                    // changed, a new parse starts: at once when OK is waiting, otherwise only if
                    // the timer is not already going to start it.
                    m_parsing = false;
                    if (m_accepting && m_current)
                        QDialog::accept();
                    else if (!m_current && !m_failed && (m_accepting || !m_preview_timer->isActive()))
                        parse();
                    // The button stays disabled while an OK is still waiting for the next parse.
                    m_ok->setEnabled(!m_accepting);
                },
        });
}

// Closes at once when the contacts match the text. Otherwise it records the wish to close and lets
// the parse finish the job. An edit made while waiting does not cancel the wish: the dialog closes
// with the newer text's contacts.
void ImportDialog::accept()
{
    if (m_current) {
        QDialog::accept();
        return;
    }
    if (m_failed)
        return; // the preview shows why
    // Set before parse(), which returns without starting anything when a job is already running;
    // that job's on_finished then sees the flag and closes the dialog or parses again.
    m_accepting = true;
    m_ok->setEnabled(false);
    m_preview->setText(QStringLiteral("Розбираю текст…"));
    parse();
}

} // namespace executors_page
