#include "funnel/ui/funnel_tab.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/plain_text.h"
#include "core/ui/routes.h"
#include "core/ui/run_panel.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "funnel/reminders.h"
#include "funnel/team.h"
#include "funnel/ui/team_job.h"
#include "monitor/monitor.h"

namespace funnel_tab {

namespace {

// The table's columns in order: a field, or null for the time left after the submission end.
std::vector<const funnel::Field*> make_columns()
{
    std::vector<const funnel::Field*> out;
    for (const funnel::Field& f : funnel::FIELDS) {
        if (f.header.empty())
            continue;
        out.push_back(&f);
        if (f.name == "tender_end")
            out.push_back(nullptr);
    }
    return out;
}

const std::vector<const funnel::Field*> COLUMNS = make_columns();

int time_left_column()
{
    const auto it = std::find(COLUMNS.begin(), COLUMNS.end(), nullptr);
    return static_cast<int>(it - COLUMNS.begin());
}

} // namespace

const funnel::Field* field_at(int column)
{
    return column >= 0 && column < static_cast<int>(COLUMNS.size())
               ? COLUMNS[static_cast<std::size_t>(column)]
               : nullptr;
}

int column_of(std::string_view field)
{
    for (std::size_t c = 0; c < COLUMNS.size(); ++c)
        if (COLUMNS[c] && COLUMNS[c]->name == field)
            return static_cast<int>(c);
    return -1;
}

const int C_ID = column_of("tender_id");
const int C_TITLE = column_of("title");
const int C_DIRECTION = column_of("direction");
const int C_STATUS = column_of("status");
const int C_AMOUNT = column_of("amount");
const int C_OUR_PRICE = column_of("our_price");
const int C_COST = column_of("cost");
const int C_MARGIN = column_of("margin_pct");
const int C_RESULT = column_of("result_amount");
const int C_ENQUIRY_END = column_of("enquiry_end");
const int C_TENDER_END = column_of("tender_end");
const int C_LEFT = time_left_column();
const int C_NOTES = column_of("notes");
const int C_OWNER = column_of("owner");

const std::vector<std::string> F_HEADERS = [] {
    std::vector<std::string> out;
    for (const funnel::Field* f : COLUMNS)
        out.emplace_back(f ? std::string(f->header) : std::string("Залишилось"));
    return out;
}();
const std::vector<int> EDIT_COLS = [] {
    std::vector<int> out;
    for (std::size_t c = 0; c < COLUMNS.size(); ++c)
        if (COLUMNS[c] && COLUMNS[c]->by_hand)
            out.push_back(static_cast<int>(c));
    return out;
}();
const std::vector<std::string> S_HEADERS = {"Напрям",       "Усього",     "Активні",       "Подали",
                                            "Виграли",      "Програли",   "Відмова",       "Win rate, %",
                                            "Виручка, грн", "Маржа, грн", "Сер. маржа, %", "У роботі, грн"};
const std::vector<std::string> EXPORT_HEADERS = {
    "ID",      "Назва",     "Напрям",       "Статус",     "Бюджет",  "Наша ціна", "Собівартість",
    "Маржа %", "Результат", "Уточнення до", "Подання до", "Нотатки", "Посилання"};

namespace {

const QString LINE_MARK = QStringLiteral(" ⏎ ");
const QString ALL = QStringLiteral("усі");
const QString ACTIVE = QStringLiteral("активні");
const QString MINE = QStringLiteral("мої");
const QString NO_OWNER = QStringLiteral("без відповідального");
const QString CLEAR_OWNER = QStringLiteral("— зняти —");
const QString PICK_ROW = QStringLiteral("Виберіть тендер у таблиці.");
const QColor RED(QStringLiteral("#dc3545"));
const QColor ORANGE(QStringLiteral("#fd7e14"));

// The field a user types into at a column, null for the other columns.
const funnel::Field* edit_field(int column)
{
    const funnel::Field* f = field_at(column);
    return f && f->by_hand ? f : nullptr;
}

// A deadline in local time, "" when none or unreadable.
QString local_date(const std::string& iso)
{
    const std::optional<QDateTime> dt = funnel::parse_dt(iso);
    return dt ? dt->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

QString one_line(const std::string& text)
{
    return util::qs(text).replace(QLatin1Char('\n'), LINE_MARK);
}

QStringList qlist(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out << util::qs(s);
    return out;
}

QPushButton* button(const char* text, const char* color, const char* name)
{
    auto* b = common::button(text, color);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QTableWidgetItem* text_item(const QString& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidgetItem* num_item(std::optional<double> v, int decimals, bool editable)
{
    auto* item = new common::NumItem(v, decimals);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The row as just written: one field's value.
void set_field(funnel::FunnelRow& row, const funnel::Field& field, const Json& value)
{
    if (field.number)
        row.*field.number = util::to_number(value);
    else
        row.*field.text = util::str(value);
}

// A cell as the table shows a field of the row, editable when the user may type into it.
QTableWidgetItem* field_item(const funnel::FunnelRow& row, const funnel::Field& field, bool edit)
{
    const bool editable = edit && field.by_hand;
    if (field.number)
        return num_item(row.*field.number, field.decimals, editable);
    const std::string& text = row.*field.text;
    if (field.date)
        return text_item(local_date(text), editable);
    return text_item(field.by_hand ? one_line(text) : util::qs(text), editable);
}

// Columns fitted to their contents once the table is filled.
const int FITTED_COLUMNS[] = {C_ID, C_STATUS, C_LEFT, C_ENQUIRY_END, C_TENDER_END};
// Rows filled at once (more than a window shows), then per turn of the event loop.
constexpr int FIRST_FILL = 150;
constexpr int FILL_STEP = 400;

// What the search field looks in: the row's tender id, title and notes.
QString search_text(const funnel::FunnelRow& r)
{
    return util::qs(r.tender_id + " " + r.title + " " + r.notes);
}

// The status column's drop-down: an editor over the cell, opened by a click, that writes the
// chosen status at once. One editor at a time rather than a widget per row keeps a long funnel
// quick to fill. Its cells' sizes are measured once per look, as the table's other cells are.
class StatusDelegate final : public tables::MeasuredDelegate
{
public:
    using tables::MeasuredDelegate::MeasuredDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("status_editor"));
        box->addItems(qlist(funnel::STATUSES));
        auto* self = const_cast<StatusDelegate*>(this);
        connect(box, &QComboBox::activated, self, [self, box] {
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        QTimer::singleShot(0, box, [box] { box->showPopup(); });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        box->setCurrentIndex(std::max(0, box->findText(index.data().toString())));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString chosen = static_cast<QComboBox*>(editor)->currentText();
        if (chosen != index.data().toString())
            model->setData(index, chosen);
    }
};

// The funnel table; it says when a cell editor has closed, so that a refresh asked for while the
// user was typing follows the edit instead of throwing it away.
class FunnelTable final : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;

    std::function<void()> on_editor_closed;
    bool editing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        QTableWidget::closeEditor(editor, hint);
        if (on_editor_closed)
            on_editor_closed();
    }
};

// The monitor setting's codes, split at commas, semicolons and blanks.
std::vector<std::string> our_codes()
{
    const Json value = settings_table::get(monitor::monitor_cfg(), monitor::keys::OUR_EDRPOU);
    std::vector<std::string> parts;
    if (value.is_array()) {
        for (const Json& v : value)
            parts.push_back(util::text_or_number(v));
    } else {
        parts.push_back(util::text_or_number(value));
    }
    std::vector<std::string> out;
    for (const std::string& p : parts)
        for (const QString& code :
             util::qs(p).split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
            out.push_back(util::ss(code));
    return out;
}

} // namespace

std::optional<std::optional<double>> parse_cell_number(const QString& text)
{
    QString t;
    t.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            t.append(c);
    if (t.isEmpty())
        return std::optional<double>();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    const std::optional<double> v = util::parse_number(util::ss(t));
    if (!v)
        return std::nullopt;
    return v;
}

TimeLeft time_left(const funnel::FunnelRow& row)
{
    if (!funnel::is_active(row.status))
        return {};
    const std::optional<double> enquiry = funnel::hours_left(row.enquiry_end);
    const std::optional<double> submission = funnel::hours_left(row.tender_end);
    std::optional<double> nearest;
    for (const auto& h : {enquiry, submission})
        if (h && *h > 0 && (!nearest || *h < *nearest))
            nearest = h;
    if (!nearest)
        nearest = submission;
    if (!nearest)
        return {};
    const double h = *nearest;
    TimeLeft out;
    if (h <= 0) {
        out.text = QStringLiteral("минуло");
        return out;
    }
    // Hours are rounded as the days are: a deadline 30 hours away read a moment later is still
    // "30 год", not "29 год".
    if (h < 48)
        out.text = QString::number(std::llround(h)) + QStringLiteral(" год");
    else
        out.text = util::qs(util::fmt_fixed(h / 24, 1)) + QStringLiteral(" дн");
    if (h <= 24)
        out.color = RED;
    else if (h <= 72)
        out.color = ORANGE;
    return out;
}

FunnelWidget::FunnelWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Воронка"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: #0b5ed7;"));
    title->setToolTip(QStringLiteral("Статуси, дедлайни з нагадуваннями, нотатки, результати"));
    lay->addWidget(title);
    build_filters(lay);
    build_buttons(lay);

