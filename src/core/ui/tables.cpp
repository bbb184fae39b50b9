#include "core/ui/tables.h"

#include <algorithm>
#include <array>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "core/storage.h"
#include "core/util.h"

namespace tables {

namespace {

constexpr int HEADER_PAD = 18;      // room around a title's text in a section
constexpr int HEADER_WRAP_PAD = 14; // horizontal and vertical room around wrapped titles
constexpr int LONG_TITLE_WIDTH = 150;
constexpr int FIT_DELAY_MS = 60;
constexpr int MAX_CHAIN = 8;
constexpr int MEASURED_ROWS = 300; // rows whose cells are measured for sharing the width
constexpr const char* WHOLE_PROPERTY = "_zt_whole_columns"; // the columns kept whole (keep_whole)
constexpr const char* MAIN_PROPERTY = "_zt_main_columns";   // the columns read first (main_column)
constexpr const char* HEAD_PROPERTY = "_zt_head_roles"; // column to the role of its cells' heads (keep_whole)
constexpr int HEAD_SLACK = 4;                           // pixels a head kept whole gets beyond its measure
constexpr int MAIN_SHARE = 35; // percent of a table's width its names get before the others widen

QString header_text(const QHeaderView* header, int section)
{
    const QAbstractItemModel* model = header->model();
    if (!model)
        return {};
    return model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
}

Json stored_map()
{
    Json map = storage::get_setting(KV_KEY, Json::object());
    return map.is_object() ? map : Json::object();
}

// A column whose every filled cell is aligned right holds numbers (amounts, counts): it keeps the
// width of its contents, so that no amount is ever cut short.
bool numeric_column(const QTableWidget* table, int column)
{
    bool any = false;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, column);
        if (!item)
            continue;
        // The alignment first: a cell's text is read only when it decides (a long column of
        // numbers is read once filled, not cell by cell).
        const bool right = item->textAlignment() & Qt::AlignRight;
        if (right && any)
            continue;
        if (item->text().isEmpty())
            continue;
        if (!right)
            return false;
        any = true;
    }
    return any;
}

// Marks a column of `table` under `property` (keep_whole, main_column): kept on the table itself,
// so a page may mark it before or after the table is managed.
void mark_column(QTableWidget* table, const char* property, int column)
{
    if (!table)
        return;
    QVariantList columns = table->property(property).toList();
    if (!columns.contains(column))
        columns.push_back(column);
    table->setProperty(property, columns);
}

std::set<int> columns_marked(const QTableWidget* table, const char* property)
{
    std::set<int> out;
    for (const QVariant& c : table->property(property).toList())
        out.insert(c.toInt());
    return out;
}

// The style's one-line size of a title (`base`) less the title's text: its margins, a style
// sheet's padding and, in a sortable table, the sort arrow's room; across and down.
QSize room_around(QSize base, int title_width, const QFontMetrics& fm)
{
    return {base.width() - title_width, base.height() - fm.height()};
}

// The least width a title is read whole at: its widest word, widened until the title wraps onto
// at most MAX_HEADER_LINES lines ("Ціна за од., грн" would take four lines at "Ціна", and the
// header shows three). A word with soft hyphens in it may break at them: its widest part counts,
// with the hyphen drawn at the end of a line.
int least_title_width(const QFontMetrics& fm, const QString& title)
{
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    const QChar soft_hyphen(0x00AD);
    int widest = 0;
    for (const QString& word : title.split(ws, Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(soft_hyphen);
        for (qsizetype i = 0; i < parts.size(); ++i)
            widest = std::max(
                widest, fm.horizontalAdvance(i + 1 < parts.size() ? parts[i] + QLatin1Char('-') : parts[i]));
    }
    const int cap = fm.height() + (MAX_HEADER_LINES - 1) * fm.lineSpacing();
    const auto fits = [&](int width) {
        return fm.boundingRect(QRect(0, 0, width, 100000), Qt::AlignHCenter | Qt::TextWordWrap, title)
                   .height() <= cap;
    };
    int lo = widest;
    int hi = std::max(widest, fm.horizontalAdvance(title));
    if (fits(lo))
        return lo;
    while (hi - lo > 1) { // fits(hi) holds, fits(lo) does not
        const int mid = (lo + hi) / 2;
        (fits(mid) ? hi : lo) = mid;
    }
    return hi;
}

// The widths the filled cells of a table's column need (the first rows shown), as the toolkit's
// own fit to contents measures them.
std::vector<int> cell_widths(const QTableWidget* table, int column)
{
    std::vector<int> out;
    const int grid = table->showGrid() ? 1 : 0;
    int measured = 0;
    for (int r = 0; r < table->rowCount() && measured < MEASURED_ROWS; ++r) {
        if (table->isRowHidden(r))
            continue;
        // A widget in the cell (a drop-down to choose from) needs its own width.
        if (const QWidget* widget = table->cellWidget(r, column)) {
            ++measured;
            out.push_back(widget->sizeHint().width() + grid);
            continue;
        }
        const QTableWidgetItem* item = table->item(r, column);
        if (!item || item->text().isEmpty())
            continue;
        ++measured;
        out.push_back(table->sizeHintForIndex(table->model()->index(r, column)).width() + grid);
    }
    return out;
}

// The width the widest head of a column's cells needs (the first rows shown): a cell's text under
// `role` (its whole text when that is empty), with the room the cell draws around its text.
int head_width(const QTableWidget* table, int column, int role)
{
    int widest = 0;
    int measured = 0;
    const int grid = table->showGrid() ? 1 : 0;
    for (int r = 0; r < table->rowCount() && measured < MEASURED_ROWS; ++r) {
        if (table->isRowHidden(r))
            continue;
        const QTableWidgetItem* item = table->item(r, column);
        if (!item || item->text().isEmpty())
            continue;
        ++measured;
        const QModelIndex index = table->model()->index(r, column);
        const QFontMetrics fm(item->data(Qt::FontRole).isValid() ? item->font() : table->font());
        int text = 0;
        for (const QString& line : item->text().split(QLatin1Char('\n')))
            text = std::max(text, fm.horizontalAdvance(line));
        QString head = item->data(role).toString();
        if (head.isEmpty())
            head = item->text();
        int head_text = 0;
        for (const QString& line : head.split(QLatin1Char('\n')))
            head_text = std::max(head_text, fm.horizontalAdvance(line));
        const int around = std::max(0, table->sizeHintForIndex(index).width() - text);
        // A few pixels more than the measure: the style lays a line out with its own rounding
        // and would cut a head measured to the pixel.
        widest = std::max(widest, head_text + around + grid + HEAD_SLACK);
    }
    return widest;
}

// A fit of `owner`'s columns shortly after `model`'s rows or texts change: each change restarts
// `timer`, a single shot of FIT_DELAY_MS whose timeout runs the fit.
void fit_after_changes(QAbstractItemModel* model, QObject* owner, QTimer& timer)
{
    timer.setSingleShot(true);
    timer.setInterval(FIT_DELAY_MS);
    const auto later = [&timer] { timer.start(); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, owner, later);
    QObject::connect(model, &QAbstractItemModel::modelReset, owner, later);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, owner, later);
    QObject::connect(model, &QAbstractItemModel::dataChanged, owner, later);
}

