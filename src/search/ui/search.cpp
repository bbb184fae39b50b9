#include "search/ui/search.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtMath>

#include "core/config.h"
#include "core/exports.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/tender_steps.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/ui/run_panel.h"
#include "core/ui/tables.h"
#include "core/worker.h"
#include "search/directions.h"
#include "search/filters.h"
#include "search/rows.h"

namespace search {

const std::vector<std::pair<std::string, std::string>> VIEWS = {
    {"all", "Усі"},
    {"new", "Нові з останнього входу"},
    {"deadline", "Дедлайн ≤ 3 дні"},
    {"hidden", "Сховані"},
};
const std::vector<std::string> AMOUNT_FROM = {"0", "50 000", "100 000", "300 000", "1 000 000", "5 000 000"};
const std::vector<std::string> AMOUNT_TO = {"без обмеження", "500 000", "1 000 000", "5 000 000",
                                            "20 000 000"};
const std::vector<std::pair<std::string, int>> PUBLISHED = {
    {"будь-коли", 0}, {"за 1 день", 1}, {"за 3 дні", 3}, {"за тиждень", 7}, {"за місяць", 30},
};
// The days' and the locality's titles may break inside their long words (soft hyphens), so at a
// 1,280 px window these short columns leave the tenders' titles their room.
const std::vector<std::string> HEADERS = {"",
                                          "Тендер / замовник",
                                          "Напрям · збіг",
                                          "Сума, грн",
                                          "Зали\u00ADшилось",
                                          "Насе\u00ADлений пункт",
                                          "Етап",
                                          "Вердикт"};

namespace {

// Toggles `box` when the watched label is clicked with the left button.
class ClickToggles final : public QObject
{
public:
    ClickToggles(QCheckBox* box, QObject* parent) : QObject(parent), m_box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_box->isEnabled()) {
            m_box->toggle();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* m_box;
};

constexpr double UNKNOWN_SORT = 1e9;
const int TID_ROLE = Qt::UserRole + 1;
const int VERDICT_HEAD_ROLE = Qt::UserRole + 2;   // the verdict's head (rows::verdict_head)
const int DIRECTION_HEAD_ROLE = Qt::UserRole + 3; // the first word of the first direction
constexpr int DIRECTIONS_COLUMN = 2;
constexpr int VERDICT_COLUMN = 7;
constexpr int STAGE_COLUMN = 6;

// Draws a verdict that does not fit its column on two lines: its head whole on the first, the rest
// of its sentence with the score on the second, cut in its middle so that the score stays.
class VerdictDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString head = index.data(VERDICT_HEAD_ROLE).toString();
        const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
        const int room = opt.rect.width() - 2 * margin;
        if (!head.isEmpty() && head != opt.text && opt.text.startsWith(head) &&
            opt.fontMetrics.horizontalAdvance(opt.text) > room) {
            const QString rest = opt.text.mid(head.size()).trimmed();
            opt.text = head + QChar::LineSeparator + opt.fontMetrics.elidedText(rest, Qt::ElideMiddle, room);
        }
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }
};
const std::vector<int> COLUMN_WIDTHS = {28, 0, 170, 120, 90, 120, 90, 110};

bool is_full(const Json& t)
{
    return t.is_object() && t.value("_detailed", Json(false)) == true;
}

// The default amount text: MIN_DEFAULT_AMOUNT with a blank between thousands.
std::string default_amount_from()
{
    return util::fmt_thousands(config::MIN_DEFAULT_AMOUNT, ' ');
}

// Region choices: label and the portal's postal-code range ("" for the whole country).
std::vector<std::pair<std::string, std::string>> region_choices()
{
    std::vector<std::pair<std::string, std::string>> out = {{"Уся Україна", ""}};
    for (const auto& [key, range] : prozorro::REGION_POSTAL) {
        if (key == "київ") {
            out.emplace_back("Київ", range);
            continue;
        }
        // Each part of a compound name keeps its capital: "Івано-Франківська".
        QString label = util::qs(key);
        for (qsizetype i = 0; i < label.size(); ++i)
            if (i == 0 || label[i - 1] == u'-')
                label[i] = label[i].toUpper();
        out.emplace_back(util::ss(label) + " обл.", range);
    }
    return out;
}

// A choice list 12 characters wide, whatever its items, whose drop-down is as wide as its widest
// item plus 24 pixels. The drop-down is made (and its items measured) when it first opens, not
// with the page: the box computes its own size, as the combo box's own rule for it would make the
// drop-down with the box, and its default rule measures every item.
class ChoiceBox final : public QComboBox
{
public:
    ChoiceBox() { setMinimumContentsLength(12); }
    QSize sizeHint() const override { return twelve_characters(); }
    QSize minimumSizeHint() const override { return twelve_characters(); }
    void showPopup() override
    {
        if (!m_sized) {
            m_sized = true;
            int widest = 0;
            for (int i = 0; i < count(); ++i)
                widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
            view()->setMinimumWidth(widest + 24);
        }
        QComboBox::showPopup();
    }

private:
    // What the combo box computes for a box sized to its minimum contents length with room for an
    // item's icon.
    QSize twelve_characters() const
    {
        const QFontMetrics fm = fontMetrics();
        const QSize icon = iconSize();
        const QSize contents(minimumContentsLength() * fm.horizontalAdvance(QLatin1Char('X')) + icon.width() +
                                 4,
                             std::max({qCeil(QFontMetricsF(fm).height()), 14, icon.height()}) + 2);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        return style()->sizeFromContents(QStyle::CT_ComboBox, &opt, contents, this);
    }
    bool m_sized = false;
};

// The completer an editable box makes for its line edit (inline and case-insensitive, over the
// box's items), made when the line edit is first focused or typed into: each is a proxy model
// with a dozen connections to the box's model, made at every start for lists rarely typed into.
// Until then a completer without a model stands in, so the box does not make its own.
class LateCompleter final : public QObject
{
public:
    static void give(QLineEdit* edit) { edit->setCompleter(as_the_box_makes_it(new QCompleter(edit))); }
    explicit LateCompleter(QComboBox* box) : QObject(box), m_box(box)
    {
        box->lineEdit()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::KeyPress || type == QEvent::InputMethod) {
            watched->removeEventFilter(this);
            make();
            deleteLater();
        }
        return false;
    }

private:
    static QCompleter* as_the_box_makes_it(QCompleter* completer)
    {
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::InlineCompletion);
        return completer;
    }

    void make()
    {
        QLineEdit* edit = m_box->lineEdit();
        const QPointer<QCompleter> stand_in = edit->completer();
        auto* completer = as_the_box_makes_it(new QCompleter(m_box->model(), edit));
        completer->setCompletionColumn(m_box->modelColumn());
        m_box->setCompleter(completer); // also takes the choice of a completion as the box's
        if (stand_in)                   // the line edit may have deleted it, as its own
            stand_in->deleteLater();    // one of the line edit's event filters, being called now
    }

    QComboBox* m_box;
};