    // The status line (plain text: keys, statuses and links may come from a colleague's snapshot)
    // and under it the bar of the tab's job, shown while one runs.
    auto* panel = new run_panel::RunPanel(nullptr, nullptr);
    panel->status_in_row();
    m_status = panel->status();
    m_progress = panel->bar();
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMaximumHeight(14);
    m_progress->setTextVisible(false);
    m_progress->hide();
    lay->addWidget(panel);

    auto* splitter = new QSplitter(Qt::Vertical);
    auto* top = new QWidget;
    auto* top_lay = new QVBoxLayout(top);
    top_lay->setContentsMargins(0, 0, 0, 0);
    auto* table = new FunnelTable(0, static_cast<int>(F_HEADERS.size()));
    // A refresh asked for during an edit (the periodic jobs, a monitor pass) comes once the
    // editor has closed, and after its value was written; an editor opened right after (Tab)
    // keeps it waiting.
    table->on_editor_closed = [this, table] {
        if (m_refresh_pending && !table->editing())
            QTimer::singleShot(0, this, [this] {
                if (m_refresh_pending)
                    refresh();
            });
    };
    m_table = table;
    m_table->setObjectName(QStringLiteral("funnel_table"));
    m_table->setHorizontalHeaderLabels(qlist(F_HEADERS));
    common::style_table(m_table);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    m_table->setToolTip(
        QStringLiteral("Редаговані колонки: напрям, наша ціна, собівартість, маржа, результат, "
                       "нотатки. Статус — у списку."));
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(C_TITLE, QHeaderView::Stretch);
    for (int c : {C_ID, C_STATUS, C_LEFT, C_ENQUIRY_END, C_TENDER_END})
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The notes keep their width: the fitting of the other columns never takes it.
    header->setSectionResizeMode(C_NOTES, QHeaderView::Fixed);
    m_table->setColumnWidth(C_NOTES, 220);
    // No column is sorted until the user clicks a header: the rows keep the list's order (the
    // nearest submission end first) rather than the header's default of the first column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->verticalHeader()->setVisible(false);
    m_table->setItemDelegateForColumn(C_STATUS, new StatusDelegate(m_table));
    connect(m_table, &QTableWidget::cellClicked, this, [this](int r, int c) {
        if (c == C_STATUS && !m_read_only)
            if (QTableWidgetItem* item = m_table->item(r, c))
                m_table->editItem(item);
    });
    connect(m_table, &QTableWidget::itemChanged, this, &FunnelWidget::on_item_changed);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &FunnelWidget::on_selection);
    top_lay->addWidget(m_table, 1);