// Keeps a tree's columns fitted (see fit_tree): after its rows change and when its width changes,
// until the user sets a width by hand.
class TreeFit final : public QObject
{
public:
    explicit TreeFit(QTreeWidget* tree) : QObject(tree), m_tree(tree)
    {
        setObjectName(QStringLiteral("tree_fit"));
        connect(&m_timer, &QTimer::timeout, this, &TreeFit::fit);
        fit_after_changes(tree->model(), this, m_timer);
        connect(tree->header(), &QHeaderView::sectionResized, this, [this] {
            if (!m_fitting && m_tree->header()->underMouse())
                m_user = true;
        });
        m_viewport = tree->viewport();
        m_viewport->installEventFilter(this);
        connect(tree, &QObject::destroyed, this, [this] {
            if (m_viewport)
                m_viewport->removeEventFilter(this);
            m_viewport = nullptr;
        });
        m_timer.start();
    }

    void fit()
    {
        if (m_user)
            return;
        QHeaderView* h = m_tree->header();
        const int n = m_tree->columnCount();
        const int last = h->stretchLastSection() ? n - 1 : n;
        std::vector<ColumnNeed> needs(static_cast<std::size_t>(std::max(last, 0)));
        int measured = 0;
        for (QTreeWidgetItemIterator it(m_tree); *it && measured < MEASURED_ROWS * 4; ++it, ++measured) {
            const QTreeWidgetItem* item = *it;
            int depth = m_tree->rootIsDecorated() ? 1 : 0;
            for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                ++depth;
            // A section's title spans the whole row: it is measured with the first column only
            // when it has no other cells.
            for (int c = 0; c < last; ++c) {
                if (item->text(c).isEmpty())
                    continue;
                const QModelIndex index = m_tree->indexFromItem(item, c);
                int w = m_tree->sizeHintForIndex(index).width();
                if (c == 0)
                    w += depth * m_tree->indentation();
                needs[static_cast<std::size_t>(c)].cells.push_back(w);
            }
        }
        int room = m_tree->viewport()->width();
        for (int c = 0; c < last; ++c) {
            ColumnNeed& need = needs[static_cast<std::size_t>(c)];
            const int title = h->sectionSizeHint(c);
            int contents = 0;
            for (int w : need.cells)
                contents = std::max(contents, w);
            need.want = std::max(title, std::min(contents, MAX_AUTO_WIDTH));
            need.floor = title;
        }
        if (last < n) // the stretching last column keeps at least its title
            room -= h->sectionSizeHint(last);
        const std::vector<int> widths = share_room(needs, room);
        m_fitting = true;
        for (int c = 0; c < last; ++c)
            h->resizeSection(c, widths[static_cast<std::size_t>(c)]);
        m_fitting = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_viewport && event->type() == QEvent::Resize && !m_fitting)
            m_timer.start();
        return QObject::eventFilter(watched, event);
    }

private:
    QTreeWidget* m_tree;
    QPointer<QWidget> m_viewport;
    QTimer m_timer;
    bool m_fitting = false;
    bool m_user = false;
};