// An editable list. Its line edit is given directly: making a box editable the usual way also
// makes its drop-down (a list view with its model and its item delegate) at once, which this box
// makes, with the delegate an editable box uses, when it first opens; its completer is made when
// it is first used (LateCompleter).
QComboBox* editable_box()
{
    auto* box = new QComboBox;
    auto* edit = new QLineEdit(box);
    edit->setPalette(box->palette());
    LateCompleter::give(edit);
    box->setLineEdit(edit);
    new LateCompleter(box);
    return box;
}

// The page's blue: titles, links, counts and the checked view.
const QColor BLUE(0x0b, 0x5e, 0xd7);

QString red(const QString& html)
{
    return QStringLiteral("<span style=\"color:#c62828\">") + html + QStringLiteral("</span>");
}

QString loading_note()
{
    return QStringLiteral("<i><span style=\"color:#6c757d\">Завантажую деталі…</span></i>");
}

void select_label(QComboBox* box, const std::string& label)
{
    // Letter case aside: a state saved when a region read "Івано-франківська обл." still finds it.
    const int i = box->findText(util::qs(label), Qt::MatchFixedString);
    box->setCurrentIndex(i >= 0 ? i : 0);
}

} // namespace

// --- LeftItem ---

LeftItem::LeftItem(std::optional<double> days)
    : QTableWidgetItem(util::qs(rows::left_text(days))), m_days(days),
      m_sort(days && std::isfinite(*days) ? *days : UNKNOWN_SORT)
{
    setForeground(QColor(util::qs(rows::left_color(days))));
    setTextAlignment(Qt::AlignCenter);
}

bool LeftItem::operator<(const QTableWidgetItem& other) const
{
    const auto* o = dynamic_cast<const LeftItem*>(&other);
    return m_sort < (o ? o->m_sort : UNKNOWN_SORT);
}

QTableWidgetItem* LeftItem::clone() const
{
    return new LeftItem(*this);
}

// --- TenderCard ---

TenderCard::TenderCard(QWidget* parent) : common::Panel(parent)
{
    setObjectName(QStringLiteral("card"));
    // With the directions panel and the results beside it, the page fits a 1,280 px window.
    setMinimumWidth(290);
    auto* lay = new QVBoxLayout(this);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* inner_lay = new QVBoxLayout(inner);
    // The title is selectable and the information's links open only while a tender is shown (see
    // set_tender): the empty card's labels lay their text out without a text control, which the
    // splitter and the scroll area would make lay it out again at each width they try.
    m_title = new common::WrapLabel;
    m_title->setTextFormat(Qt::PlainText);
    QFont title_font = m_title->font();
    title_font.setBold(true);
    title_font.setPixelSize(15);
    m_title->setFont(title_font);
    common::set_text_colour(m_title, BLUE);
    m_info = new common::WrapLabel;
    connect(m_info, &QLabel::linkActivated, this,
            [this](const QString& link) { common::open_url(this, link); });
    m_details = new common::WrapLabel;
    m_details->setTextFormat(Qt::RichText);
    common::set_text_colour(m_details, QColor(0x34, 0x3a, 0x40));
    inner_lay->addWidget(m_title);
    inner_lay->addWidget(m_info);
    inner_lay->addWidget(m_details);
    inner_lay->addStretch(1);
    scroll->setWidget(inner);
    lay->addWidget(scroll, 1);

    m_steps = new common::WrapLabel;
    m_steps->setTextFormat(Qt::RichText);
    m_steps->set_fill(QColor(0xf1, 0xf3, 0xf5), 6);
    m_steps->setContentsMargins(6, 6, 6, 6);
    lay->addWidget(m_steps);

    m_analyze_btn = new QPushButton(QStringLiteral("▶  Аналізувати тендер"));
    m_analyze_btn->setToolTip(
        QStringLiteral("Послідовно: документи → AI-аналіз документації → роботи → кошторис → доцільність.\n"
                       "Готові кроки не повторюються (AI не витрачається вдруге)."));
    m_analyze_btn->setStyleSheet(common::style_button(QStringLiteral("#2b8a3e")) +
                                 QStringLiteral(" QPushButton { padding-top:11px; padding-bottom:11px; "
                                                "font-size:15px; }"));
    lay->addWidget(m_analyze_btn);

    auto* grid = new QGridLayout;
    m_work_btn = new QPushButton(QStringLiteral("Відкрити в роботі"));
    m_work_btn->setToolTip(QStringLiteral("Вкладка «Робота з тендером» без запуску аналізу"));
    m_funnel_btn = new QPushButton(QStringLiteral("У воронку"));
    m_hide_btn = new QPushButton(QStringLiteral("Сховати"));
    m_hide_btn->setToolTip(
        QStringLiteral("Більше не показувати цей тендер у результатах (вибірка «Сховані» — повернути)"));
    m_web_btn = new QPushButton(QStringLiteral("Prozorro ↗"));
    grid->addWidget(m_work_btn, 0, 0);
    grid->addWidget(m_funnel_btn, 0, 1);
    grid->addWidget(m_hide_btn, 1, 0);
    grid->addWidget(m_web_btn, 1, 1);
    lay->addLayout(grid);

    connect(m_analyze_btn, &QPushButton::clicked, this, [this] {
        if (m_t.is_object())
            emit analyze(Json(m_t));
    });
    connect(m_work_btn, &QPushButton::clicked, this, [this] {
        if (m_t.is_object())
            emit open_work(Json(m_t));
    });
    connect(m_funnel_btn, &QPushButton::clicked, this, [this] {
        if (m_t.is_object())
            emit funnel(Json(m_t));
    });
    connect(m_hide_btn, &QPushButton::clicked, this, [this] {
        if (m_t.is_object())
            emit hide_toggled(util::qs(prozorro::public_id(m_t)), !m_hidden);
    });
    connect(m_web_btn, &QPushButton::clicked, this, [this] {
        if (!m_t.is_object())
            return;
        if (const auto url = prozorro::tender_url(m_t))
            common::open_url(this, util::qs(*url));
    });
    set_tender(Json());
}