    auto* notes_row = new QHBoxLayout;
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("notes"));
    // Three lines of notes, at most 110 px: the table above keeps the rest of the height.
    m_notes->setMaximumHeight(std::min(110, 3 * m_notes->fontMetrics().lineSpacing() + 16));
    m_notes->setPlaceholderText(
        QStringLiteral("Нотатки до вибраного тендера (контакти, домовленості, що підготувати)…"));
    notes_row->addWidget(m_notes, 1);
    m_save_notes = button("Зберегти нотатки", "#0b5ed7", "save_notes");
    connect(m_save_notes, &QPushButton::clicked, this, &FunnelWidget::save_notes);
    notes_row->addWidget(m_save_notes, 0, Qt::AlignTop);
    top_lay->addLayout(notes_row);
    splitter->addWidget(top);

    // The statistics take the whole width (twelve columns of numbers) and the two charts share the
    // width under them, so that their labels have room.
    auto* bottom = new QWidget;
    auto* bottom_lay = new QVBoxLayout(bottom);
    bottom_lay->setContentsMargins(0, 0, 0, 0);
    m_stats = new QTableWidget(0, static_cast<int>(S_HEADERS.size()));
    m_stats->setObjectName(QStringLiteral("stats_table"));
    m_stats->setHorizontalHeaderLabels(qlist(S_HEADERS));
    common::style_table(m_stats);
    m_stats->verticalHeader()->setVisible(false);
    // Directions named alike ("Будівельні роботи та реконструкція закладів …") keep their ends
    // apart when their column is narrow: on one line, cut in the middle.
    m_stats->setWordWrap(false);
    m_stats->setTextElideMode(Qt::ElideMiddle);
    bottom_lay->addWidget(m_stats, 1);
    auto* charts = new QHBoxLayout;
    m_status_chart = common::make_plot(QStringLiteral("Тендери за статусами"), false);
    m_status_chart->setObjectName(QStringLiteral("status_chart"));
    charts->addWidget(m_status_chart, 1);
    m_winrate_chart = common::make_plot(QStringLiteral("Win rate за напрямами, %"), false);
    m_winrate_chart->setObjectName(QStringLiteral("winrate_chart"));
    charts->addWidget(m_winrate_chart, 1);
    bottom_lay->addLayout(charts);
    splitter->addWidget(bottom);
    splitter->setSizes({520, 260});
    lay->addWidget(splitter, 1);

    refresh();
}

void FunnelWidget::build_filters(QVBoxLayout* lay)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Статус:")));
    m_status_filter = new QComboBox;
    m_status_filter->setObjectName(QStringLiteral("status_filter"));
    m_status_filter->addItems(QStringList{ALL, ACTIVE} + qlist(funnel::STATUSES));
    row->addWidget(m_status_filter);
    row->addWidget(new QLabel(QStringLiteral("Напрям:")));
    m_direction_filter = new QComboBox;
    m_direction_filter->setObjectName(QStringLiteral("direction_filter"));
    m_direction_filter->addItem(ALL);
    // A colleague's direction may be hundreds of characters long: the filter keeps a width of its
    // own (the long name shows cut, whole in its tooltip) instead of widening the page to it.
    m_direction_filter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_direction_filter->setMinimumContentsLength(28);
    connect(m_direction_filter, &QComboBox::currentTextChanged, m_direction_filter,
            [box = m_direction_filter](const QString& text) { box->setToolTip(plain_text::tip(text)); });
    row->addWidget(m_direction_filter);
    row->addWidget(new QLabel(QStringLiteral("Відповідальний:")));
    m_owner_filter = new QComboBox;
    m_owner_filter->setObjectName(QStringLiteral("owner_filter"));
    m_owner_filter->addItems({ALL, MINE, NO_OWNER});
    row->addWidget(m_owner_filter);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Пошук за ID / назвою / нотатками"));
    row->addWidget(m_search, 1);
    lay->addLayout(row);
    for (QComboBox* box : {m_status_filter, m_direction_filter, m_owner_filter})
        connect(box, &QComboBox::currentIndexChanged, this, &FunnelWidget::refresh);
    connect(m_search, &QLineEdit::textChanged, this, &FunnelWidget::apply_filter);
}