std::vector<QTableWidget*> tables_in(QWidget* root)
{
    std::vector<QTableWidget*> out;
    if (!root)
        return out;
    if (auto* self = qobject_cast<QTableWidget*>(root))
        out.push_back(self);
    for (QTableWidget* t : root->findChildren<QTableWidget*>())
        out.push_back(t);
    return out;
}

} // namespace

// ---- WrapHeader ----

WrapHeader::WrapHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    setSectionsClickable(true);
    setHighlightSections(false);
    m_fit_timer.setSingleShot(true);
    m_fit_timer.setInterval(0);
    connect(&m_fit_timer, &QTimer::timeout, this, &WrapHeader::fit_height);
    connect(this, &QHeaderView::sectionResized, this, [this] { m_fit_timer.start(); });
}

QFont WrapHeader::bold_font() const
{
    QFont f = font();
    f.setBold(true);
    return f;
}

WrapHeader::TitleMeasure WrapHeader::measure(int logical_index) const
{
    const QAbstractItemModel* m = model();
    const QString title = header_text(this, logical_index);
    const QFont font = bold_font();
    // The sort mark is drawn on the sorted column alone: only its title needs the mark's room.
    const bool sort_shown = isSortIndicatorShown() && logical_index == sortIndicatorSection();
    // A title with an icon, a size or a font of its own is measured each time.
    const bool plain = m && logical_index >= 0 &&
                       !m->headerData(logical_index, Qt::Horizontal, Qt::DecorationRole).isValid() &&
                       !m->headerData(logical_index, Qt::Horizontal, Qt::SizeHintRole).isValid() &&
                       !m->headerData(logical_index, Qt::Horizontal, Qt::FontRole).isValid();
    if (plain) {
        if (static_cast<std::size_t>(logical_index) >= m_measures.size())
            m_measures.resize(static_cast<std::size_t>(logical_index) + 1);
        const auto& kept = m_measures[static_cast<std::size_t>(logical_index)];
        if (kept && kept->title == title && kept->font == font && kept->sort_shown == sort_shown)
            return *kept;
    }
    const QFontMetrics fm(font);
    QSize base = QHeaderView::sectionSizeFromContents(logical_index);
    if (plain && isSortIndicatorShown() && !sort_shown)
        base.rwidth() -= sort_mark_room(logical_index, title, font);
    TitleMeasure fresh{
        title, font, sort_shown, base, fm.horizontalAdvance(title), least_title_width(fm, title)};
    if (plain)
        m_measures[static_cast<std::size_t>(logical_index)] = fresh;
    return fresh;
}

int WrapHeader::sort_mark_room(int logical_index, const QString& title, const QFont& font) const
{
    // The toolkit sizes every title of a sortable header with the mark's room: the style's size of
    // the title with the mark less its size without.
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.section = logical_index;
    opt.fontMetrics = QFontMetrics(font);
    opt.text = title;
    opt.sortIndicator = QStyleOptionHeader::SortDown;
    const int with_mark = style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this).width();
    opt.sortIndicator = QStyleOptionHeader::None;
    const int without = style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this).width();
    return std::max(0, with_mark - without);
}

void WrapHeader::changeEvent(QEvent* event)
{
    // A new style or font measures every title anew (the font is in the kept measure too; a style
    // sheet's padding is not).
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        m_measures.clear();
    QHeaderView::changeEvent(event);
}

QSize WrapHeader::TitleMeasure::pad() const
{
    return room_around(base, title_width, QFontMetrics(font));
}

int WrapHeader::TitleMeasure::side_pad() const
{
    return std::max(HEADER_PAD, pad().width());
}

QSize WrapHeader::text_pad(int logical_index) const
{
    return measure(logical_index).pad();
}

int WrapHeader::word_width(int logical_index) const
{
    // Measured with the room the style really draws around a title, so no word of it is cut.
    const TitleMeasure m = measure(logical_index);
    return m.least_width + m.side_pad();
}

QSize WrapHeader::sectionSizeFromContents(int logical_index) const
{
    const TitleMeasure m = measure(logical_index);
    const int pad = m.side_pad();
    const int whole = std::min(m.title_width + pad, LONG_TITLE_WIDTH);
    return {std::max(m.least_width + pad, whole), m.base.height()};
}

int WrapHeader::needed_height() const
{
    const QFontMetrics fm(bold_font());
    const int cap = fm.height() + (MAX_HEADER_LINES - 1) * fm.lineSpacing();
    int needed = fm.height();
    int vertical_pad = HEADER_WRAP_PAD;
    for (int c = 0; c < count(); ++c) {
        if (isSectionHidden(c))
            continue;
        const QSize pad = text_pad(c);
        vertical_pad = std::max(vertical_pad, pad.height());
        const int width = std::max(10, sectionSize(c) - std::max(HEADER_WRAP_PAD, pad.width()));
        const QRect r = fm.boundingRect(QRect(0, 0, width, 100000), Qt::AlignHCenter | Qt::TextWordWrap,
                                        header_text(this, c));
        needed = std::max(needed, std::min(r.height(), cap));
    }
    return needed + vertical_pad;
}

void WrapHeader::fit_height()
{
    const int h = needed_height();
    if (minimumHeight() != h) {
        setMinimumHeight(h);
        setMaximumHeight(h);
        // The table lays its rows out below the header's height only when told: a header that
        // grew after the table's last layout would cover the first row until the next one.
        emit geometriesChanged();
    }
}