void TenderCard::set_tender(const Json& t, bool hidden, bool loading)
{
    m_t = t.is_object() ? t : Json();
    m_hidden = hidden;
    const bool on = m_t.is_object();
    for (auto* b : {m_analyze_btn, m_work_btn, m_funnel_btn, m_hide_btn, m_web_btn})
        b->setEnabled(on);
    m_hide_btn->setText(hidden ? QStringLiteral("Повернути") : QStringLiteral("Сховати"));
    show_funnel_mark();
    m_title->setTextInteractionFlags(on ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    m_info->setTextFormat(on ? Qt::RichText : Qt::PlainText);
    m_info->setTextInteractionFlags(on ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                       : Qt::NoTextInteraction);
    common::set_text_colour(m_info, on ? QColor() : QColor(0x6c, 0x75, 0x7d));
    for (QLabel* label : {m_details, m_steps})
        label->setTextFormat(on ? Qt::RichText : Qt::PlainText);
    if (!on) {
        m_title->setText(QStringLiteral("Виберіть тендер у таблиці"));
        m_info->setText(QStringLiteral("Тут — головне про тендер і одна кнопка аналізу."));
        m_details->clear();
        m_steps->clear();
        return;
    }
    m_title->setText(
        util::qs(m_t.value("title", Json("")).is_string() ? m_t.value("title", std::string()) : ""));
    m_info->setText(common::keep_numbers_whole(util::qs(rows::card_info_html(m_t))));
    if (loading)
        m_details->setText(loading_note());
    else if (is_full(m_t))
        m_details->setText(common::keep_numbers_whole(util::qs(rows::card_details_html(m_t))));
    else
        m_details->clear();
    try {
        m_steps->setText(
            QStringLiteral("<b>Аналіз:</b> ") +
            util::qs(util::html_escape(tender_steps::steps_text(tender_steps::tender_steps(m_t)))));
    } catch (const std::exception& e) {
        m_steps->setText(util::qs(util::html_escape(std::string("Стан аналізу недоступний: ") + e.what())));
    }
}

void TenderCard::set_details_note(const QString& html)
{
    m_details->setTextFormat(Qt::RichText);
    m_details->setText(html);
}

void TenderCard::show_funnel_mark()
{
    // The funnel lives above this area: its row is read from the store, keyed by the tender key,
    // with the public id for a row added from a record that had no internal id.
    bool there = false;
    if (m_t.is_object()) {
        const std::string key = prozorro::tender_key(m_t);
        const std::string tid = util::text_field(m_t, "tenderID");
        try {
            there = (!key.empty() || !tid.empty()) &&
                    !storage::query("SELECT 1 FROM pipeline WHERE key=? OR (?<>'' AND tender_id=?) LIMIT 1",
                                    {key, tid, tid})
                         .empty();
        } catch (const std::exception&) {
            there = false; // an unreadable store offers the plain action
        }
    }
    m_funnel_btn->setText(there ? QStringLiteral("✓ У воронці") : QStringLiteral("У воронку"));
    m_funnel_btn->setToolTip(there ? QStringLiteral("Тендер уже у воронці — натисніть, щоб оновити його "
                                                    "дедлайни і суму")
                                   : QString());
}

// --- TenderSearchWidget ---

TenderSearchWidget::TenderSearchWidget(QWidget* parent) : QWidget(parent)
{
    m_run_start = util::now_ts();
    try {
        m_history = storage::has_seen_history();
        m_hidden = storage::hidden_ids();
    } catch (const std::exception&) {
        m_history = false;
    }
    m_filter_timer.setSingleShot(true);
    connect(&m_filter_timer, &QTimer::timeout, this, &TenderSearchWidget::on_filter_timer);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    // The splitter takes each child as its next pane when it is made, and measures all its panes
    // each time: the panes are made empty first (left, centre, card), then filled. A finished pane
    // moved into the splitter would inherit the style and be measured once more, widget by widget.
    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new common::Panel(split);
    auto* centre = new QWidget(split);
    m_card = new TenderCard(split);
    build_left(left);
    build_centre(centre);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    // At a 1,280 px window the side panes keep little more than their least, so the results show
    // their titles beside every other column.
    split->setSizes({220, 980, 280});
    lay->addWidget(split);

    connect(m_card, &TenderCard::analyze, this,
            [this](const Json&) { with_full(&TenderSearchWidget::analyze_requested); });
    connect(m_card, &TenderCard::open_work, this,
            [this](const Json&) { with_full(&TenderSearchWidget::open_work_requested); });
    connect(m_card, &TenderCard::funnel, this,
            [this](const Json&) { with_full(&TenderSearchWidget::funnel_requested); });
    connect(m_card, &TenderCard::hide_toggled, this, &TenderSearchWidget::on_hide_toggled);

    apply_ui_state();
    reload_directions();
}

TenderSearchWidget::~TenderSearchWidget() = default;

Worker* TenderSearchWidget::worker() const
{
    return m_worker;
}

void TenderSearchWidget::build_left(QFrame* panel)
{
    panel->setObjectName(QStringLiteral("dirs_panel"));
    panel->setMinimumWidth(220);
    panel->setMaximumWidth(320);
    auto* lay = new QVBoxLayout(panel);
    auto* heading = new QLabel(QStringLiteral("<b>Мої напрями</b>"));
    lay->addWidget(heading);
    auto* dirs = new QWidget;
    m_dirs_layout = new QVBoxLayout(dirs);
    m_dirs_layout->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(dirs);

    // Blue underlined text, as a link; the view buttons below are plain text, on a light blue
    // fill and bold when checked.
    m_edit_dirs_btn =
        new common::TextButton(QStringLiteral("Редагувати в Налаштуваннях →"), {.underline = true});
    common::set_text_colour(m_edit_dirs_btn, BLUE);
    m_edit_dirs_btn->setCursor(Qt::PointingHandCursor);
    connect(m_edit_dirs_btn, &QPushButton::clicked, this, &TenderSearchWidget::edit_directions);
    lay->addWidget(m_edit_dirs_btn);

    lay->addWidget(new QLabel(QStringLiteral("<b>Вибірки</b>")));
    for (const auto& [id, label] : VIEWS) {
        auto* b = new common::TextButton(util::qs(label), {.padding = QMargins(8, 4, 8, 4),
                                                           .checked_fill = QColor(0xe7, 0xf1, 0xff),
                                                           .checked_text = BLUE,
                                                           .radius = 4});
        b->setCheckable(true);
        b->setChecked(id == m_view);
        const std::string view_id = id;
        connect(b, &QPushButton::clicked, this, [this, view_id] { set_view(view_id); });
        lay->addWidget(b);
        m_view_btns.emplace_back(id, b);
    }
    lay->addStretch(1);
    m_export_btn = new QPushButton(QStringLiteral("Експорт у Excel"));
    connect(m_export_btn, &QPushButton::clicked, this, &TenderSearchWidget::on_export_excel);
    lay->addWidget(m_export_btn);
    // The pane's least width holds the link to the settings whole, its arrow too, in whatever
    // font the system gives (the fixed least width alone cut it).
    const QMargins inner = lay->contentsMargins();
    const QMargins outer = panel->contentsMargins();
    panel->setMinimumWidth(std::max(panel->minimumWidth(), m_edit_dirs_btn->sizeHint().width() +
                                                               inner.left() + inner.right() + outer.left() +
                                                               outer.right()));
}

void TenderSearchWidget::build_centre(QWidget* centre)
{
    auto* lay = new QVBoxLayout(centre);
    lay->setContentsMargins(0, 0, 0, 0);

    m_query = new QLineEdit;
    m_query->setPlaceholderText(
        QStringLiteral("Додатковий запит (необов'язково): фраза або код CPV; кілька — через кому"));
    connect(m_query, &QLineEdit::returnPressed, this, &TenderSearchWidget::on_search);
    m_search_btn = new QPushButton(QStringLiteral("Знайти"));
    m_search_btn->setStyleSheet(common::style_button(QStringLiteral("#0b5ed7")));
    connect(m_search_btn, &QPushButton::clicked, this, &TenderSearchWidget::on_search);
    m_stop_btn = new QPushButton(QStringLiteral("Стоп"));
    m_stop_btn->setEnabled(false);
    connect(m_stop_btn, &QPushButton::clicked, this, &TenderSearchWidget::on_stop);

    // Plain until the first search's line (set_info): a rich text label lays its text out anew at
    // each width the layout tries.
    m_info = new common::WrapLabel(QStringLiteral(
        "Натисніть «Знайти» — пошук іде окремо за кожною фразою та кодом CPV ваших напрямів."));
    m_info->setTextFormat(Qt::PlainText);
    // The query, the buttons, the filters below them, a thin bar and the line of the search.
    m_panel = new run_panel::RunPanel(m_search_btn, m_stop_btn, m_info);
    m_panel->set_can_run([] { return true; });
    m_panel->row()->insertWidget(0, m_query, 1);
    build_filters(m_panel->middle());
    m_panel->thin_bar();
    m_progress = m_panel->bar();
    lay->addWidget(m_panel);

    // The table gets the shared wrapping header and its style before it has columns: a header is
    // measured column by column each time it or its style changes.
    m_table = new QTableWidget(centre);
    auto* header = new tables::WrapHeader(m_table);
    m_table->setHorizontalHeader(header);
    // The table's style and its own rule in one setting: each setting restyles the whole table.
    m_table->setStyleSheet(common::table_style_sheet() + QStringLiteral(" QTableWidget { font-size:13px; }"));
    QStringList headers;
    for (const auto& h : HEADERS)
        headers << util::qs(h);
    // Hidden while its columns come with their default titles ("1", "2", …), which the table
    // would otherwise measure before their titles are set.
    header->hide();
    m_table->setColumnCount(static_cast<int>(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    header->show();
    // Columns added to an empty header move its sort mark past them: it starts on the first
    // column, as in a table made with its columns.
    header->setSortIndicator(0, Qt::DescendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    // Columns that do not fit the page's width are reached by scrolling sideways.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(44);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    header->setMinimumSectionSize(28);
    for (int c = 0; c < static_cast<int>(COLUMN_WIDTHS.size()); ++c) {
        if (c == 1) {
            header->setSectionResizeMode(c, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        m_table->setColumnWidth(c, COLUMN_WIDTHS[static_cast<std::size_t>(c)]);
    }
    m_table->setSortingEnabled(true);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &TenderSearchWidget::on_selection_changed);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
        if (m_card->tender().is_object())
            emit open_work_requested(Json(m_card->tender()));
    });
    lay->addWidget(m_table, 1);
    // A verdict's word and a stage are read whole, as the amounts are: the titles give up their
    // room first; a verdict's sentence shows as far as its column goes, whole in its tool-tip.
    m_table->setItemDelegateForColumn(VERDICT_COLUMN, new VerdictDelegate(m_table));
    tables::keep_whole(m_table, VERDICT_COLUMN, VERDICT_HEAD_ROLE);
    tables::keep_whole(m_table, STAGE_COLUMN, Qt::DisplayRole);
    // A direction's first word, so that a narrow column still says which direction found the row.
    tables::keep_whole(m_table, DIRECTIONS_COLUMN, DIRECTION_HEAD_ROLE);
    // The saved column widths, and the header's fitting to its titles.
    tables::install_tables(m_table);
}

void TenderSearchWidget::set_info(const QString& html)
{
    m_info->setTextFormat(Qt::RichText);
    m_info->setText(html);
}

void TenderSearchWidget::build_filters(QVBoxLayout* into)
{
    auto* grid = new QGridLayout;
    m_amount_from = editable_box();
    for (const auto& s : AMOUNT_FROM)
        m_amount_from->addItem(util::qs(s));
    m_amount_to = editable_box();
    for (const auto& s : AMOUNT_TO)
        m_amount_to->addItem(util::qs(s));
    m_min_days = new QSpinBox;
    m_min_days->setRange(0, 60);
    m_min_days->setValue(3);
    m_min_days->setSuffix(QStringLiteral(" дн"));
    m_min_days->setToolTip(QStringLiteral(
        "Ховати тендери, де до кінця подання лишилося менше днів (не встигнете підготуватися)"));
    m_region = new ChoiceBox;
    for (const auto& [label, range] : region_choices())
        m_region->addItem(util::qs(label), util::qs(range));
    m_proc = new ChoiceBox;
    for (std::size_t i = 0; i < PROC_GROUPS.size(); ++i)
        m_proc->addItem(util::qs(PROC_GROUPS[i].label), static_cast<int>(i));
    m_published = new ChoiceBox;
    for (const auto& [label, days] : PUBLISHED)
        m_published->addItem(util::qs(label), days);

    grid->addWidget(new QLabel(QStringLiteral("Сума від")), 0, 0);
    grid->addWidget(m_amount_from, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("до")), 0, 2);
    grid->addWidget(m_amount_to, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Залишилось ≥")), 0, 4);
    grid->addWidget(m_min_days, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("Регіон")), 1, 0);
    grid->addWidget(m_region, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Процедура")), 1, 2);
    grid->addWidget(m_proc, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Опубліковано")), 1, 4);
    grid->addWidget(m_published, 1, 5);

    auto* third = new QHBoxLayout;
    third->addWidget(new QLabel(QStringLiteral("Етап:")));
    m_tendering = new QCheckBox(QStringLiteral("Подання пропозицій"));
    m_tendering->setChecked(true);
    m_enquiries = new QCheckBox(QStringLiteral("Уточнення"));
    m_enquiries->setChecked(true);
    third->addWidget(m_tendering);
    third->addWidget(m_enquiries);
    third->addSpacing(16);
    third->addWidget(new QLabel(QStringLiteral("Показувати до")));
    m_limit = new QSpinBox;
    m_limit->setRange(50, 1000);
    m_limit->setSingleStep(50);
    m_limit->setValue(300);
    m_limit->setToolTip(
        QStringLiteral("Скільки найрелевантніших тендерів показувати загалом (по всіх напрямах разом)"));
    third->addWidget(m_limit);
    third->addStretch(1);
    grid->addLayout(third, 2, 0, 1, 6);
    into->addLayout(grid);

    connect(m_amount_from, &QComboBox::editTextChanged, this, [this] { filter_changed(400); });
    connect(m_amount_to, &QComboBox::editTextChanged, this, [this] { filter_changed(400); });
    for (auto* box : {m_region, m_proc, m_published})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { filter_changed(200); });
    for (auto* box : {m_tendering, m_enquiries})
        connect(box, &QCheckBox::toggled, this, [this] { filter_changed(200); });
    connect(m_min_days, &QSpinBox::valueChanged, this, [this] { filter_changed(200); });
    connect(m_limit, &QSpinBox::valueChanged, this, [this] { filter_changed(600); });
}

// --- Stored UI state ---

void TenderSearchWidget::apply_ui_state()
{
    Json state;
    try {
        state = storage::get_setting(UI_STATE_KEY, Json::object());
    } catch (const std::exception&) {
        state = Json::object();
    }
    if (!state.is_object())
        state = Json::object();
    const QList<QWidget*> controls = {m_amount_from, m_amount_to, m_min_days,  m_region, m_proc,
                                      m_published,   m_tendering, m_enquiries, m_limit};
    for (auto* w : controls)
        w->blockSignals(true);
    m_amount_from->setCurrentText(util::qs(util::text_or(state, "amount_from", default_amount_from())));
    m_amount_to->setCurrentText(util::qs(util::text_or(state, "amount_to", "без обмеження")));
    const auto int_of = [&](const char* key, int fallback) {
        const auto it = state.find(key);
        if (it == state.end())
            return fallback;
        const auto v = util::to_number(*it);
        return v ? static_cast<int>(*v) : fallback;
    };
    const auto bool_of = [&](const char* key) {
        const auto it = state.find(key);
        return it == state.end() || !it->is_boolean() ? true : it->get<bool>();
    };
    m_min_days->setValue(int_of("min_days_left", 3));
    select_label(m_region, util::text_or(state, "region", ""));
    select_label(m_proc, util::text_or(state, "proc", ""));
    select_label(m_published, util::text_or(state, "published", ""));
    m_tendering->setChecked(bool_of("tendering"));
    m_enquiries->setChecked(bool_of("enquiries"));
    m_limit->setValue(int_of("limit", 300));
    for (auto* w : controls)
        w->blockSignals(false);
    m_unchecked.clear();
    if (const auto it = state.find("unchecked_dirs"); it != state.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string())
                m_unchecked.insert(s.get<std::string>());
}

void TenderSearchWidget::save_ui_state()
{
    Json unchecked = Json::array();
    for (const auto& label : unticked_labels()) // a std::set: sorted
        unchecked.push_back(label);
    const Json state = {
        {"amount_from", util::ss(m_amount_from->currentText())},
        {"amount_to", util::ss(m_amount_to->currentText())},
        {"min_days_left", m_min_days->value()},
        {"region", util::ss(m_region->currentText())},
        {"proc", util::ss(m_proc->currentText())},
        {"published", util::ss(m_published->currentText())},
        {"tendering", m_tendering->isChecked()},
        {"enquiries", m_enquiries->isChecked()},
        {"limit", m_limit->value()},
        {"unchecked_dirs", unchecked},
    };
    try {
        storage::set_setting(UI_STATE_KEY, state);
    } catch (const std::exception&) {
        // the page works on; the state is written again on the next change
    }
}

std::set<std::string> TenderSearchWidget::unticked_labels() const
{
    std::set<std::string> out;
    for (const auto& d : m_dirs)
        if (!d.box->isChecked())
            out.insert(d.label);
    return out;
}

std::vector<std::string> TenderSearchWidget::statuses() const
{
    std::vector<std::string> out;
    if (m_tendering->isChecked())
        out.push_back("active.tendering");
    if (m_enquiries->isChecked())
        out.push_back("active.enquiries");
    if (out.empty())
        out = {"active.tendering", "active.enquiries"};
    return out;
}

Json TenderSearchWidget::server_signature() const
{
    return Json{{"statuses", statuses()},
                {"region", util::ss(m_region->currentData().toString())},
                {"proc", m_proc->currentData().toInt()},
                {"limit", m_limit->value()}};
}

// --- Directions ---

void TenderSearchWidget::reload_directions()
{
    for (auto& d : m_dirs) {
        m_dirs_layout->removeWidget(d.box->parentWidget());
        delete d.box->parentWidget();
    }
    m_dirs.clear();
    if (m_no_dirs) {
        delete m_no_dirs;
        m_no_dirs = nullptr;
    }
    std::vector<directions::Direction> list;
    try {
        for (auto& d : directions::load())
            if (d.enabled)
                list.push_back(std::move(d));
    } catch (const std::exception&) {
        list.clear();
    }
    for (const auto& dir : list) {
        DirectionRow row;
        row.direction = dir;
        row.label = direction_label(dir);
        auto* line = new QWidget;
        auto* lay = new QHBoxLayout(line);
        lay->setContentsMargins(0, 0, 0, 0);
        // The name is a wrapped label beside a bare box, so a long name reads whole in the narrow
        // panel; a click on the name ticks the box as a click on a box's own text would.
        row.box = new QCheckBox;
        row.box->setAccessibleName(util::qs(row.label));
        row.box->setChecked(!m_unchecked.count(row.label));
        row.name = new common::WrapLabel(util::qs(row.label));
        row.name->setTextFormat(Qt::PlainText);
        row.name->installEventFilter(new ClickToggles(row.box, row.name));
        std::vector<std::string> tip = {row.label, "Фраз: " + std::to_string(dir.phrases.size()) +
                                                       " • CPV: " + std::to_string(dir.cpvs.size())};
        for (std::size_t i = 0; i < dir.phrases.size() && i < 12; ++i)
            tip.push_back(dir.phrases[i]);
        if (!dir.cpvs.empty())
            tip.push_back("CPV: " + util::join(dir.cpvs, ", "));
        row.box->setToolTip(util::qs(util::join(tip, "\n")));
        row.name->setToolTip(row.box->toolTip());
        row.count = new QLabel;
        QFont count_font = row.count->font();
        count_font.setBold(true);
        row.count->setFont(count_font);
        common::set_text_colour(row.count, BLUE);
        row.count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lay->addWidget(row.box, 0, Qt::AlignTop);
        lay->addWidget(row.name, 1);
        lay->addWidget(row.count, 0, Qt::AlignTop);
        m_dirs_layout->addWidget(line);
        connect(row.box, &QCheckBox::toggled, this, &TenderSearchWidget::on_direction_toggled);
        m_dirs.push_back(std::move(row));
    }
    if (m_dirs.empty()) {
        m_no_dirs = new common::WrapLabel(
            QStringLiteral("Напрямів ще немає. Додайте їх у Налаштуваннях або шукайте за запитом."));
        common::set_text_colour(m_no_dirs, QColor(0x6c, 0x75, 0x7d));
        m_dirs_layout->addWidget(m_no_dirs);
    }
    refresh_counts();
}

std::vector<directions::Direction> TenderSearchWidget::checked_directions() const
{
    std::vector<directions::Direction> out;
    for (const auto& d : m_dirs)
        if (d.box->isChecked())
            out.push_back(d.direction);
    return out;
}

QLabel* TenderSearchWidget::direction_name(const std::string& label) const
{
    for (const auto& d : m_dirs)
        if (d.label == label)
            return d.name;
    return nullptr;
}

QCheckBox* TenderSearchWidget::direction_box(const std::string& label) const
{
    for (const auto& d : m_dirs)
        if (d.label == label)
            return d.box;
    return nullptr;
}

QLabel* TenderSearchWidget::count_label(const std::string& label) const
{
    for (const auto& d : m_dirs)
        if (d.label == label)
            return d.count;
    return nullptr;
}

QPushButton* TenderSearchWidget::view_button(const std::string& id) const
{
    for (const auto& [view_id, b] : m_view_btns)
        if (view_id == id)
            return b;
    return nullptr;
}

void TenderSearchWidget::on_direction_toggled()
{
    m_unchecked = unticked_labels();
    save_ui_state();
    bool needs_search = false;
    if (m_result)
        for (const auto& d : m_dirs)
            if (d.box->isChecked() && !m_result_dirs.count(d.label))
                needs_search = true;
    if (needs_search)
        on_search();
    else
        apply_filters();
}

// --- Filters and search ---

void TenderSearchWidget::filter_changed(int interval_ms)
{
    m_filter_timer.start(interval_ms);
}

void TenderSearchWidget::on_filter_timer()
{
    save_ui_state();
    if (m_result && (server_signature() != m_last_signature ||
                     rows::num(util::ss(m_amount_from->currentText())) < m_last_min))
        on_search();
    else
        apply_filters();
}

void TenderSearchWidget::set_view(const std::string& id)
{
    m_view = id;
    for (const auto& [view_id, b] : m_view_btns)
        b->setChecked(view_id == id);
    apply_filters();
}

void TenderSearchWidget::on_search()
{
    if (m_worker)
        return;
    std::vector<directions::Direction> ticked = checked_directions();
    const std::string text = util::trim(util::ss(m_query->text()));
    if (ticked.empty() && text.empty()) {
        set_info(QStringLiteral("Виберіть хоча б один напрям зліва або введіть запит."));
        return;
    }
    save_ui_state();
    m_last_min = rows::num(util::ss(m_amount_from->currentText()));
    m_last_signature = server_signature();

    m_panel->started();
    m_progress->setValue(1);
    set_info(util::qs("Шукаю на " + util::html_escape(config::portal_host()) + "…"));

    SearchOptions options;
    options.extra_text = text;
    options.statuses = statuses();
    options.min_amount = m_last_min;
    options.region = util::ss(m_region->currentData().toString());
    const int proc = m_proc->currentData().toInt();
    if (proc >= 0 && proc < static_cast<int>(PROC_GROUPS.size()))
        options.proc_types = PROC_GROUPS[static_cast<std::size_t>(proc)].types;
    options.max_results = m_limit->value();
    std::set<std::string> ticked_labels;
    for (const auto& d : ticked)
        ticked_labels.insert(direction_label(d));

    m_worker = start_job(
        this, "tender_search",
        [dirs = std::move(ticked), options](const util::Job& job) {
            return search_directions(dirs, options, job);
        },
        m_panel->handlers<DirectionSearchResult>(
            {.on_result = [this,
                           ticked_labels](const DirectionSearchResult& r) { on_result(r, ticked_labels); },
             .on_error = [this](const QString& message) { on_search_error(message); },
             .on_progress =
                 [this](int percent, const QString& message) {
                     m_progress->setValue(std::clamp(percent, 0, 100));
                     set_info(message.toHtmlEscaped());
                 },
             .on_finished = [this] { m_worker = nullptr; }}));
}

void TenderSearchWidget::on_stop()
{
    if (!m_worker)
        return;
    m_worker->cancel();
    set_info(QStringLiteral("Зупиняю…"));
}

void TenderSearchWidget::on_result(const DirectionSearchResult& result, const std::set<std::string>& ticked)
{
    m_result = result;
    m_result_dirs = ticked;
    m_all = result.tenders;
    m_by_tid.clear();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < m_all.size(); ++i) {
        const std::string id = prozorro::public_id(m_all[i]);
        if (id.empty())
            continue;
        m_by_tid[id] = i;
        ids.push_back(id);
    }
    try {
        const auto first_seen = storage::mark_seen(ids);
        if (m_history)
            for (const auto& [id, ts] : first_seen)
                if (ts >= m_run_start - 1.0)
                    m_new_ids.insert(id);
    } catch (const std::exception&) {
        // without the marks nothing of this search counts as new
    }
    m_progress->setValue(100);
    apply_filters();
}

void TenderSearchWidget::on_search_error(const QString& message)
{
    m_progress->setValue(0);
    set_info(red(QStringLiteral("Помилка пошуку: ") + message.left(300).toHtmlEscaped()));
}

void TenderSearchWidget::apply_filters()
{
    std::set<std::string> allowed;
    for (const auto& t : m_all)
        for (const auto& label : rows::direction_labels(t))
            allowed.insert(label);
    for (const auto& label : m_unchecked)
        allowed.erase(label);

    filters::FilterOptions options = panel_filters();
    options.view = m_view;
    options.directions = allowed;
    const auto [kept, drops] = filters::client_filter_positions(m_all, options);
    m_shown.clear();
    m_shown.reserve(kept.size());
    for (const std::size_t i : kept)
        m_shown.push_back(m_all[i]);
    fill();
    refresh_counts();
    if (!m_result)
        return;
    rows::InfoCounts counts;
    counts.shown = static_cast<int>(m_shown.size());
    counts.drops = drops;
    for (const auto& t : m_all)
        if (m_new_ids.count(prozorro::public_id(t)))
            ++counts.new_count;
    set_info(common::keep_numbers_whole(
        util::qs(rows::info_html(*m_result, counts, util::local_time_text("HH:mm")))));
    m_info->setToolTip(plain_text::tip(rows::info_tooltip(*m_result)));
}

filters::FilterOptions TenderSearchWidget::panel_filters() const
{
    filters::FilterOptions options;
    options.min_amount = rows::num(util::ss(m_amount_from->currentText()));
    options.max_amount = rows::num(util::ss(m_amount_to->currentText()));
    options.min_days_left = m_min_days->value();
    const int days = m_published->currentData().toInt();
    if (days > 0)
        options.published_within = days;
    options.hidden = m_hidden;
    options.new_ids = m_new_ids;
    return options;
}

void TenderSearchWidget::refresh_counts()
{
    if (!m_result) {
        for (const auto& d : m_dirs)
            d.count->clear();
        for (const auto& [id, b] : m_view_btns)
            for (const auto& [view_id, label] : VIEWS)
                if (view_id == id)
                    b->setText(util::qs(label));
        return;
    }
    filters::FilterOptions base = panel_filters();
    base.view = "all";
    const auto base_rows = filters::client_filter_positions(m_all, base).first;
    filters::FilterOptions deadline = base;
    deadline.view = "deadline";
    const auto deadline_rows = filters::client_filter_positions(m_all, deadline).first;

    // Each row's labels are read once, whatever the number of directions.
    std::map<std::string, int> per_label;
    for (const std::size_t i : base_rows) {
        std::set<std::string> labels;
        for (auto& label : rows::direction_labels(m_all[i]))
            labels.insert(std::move(label));
        for (const auto& label : labels)
            ++per_label[label];
    }
    for (const auto& d : m_dirs) {
        const auto it = per_label.find(d.label);
        d.count->setText(QString::number(it == per_label.end() ? 0 : it->second));
    }
    std::map<std::string, int> counts;
    counts["all"] = static_cast<int>(base_rows.size());
    counts["new"] = static_cast<int>(std::count_if(base_rows.begin(), base_rows.end(), [&](std::size_t i) {
        return m_new_ids.count(prozorro::public_id(m_all[i])) > 0;
    }));
    counts["deadline"] = static_cast<int>(deadline_rows.size());
    counts["hidden"] = static_cast<int>(std::count_if(m_all.begin(), m_all.end(), [&](const Json& t) {
        return m_hidden.count(prozorro::public_id(t)) > 0;
    }));
    for (const auto& [id, b] : m_view_btns)
        for (const auto& [view_id, label] : VIEWS)
            if (view_id == id)
                b->setText(util::qs(label) + QStringLiteral("  (%1)").arg(counts[id]));
}

// --- Results table ---

void TenderSearchWidget::fill()
{
    tender_steps::VerdictIndex verdicts;
    try {
        verdicts = tender_steps::verdict_index();
    } catch (const std::exception&) {
        verdicts.clear();
    }
    m_filling = true;
    m_table->setSortingEnabled(false);
    m_table->clearSelection();
    m_table->setRowCount(static_cast<int>(m_shown.size()));
    for (int r = 0; r < static_cast<int>(m_shown.size()); ++r) {
        const Json& t = m_shown[static_cast<std::size_t>(r)];
        const std::string id = prozorro::public_id(t);
        const bool is_new = m_new_ids.count(id) > 0;

        auto* mark = new QTableWidgetItem(is_new ? QStringLiteral("●") : QString());
        mark->setForeground(QColor(QStringLiteral("#0b5ed7")));
        mark->setTextAlignment(Qt::AlignCenter);
        if (is_new)
            mark->setToolTip(QStringLiteral("Новий з останнього входу"));
        m_table->setItem(r, 0, mark);

        const std::string title =
            t.value("title", Json("")).is_string() ? t.value("title", std::string()) : "";
        const std::string who = rows::buyer(t);
        auto* name = new QTableWidgetItem(util::qs(title + "\n" + who + " • " + id));
        name->setData(TID_ROLE, util::qs(id));
        name->setToolTip(plain_text::tip(title + "\n" + who + "\n" + id));
        m_table->setItem(r, 1, name);

        const std::vector<std::string> labels = rows::direction_labels(t);
        auto* dirs = new QTableWidgetItem(util::qs(util::join(labels, ", ") + "\n" + rows::hits_text(t, 3)));
        dirs->setData(
            DIRECTION_HEAD_ROLE,
            (labels.empty()
                 ? QString()
                 : util::qs(labels.front()).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty)) +
                QStringLiteral("…"));
        dirs->setToolTip(plain_text::tip(rows::hits_text(t, 20)));
        m_table->setItem(r, 2, dirs);

        const Json amount =
            t.contains("value") && t["value"].is_object() ? t["value"].value("amount", Json()) : Json();
        m_table->setItem(r, 3, new common::NumItem(util::to_number(amount), 0));
        m_table->setItem(r, 4, new LeftItem(filters::days_left(t)));
        m_table->setItem(r, 5, new QTableWidgetItem(util::qs(rows::locality(t))));
        m_table->setItem(r, STAGE_COLUMN,
                         new QTableWidgetItem(util::qs(rows::stage_short(t.value("status", std::string())))));

        const auto it = verdicts.find(id);
        const std::string verdict_text = rows::verdict_text(it == verdicts.end() ? nullptr : &it->second);
        auto* verdict = new QTableWidgetItem(util::qs(verdict_text));
        verdict->setData(VERDICT_HEAD_ROLE, util::qs(rows::verdict_head(verdict_text)));
        // The whole verdict below the column's explanation: a narrow column shows its head.
        verdict->setToolTip(
            it == verdicts.end()
                ? QStringLiteral("Ще не аналізувався")
                : plain_text::tip("Результат аналізу (доцільність / маржа з кошторису)\n" + verdict_text));
        m_table->setItem(r, VERDICT_COLUMN, verdict);
    }
    m_table->setSortingEnabled(true);
    const std::string card_tid =
        m_card->tender().is_object() ? prozorro::public_id(m_card->tender()) : std::string();
    if (!card_tid.empty())
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const auto* item = m_table->item(r, 1);
            if (item && util::ss(item->data(TID_ROLE).toString()) == card_tid) {
                m_table->selectRow(r);
                break;
            }
        }
    m_filling = false;
}