void FunnelWidget::build_buttons(QVBoxLayout* lay)
{
    const struct
    {
        const char* text;
        const char* color;
        const char* name;
        std::function<void()> action;
    } defs[] = {
        {"Оновити", "#6c757d", "refresh", [this] { refresh(); }},
        {"① Автосмета", "#fd7e14", "open_estimate",
         [this] { open_selected(QString::fromLatin1(funnel_targets::ESTIMATE)); }},
        {"📄 Документи", "#495057", "open_docs",
         [this] { open_selected(QString::fromLatin1(funnel_targets::DOCS)); }},
        {"② Доцільність", "#6f42c1", "open_feasibility",
         [this] { open_selected(QString::fromLatin1(funnel_targets::FEASIBILITY)); }},
        {"Відкрити в Prozorro", "#0b5ed7", "open_prozorro", [this] { open_in_prozorro(); }},
        {"Перевірити результати", "#198754", "check_results", [this] { check_results(); }},
        {"📊 Розбір підсумків", "#6f42c1", "review", [this] { open_review(); }},
        {"👤 Відповідальний", "#495057", "owner", [this] { set_owner(); }},
        {"🔄 Команда", "#0d6efd", "team_sync", [this] { team_sync(); }},
        {"Видалити", "#dc3545", "delete", [this] { delete_selected(); }},
        {"Експорт", "#20c997", "export", [this] { export_rows(); }},
    };
    QHBoxLayout* row = nullptr;
    int n = 0;
    for (const auto& d : defs) {
        if (n % 6 == 0) {
            if (row)
                row->addStretch(1);
            row = new QHBoxLayout;
            lay->addLayout(row);
        }
        auto* b = button(d.text, d.color, d.name);
        connect(b, &QPushButton::clicked, this, d.action);
        row->addWidget(b);
        ++n;
    }
    if (row)
        row->addStretch(1);
}

Worker* FunnelWidget::running_job() const
{
    return m_worker && m_worker->isRunning() ? m_worker.data() : nullptr;
}

void FunnelWidget::set_status(const QString& text)
{
    m_status->setText(text);
}

void FunnelWidget::rebuild_directions(const std::vector<funnel::FunnelRow>& all)
{
    std::set<std::string> names;
    for (const funnel::FunnelRow& r : all)
        if (!r.direction.empty())
            names.insert(r.direction);
    const QString chosen = m_direction_filter->currentText();
    const QSignalBlocker block(m_direction_filter);
    m_direction_filter->clear();
    m_direction_filter->addItem(ALL);
    for (const std::string& n : names)
        m_direction_filter->addItem(util::qs(n));
    const int i = m_direction_filter->findText(chosen);
    m_direction_filter->setCurrentIndex(i >= 0 ? i : 0);
}

void FunnelWidget::refresh()
{
    if (m_filling)
        return;
    if (static_cast<const FunnelTable*>(m_table)->editing()) {
        m_refresh_pending = true; // refilling now would close the editor and drop what is typed
        return;
    }
    m_refresh_pending = false;
    m_read_only = !team::can("edit");
    // All rows are read once: the direction filter's choices and the statistics are over all of
    // them, the table over those the drop-downs choose.
    const std::vector<funnel::FunnelRow> all = funnel::pipeline_list();
    rebuild_directions(all);

    const QString status = m_status_filter->currentText();
    const QString direction = m_direction_filter->currentText();
    std::optional<std::string> status_arg;
    if (funnel::is_status(util::ss(status)))
        status_arg = util::ss(status);
    std::optional<std::string> direction_arg;
    if (direction != ALL)
        direction_arg = util::ss(direction);
    const QString owner = m_owner_filter->currentText();
    const std::string user = owner == MINE ? team::current_user() : std::string();
    std::vector<funnel::FunnelRow> kept;
    kept.reserve(all.size());
    for (const funnel::FunnelRow& r : all) {
        if ((status_arg && r.status != *status_arg) || (direction_arg && r.direction != *direction_arg))
            continue;
        if (status == ACTIVE && !funnel::is_active(r.status))
            continue;
        if (owner == MINE && (user.empty() || r.owner != user))
            continue;
        if (owner == NO_OWNER && !util::trim(r.owner).empty())
            continue;
        kept.push_back(r);
    }
    m_all = std::move(kept);
    m_search_texts.clear();
    m_search_texts.reserve(m_all.size());
    for (const funnel::FunnelRow& r : m_all)
        m_search_texts.push_back(search_text(r));
    apply_filter();
    fill_stats(funnel::funnel_stats(all));
}

void FunnelWidget::apply_filter()
{
    if (m_filling)
        return;
    if (static_cast<const FunnelTable*>(m_table)->editing()) {
        m_refresh_pending = true; // refilling now would close the editor and drop what is typed
        return;
    }
    const QString needle = util::qs(util::trim(util::ss(m_search->text())));
    std::vector<funnel::FunnelRow> rows;
    for (std::size_t i = 0; i < m_all.size(); ++i)
        if (needle.isEmpty() || m_search_texts[i].contains(needle, Qt::CaseInsensitive))
            rows.push_back(m_all[i]);
    // The same rows in the same order as the table holds whole, with the same rights: a fill
    // would give the same table, so only what changes with the clock (the time left) is written
    // again, and the table keeps its sort, scroll and selection. Showing the tab and the periodic
    // refreshes mostly find the funnel as it was.
    if (m_table_current && m_filled == static_cast<int>(m_rows.size()) && m_filled_read_only == m_read_only &&
        rows == m_rows) {
        update_time_left();
        return;
    }
    m_rows = std::move(rows);
    fill_table();
}

