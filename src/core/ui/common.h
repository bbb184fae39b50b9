#pragma once
// The shared kit of every page: the coloured button and table styles, text colours and text
// buttons without style sheets, word-wrapped labels that keep their heights, table cells that
// sort by number, a read-only text window, horizontal bar charts with a money axis and the chart
// colours, table export to XLSX or CSV, grey hint labels, and the one seam for modal questions.
//
// Modal questions and messages go through ask(), inform(), warn(), ask_text(), ask_save_path()
// and ask_open_path(); a GUI test answers them ahead of time with set_prompt_hook().

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <QTableWidgetItem>
#include <QVariant>
#include <QWidget>

#include "core/exports.h"
#include "core/ui/chart_module/chart.h"
#include "core/util.h"

class QListView;
class QPalette;
class QTableView;
class QTranslator;

namespace common {

// Chart colours by role: goods, logistics, duty, vat, fees, budget, bid, ours, count, sum.
extern const std::map<std::string, QColor> PALETTE;

// Style sheet of a bold push button filled with `color`.
QString style_button(const QString& color);
// A push button in that style (unstyled when `color` is null), with an optional tooltip.
QPushButton* button(const QString& text, const char* color = nullptr, const QString& tip = {});
// The same from UTF-8 texts.
QPushButton* button(const char* text, const char* color = nullptr, const char* tip = nullptr);
// The style sheet style_table sets, for a table that adds rules of its own to it in one setting.
QString table_style_sheet();
// White table with blue header, whole-row single selection, no editing, alternating rows.
void style_table(QTableView* table);

// A white panel with a thin grey border and rounded corners, painted by itself: a style sheet on
// a container would restyle every widget inside it through the style sheet style, which measures
// and paints each of them several times slower.
class Panel : public QFrame
{
public:
    explicit Panel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gives a widget's text (and its children's) a colour of its own through its palette, in every
// state; an invalid colour gives back the inherited one. The same look as a style sheet of only
// "color: …", without putting the widget under the style sheet style, which measures it anew.
void set_text_colour(QWidget* widget, const QColor& colour);

// A word-wrapped label that remembers the height its text needs at each width it was asked for:
// while a page is laid out its splitter and scroll areas ask the same few widths many times, and
// a plain label lays its whole text out for every answer. A change of text, format, font, style
// or margins measures anew.
class WrapLabel : public QLabel
{
public:
    explicit WrapLabel(const QString& text = {}, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    // Paints the label's whole rectangle in `fill` with corners of `radius` under its text (an
    // invalid colour paints nothing).
    void set_fill(const QColor& fill, int radius);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout
    {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool wrap = true;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() const;
    QColor m_fill;
    int m_radius = 0;
    mutable Layout m_layout;
    mutable std::vector<std::pair<int, int>> m_heights; // width → height, the latest last
};

// A one-line label of plain text that yields its width: short of room it shows as much of its text
// as fits, ending in "…" (its owner gives it the whole text as tooltip); it never widens its
// window (a status bar's news beside the day's count). text() is the whole text.
class ElideLabel : public QLabel
{
public:
    explicit ElideLabel(const QString& text = {}, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// Makes the entries of `list` end in "…" at its edge (their tooltips hold them whole) instead of
// running past it or scrolling it sideways.
void elide_entries(QListView* list);

// How a TextButton looks (below).
struct TextLook
{
    QMargins padding{};
    bool underline = false;
    QColor checked_fill{};
    QColor checked_text{};
    int radius = 0;
};

// A flat push button drawn as its text alone, left-aligned with `padding` around it, in its
// palette's button text; checked, it lies on a rounded `checked_fill` with its text bold in
// `checked_text`. It is sized and drawn as a style sheet of "border:none; text-align:left" with
// that padding would size and draw it, without putting the button under the style sheet style.
class TextButton : public QPushButton
{
public:
    using Look = TextLook;
    explicit TextButton(const QString& text, const Look& look = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// A right-aligned cell that sorts by its number; without a number it is empty and sorts lowest.
class NumItem : public QTableWidgetItem
{
public:
    explicit NumItem(std::optional<double> value, int decimals = 2);
    double sort_value() const { return m_sort; }
    bool operator<(const QTableWidgetItem& other) const override;
    QTableWidgetItem* clone() const override;

private:
    double m_sort;
};
// The text NumItem shows: `decimals` places after a point, thousands separated by spaces.
QString num_text(double value, int decimals = 2);
// `text` with every plain blank that stands between two digits made a no-break space (U+00A0),
// so that a word-wrapped label never breaks an amount between its digit groups ("14 984 321.90"
// stays on one line). Safe on rich text: the inside of tags is left alone. Used on the texts of
// labels and summaries only; logic, exports and messages keep the plain blank.
QString keep_numbers_whole(const QString& text);

// A modal 900 × 700 window (less on a lower screen) showing `text` as HTML or Markdown, with
// "Копіювати" and Close.
void show_text_dialog(QWidget* parent, const QString& title, const QString& text, bool html = false);

// Gives a window `width` × `height`, or less so that it fits, with its frame, in the room its
// screen leaves for windows: on a 1,280 × 720 screen a 720 px dialog would put its buttons below
// the screen's edge.
void resize_within_screen(QWidget* window, int width, int height);

// A plot of horizontal bars; draw_hbars fills it. The chart itself is a view made by the charts
// module (core/ui/chart_module/), loaded when the first plot is made, so that the program's start
// does not load Qt Charts. Without the module the plot shows a note in the chart's place, draws
// nothing and reads back nothing.
class BarPlot final : public QWidget
{
    Q_OBJECT
public:
    explicit BarPlot(const QString& title, bool money_axis, QWidget* parent = nullptr);
    bool money_axis() const { return m_money_axis; }
    // Whether the chart is there (the module was loaded).
    bool has_chart() const { return m_chart != nullptr; }
    // Replaces what the chart shows; used by draw_hbars. The same bars again leave the chart as it
    // is: rebuilding its series and axes repaints the whole chart, which is most of a refresh's time.
    void draw(const chart_module::Bars& bars);

    // What the chart shows, read back from it: the title; the texts placed on it (totals with
    // notes, or "Немає даних"), in drawing order; the bars' series with their values and the
    // category labels, both top category first; whether the legend shows; and the vertical centres
    // of the texts and of each category's bars in the chart's coordinates.
    QString title() const;
    QStringList texts() const;
    std::vector<chart_module::BarSet> bar_sets() const;
    QStringList categories() const;
    bool legend_visible() const;
    std::vector<double> text_centres() const;
    std::vector<double> category_centres() const;

private:
    bool m_money_axis;
    chart_module::Chart* m_chart = nullptr;    // the module's view, a child of this widget
    std::optional<chart_module::Bars> m_shown; // what the chart was last given
};

BarPlot* make_plot(const QString& title = {}, bool money_axis = true);

// One bar per label, stacked across series (name, one value per label, colour). Missing and
// negative values count as 0. `extra_text` holds an optional note per label.
using BarSeries = std::tuple<std::string, std::vector<Json>, QColor>;
void draw_hbars(BarPlot* plot, const std::vector<std::string>& labels, const std::vector<BarSeries>& series,
                const std::function<std::string(double)>& value_fmt = {}, bool show_totals = true,
                const std::vector<std::string>& extra_text = {}, int max_label = 34, bool legend = true);

// Lowers a drawn chart's least height (draw_hbars asks 34 px a bar) to what keeps `bars` labels and
// the value axis readable in a low window (24 px a bar, at least 180), and returns it: the room a
// page keeps for the chart, so that a splitter does not cut the axis off.
int cap_chart_height(BarPlot* plot, std::size_t bars);

// The shared export; see exports::export_rows.
using exports::export_rows;
// Asks where to export (proposing base + ".xlsx"); empty when the user cancels.
QString ask_export_path(QWidget* parent, const QString& title, const QString& base);

// A grey one-line label; with `full`, "  ⓘ" follows the text and `full` is its tooltip.
QLabel* hint_label(const QString& short_text, const QString& full = {});
// The hidden yellow note (object name "busy_note", rich text) a page shows while its job still runs
// for another tender than the one shown.
QLabel* busy_note();

// An http or https address with a host: the only addresses the program links or opens.
bool is_web_address(const QString& address);
// Opens an http or https address in the system browser and returns true when a browser took it.
// When none can be started, a message says so and offers the address to copy (the seam's kind
// "address", with the address in `initial`). Other schemes are never opened.
bool open_url(QWidget* parent, const QString& address);

// Spin boxes and lists of every window take the mouse wheel only while they have the focus; over
// an unfocused one the wheel scrolls the page around it. Installed once on the application object.
void install_wheel_guard();

// Installs Qt's own Ukrainian texts (file dialogs, standard buttons) from Qt's translations folder.
// Returns the translator (owned by the application), or null when the translation is not there.
QTranslator* load_qt_translations();

// Both of the above, for an application object just made, before any window: the program's start
// calls it for each application object it makes (tests make their own and install what they need).
void prepare_application();

// The window's colours over `base`: the program's own for active and inactive widgets and muted
// ones for disabled widgets, so that a disabled control is seen to be disabled.
QPalette window_palette(const QPalette& base);

// Modal seam. Kinds: "question", "info", "warning", "text", "save_path", "open_path", "folder_path",
// "address".
struct Prompt
{
    QString kind;
    QString title;
    QString text;    // the question or message; the proposed path for paths; the label for text
    QString filters; // file filters for paths
    QString initial; // the initial text of "text"; the folder a path dialog opens in
};
// A hook answers instead of showing a box: a bool for "question", a QString for paths and text
// (an invalid QVariant means the user cancelled). Returns the previous hook.
using PromptHook = std::function<QVariant(const Prompt&)>;
PromptHook set_prompt_hook(PromptHook hook);

bool ask(QWidget* parent, const QString& title, const QString& question); // Yes / No
void inform(QWidget* parent, const QString& title, const QString& message);
void warn(QWidget* parent, const QString& title, const QString& message);
std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial = {});
// The file dialogs of every page. A proposed bare file name, and an open dialog without a folder of
// its own, start in the folder the last dialog was answered in (kept in the settings store), else in
// the user's documents folder, never in the program's working folder. Empty when the user cancels.
QString ask_save_path(QWidget* parent, const QString& title, const QString& proposed, const QString& filters);
QString ask_open_path(QWidget* parent, const QString& title, const QString& dir, const QString& filters);
// A folder chooser opened at `dir` (else where file dialogs start); the seam's kind "folder_path".
QString ask_folder(QWidget* parent, const QString& title, const QString& dir);
// The folder a file dialog starts in: the last one used while it exists, else the documents folder.
QString start_folder();

} // namespace common