std::vector<int> WrapHeader::widths() const
{
    std::vector<int> out;
    for (int c = 0; c < count(); ++c)
        out.push_back(sectionSize(c));
    return out;
}

void WrapHeader::mousePressEvent(QMouseEvent* event)
{
    m_pressed_widths = widths();
    QHeaderView::mousePressEvent(event);
}

void WrapHeader::mouseReleaseEvent(QMouseEvent* event)
{
    QHeaderView::mouseReleaseEvent(event);
    const bool changed = m_pressed_widths && *m_pressed_widths != widths();
    m_pressed_widths.reset();
    if (changed)
        emit user_resized();
}

void WrapHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    const std::vector<int> before = widths();
    QHeaderView::mouseDoubleClickEvent(event);
    if (widths() != before)
        emit user_resized();
}

// ---- MeasuredDelegate ----

namespace {

// Kept looks per delegate: a long session's tables measure new texts now and then; past this many
// the sizes are forgotten and measured again as they come.
constexpr qsizetype MAX_LOOKS = 50000;

} // namespace

MeasuredDelegate::MeasuredDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

size_t qHash(const MeasuredDelegate::Look& look, size_t seed)
{
    return qHashMulti(seed, look.text, look.font, look.features, look.state, look.alignment, look.check,
                      look.direction, look.position, look.rect.width(), look.rect.height());
}

QSize MeasuredDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The roles the toolkit's delegate reads for a cell's size, in one read.
    std::array<QModelRoleData, 6> roles{
        QModelRoleData(Qt::SizeHintRole),   QModelRoleData(Qt::DisplayRole),
        QModelRoleData(Qt::FontRole),       QModelRoleData(Qt::TextAlignmentRole),
        QModelRoleData(Qt::CheckStateRole), QModelRoleData(Qt::DecorationRole)};
    index.multiData(roles);
    // As the toolkit's delegate: a size the cell carries itself comes first.
    if (const QVariant& own = roles[0].data(); own.isValid())
        return own.toSize();
    const QVariant& display = roles[1].data();
    const QVariant& font = roles[2].data();
    const QVariant& alignment = roles[3].data();
    const QVariant& check = roles[4].data();
    // An icon, or a value the delegate turns into text by the locale, is measured each time.
    if (roles[5].data().isValid() || (display.isValid() && display.typeId() != QMetaType::QString))
        return QStyledItemDelegate::sizeHint(option, index);
    const QWidget* view = option.widget;
    watch(view);
    Look look{display.toString(),
              font.isValid() && !font.isNull() ? qvariant_cast<QFont>(font).resolve(option.font)
                                               : option.font,
              static_cast<int>(option.features) | (display.isValid() ? 1 << 16 : 0),
              static_cast<int>(option.state),
              alignment.isValid() ? alignment.toInt() : static_cast<int>(option.displayAlignment),
              check.isValid() && !check.isNull() ? 1 + check.toInt() : 0,
              static_cast<int>(option.direction),
              static_cast<int>(option.viewItemPosition),
              option.rect.size()};
    if (const auto it = m_sizes.constFind(look); it != m_sizes.constEnd())
        return *it;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = view ? view->style() : QApplication::style();
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), view);
    if (m_sizes.size() >= MAX_LOOKS)
        m_sizes.clear();
    m_sizes.insert(std::move(look), size);
    return size;
}

void MeasuredDelegate::watch(const QWidget* view) const
{
    if (!view || m_watched == view)
        return;
    auto* self = const_cast<MeasuredDelegate*>(this);
    if (m_watched)
        m_watched->removeEventFilter(self);
    m_sizes.clear();
    m_watched = const_cast<QWidget*>(view);
    m_watched->installEventFilter(self);
}

bool MeasuredDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The view's own events only tell when the sizes go stale; the base filter is for editors.
    if (watched != m_watched)
        return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_sizes.clear();
    return false;
}

// ---- TableSettings ----