void FunnelWidget::update_time_left()
{
    // The cells are taken first: a table sorted by the time left moves its rows as they change.
    std::vector<std::pair<QTableWidgetItem*, const funnel::FunnelRow*>> cells;
    cells.reserve(m_rows.size());
    std::unordered_map<std::string, const funnel::FunnelRow*> by_key;
    by_key.reserve(m_rows.size());
    for (const funnel::FunnelRow& r : m_rows)
        by_key.emplace(r.key, &r);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const QTableWidgetItem* id = m_table->item(r, C_ID);
        QTableWidgetItem* left = m_table->item(r, C_LEFT);
        if (!id || !left)
            continue;
        if (const auto it = by_key.find(util::ss(id->data(Qt::UserRole).toString())); it != by_key.end())
            cells.emplace_back(left, it->second);
    }
    m_filling = true; // no edit is handled
    for (const auto& [item, row] : cells) {
        const TimeLeft left = time_left(*row);
        item->setText(left.text); // the same text changes nothing
        const QVariant color = left.color ? QVariant(QBrush(*left.color)) : QVariant();
        if (item->data(Qt::ForegroundRole) != color)
            item->setData(Qt::ForegroundRole, color);
    }
    m_filling = false;
}

void FunnelWidget::fill_table()
{
    const std::uint64_t round = ++m_fill_round;
    m_filling = true;
    m_table->setSortingEnabled(false);
    // Columns that fit their contents would be measured again after every cell: they are fitted
    // once, after the fill.
    QHeaderView* header = m_table->horizontalHeader();
    for (int c : FITTED_COLUMNS)
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    m_filled = 0;
    m_filled_read_only = m_read_only;
    m_table_current = true;
    // The rows a window shows and more; a list sorted by a column is filled whole, since its first
    // rows are known only once all are in.
    const bool sorted =
        header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < header->count();
    const int first = sorted ? static_cast<int>(m_rows.size()) : FIRST_FILL;
    for (; m_filled < std::min(first, static_cast<int>(m_rows.size())); ++m_filled)
        fill_row(m_filled, m_rows[static_cast<std::size_t>(m_filled)]);
    m_table->setUpdatesEnabled(true);
    m_save_notes->setEnabled(!m_read_only);
    m_notes->setReadOnly(m_read_only);
    m_filling = false;
    set_status(QStringLiteral("У воронці (за фільтром): %1").arg(m_rows.size()));
    if (m_filled < static_cast<int>(m_rows.size()))
        QTimer::singleShot(0, this, [this, round] { fill_more(round); });
    else
        end_fill();
    on_selection();
}

void FunnelWidget::fill_more(std::uint64_t round)
{
    if (round != m_fill_round)
        return; // a later fill took the table
    if (static_cast<const FunnelTable*>(m_table)->editing()) {
        // Filling would close the editor: the rest follows once it is closed.
        QTimer::singleShot(50, this, [this, round] { fill_more(round); });
        return;
    }
    m_filling = true;
    const int end = std::min(m_filled + FILL_STEP, static_cast<int>(m_rows.size()));
    for (; m_filled < end; ++m_filled)
        fill_row(m_filled, m_rows[static_cast<std::size_t>(m_filled)]);
    m_filling = false;
    if (m_filled < static_cast<int>(m_rows.size()))
        QTimer::singleShot(0, this, [this, round] { fill_more(round); });
    else
        end_fill();
}

void FunnelWidget::end_fill()
{
    QHeaderView* header = m_table->horizontalHeader();
    for (int c : FITTED_COLUMNS)
        header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_filling = true; // sorting moves items: no edit is handled
    m_table->setSortingEnabled(true);
    m_filling = false;
}

void FunnelWidget::fill_row(int r, const funnel::FunnelRow& row)
{
    const bool edit = !m_read_only;
    for (int c = 0; c < static_cast<int>(COLUMNS.size()); ++c) {
        QTableWidgetItem* item = nullptr;
        if (c == C_ID) {
            item = text_item(util::qs(row.tender_id.empty() ? row.key : row.tender_id), false);
            item->setData(Qt::UserRole, util::qs(row.key));
        } else if (c == C_STATUS) {
            item = text_item(util::qs(row.status), edit);
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            item->setForeground(QColor(util::qs(funnel::status_color(row.status))));
        } else if (c == C_LEFT) {
            const TimeLeft left = time_left(row);
            item = text_item(left.text, false);
            if (left.color)
                item->setForeground(*left.color);
        } else {
            item = field_item(row, *field_at(c), edit);
        }
        if (c == C_NOTES)
            item->setToolTip(plain_text::tip(row.notes));
        else if (c == C_OWNER && !row.updated_by.empty())
            item->setToolTip(plain_text::tip("Остання зміна: " + row.updated_by));
        m_table->setItem(r, c, item);
    }
}