std::string TenderSearchWidget::selected_tid() const
{
    const auto selected = m_table->selectionModel()->selectedRows(1);
    if (selected.isEmpty())
        return {};
    return util::ss(selected.first().data(TID_ROLE).toString());
}

void TenderSearchWidget::on_selection_changed()
{
    if (m_filling)
        return;
    const std::string id = selected_tid();
    const auto it = m_by_tid.find(id);
    if (id.empty() || it == m_by_tid.end())
        return;
    const Json record = m_all[it->second];
    const bool full = is_full(record);
    m_card->set_tender(record, m_hidden.count(id) > 0, !full);
    if (full)
        emit tender_selected(Json(record));
    else
        load_details(id);
}

void TenderSearchWidget::load_details(const std::string& tid, std::function<void(const Json&)> follow_up)
{
    if (const auto running = m_detail_workers.find(tid); running != m_detail_workers.end()) {
        if (follow_up)
            running->second.follow_ups.push_back(std::move(follow_up));
        return;
    }
    const auto it = m_by_tid.find(tid);
    if (it == m_by_tid.end())
        return;
    const Json record = m_all[it->second];
    DetailLoad& load = m_detail_workers[tid];
    if (follow_up)
        load.follow_ups.push_back(std::move(follow_up));
    load.worker =
        start_job(this, "tender_details",
                  [record](const util::Job& job) {
                      return prozorro::get_full_cached(record, prozorro::DETAILS_MAX_AGE_S, job);
                  },
                  {.on_result = [this, tid](const Json& loaded) { on_details(tid, loaded); },
                   .on_error =
                       [this, tid](const QString& message) {
                           if (m_card->tender().is_object() && prozorro::public_id(m_card->tender()) == tid)
                               m_card->set_details_note(red(QStringLiteral("Деталі не завантажено: ") +
                                                            message.left(200).toHtmlEscaped()));
                           if (auto running = m_detail_workers.find(tid); running != m_detail_workers.end())
                               running->second.follow_ups.clear();
                       },
                   .on_finished = [this, tid] { m_detail_workers.erase(tid); }});
}