TableSettings::TableSettings(QTableWidget* table) : QObject(table), m_table(table)
{
    // The toolkit's own delegate gives way to one that measures each look of a cell once.
    if (QAbstractItemDelegate* own = table->itemDelegate();
        own && own->metaObject() == &QStyledItemDelegate::staticMetaObject) {
        table->setItemDelegate(new MeasuredDelegate(table));
        if (own->parent() == table)
            own->deleteLater();
    }
    QHeaderView* old = table->horizontalHeader();
    const int n = table->columnCount();
    std::vector<QHeaderView::ResizeMode> modes;
    std::vector<int> widths;
    std::vector<bool> hidden;
    for (int c = 0; c < n; ++c) {
        modes.push_back(old->sectionResizeMode(c));
        widths.push_back(old->sectionSize(c));
        hidden.push_back(old->isSectionHidden(c));
    }
    const bool stretch = old->stretchLastSection();
    const bool header_hidden = old->isHidden();
    const bool indicator_shown = old->isSortIndicatorShown();
    const int indicator_section = old->sortIndicatorSection();
    const Qt::SortOrder indicator_order = old->sortIndicatorOrder();
    const int default_size = old->defaultSectionSize();
    const int minimum_size = old->minimumSectionSize();
    const bool movable = old->sectionsMovable();
    const bool sorting = table->isSortingEnabled();

    // A table made with the shared header keeps it, as it is.
    auto* header = qobject_cast<WrapHeader*>(old);
    if (!header) {
        header = new WrapHeader(table);
        header->setDefaultSectionSize(default_size);
        header->setMinimumSectionSize(minimum_size);
        header->setSortIndicatorShown(indicator_shown);
        header->setSortIndicator(indicator_section, indicator_order);
        table->setHorizontalHeader(header);
    }
    header->setSectionsMovable(movable);
    header->setStretchLastSection(stretch);
    for (int c = 0; c < n; ++c) {
        if (modes[static_cast<std::size_t>(c)] == QHeaderView::Stretch)
            m_stretch.push_back(c);
        header->setSectionResizeMode(c, modes[static_cast<std::size_t>(c)]);
        // Interactive and fixed columns keep the width they had; the others compute their own.
        const auto mode = modes[static_cast<std::size_t>(c)];
        if (mode == QHeaderView::Interactive || mode == QHeaderView::Fixed)
            header->resizeSection(c, widths[static_cast<std::size_t>(c)]);
        header->setSectionHidden(c, hidden[static_cast<std::size_t>(c)]);
    }
    header->setHidden(header_hidden);
    if (sorting) {
        table->setSortingEnabled(false);
        table->setSortingEnabled(true);
    }

    connect(header, &WrapHeader::user_resized, this, &TableSettings::save);
    // A column widened by hand never squeezes the stretching ones below their need.
    connect(header, &WrapHeader::user_resized, this, &TableSettings::relayout);

    // The sort mark moving to another column changes the room two titles need: fitted anew.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] {
        m_refilled = true;
        m_timer.start();
    });

    connect(&m_timer, &QTimer::timeout, this, &TableSettings::on_timer);
    QAbstractItemModel* model = table->model();
    fit_after_changes(model, this, m_timer);
    // Rows taken away and put in again (a page filled anew with new texts, such as verdicts that
    // came since) are fitted like new rows, even when their number is the same.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { m_refilled = true; });

    // A change of the table's width shares it anew (at the next turn of the event loop, so a
    // change of modes never runs inside the resize that caused it).
    m_layout_timer.setSingleShot(true);
    m_layout_timer.setInterval(0);
    connect(&m_layout_timer, &QTimer::timeout, this, [this] {
        if (!m_user)
            distribute();
        relayout();
    });
    m_viewport = table->viewport();
    m_viewport->installEventFilter(this);
    // A table going away emits destroyed() once its scroll-area part is gone and before it deletes
    // its children (the viewport, these settings): the viewport's last events are left alone.
    connect(table, &QObject::destroyed, this, [this] {
        if (m_viewport)
            m_viewport->removeEventFilter(this);
        m_viewport = nullptr;
    });

    header->fit_height();
    // Rows put in before the table was managed are fitted like rows that arrive later; an empty
    // table fits its titles.
    m_timer.start();
}

bool TableSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewport && event->type() == QEvent::Resize && !m_laying_out)
        m_layout_timer.start();
    return QObject::eventFilter(watched, event);
}

WrapHeader* TableSettings::header() const
{
    return qobject_cast<WrapHeader*>(m_table->horizontalHeader());
}

const std::string& TableSettings::key()
{
    if (m_key.empty())
        m_key = table_key(m_table);
    return m_key;
}

std::vector<int> TableSettings::interactive_columns() const
{
    std::vector<int> out;
    const QHeaderView* h = m_table->horizontalHeader();
    const int n = m_table->columnCount();
    for (int c = 0; c < n; ++c) {
        if (h->sectionResizeMode(c) != QHeaderView::Interactive)
            continue;
        if (c == n - 1 && h->stretchLastSection())
            continue;
        if (std::find(m_stretch.begin(), m_stretch.end(), c) != m_stretch.end())
            continue; // a stretching column given its need for want of room
        out.push_back(c);
    }
    return out;
}

int TableSettings::stretch_need(int column) const
{
    // Public on the base class (the table view keeps its override protected).
    const int contents = static_cast<const QAbstractItemView*>(m_table)->sizeHintForColumn(column);
    const int title = m_table->horizontalHeader()->sectionSizeHint(column);
    return std::max(std::min(std::max(contents, title), MAX_AUTO_WIDTH), title);
}

int TableSettings::available_width() const
{
    int width = m_table->viewport()->width();
    // With a vertical scroll bar still to come (rows filled while hidden), its room is kept free.
    const QScrollBar* bar = m_table->verticalScrollBar();
    if (bar && !bar->isVisible() && m_table->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
        m_table->verticalHeader()->length() > m_table->viewport()->height())
        width -= bar->sizeHint().width();
    return width;
}