void FunnelWidget::fill_stats(const std::vector<funnel::FunnelStatsRow>& stats)
{
    m_stats->setSortingEnabled(false);
    m_stats->clearContents();
    m_stats->setRowCount(static_cast<int>(stats.size()));
    auto count = [](const funnel::FunnelStatsRow& s, const std::string& status) {
        const auto it = s.counts.find(status);
        return it == s.counts.end() ? 0 : it->second;
    };
    for (int r = 0; r < static_cast<int>(stats.size()); ++r) {
        const funnel::FunnelStatsRow& s = stats[static_cast<std::size_t>(r)];
        int active = 0;
        for (const std::string& st : funnel::ACTIVE_STATUSES)
            active += count(s, st);
        std::vector<QTableWidgetItem*> cells = {
            text_item(util::qs(s.direction), false),
            num_item(s.total, 0, false),
            num_item(active, 0, false),
            num_item(s.submitted, 0, false),
            num_item(s.won, 0, false),
            num_item(s.lost, 0, false),
            num_item(count(s, "відмова"), 0, false),
            num_item(s.win_rate, 1, false),
            num_item(s.revenue, 0, false),
            num_item(s.margin_uah, 0, false),
            num_item(s.avg_margin_pct, 1, false),
            num_item(s.pipeline_value, 0, false),
        };
        const bool total = s.direction == funnel::TOTAL_ROW;
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            if (total) {
                QFont f = cells[static_cast<std::size_t>(c)]->font();
                f.setBold(true);
                cells[static_cast<std::size_t>(c)]->setFont(f);
            }
            m_stats->setItem(r, c, cells[static_cast<std::size_t>(c)]);
        }
    }

    std::vector<std::string> labels;
    std::vector<Json> counts;
    if (!stats.empty())
        for (const std::string& st : funnel::STATUSES) {
            labels.push_back(st);
            counts.emplace_back(count(stats.back(), st));
        }
    common::draw_hbars(
        m_status_chart, labels, {{"Тендерів", counts, common::PALETTE.at("count")}},
        [](double v) { return util::fmt_fixed(v, 0); }, true, {}, 34, false);

    std::vector<std::string> directions;
    std::vector<Json> rates;
    for (const funnel::FunnelStatsRow& s : stats) {
        if (s.direction == funnel::TOTAL_ROW || !s.win_rate)
            continue;
        if (directions.size() == 12)
            break;
        directions.push_back(s.direction);
        rates.emplace_back(*s.win_rate);
    }
    common::draw_hbars(
        m_winrate_chart, directions, {{"Win rate", rates, common::PALETTE.at("sum")}},
        [](double v) { return util::fmt_fixed(v, 0) + "%"; }, true, {}, 30, false);
    // The statistics show their rows (up to six; more scroll within the table) above the charts.
    const int shown_rows = std::min(m_stats->rowCount(), 6);
    int rows_height = 0;
    for (int r = 0; r < shown_rows; ++r)
        rows_height += m_stats->rowHeight(r);
    // The titles wrap onto up to three lines once the columns are fitted: their room is kept
    // for three, so the rows are not pushed under the table's lower edge.
    const QHeaderView* header = m_stats->horizontalHeader();
    const int header_height =
        std::max(header->sizeHint().height(), 3 * header->fontMetrics().lineSpacing() + 14);
    m_stats->setMinimumHeight(std::max(header_height, header->height()) + rows_height +
                              2 * m_stats->frameWidth() + 4);
    // The charts share the splitter's lower part with the statistics: each asks for the room its
    // labels need to stay readable (24 px a bar), so the splitter cannot squeeze them into "…".
    const std::pair<common::BarPlot*, std::size_t> plots[] = {{m_status_chart, labels.size()},
                                                              {m_winrate_chart, directions.size()}};
    for (const auto& [plot, bars] : plots)
        common::cap_chart_height(plot, bars);
}

const funnel::FunnelRow* FunnelWidget::row_of(const std::string& key) const
{
    for (const funnel::FunnelRow& r : m_rows)
        if (r.key == key)
            return &r;
    return nullptr;
}

int FunnelWidget::table_row_of(const std::string& key) const
{
    const QString k = util::qs(key);
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (const QTableWidgetItem* it = m_table->item(r, C_ID); it && it->data(Qt::UserRole).toString() == k)
            return r;
    return -1;
}

std::string FunnelWidget::selected_key() const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return {};
    const QTableWidgetItem* id = m_table->item(selected.first()->row(), C_ID);
    return id ? util::ss(id->data(Qt::UserRole).toString()) : std::string();
}

void FunnelWidget::on_item_changed(QTableWidgetItem* item)
{
    if (m_filling || m_read_only || !item)
        return;
    // The cell shows what was typed, which a refresh may have to put right: the next one fills.
    m_table_current = false;
    const QTableWidgetItem* id = m_table->item(item->row(), C_ID);
    if (!id)
        return;
    const std::string key = util::ss(id->data(Qt::UserRole).toString());
    if (item->column() == C_STATUS) {
        on_status_chosen(key, item->text());
        return;
    }
    const int column = item->column();
    const funnel::Field* edited = edit_field(column);
    if (!edited)
        return;
    const funnel::Field& field = *edited;
    const QString text = item->text();
    Json value;
    if (field.number) {
        const auto parsed = parse_cell_number(text);
        if (!parsed) {
            // The refresh restores the stored value; the message stays on the line after it.
            const QString message = QStringLiteral("«%1» — не число").arg(text);
            set_status(message);
            QTimer::singleShot(0, this, [this, message] {
                refresh();
                set_status(message);
            });
            return;
        }
        value = util::number_or_null(*parsed);
    } else {
        value = util::ss(QString(text).replace(LINE_MARK, QStringLiteral("\n")));
    }
    try {
        funnel::pipeline_update(key, Json{{std::string(field.name), value}});
    } catch (const std::exception& e) {
        set_status(QStringLiteral("Помилка: ") + util::qs(e.what()));
        QTimer::singleShot(0, this, [this] { refresh(); });
        return;
    }
    // The rows shown and the rows the filter chooses from both keep the value written.
    for (auto* rows : {&m_rows, &m_all})
        for (funnel::FunnelRow& r : *rows)
            if (r.key == key)
                set_field(r, field, value);
    for (std::size_t i = 0; i < m_all.size(); ++i)
        if (m_all[i].key == key)
            m_search_texts[i] = search_text(m_all[i]);
    // Once the edit has finished: the cell shows the value as stored (and sorts by it), and the
    // statistics follow; the rest of the table stays as it is.
    QTimer::singleShot(0, this, [this, key, column, edited] {
        const int r = table_row_of(key);
        const funnel::FunnelRow* row = row_of(key);
        if (r >= 0 && row && !m_filling) {
            m_filling = true;
            const bool sorting = m_table->isSortingEnabled();
            m_table->setSortingEnabled(false);
            if (edited->number) {
                m_table->setItem(r, column, num_item((*row).*edited->number, edited->decimals, true));
            } else if (column == C_NOTES) {
                if (QTableWidgetItem* notes = m_table->item(r, C_NOTES))
                    notes->setToolTip(plain_text::tip(row->notes));
            }
            m_table->setSortingEnabled(sorting);
            m_filling = false;
            if (column == C_NOTES && selected_key() == key)
                m_notes->setPlainText(util::qs(row->notes));
        }
        fill_stats(funnel::funnel_stats());
    });
}