void TenderSearchWidget::on_details(const std::string& tid, const Json& loaded)
{
    const auto it = m_by_tid.find(tid);
    // A search record of the tender (a newer search may have replaced the list meanwhile).
    const Json search_record = it != m_by_tid.end() ? m_all[it->second] : Json();
    Json merged;
    if (!is_full(loaded)) {
        merged = search_record.is_object() ? search_record : loaded;
    } else {
        merged = loaded;
        if (search_record.is_object())
            for (const char* key : {"_directions", "_hits", "_score"})
                if (search_record.contains(key))
                    merged[key] = search_record[key];
    }
    // The card still shows this tender when its row is selected, and also when the row left the
    // table during the load (hidden or filtered out) and no other row was chosen since: the card
    // then ends in the loaded record too, never on the loading note.
    const bool card_shows = m_card->tender().is_object() && prozorro::public_id(m_card->tender()) == tid;
    const std::string selected = selected_tid();
    if (is_full(merged)) {
        if (it != m_by_tid.end())
            m_all[it->second] = merged;
        if (selected == tid || (card_shows && selected.empty())) {
            m_card->set_tender(merged, m_hidden.count(tid) > 0, false);
            emit tender_selected(Json(merged));
        }
    } else if (card_shows) {
        // No internal id could be found: the card keeps the search record and says so, rather
        // than waiting for details that will not come.
        m_card->set_details_note(red(QStringLiteral(
            "Деталі не завантажено: тендер не знайдено в API Prozorro, показано дані пошуку.")));
    }
    std::vector<std::function<void(const Json&)>> follow_ups;
    if (auto running = m_detail_workers.find(tid); running != m_detail_workers.end())
        follow_ups.swap(running->second.follow_ups);
    for (const auto& f : follow_ups)
        f(merged);
}

