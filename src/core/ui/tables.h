#pragma once
// Remembered table settings for every table of the window: header titles that wrap onto up to
// three lines, interactive columns that fit their contents whenever the row count changes, and
// widths set by hand that are kept across runs under the kv key "table_widths".
//
// The fitted columns and a stretching column (a table's main text, such as the tenders' titles)
// share the table's width (share_room): when all wants do not fit, the stretching column (or one
// marked with main_column) first gets about a third of the width, then the room goes to the
// columns whose texts need it (filled in every row) and the others keep their title's widest word
// (the title wraps); the key column (the first), a column of numbers (right-aligned cells) and a
// column kept whole (keep_whole; at most a quarter of the width) keep their contents' width, or
// the width of their cells' heads, so keys, amounts and verdicts' words stay whole; the stretching
// column gets the rest. A title's word may break at its soft hyphens. Short of room, the
// main text gives up its third first (down to its title's widest word), then a column kept whole
// its contents. When even those widths do not fit, the table scrolls sideways, so every column
// stays reachable, and each column then shows its contents. A title's width is measured
// with the room the style draws around it, the sort mark's room on the sorted column only.
//
// The main window calls install_tables(window) once after building its pages; the service page
// calls reset_tables(window). A managed table's settings are found with settings_of(table).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStyledItemDelegate>
#include <QTimer>

class QTableWidget;
class QTreeWidget;

namespace tables {

inline constexpr int MAX_AUTO_WIDTH = 320;
inline constexpr int MAX_HEADER_LINES = 3;
inline const std::string KV_KEY = "table_widths";

// A horizontal header whose titles wrap; emits user_resized() when the user changed a width with
// the mouse (a drag or a double click), never for widths set by the program.
class WrapHeader final : public QHeaderView
{
    Q_OBJECT
public:
    explicit WrapHeader(QWidget* parent = nullptr);
    int needed_height() const; // the tallest wrapped title (at most 3 lines) + 14 px
    // The width of a column's title wrapped at its widest word (or wider, so that it takes at most
    // three lines), with the style's room around it.
    int word_width(int logical_index) const;
    void fit_height();

signals:
    void user_resized();

protected:
    QSize sectionSizeFromContents(int logical_index) const override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // A title's measures: the style's one-line size of its section, the title's width and its
    // widest word's, in the bold font. Kept while the title, the font, the style and the sort
    // mark's room (on the sorted column only) stay as they were: the header asks for every
    // section's size each time it is laid out, and each measure lays the title's text out anew.
    struct TitleMeasure
    {
        QString title;
        QFont font;
        bool sort_shown = false;
        QSize base;
        int title_width = 0;
        int least_width = 0;  // its widest word, or wider for the title to take at most three lines
        QSize pad() const;    // the room around the title in its section, across and down
        int side_pad() const; // the room across, at least the header's least
    };
    TitleMeasure measure(int logical_index) const;
    // The room the toolkit gives a title for the sort mark.
    int sort_mark_room(int logical_index, const QString& title, const QFont& font) const;
    std::vector<int> widths() const;
    QFont bold_font() const;
    // The room around a title's text in its section, across and down.
    QSize text_pad(int logical_index) const;