void FunnelWidget::on_status_chosen(const std::string& key, const QString& status)
{
    if (m_filling || m_read_only)
        return;
    try {
        funnel::pipeline_update(key, Json{{"status", util::ss(status)}});
    } catch (const std::exception& e) {
        set_status(QStringLiteral("Помилка: ") + util::qs(e.what()));
        QTimer::singleShot(0, this, [this] { refresh(); });
        return;
    }
    // The refresh rebuilds the cell whose editor sent this, so it comes after the event.
    QTimer::singleShot(0, this, [this, key, status] {
        refresh();
        set_status(QStringLiteral("Статус %1… → «%2»").arg(util::qs(util::left(key, 12)), status));
    });
}

void FunnelWidget::on_selection()
{
    if (m_filling)
        return;
    const funnel::FunnelRow* row = row_of(selected_key());
    m_notes->setPlainText(row ? util::qs(row->notes) : QString());
}

void FunnelWidget::save_notes()
{
    if (m_read_only)
        return;
    const std::string key = selected_key();
    if (key.empty())
        return;
    try {
        funnel::pipeline_update(key, Json{{"notes", util::trim(util::ss(m_notes->toPlainText()))}});
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Воронка"), util::qs(e.what()));
        return;
    }
    refresh();
    // The refresh keeps the selection's place only by chance: the saved row is selected again.
    if (const int r = table_row_of(key); r >= 0)
        m_table->selectRow(r);
}

bool FunnelWidget::add_tender(const Json& tender, const std::string& direction)
{
    std::string dir = direction;
    if (dir.empty()) {
        std::vector<std::string> names;
        for (const Json& d : util::list(tender, "_directions"))
            if (const std::string s = util::text_of(d); !s.empty())
                names.push_back(s);
        dir = util::join(names, ", ");
    }
    const bool added = funnel::pipeline_add(tender, dir, "новий");
    refresh();
    return added;
}

void FunnelWidget::open_selected(const QString& target)
{
    const std::string key = selected_key();
    if (key.empty()) {
        common::inform(this, QStringLiteral("Воронка"), PICK_ROW);
        return;
    }
    const std::optional<funnel::FunnelRow> row = funnel::pipeline_get(key);
    if (!row) {
        refresh();
        return;
    }
    emit open_tender(Json(*row), target);
}

void FunnelWidget::open_in_prozorro()
{
    const std::string key = selected_key();
    const funnel::FunnelRow* row = row_of(key);
    if (!row) {
        common::inform(this, QStringLiteral("Воронка"), PICK_ROW);
        return;
    }
    QString address = util::qs(util::trim(row->url));
    if (address.isEmpty()) {
        Json ref = Json::object();
        ref["tenderID"] = row->tender_id;
        ref["id"] = row->key;
        address = util::qs(prozorro::tender_url(ref).value_or(""));
    }
    if (address.isEmpty())
        return;
    if (!common::is_web_address(address)) {
        set_status(QStringLiteral("Посилання не відкрито (не веб-адреса): ") + address);
        return;
    }
    common::open_url(this, address);
}

void FunnelWidget::job_started(const QString& text, bool busy)
{
    set_status(text);
    m_progress->setRange(0, busy ? 0 : 100);
    m_progress->setValue(0);
    m_progress->show();
}

void FunnelWidget::job_ended()
{
    m_progress->hide();
}

void FunnelWidget::check_results()
{
    const std::vector<std::string> codes = our_codes();
    if (codes.empty()) {
        common::inform(this, QStringLiteral("Результати"),
                       QStringLiteral("Вкажіть свій ЄДРПОУ/ІПН у «Налаштування → Моніторинг» — за ним "
                                      "визначається, виграли ми чи ні."));
        return;
    }
    if (running_job())
        return;
    // At most the first 30 submitted rows are looked at: each one read is a step of the progress.
    const int total =
        std::max<int>(1, std::min<int>(30, static_cast<int>(funnel::pipeline_list("подали").size())));
    job_started(QStringLiteral("Перевіряю рішення по тендерах зі статусом «подали»…"), false);
    m_worker = start_job(
        this, "detect_results",
        [codes, total](const util::Job& job) {
            int done = 0;
            return funnel::detect_results(codes, [&job, &done, total](const Json& lookup) {
                job.check(); // a cancelled check skips the rows left
                job.report(std::min(100, done * 100 / total),
                           "Перевіряю " + util::text_field(lookup, "tenderID") + "…");
                ++done;
                return prozorro::fetch_full_by_any_id(lookup, job);
            });
        },
        JobHandlers<std::vector<funnel::ResultChange>>{
            .on_result =
                [this](std::vector<funnel::ResultChange> changes) {
                    refresh();
                    if (changes.empty()) {
                        set_status(QStringLiteral("Змін немає."));
                        return;
                    }
                    QStringList parts;
                    for (const funnel::ResultChange& c : changes)
                        parts << util::qs(c.tender_id + " → " + c.status);
                    set_status(QStringLiteral("Оновлено: ") + parts.join(QStringLiteral("; ")));
                },
            .on_error = [this](const QString& message) { set_status(QStringLiteral("Помилка: ") + message); },
            .on_progress = [this](int pct, const QString&) { m_progress->setValue(pct); },
            .on_finished = [this] { job_ended(); },
        });
}