void TenderSearchWidget::with_full(void (TenderSearchWidget::*signal)(const Json&))
{
    const Json record = m_card->tender();
    if (!record.is_object())
        return;
    if (is_full(record)) {
        emit(this->*signal)(Json(record));
        return;
    }
    const std::string id = prozorro::public_id(record);
    if (!m_by_tid.count(id)) {
        // The tender left the list with a newer search; its record is all there is.
        emit(this->*signal)(Json(record));
        return;
    }
    m_card->set_details_note(loading_note());
    load_details(id, [this, signal](const Json& merged) { emit(this->*signal)(Json(merged)); });
}

void TenderSearchWidget::on_hide_toggled(const QString& tid, bool hide)
{
    const std::string id = util::ss(tid);
    try {
        storage::set_hidden(id, hide);
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Сховати"), util::qs(e.what()));
        return;
    }
    if (hide)
        m_hidden.insert(id);
    else
        m_hidden.erase(id);
    redraw_card();
    apply_filters();
}

void TenderSearchWidget::redraw_card()
{
    const Json record = m_card->tender();
    if (!record.is_object()) {
        m_card->set_tender(Json());
        return;
    }
    const std::string id = prozorro::public_id(record);
    m_card->set_tender(record, m_hidden.count(id) > 0, !is_full(record) && detail_loading(id));
}