void TableSettings::distribute()
{
    if (m_wanted.empty() && m_stretch.empty())
        return;
    QHeaderView* h = m_table->horizontalHeader();
    const int n = m_table->columnCount();
    const auto stretching = [this](int c) {
        return std::find(m_stretch.begin(), m_stretch.end(), c) != m_stretch.end();
    };
    // Room for the fitted and the stretching columns: the table's width less the widths of the
    // columns sized otherwise.
    int room = available_width();
    for (int c = 0; c < n; ++c) {
        if (h->isSectionHidden(c) || m_wanted.count(c) || stretching(c))
            continue;
        if (!(c == n - 1 && h->stretchLastSection()))
            room -= h->sectionSize(c);
    }
    // A last column that stretches takes what the others leave: it shares the room as they do, so
    // that it is never pushed out of view, and then stretches over its share.
    const int last = n - 1;
    const bool last_shares = last >= 0 && h->stretchLastSection() && !m_wanted.count(last) &&
                             !h->isSectionHidden(last) && !stretching(last);
    // A column gives up room only down to its title's widest word (the title then wraps); the key
    // column (the first one), a column of numbers and a column kept whole give up none of their
    // contents. A stretching column (the names) shares the room like the others, down to its
    // title's widest word, and then stretches over its share: the room goes first where it shows
    // whole the texts that need it, and the names get the rest.
    const WrapHeader* wrap = header();
    const auto title_of = [&](int c) {
        return std::max(wrap ? wrap->word_width(c) : h->sectionSizeHint(c), h->minimumSectionSize());
    };
    int key_column = -1;
    for (int c = 0; c < n && key_column < 0; ++c)
        if (!h->isSectionHidden(c))
            key_column = c;
    std::vector<int> columns;
    std::vector<ColumnNeed> needs;
    std::vector<std::pair<std::size_t, int>> whole_titles; // a kept-whole column: its need, its title's floor
    std::vector<std::pair<std::size_t, int>> main_titles;  // a column read first: its need, its title's floor
    // A text kept whole takes at most a quarter of the room: a longer one is cut like the others.
    const int whole_cap = std::max(room, 0) / 4;
    bool has_names = false; // a stretching column of names is shown
    for (const auto& [c, w] : m_wanted) {
        if (h->isSectionHidden(c))
            continue;
        const int title = title_of(c);
        ColumnNeed need;
        need.want = w;
        if (const auto cells = m_cells.find(c); cells != m_cells.end())
            need.cells = cells->second;
        if (m_numeric.count(c) || m_whole.count(c) || c == key_column) {
            // Its contents whole, and its title's widest word.
            int contents = 0;
            for (int cell : need.cells)
                contents = std::max(contents, cell);
            contents = std::min(contents, MAX_AUTO_WIDTH);
            const bool whole_text = m_whole.count(c) && !m_numeric.count(c) && c != key_column;
            const auto head = m_heads.find(c);
            // A column with heads keeps them whole (its cells show the rest as far as it goes);
            // one without keeps its whole texts while there is room for them.
            if (whole_text && head != m_heads.end())
                contents = std::min(head->second, whole_cap);
            else if (whole_text)
                contents = std::min(contents, whole_cap);
            need.floor = std::min(w, std::max(contents, title));
            if (whole_text && head == m_heads.end())
                whole_titles.emplace_back(needs.size(), std::min(w, title));
        } else {
            need.floor = std::min(w, title);
        }
        if (m_main.count(c))
            main_titles.emplace_back(needs.size(), need.floor);
        columns.push_back(c);
        needs.push_back(std::move(need));
    }
    for (int c : m_stretch) {
        if (h->isSectionHidden(c))
            continue;
        const auto it = m_needs.find(c);
        ColumnNeed need;
        need.want = it != m_needs.end() ? it->second : stretch_need(c);
        need.floor = std::min(need.want, title_of(c));
        if (const auto cells = m_cells.find(c); cells != m_cells.end())
            need.cells = cells->second;
        main_titles.emplace_back(needs.size(), need.floor);
        has_names = true;
        columns.push_back(c);
        needs.push_back(std::move(need));
    }
    if (last_shares) {
        const int title = title_of(last);
        ColumnNeed need;
        need.floor = title;
        need.want = std::max(title, m_last_want);
        if (const auto cells = m_cells.find(last); cells != m_cells.end())
            need.cells = cells->second;
        needs.push_back(std::move(need));
    }
    // The columns the table is read for (its names, the tenders' titles) get their share of the
    // room before the others widen past their titles: the greedy sharing below favours short
    // texts, which are cheap to show whole, and would leave the names at their title's width.
    for (const auto& [i, title] : main_titles)
        needs[i].floor =
            std::min(needs[i].want, std::max(needs[i].floor, std::max(room, 0) * MAIN_SHARE / 100));
    int floors = 0;
    for (const ColumnNeed& need : needs)
        floors += need.floor;
    // Short of room, the names give up their share first (down to their titles), then a column
    // kept whole its contents (a verdict too long for a narrow window is cut like the others),
    // before the table gives up sharing and scrolls sideways.
    for (const auto& [i, title] : main_titles) {
        const int give = std::min(floors - room, needs[i].floor - title);
        if (give > 0) {
            needs[i].floor -= give;
            floors -= give;
        }
    }
    if (floors > room && has_names) {
        int cut = floors;
        for (const auto& [i, title] : whole_titles)
            cut -= needs[i].floor - title;
        if (cut <= room) {
            for (const auto& [i, title] : whole_titles)
                needs[i].floor = title;
            floors = cut;
        }
    }
    m_least.clear();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (stretching(columns[i]))
            m_least[columns[i]] = needs[i].floor;
    m_names_share = floors <= room && !m_least.empty();
    if (!m_names_share) {
        for (std::size_t i = columns.size(); i-- > 0;) {
            if (!stretching(columns[i]))
                continue;
            room -= needs[i].want;
            columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
            needs.erase(needs.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // A table whose names have their share (stretching or marked) scrolls only when even the
    // titles do not fit.
    const bool names_have_share = m_names_share || (!main_titles.empty() && floors <= room);
    const std::vector<int> widths = share_room(needs, room, !names_have_share);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (!stretching(columns[i]))
            h->resizeSection(columns[i], widths[i]);
    // A stretching last section is never narrower than the width it was last given: it is given
    // its share, so it takes no more than the others leave.
    if (last_shares && widths.size() > columns.size())
        h->resizeSection(last, widths.back());
}

void TableSettings::relayout()
{
    if (m_stretch.empty())
        return;
    QHeaderView* h = m_table->horizontalHeader();
    // Widths set by hand never squeeze the stretching columns below their need; automatic ones
    // shared with them leave them at least their least (their share of the rest).
    const bool automatic = !m_user && m_names_share;
    int others = 0;
    int needs = 0;
    for (int c = 0; c < m_table->columnCount(); ++c) {
        if (h->isSectionHidden(c))
            continue;
        if (std::find(m_stretch.begin(), m_stretch.end(), c) == m_stretch.end()) {
            others += h->sectionSize(c);
            continue;
        }
        const auto it = m_needs.find(c);
        if (it == m_needs.end())
            m_needs[c] = stretch_need(c);
        const auto least = m_least.find(c);
        needs += automatic && least != m_least.end() ? least->second : m_needs[c];
    }
    const bool stretch = available_width() - others >= needs;
    m_laying_out = true;
    for (int c : m_stretch) {
        if (stretch) {
            h->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            h->setSectionResizeMode(c, QHeaderView::Interactive);
            h->resizeSection(c, m_needs[c]);
        }
    }
    m_laying_out = false;
}

void TableSettings::on_timer()
{
    const int rows = m_table->rowCount();
    if (rows != m_last_rows || m_refilled) {
        m_last_rows = rows;
        m_refilled = false;
        m_needs.clear(); // measured again for the new rows
        autosize();
        if (m_user)
            relayout();
    } else if (WrapHeader* h = header()) {
        h->fit_height();
    }
}

void TableSettings::autosize(bool force)
{
    if (m_user && !force)
        return;
    QHeaderView* h = m_table->horizontalHeader();
    m_wanted.clear();
    m_numeric.clear();
    m_cells.clear();
    m_least.clear();
    m_names_share = false;
    for (int c : interactive_columns()) {
        if (numeric_column(m_table, c))
            m_numeric.insert(c);
        m_cells[c] = cell_widths(m_table, c);
        m_table->resizeColumnToContents(c);
        if (h->sectionSize(c) > MAX_AUTO_WIDTH)
            h->resizeSection(c, MAX_AUTO_WIDTH);
        m_wanted[c] = h->sectionSize(c);
    }
    for (int c : m_stretch) {
        m_needs[c] = stretch_need(c);
        m_cells[c] = cell_widths(m_table, c);
    }
    m_whole = columns_marked(m_table, WHOLE_PROPERTY);
    m_heads.clear();
    const QVariantMap head_roles = m_table->property(HEAD_PROPERTY).toMap();
    for (auto it = head_roles.begin(); it != head_roles.end(); ++it) {
        const int c = it.key().toInt();
        if (m_wanted.count(c))
            m_heads[c] = head_width(m_table, c, it.value().toInt());
    }
    m_main = columns_marked(m_table, MAIN_PROPERTY);
    // The last column, when it stretches, is measured as a fitted one for its share of the room.
    m_last_want = 0;
    const int last = m_table->columnCount() - 1;
    if (last >= 0 && h->stretchLastSection() && h->sectionResizeMode(last) == QHeaderView::Interactive &&
        std::find(m_stretch.begin(), m_stretch.end(), last) == m_stretch.end()) {
        m_cells[last] = cell_widths(m_table, last);
        for (int w : m_cells[last])
            m_last_want = std::max(m_last_want, std::min(w, MAX_AUTO_WIDTH));
    }
    distribute();
    relayout();
    if (WrapHeader* wh = header())
        wh->fit_height();
}

bool TableSettings::restore()
{
    const Json map = stored_map();
    const auto it = map.find(key());
    if (it == map.end() || !it->is_array() || it->size() != static_cast<std::size_t>(m_table->columnCount()))
        return false;
    QHeaderView* h = m_table->horizontalHeader();
    for (int c : interactive_columns()) {
        const auto w = util::to_number((*it)[static_cast<std::size_t>(c)]);
        if (w && *w > 0)
            h->resizeSection(c, static_cast<int>(*w));
    }
    m_user = true;
    relayout();
    if (WrapHeader* wh = header())
        wh->fit_height();
    return true;
}

void TableSettings::save()
{
    Json map = stored_map();
    Json widths = Json::array();
    const QHeaderView* h = m_table->horizontalHeader();
    for (int c = 0; c < m_table->columnCount(); ++c)
        widths.push_back(h->sectionSize(c));
    map[key()] = widths;
    storage::set_setting(KV_KEY, map);
    m_user = true;
}

void TableSettings::reset()
{
    m_user = false;
    m_last_rows = -1;
    autosize(true);
}

// ---- free functions ----

std::vector<int> share_room(const std::vector<ColumnNeed>& columns, int room, bool scroll_for_names)
{
    const std::size_t n = columns.size();
    std::vector<int> floor(n);
    std::vector<int> want(n);
    int wanted = 0;
    int floors = 0;
    for (std::size_t i = 0; i < n; ++i) {
        floor[i] = std::max(columns[i].floor, 0);
        want[i] = std::max(columns[i].want, floor[i]);
        wanted += want[i];
        floors += floor[i];
    }
    // When even the floors do not fit, the table scrolls whatever the shares: every column then
    // shows its contents (names first among them) rather than the titles' widths.
    if (wanted <= room || (scroll_for_names && floors >= room))
        return want;
    std::vector<int> width = floor;
    // When the titles leave little (many columns), the columns whose texts need room most (the
    // names) still get up to a quarter of the width more and the table scrolls, rather than every
    // column being cut to its title; a table whose names stretch gives them the rest and scrolls
    // only when the floors do not fit.
    int left = std::max(room - floors, scroll_for_names ? std::max(room, 0) / 4 : 0);
    // The widths still to reach for a cell to be read whole (a cell wider than the column's want
    // is read as far as the want allows), ascending.
    std::vector<std::vector<int>> cut(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (int w : columns[i].cells) {
            const int reach = std::min(w, want[i]);
            if (reach > floor[i])
                cut[i].push_back(reach);
        }
        std::sort(cut[i].begin(), cut[i].end());
    }
    // Step by step, the widening that shows the most cells whole per pixel and still fits.
    while (left > 0) {
        std::size_t best = n;
        int best_to = 0;
        long long best_gain = 0;
        long long best_cost = 1;
        for (std::size_t i = 0; i < n; ++i) {
            const auto from = std::upper_bound(cut[i].begin(), cut[i].end(), width[i]);
            long long gain = 0;
            for (auto it = from; it != cut[i].end(); ++it) {
                ++gain;
                if (std::next(it) != cut[i].end() && *std::next(it) == *it)
                    continue; // the same width: one step shows both
                const long long cost = *it - width[i];
                if (cost > left)
                    break;
                if (gain * best_cost > best_gain * cost ||
                    (gain * best_cost == best_gain * cost && gain > best_gain)) {
                    best = i;
                    best_to = *it;
                    best_gain = gain;
                    best_cost = cost;
                }
            }
        }
        if (best == n)
            break;
        left -= best_to - width[best];
        width[best] = best_to;
    }
    // What is left widens the columns with the most cells still cut, as far as it goes.
    while (left > 0) {
        std::size_t best = n;
        std::ptrdiff_t most = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto still = cut[i].end() - std::upper_bound(cut[i].begin(), cut[i].end(), width[i]);
            if (still > most) {
                best = i;
                most = still;
            }
        }
        if (best == n)
            break;
        const int add = std::min(left, want[best] - width[best]);
        width[best] += add;
        left -= add;
    }
    return width;
}

void fit_tree(QTreeWidget* tree)
{
    if (!tree || tree->findChild<QObject*>(QStringLiteral("tree_fit"), Qt::FindDirectChildrenOnly))
        return;
    new TreeFit(tree);
}

void keep_whole(QTableWidget* table, int column, std::optional<int> head_role)
{
    mark_column(table, WHOLE_PROPERTY, column);
    if (!table || !head_role)
        return;
    QVariantMap roles = table->property(HEAD_PROPERTY).toMap();
    roles.insert(QString::number(column), *head_role);
    table->setProperty(HEAD_PROPERTY, roles);
}

void main_column(QTableWidget* table, int column)
{
    mark_column(table, MAIN_PROPERTY, column);
}

TableSettings* settings_of(QTableWidget* table)
{
    return table ? table->findChild<TableSettings*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::string table_key(QTableWidget* table)
{
    QStringList chain;
    for (QWidget* w = table; w && chain.size() < MAX_CHAIN; w = w->parentWidget())
        chain << QString::fromLatin1(w->metaObject()->className());
    QStringList titles;
    for (int c = 0; c < table->columnCount(); ++c)
        titles << table->model()
                      ->headerData(c, Qt::Horizontal, Qt::DisplayRole)
                      .toString()
                      .remove(QChar(0x00AD));
    const QString text = chain.join(QLatin1Char('/')) + QLatin1Char('#') + titles.join(QLatin1Char('|'));
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
    return digest.left(16).toStdString();
}

int install_tables(QWidget* root)
{
    int attached = 0;
    for (QTableWidget* t : tables_in(root)) {
        if (settings_of(t))
            continue;
        auto* s = new TableSettings(t);
        s->restore();
        ++attached;
    }
    return attached;
}

void reset_tables(QWidget* root)
{
    storage::set_setting(KV_KEY, Json::object());
    for (QTableWidget* t : tables_in(root))
        if (TableSettings* s = settings_of(t))
            s->reset();
}

} // namespace tables