void FunnelWidget::open_review()
{
    QDialog* dialog = pages::make_dialog(dialogs::REVIEW, this);
    if (!dialog)
        return;
    const std::unique_ptr<QDialog> owned(dialog);
    dialog->setModal(true);
    dialog->exec();
    refresh();
}

void FunnelWidget::set_owner()
{
    const std::string key = selected_key();
    const funnel::FunnelRow* row = row_of(key);
    if (!row) {
        common::inform(this, QStringLiteral("Відповідальний"), PICK_ROW);
        return;
    }
    const bool may_assign = team::can("assign");
    std::vector<std::string> people;
    if (may_assign) {
        people = team::known_people();
    } else if (const std::string me = team::current_user(); !me.empty()) {
        people.push_back(me);
    }
    if (people.empty()) {
        common::inform(
            this, QStringLiteral("Відповідальний"),
            QStringLiteral("Увімкніть командний режим і вкажіть своє ім'я («Налаштування → Команда»)."));
        return;
    }
    QStringList items = qlist(people);
    if (may_assign)
        items << CLEAR_OWNER;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("owner_dialog"));
    dialog.setWindowTitle(QStringLiteral("Відповідальний"));
    dialog.setLabelText(util::qs(row->tender_id.empty() ? row->key : row->tender_id) +
                        QStringLiteral(": хто веде тендер?"));
    if (auto* label = dialog.findChild<QLabel*>())
        plain_text::label(label); // the number may come from a colleague's snapshot
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(may_assign);
    const int current = items.indexOf(util::qs(row->owner));
    if (current >= 0)
        dialog.setTextValue(items[current]);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.textValue();
    const std::string owner = chosen == CLEAR_OWNER ? std::string() : util::trim(util::ss(chosen));
    try {
        team::assign(key, owner);
    } catch (const util::PermissionError& e) {
        common::warn(this, QStringLiteral("Відповідальний"), util::qs(e.what()));
    } catch (const util::Error& e) {
        common::warn(this, QStringLiteral("Відповідальний"), util::qs(e.what()));
    }
    refresh();
}

void FunnelWidget::team_sync()
{
    if (running_job())
        return;
    // The shared folder may be a network drive: the sync runs off the window's thread.
    job_started(QStringLiteral("Синхронізація зі спільною папкою…"), true);
    m_worker = team_job::start_sync(
        this,
        JobHandlers<team::TeamSyncStats>{
            .on_result =
                [this](team::TeamSyncStats s) {
                    refresh();
                    const std::string who =
                        s.members.empty() ? "ще немає файлів колег" : util::join(s.members, ", ");
                    set_status(util::qs("Команда: нових " + std::to_string(s.added) + ", оновлено " +
                                        std::to_string(s.updated) + ", партнерів " +
                                        std::to_string(s.partners) + " • колеги: " + who));
                },
            .on_error = [this](const QString& message) { set_status(QStringLiteral("Команда: ") + message); },
            .on_progress = {},
            .on_finished = [this] { job_ended(); },
        });
}

void FunnelWidget::delete_selected()
{
    if (!team::can("delete")) {
        common::inform(this, QStringLiteral("Воронка"),
                       QStringLiteral("Видаляти тендери з воронки може лише керівник."));
        return;
    }
    const std::string key = selected_key();
    const funnel::FunnelRow* row = row_of(key);
    if (!row)
        return;
    const QString shown = util::qs(row->tender_id.empty() ? row->key : row->tender_id);
    if (!common::ask(this, QStringLiteral("Воронка"), QStringLiteral("Видалити %1 з воронки?").arg(shown)))
        return;
    funnel::pipeline_delete(key);
    refresh();
}

void FunnelWidget::export_rows()
{
    if (m_rows.empty()) {
        common::inform(this, QStringLiteral("Експорт"), QStringLiteral("Немає даних для експорту."));
        return;
    }
    const QString path =
        common::ask_save_path(this, QStringLiteral("Експорт воронки"), QStringLiteral("funnel.xlsx"),
                              QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
    if (path.isEmpty())
        return;
    auto num = [](const std::optional<double>& v) { return util::number_or_null(v); };
    std::vector<std::vector<Json>> rows;
    rows.reserve(m_rows.size());
    for (const funnel::FunnelRow& r : m_rows)
        rows.push_back({r.tender_id, r.title, r.direction, r.status, num(r.amount), num(r.our_price),
                        num(r.cost), num(r.margin_pct), num(r.result_amount), r.enquiry_end, r.tender_end,
                        r.notes, r.url});
    try {
        const std::string written = common::export_rows(util::ss(path), EXPORT_HEADERS, rows);
        set_status(QStringLiteral("Збережено: ") + util::qs(written));
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Експорт"), util::qs(e.what()));
    }
}

} // namespace funnel_tab