void TenderSearchWidget::refresh_verdicts()
{
    fill();
    redraw_card();
}

void TenderSearchWidget::on_external_estimate(const QString&, double, const QVariant&)
{
    refresh_verdicts();
}

std::vector<Json> TenderSearchWidget::current_tenders() const
{
    std::vector<Json> out;
    out.reserve(m_shown.size());
    for (const auto& t : m_shown) {
        const auto it = m_by_tid.find(prozorro::public_id(t));
        out.push_back(it != m_by_tid.end() && is_full(m_all[it->second]) ? m_all[it->second] : t);
    }
    return out;
}

void TenderSearchWidget::on_export_excel()
{
    if (m_shown.empty()) {
        common::inform(this, QStringLiteral("Експорт"), QStringLiteral("Немає даних для експорту."));
        return;
    }
    const QString path = common::ask_export_path(this, QStringLiteral("Зберегти"), QStringLiteral("tenders"));
    if (path.isEmpty())
        return;
    std::vector<std::vector<Json>> out;
    out.reserve(m_shown.size());
    for (const auto& t : m_shown)
        out.push_back(rows::export_row(t));
    try {
        const std::string written = exports::export_rows(util::ss(path), rows::EXPORT_HEADERS, out);
        common::inform(this, QStringLiteral("Експорт"), util::qs("Збережено: " + written));
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Експорт"),
                     util::qs(std::string("Помилка збереження: ") + e.what()));
    }
}

} // namespace search