    std::optional<std::vector<int>> m_pressed_widths;
    mutable std::vector<std::optional<TitleMeasure>> m_measures; // by logical index
    QTimer m_fit_timer;
};

// The toolkit's item delegate, remembering the size of each look of a cell it measured: its text,
// font, alignment, state and features. Fitting columns to their contents asks every cell's size
// again after each fill, and each measure lays the cell's text out anew, which over thousands of
// rows holds the window; a look measured once is looked up. A cell with an icon or a size of its
// own is measured as the toolkit does it. The sizes are forgotten when the view's font or style
// changes. Every managed table's default delegate is one (install_tables); a page's own delegate
// of a column derives from it to share the saving.
class MeasuredDelegate : public QStyledItemDelegate
{
public:
    explicit MeasuredDelegate(QObject* parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // What a cell's size depends on besides the view it is in.
    struct Look
    {
        QString text;
        QFont font;
        int features = 0;
        int state = 0;
        int alignment = 0;
        int check = 0;
        int direction = 0;
        int position = 0; // its place among the row's cells, which a style sheet may pad apart
        QSize rect;
        bool operator==(const Look& other) const = default;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(const QWidget* view) const;
    mutable QHash<Look, QSize> m_sizes;
    mutable QPointer<QWidget> m_watched; // the view whose font and style changes clear m_sizes
};

size_t qHash(const MeasuredDelegate::Look& look, size_t seed = 0);

// Attached to one table (as its child) for the table's life.
class TableSettings final : public QObject
{
    Q_OBJECT
public:
    explicit TableSettings(QTableWidget* table);

    bool restore(); // true when stored widths were applied
    void save();
    void autosize(bool force = false);
    void reset();

    const std::string& key(); // computed on first use, then kept
    bool user_widths() const { return m_user; }
    WrapHeader* header() const;
    // The width a stretching column needs: its contents or title, at most MAX_AUTO_WIDTH.
    int stretch_need(int column) const;
    // No fitting waits to run: the widths are the ones the rows so far give.
    bool settled() const { return !m_timer.isActive() && !m_layout_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void on_timer();
    std::vector<int> interactive_columns() const;
    // Shares the table's width among the fitted columns (automatic widths only).
    void distribute();
    // Lets the stretching columns stretch when they get their need, else gives them their need
    // and lets the table scroll.
    void relayout();
    int available_width() const;

    QTableWidget* m_table;
    QPointer<QWidget> m_viewport; // the watched viewport, until the table starts going away
    std::string m_key;
    bool m_user = false;
    int m_last_rows = -1;
    bool m_refilled = false; // rows were removed since the last fitting
    QTimer m_timer;
    QTimer m_layout_timer;
    std::vector<int> m_stretch;  // the columns that stretch, as the table was built
    std::map<int, int> m_wanted; // fitted width of each interactive column at the last fitting
    std::map<int, int> m_needs;  // need of each stretching column at the last fitting
    std::set<int> m_numeric;     // interactive columns holding numbers, kept at their contents' width
    std::set<int> m_whole;       // interactive columns the page keeps whole (keep_whole)
    std::map<int, int> m_heads;  // width of the widest head of each column kept whole by heads
    std::set<int> m_main;        // interactive columns the table is read for (main_column)
    std::map<int, int> m_least;  // the least width of each stretching column when widths are automatic
    bool m_names_share = false;  // the stretching columns shared the width at the last sharing
    std::map<int, std::vector<int>> m_cells; // each fitted column's cell widths at the last fitting
    int m_last_want = 0; // the contents' width of a stretching last column, at most MAX_AUTO_WIDTH
    bool m_laying_out = false;
};

// What one fitted column asks of a table's width.
struct ColumnNeed
{
    int floor = 0;          // the least it gets: its title's widest word, or its whole contents
    int want = 0;           // its contents' width, at most MAX_AUTO_WIDTH
    std::vector<int> cells; // the width each filled cell needs to be read whole
};
// Shares `room` pixels among columns. When all wants fit, each gets its want. Otherwise each gets
// its floor, and the rest goes step by step where it shows the most cells whole per pixel: a
// column of names, where every row needs the room, comes before a mostly empty one, which keeps
// its title's width. Room still left then widens the columns with the most cells still cut. At
// least a quarter of `room` is shared so, even when the floors leave less (the table scrolls),
// and when the floors alone do not fit every column gets its want; neither unless
// `scroll_for_names` is false (a table whose names stretch over the rest).
std::vector<int> share_room(const std::vector<ColumnNeed>& columns, int room, bool scroll_for_names = true);

// Fits the columns of a tree (other than its stretching last one) to their contents within the
// tree's width as share_room does, now and whenever its rows or its width change.
void fit_tree(QTreeWidget* tree);

// Keeps a column's contents whole when the table's width is shared, as a column of numbers is:
// for a short text that must be read whole. Without `head_role` the texts are kept whole up to a
// quarter of the width and, short of room, give it up after the names; with it, each cell's head
// (its text under that role, or its whole text when that is empty) is never cut: a verdict's word,
// the rest of its sentence shown as far as the column goes. Called before or after the table is
// managed.
void keep_whole(QTableWidget* table, int column, std::optional<int> head_role = std::nullopt);

// Marks the column a table is read for (a candidate's name) when it does not stretch: like a
// stretching column of names it gets its share of the width (about a third) before the other
// columns widen past their titles, and gives it up first when even their titles do not fit.
void main_column(QTableWidget* table, int column);

// The settings attached to a table, or null when it is not managed.
TableSettings* settings_of(QTableWidget* table);
// The key of a table: class names up the widget tree and the header titles, digested.
std::string table_key(QTableWidget* table);

// Attaches settings to every table inside `root` (and root itself) not yet managed, restores
// their stored widths and returns how many it attached.
int install_tables(QWidget* root);
// Forgets every stored width and lets every managed table inside `root` fit its contents again.
void reset_tables(QWidget* root);

} // namespace tables
