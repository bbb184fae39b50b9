/*
 * Shared widgets, dialogs and drawing helpers of the Qt interface. Charts take the longest path:
 * draw_hbars turns labels and series into plain data (cleaned values, cut and distinct labels,
 * ticks, totals), BarPlot skips a redraw when nothing changed, and the separately loaded charts
 * module draws it, or a note stands in its place. The questions, messages and file dialogs first
 * offer themselves to one process-wide hook and open a real window only when none is set. File
 * dialogs also share a remembered folder in the settings store. prepare_application needs an
 * existing application object, since both of its steps do nothing without one.
 */
#include "core/ui/common.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextBrowser>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/modules.h"
#include "core/journal.h"
#include "core/storage.h"

namespace common {

// Some keys share a colour: "vat" and "ours" are the same red, "goods" and "count" the same blue,
// so series drawn with both keys of such a pair would look alike in one chart.
const std::map<std::string, QColor> PALETTE = {
    {"goods", QColor(0x0b, 0x5e, 0xd7)}, {"logistics", QColor(0xfd, 0x7e, 0x14)},
    {"duty", QColor(0x6f, 0x42, 0xc1)},  {"vat", QColor(0xdc, 0x35, 0x45)},
    {"fees", QColor(0x6c, 0x75, 0x7d)},  {"budget", QColor(0x19, 0x87, 0x54)},
    {"bid", QColor(0x0d, 0xca, 0xf0)},   {"ours", QColor(0xdc, 0x35, 0x45)},
    {"count", QColor(0x0b, 0x5e, 0xd7)}, {"sum", QColor(0x20, 0xc9, 0x97)},
};

namespace {

const QColor NO_DATA_COLOR(0x6c, 0x75, 0x7d);
const QColor TOTAL_COLOR(0x21, 0x25, 0x29);
// The settings key of the folder the last file dialog was answered in.
const char* const LAST_FOLDER_KEY = "last_folder";

// The one hook of the process, kept in a function so that it is constructed on first use whatever
// the order of static initialisation. It starts empty, which means real dialogs.
PromptHook& prompt_hook()
{
    static PromptHook hook;
    return hook;
}

// No value means that no hook is set and the caller must show its own dialog. Any returned
// QVariant, even an invalid one, means the prompt was handled; callers therefore test the optional
// first and read the variant afterwards.
std::optional<QVariant> hooked(const Prompt& p)
{
    if (!prompt_hook())
        return std::nullopt;
    return prompt_hook()(p);
}

// A message box with an OK button. Its text is shown as written: a message often carries outside
// text (a server's answer, a file or firm name), which a box in automatic format would render as
// HTML when it looks like HTML.
void show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox box(icon, title, message, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Category names of a bar axis must differ; equal labels are told apart by invisible spaces.
// Labels cut to `limit` characters with "…" at the end; two different labels that would read the
// same so (two directions named alike for their first words) are cut in the middle instead, so
// that their ends tell them apart.
QStringList cut_labels(const QStringList& labels, qsizetype limit)
{
    // The ellipsis counts towards the limit: with a limit of 10, a label of 14 characters keeps
    // its first 9 and gains "…".
    const auto cut_end = [limit](const QString& l) {
        return l.size() > limit ? l.left(limit - 1) + QStringLiteral("…") : l;
    };
    QStringList out;
    for (const QString& l : labels)
        out << cut_end(l);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        // A label that fits was not cut, and below a limit of 5 too little would remain on either
        // side of a middle ellipsis, so the cut at the end stands.
        if (labels[i].size() <= limit || limit < 5)
            continue;
        bool alike = false;
        // The other label is cut afresh rather than read from `out`, where an earlier pass may
        // already have replaced it with a middle cut; comparing with that would miss the clash for
        // the later label. Labels equal in full are not counted here, as no cut can tell them
        // apart; unique_labels does that afterwards.
        for (qsizetype j = 0; j < labels.size() && !alike; ++j)
            alike = j != i && labels[j] != labels[i] && cut_end(labels[j]) == out[i];
        if (alike) {
            // With a limit of 10 the tail gets 4 characters and the head 5, which with the
            // ellipsis makes 10 again. Trimming spaces beside the cut can only shorten the result.
            const qsizetype tail = (limit - 1) / 2;
            out[i] = labels[i].left(limit - 1 - tail).trimmed() + QStringLiteral("…") +
                     labels[i].right(tail).trimmed();
        }
    }
    return out;
}

QStringList unique_labels(const QStringList& labels)
{
    QStringList out;
    for (QString l : labels) {
        // Zero-width spaces are added until the label is new, so three labels "A" become "A", "A"
        // with one and "A" with two. The first occurrence stays untouched.
        while (out.contains(l))
            l += QChar(0x200B);
        out << l;
    }
    return out;
}

// Picks the smallest round step that covers a fifth of the range, so that about five steps or
// fewer fit. For 1200 the fifth is 240 and the magnitude 100: 100 and 200 are too small, 250 is
// taken.
double nice_step(double range)
{
    // The logarithm below needs a positive number.
    if (range <= 0)
        return 1;
    const double rough = range / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= rough)
            return m * mag;
    return 10 * mag;
}

// The labelled ticks of a money axis from 0 to max_value at round steps. The compact money format
// rounds, so a step is widened until every tick reads differently; a label that still repeats is
// told apart by invisible spaces, as the axis keeps one tick per label.
std::vector<chart_module::Tick> money_ticks(double max_value)
{
    double step = nice_step(max_value);
    QStringList labels;
    std::vector<double> ticks;
    // nice_step divides by five, so 5.01 times the step asks for a step just above the present one
    // and gets the next round value: 250 gives 1252.5, a fifth of which is 250.5, hence 500.
    for (int widen = 0; widen < 8; ++widen, step = nice_step(step * 5.01)) {
        labels.clear();
        ticks.clear();
        // Ticks begin at the first step, not at zero. The tiny allowance keeps the last tick when
        // repeated addition has carried it a hair past the maximum.
        for (double v = step; v <= max_value * (1 + 1e-9); v += step) {
            labels << QString::fromStdString(util::fmt_short(v));
            ticks.push_back(v);
        }
        // A set drops repeats, so equal sizes mean that the labels all differ; a single tick
        // passes at once.
        if (QSet<QString>(labels.begin(), labels.end()).size() == labels.size())
            break;
    }
    labels = unique_labels(labels);
    std::vector<chart_module::Tick> out;
    for (std::size_t i = 0; i < ticks.size(); ++i)
        out.push_back({ticks[i], labels[static_cast<qsizetype>(i)]});
    return out;
}

// The charts module, loaded once, when the first plot is made; with the note a plot shows in the
// chart's place when the module is not there or does not load.
struct ChartModule
{
    // Null when the module did not load; `note` then holds the reason in words for the user, and
    // is empty otherwise.
    const chart_module::ChartMaker* maker = nullptr;
    QString note;
};

const ChartModule& chart_module_loaded()
{
    // The static keeps a failure as well as a success: later plots show the same note without
    // another attempt to load, and the warning is logged once.
    static const ChartModule module = [] {
        ChartModule m;
        const modules::Module<chart_module::ChartMaker> loaded =
            modules::load<chart_module::ChartMaker>(chart_module::MODULE_NAME, "модуль");
        m.maker = loaded.api;
        if (!m.maker) {
            m.note = QStringLiteral("Графіки недоступні: ") + util::qs(loaded.error);
            qCWarning(lc_core) << "charts module" << chart_module::MODULE_NAME << ":"
                               << util::qs(loaded.error);
        }
        return m;
    }();
    return module;
}

// The fields whose value a turn of the wheel changes.
QWidget* wheel_field(QObject* o)
{
    // The abstract base covers number, date and time fields alike.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(o))
        return spin;
    if (auto* combo = qobject_cast<QComboBox*>(o))
        return combo;
    return nullptr;
}

// Such a field gets the focus only by a click or the keyboard, never by the wheel (the usual
// WheelFocus would focus it on the first turn and let the same turn change its value); a wheel
// over it without the focus is left to its parents, so the page scrolls on.
class WheelGuard final : public QObject
{
public:
    explicit WheelGuard(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish reaches a widget after its construction and before it is first shown, so fields
        // made anywhere in the program are caught here. A policy other than WheelFocus was chosen
        // for that field and is kept.
        if (event->type() == QEvent::Polish) {
            if (QWidget* field = wheel_field(watched); field && field->focusPolicy() == Qt::WheelFocus)
                field->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel) {
            if (QWidget* field = wheel_field(watched); field && !field->hasFocus()) {
                // Both lines are needed: returning true keeps the event from the field, and the
                // ignored mark makes Qt offer it to the parent widget. An accepted event would end
                // here and the page would not scroll.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QString style_button(const QString& color)
{
    // One argument fills both places marked %1, so hovering keeps the colour and only adds a
    // border.
    return QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; "
                          "padding: 8px 14px; border-radius: 6px; border: none; }"
                          "QPushButton:hover { background-color: %1; border: 1px solid #1f1f1f; }"
                          "QPushButton:disabled { background-color: #adb5bd; }")
        .arg(color);
}

// Without a colour the button keeps the look of the platform's style. It has no parent yet; the
// layout or widget it is put into takes it over.
QPushButton* button(const QString& text, const char* color, const QString& tip)
{
    auto* b = new QPushButton(text);
    if (color)
        b->setStyleSheet(style_button(QString::fromLatin1(color)));
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

// For literals in the source: the texts are read as UTF-8, and a null tip means no tooltip.
QPushButton* button(const char* text, const char* color, const char* tip)
{
    return button(QString::fromUtf8(text), color, tip ? QString::fromUtf8(tip) : QString());
}

QString table_style_sheet()
{
    return QStringLiteral(
        "QTableView { background-color: #ffffff; gridline-color: #dee2e6; font-size: 14px; color: #1f1f1f; }"
        "QTableView:disabled { color: #8a939b; }"
        "QHeaderView::section { background-color: #0b5ed7; color: white; font-weight: bold; "
        "padding: 6px; border: none; }");
}

// Makes a read-only table in which a click selects one whole row. The style sheet replaces any the
// table already had, so additions of its own have to come afterwards.
void style_table(QTableView* table)
{
    table->setStyleSheet(table_style_sheet());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
}

QString num_text(double value, int decimals)
{
    return util::qs(util::fmt_grouped(value, decimals));
}

// Replaces the space between two digits with a non-breaking one, so "1 250 000 грн" cannot break
// inside the amount but still can before the currency. Tags are skipped, since a changed space in
// an attribute would alter the markup. The length stays the same, so the index remains valid while
// the text is edited.
QString keep_numbers_whole(const QString& text)
{
    QString out = text;
    bool in_tag = false;
    QChar quote; // the quote of an attribute value inside a tag, null outside one
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (in_tag) {
            // Inside a quoted value only the same quote character matters, so a ">" or the other
            // kind of quote there does not end the tag.
            if (!quote.isNull())
                quote = c == quote ? QChar() : quote;
            else if (c == u'"' || c == u'\'')
                quote = c;
            else
                in_tag = c != u'>';
            continue;
        }
        // A tag begins with "<" and a letter, "/", "!" or "?"; a lone "<" (as in "< 5 000") is text.
        if (c == u'<' && i + 1 < out.size()) {
            const QChar next = out.at(i + 1);
            in_tag = next.isLetter() || next == u'/' || next == u'!' || next == u'?';
            continue;
        }
        if (c == u' ' && i > 0 && i + 1 < out.size() && out.at(i - 1).isDigit() && out.at(i + 1).isDigit())
            out[i] = QChar::Nbsp;
    }
    return out;
}

// Gives the widget one text colour in all its states, disabled included. An invalid colour undoes
// this. Either way the widget's own palette is replaced whole, so roles set on it earlier are
// lost.
void set_text_colour(QWidget* widget, const QColor& colour)
{
    QPalette own; // nothing of its own: the widget takes its parent's palette
    if (colour.isValid())
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (const QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                own.setColor(group, role, colour);
    widget->setPalette(own);
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

// A snapshot of the properties the height depends on. QLabel's setters are not virtual and cannot
// be intercepted, so heightForWidth compares snapshots to notice a change. The font is not among
// them; changeEvent handles it.
WrapLabel::Layout WrapLabel::layout() const
{
    return {text(), textFormat(), contentsMargins(), margin(), indent(), wordWrap()};
}

// Remembers the heights of recently asked widths, because layouts ask for the same ones again and
// again and wrapping long text is slow.
int WrapLabel::heightForWidth(int width) const
{
    constexpr std::size_t KEPT = 8;
    if (Layout now = layout(); !(now == m_layout)) {
        m_layout = std::move(now);
        m_heights.clear();
    }
    for (const auto& [w, h] : m_heights)
        if (w == width)
            return h;
    const int h = QLabel::heightForWidth(width);
    // The entry added first goes when the list is full, so at most eight widths are kept.
    if (m_heights.size() == KEPT)
        m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, h);
    return h;
}

// An invalid colour removes the fill. Only a repaint is needed, as the fill takes no part in the
// label's size.
void WrapLabel::set_fill(const QColor& fill, int radius)
{
    m_fill = fill;
    m_radius = radius;
    update();
}

void WrapLabel::paintEvent(QPaintEvent* event)
{
    // The painter lives in this block so that it is finished before QLabel opens its own on the
    // same widget; Qt allows one active painter per device. The fill goes first to lie under the
    // text.
    if (m_fill.isValid()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    QLabel::paintEvent(event);
}

TextButton::TextButton(const QString& text, const Look& look, QWidget* parent)
    : QPushButton(text, parent), m_look(look)
{
    setFlat(true);
    if (m_look.underline) {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }
}

// The size comes from the text and the padding alone, without the style's button margins: text of
// 50 by 16 with a padding of 4 on each side asks for 58 by 24. The mnemonic flag leaves the "&"
// out of the measure, as it is not drawn.
QSize TextButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    const QMargins& pad = m_look.padding;
    return {text.width() + pad.left() + pad.right(), text.height() + pad.top() + pad.bottom()};
}

// Equal to the preferred size, so that a layout does not squeeze the button below its text.
QSize TextButton::minimumSizeHint() const
{
    return sizeHint();
}

// Paints the whole button without the base class, so the style adds no frame and no hover or
// pressed look; whatever should be visible has to be drawn here.
void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // An inactive window uses the active colour too, so the text does not change when the window
    // loses focus.
    QColor colour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    if (isChecked() && m_look.checked_fill.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_look.checked_fill);
        painter.drawRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
    }
    QFont f = font();
    // The fill and the text colour of a checked button are separate choices, and either may be
    // left invalid. A valid checked colour also overrides the disabled one picked above.
    if (isChecked() && m_look.checked_text.isValid()) {
        colour = m_look.checked_text;
        f.setBold(true);
    }
    painter.setFont(f);
    painter.setPen(colour);
    painter.drawText(rect().marginsRemoved(m_look.padding),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    // The base class would have drawn the focus frame; without this, keyboard users could not see
    // where they are.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// The cached heights depend on the font and the style, which the snapshot in layout() does not
// hold, so they are dropped here.
void WrapLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_heights.clear();
    QLabel::changeEvent(event);
}

Panel::Panel(QWidget* parent) : QFrame(parent)
{
    // The border's pixel is inside the contents margins, as with a style sheet's border.
    setContentsMargins(1, 1, 1, 1);
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xde, 0xe2, 0xe6), 1));
    painter.setBrush(Qt::white);
    // A pen one pixel wide is centred on its path. Inset by half a pixel, the path of a panel 100
    // wide runs from 0.5 to 99.5 and the line covers whole pixels inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// A missing, NaN or infinite value leaves the cell blank and keeps minus infinity as its sort key,
// so blanks come before every number in ascending order. NaN must not become a key: it compares
// false with everything and would break the sort.
NumItem::NumItem(std::optional<double> value, int decimals) : m_sort(-std::numeric_limits<double>::infinity())
{
    if (value && std::isfinite(*value)) {
        m_sort = *value;
        setText(num_text(*value, decimals));
    }
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Compares the numbers, not the texts, by which "1 000" would come before "9". An item of another
// kind has no numeric key, so the ordinary comparison is used with it.
bool NumItem::operator<(const QTableWidgetItem& other) const
{
    if (const auto* num = dynamic_cast<const NumItem*>(&other))
        return m_sort < num->m_sort;
    return QTableWidgetItem::operator<(other);
}

// The base version would return a plain item without the sort key.
QTableWidgetItem* NumItem::clone() const
{
    return new NumItem(*this);
}

void resize_within_screen(QWidget* window, int width, int height)
{
    // The frame a window manager draws is not known before the window is shown: leave room for
    // a title bar and borders.
    constexpr int FRAME_ACROSS = 16;
    constexpr int FRAME_DOWN = 48;
    // A dialog is measured against the screen its parent's window is on, since before being shown
    // it may not be on that screen yet.
    const QWidget* anchor = window->parentWidget() ? window->parentWidget()->window() : window;
    const QScreen* screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        // The size is only ever reduced: with 1366 by 728 available, a request for 900 by 700
        // becomes 900 by 680. When no screen is known the request stands as it is.
        width = std::min(width, room.width() - FRAME_ACROSS);
        height = std::min(height, room.height() - FRAME_DOWN);
    }
    window->resize(width, height);
}

// Blocks until the dialog is closed. Text not marked as HTML is read as Markdown.
void show_text_dialog(QWidget* parent, const QString& title, const QString& text, bool html)
{
    QDialog dlg(parent);
    dlg.setWindowTitle(title);
    resize_within_screen(&dlg, 900, 700);
    auto* layout = new QVBoxLayout(&dlg);
    auto* view = new QTextBrowser(&dlg);
    view->setReadOnly(true);
    view->setOpenExternalLinks(true);
    // Shown with its amounts kept whole on their lines; "Копіювати" copies the text as given.
    if (html)
        view->setHtml(keep_numbers_whole(text));
    else
        view->setMarkdown(keep_numbers_whole(text));
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрити"));
    QPushButton* copy = buttons->addButton(QStringLiteral("Копіювати"), QDialogButtonBox::ActionRole);
    // The text is captured by value, as given, so the clipboard does not receive the non-breaking
    // spaces put in for display.
    QObject::connect(copy, &QPushButton::clicked, &dlg, [text] { QApplication::clipboard()->setText(text); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(buttons);
    dlg.exec();
}

BarPlot::BarPlot(const QString& title, bool money_axis, QWidget* parent)
    : QWidget(parent), m_money_axis(money_axis)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const ChartModule& module = chart_module_loaded();
    if (module.maker) {
        // The chart's widget is a child of this plot and is destroyed with it, so the pointer must
        // not be deleted here. Without a module there is no chart: draw then does nothing and the
        // readers below return empty results.
        m_chart = module.maker->make(title, this);
        layout->addWidget(m_chart->widget());
    } else {
        auto* note = new QLabel(module.note, this);
        note->setObjectName(QStringLiteral("chart_unavailable"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("color: #6c757d;"));
        layout->addWidget(note);
    }
    setMinimumHeight(180);
}

void BarPlot::draw(const chart_module::Bars& bars)
{
    // The module rebuilds series, axes and texts on each draw, so equal data is not sent again.
    if (!m_chart || m_shown == bars)
        return;
    m_chart->draw(bars);
    m_shown = bars;
}

QString BarPlot::title() const
{
    return m_chart ? m_chart->title() : QString();
}

QStringList BarPlot::texts() const
{
    return m_chart ? m_chart->texts() : QStringList();
}

std::vector<chart_module::BarSet> BarPlot::bar_sets() const
{
    return m_chart ? m_chart->bar_sets() : std::vector<chart_module::BarSet>();
}

QStringList BarPlot::categories() const
{
    return m_chart ? m_chart->categories() : QStringList();
}

bool BarPlot::legend_visible() const
{
    return m_chart && m_chart->legend_visible();
}

std::vector<double> BarPlot::text_centres() const
{
    return m_chart ? m_chart->text_centres() : std::vector<double>();
}

std::vector<double> BarPlot::category_centres() const
{
    return m_chart ? m_chart->category_centres() : std::vector<double>();
}

// Only ever lowers the minimum height. For 10 bars draw_hbars asks for 410 and this brings it to
// 320; for 2 bars the floor of 180 holds. As draw_hbars sets the height anew, this has to be
// called after it.
int cap_chart_height(BarPlot* plot, std::size_t bars)
{
    plot->setMinimumHeight(std::min(plot->minimumHeight(), std::max(180, 24 * static_cast<int>(bars) + 80)));
    return plot->minimumHeight();
}

BarPlot* make_plot(const QString& title, bool money_axis)
{
    return new BarPlot(title, money_axis);
}

// Builds a complete description of the plot before handing it over once. The number of labels
// decides the number of bars: a shorter series is filled up with zeros, and surplus values are
// ignored.
void draw_hbars(BarPlot* plot, const std::vector<std::string>& labels, const std::vector<BarSeries>& series,
                const std::function<std::string(double)>& value_fmt, bool show_totals,
                const std::vector<std::string>& extra_text, int max_label, bool legend)
{
    chart_module::Bars bars;
    const int n = static_cast<int>(labels.size());
    if (n == 0) {
        // The empty plot's axis runs from 0 to 1, so 0.5 with centring puts the text in the
        // middle.
        bars.texts.push_back({QStringLiteral("Немає даних"), 0.5, 0, NO_DATA_COLOR, true});
        plot->draw(bars);
        plot->setMinimumHeight(180);
        return;
    }

    std::vector<double> totals(static_cast<std::size_t>(n), 0.0);
    for (const auto& [name, values, color] : series) {
        chart_module::BarSet set{QString::fromStdString(name), {}, color};
        for (std::size_t i = 0; i < totals.size(); ++i) {
            double v = i < values.size() ? util::to_number(values[i]).value_or(0.0) : 0.0;
            // Written as a negation so that NaN is caught together with zero and negative values.
            // Bars are stacked from zero, and an infinite value would leave the axis without a
            // usable range.
            if (!(v > 0) || !std::isfinite(v))
                v = 0;
            set.values.push_back(v);
            totals[i] += v;
        }
        bars.sets.push_back(std::move(set));
    }

    QStringList full;
    for (const std::string& l : labels)
        full << QString::fromStdString(l);
    // The cut must come first: it can make labels equal, and it could also remove the invisible
    // spaces that tell them apart.
    bars.categories = unique_labels(cut_labels(full, std::max(1, max_label)));

    double top = 0;
    for (double t : totals)
        top = std::max(top, t);
    // The extra 28 percent leaves room for the totals written after the bars: a longest bar of 100
    // gives an axis to 128. With nothing but zeros the axis still needs a length, hence 1.
    bars.x_max = top > 0 ? 1.28 * top : 1.0;
    bars.money_axis = plot->money_axis();
    if (bars.money_axis)
        bars.ticks = money_ticks(bars.x_max);
    bars.legend = legend && series.size() > 1;

    if (show_totals) {
        const auto fmt = value_fmt ? value_fmt : [](double v) { return util::fmt_short(v); };
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            std::string text = fmt(totals[idx]);
            if (idx < extra_text.size() && !extra_text[idx].empty())
                text += "  " + extra_text[idx];
            // The text starts one percent of the longest bar beyond the end of its own: with a
            // longest bar of 100, a total of 50 is written at 51.
            bars.texts.push_back(
                {QString::fromStdString(text), totals[idx] + 0.01 * top, i, TOTAL_COLOR, false});
        }
    }
    plot->draw(bars);
    // Each bar gets 34 pixels and the rest of the plot 70: ten bars need 410, while up to three
    // stay at the floor of 180.
    plot->setMinimumHeight(std::max(180, 34 * n + 70));
}

// `base` comes without an extension. The result is only a path, so the format picked in the dialog
// is known to the caller by its extension alone; it is empty after a cancel.
QString ask_export_path(QWidget* parent, const QString& title, const QString& base)
{
    return ask_save_path(parent, title, base + QStringLiteral(".xlsx"),
                         QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
}

// Starts hidden and without a parent. Its text is read as HTML, so plain text containing "<" or
// "&" has to be escaped before it is set.
QLabel* busy_note()
{
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("busy_note"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::RichText);
    note->setStyleSheet(QStringLiteral("background:#fff3cd; border-radius:4px; padding:4px;"));
    note->hide();
    return note;
}

ElideLabel::ElideLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The preferred size stays that of the full text; only the minimum shrinks, which lets a layout
// narrow the label when space is short.
QSize ElideLabel::minimumSizeHint() const
{
    // A few characters and the ellipsis: the rest of its width it gives up to its neighbours.
    const QSize full = QLabel::minimumSizeHint();
    return {std::min(full.width(), fontMetrics().averageCharWidth() * 8), full.height()};
}

void ElideLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = contentsRect();
    // Line breaks and runs of spaces become single spaces, as the text is drawn on one line. The
    // label's text() still returns it whole.
    const QString whole = text().simplified();
    p.setPen(palette().color(foregroundRole()));
    p.drawText(area, static_cast<int>(alignment()),
               fontMetrics().elidedText(whole, Qt::ElideRight, area.width()));
}

void ElideLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The minimum width is derived from the font, and layouts keep size hints until told that they
    // changed.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

namespace {

// Entries as tall as the style makes them and no wider than nothing: the list lays each out over
// its own width, so the view draws the text cut with its ellipsis.
class NarrowEntries final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {0, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

} // namespace

void elide_entries(QListView* list)
{
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    list->setWordWrap(false);
    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    list->setItemDelegate(new NarrowEntries(list));
}

QLabel* hint_label(const QString& short_text, const QString& full)
{
    auto* label = new QLabel(full.isEmpty() ? short_text : short_text + QStringLiteral("  ⓘ"));
    label->setStyleSheet(QStringLiteral("color: #6c757d;"));
    label->setWordWrap(false);
    // The paragraph tag makes Qt treat the tooltip as rich text, which wraps; a long plain one
    // would stay on a single line. The hint is therefore read as HTML.
    if (!full.isEmpty())
        label->setToolTip(QStringLiteral("<p>") + full + QStringLiteral("</p>"));
    return label;
}

// Accepts only absolute http and https addresses with a host, so a relative path or a "file:"
// address is refused. Spaces around the address are allowed.
bool is_web_address(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

// True only when the system accepted the address. False covers two cases: an unsuitable address,
// refused without a message, and a browser that did not start, where the user has already been
// shown the address to copy.
bool open_url(QWidget* parent, const QString& address)
{
    if (!is_web_address(address))
        return false;
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (QDesktopServices::openUrl(url))
        return true;
    const QString shown = url.toString();
    const QString title = QStringLiteral("Відкрити в браузері");
    const QString message = QStringLiteral(
        "Не вдалося запустити браузер. Скопіюйте адресу й відкрийте її в браузері самостійно:");
    // The hook's answer is not used: whatever it is, the browser was not started.
    if (hooked({QStringLiteral("address"), title, message, {}, shown}))
        return false;
    QMessageBox box(QMessageBox::Information, title, message + QStringLiteral("\n\n") + shown,
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box.addButton(QStringLiteral("Копіювати адресу"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Закрити"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == copy)
        QApplication::clipboard()->setText(shown);
    return false;
}

void install_wheel_guard()
{
    // The guard belongs to the application and dies with it. QPointer then becomes null, so a
    // later application object gets a guard of its own, while a second call for the same one
    // changes nothing.
    static QPointer<WheelGuard> guard;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || guard)
        return;
    guard = new WheelGuard(app);
    app->installEventFilter(guard);
}

QTranslator* load_qt_translations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    auto* translator = new QTranslator(app);
    // Installing a translator does not pass on its ownership; the application is its parent. When
    // the file does not load, Qt's own texts stay untranslated and null is returned.
    if (!translator->load(QStringLiteral("qtbase_uk"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

// Meant to be called once, after the application object is made: the guard refuses a second
// installation, but the translator would be loaded and installed again.
void prepare_application()
{
    load_qt_translations();
    install_wheel_guard();
}

// Roles not in the table keep their colours from `base`.
QPalette window_palette(const QPalette& base)
{
    QPalette pal = base;
    const QColor text(0x1f, 0x1f, 0x1f);
    const struct
    {
        QPalette::ColorRole role;
        QColor normal;
        QColor disabled;
    } colors[] = {
        {QPalette::Window, QColor(0xf5, 0xf7, 0xfa), QColor(0xf5, 0xf7, 0xfa)},
        {QPalette::Base, QColor(0xff, 0xff, 0xff), QColor(0xe9, 0xec, 0xef)},
        {QPalette::AlternateBase, QColor(0xee, 0xf1, 0xf5), QColor(0xe9, 0xec, 0xef)},
        {QPalette::Text, text, QColor(0x8a, 0x93, 0x9b)},
        {QPalette::WindowText, text, QColor(0x8a, 0x93, 0x9b)},
        {QPalette::Button, QColor(0xe9, 0xec, 0xef), QColor(0xf1, 0xf3, 0xf5)},
        {QPalette::ButtonText, text, QColor(0x9a, 0xa2, 0xa9)},
        {QPalette::Highlight, QColor(0x0b, 0x5e, 0xd7), QColor(0xad, 0xb5, 0xbd)},
        {QPalette::HighlightedText, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff)},
    };
    // Each group set on its own: a colour set for all groups at once would make disabled
    // controls look exactly like enabled ones.
    for (const auto& c : colors) {
        pal.setColor(QPalette::Active, c.role, c.normal);
        pal.setColor(QPalette::Inactive, c.role, c.normal);
        pal.setColor(QPalette::Disabled, c.role, c.disabled);
    }
    return pal;
}

// Returns the previous hook so that a caller can put it back when done; an empty one brings the
// real dialogs back.
PromptHook set_prompt_hook(PromptHook hook)
{
    PromptHook old = std::move(prompt_hook());
    prompt_hook() = std::move(hook);
    return old;
}

bool ask(QWidget* parent, const QString& title, const QString& question)
{
    if (auto answer = hooked({QStringLiteral("question"), title, question, {}, {}}))
        return answer->toBool();
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Так"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Ні"), QMessageBox::NoRole);
    // Enter answers "Ні", and closing the box does not count as consent either: only a click on
    // "Так" gives true.
    box.setDefaultButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void inform(QWidget* parent, const QString& title, const QString& message)
{
    if (hooked({QStringLiteral("info"), title, message, {}, {}}))
        return;
    show_message(QMessageBox::Information, parent, title, message);
}

void warn(QWidget* parent, const QString& title, const QString& message)
{
    if (hooked({QStringLiteral("warning"), title, message, {}, {}}))
        return;
    show_message(QMessageBox::Warning, parent, title, message);
}

std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial)
{
    if (auto answer = hooked({QStringLiteral("text"), title, label, {}, initial})) {
        // An invalid variant from the hook stands for a cancel. An empty text that was accepted is
        // a different result and is returned as an empty string.
        if (!answer->isValid())
            return std::nullopt;
        return answer->toString();
    }
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

// Tries the remembered folder, then the documents folder, then the home folder, checking that the
// first two still exist, since a remembered one may have been deleted or be on a removed drive.
QString start_folder()
{
    try {
        const Json last = storage::get_setting(LAST_FOLDER_KEY, "");
        if (last.is_string()) {
            const QString dir = QString::fromStdString(last.get<std::string>());
            if (!dir.isEmpty() && QFileInfo(dir).isDir())
                return dir;
        }
    } catch (const std::exception&) {
        // An unreadable store only costs the remembered folder.
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

namespace {

void remember_folder(const QString& path)
{
    // An empty path means the dialog was cancelled; the folder remembered before then stays.
    if (path.isEmpty())
        return;
    try {
        storage::set_setting(LAST_FOLDER_KEY, QFileInfo(path).absolutePath().toStdString());
    } catch (const std::exception&) {
        // The file is chosen all the same; the next dialog starts in the documents folder.
    }
}

} // namespace

QString ask_save_path(QWidget* parent, const QString& title, const QString& proposed, const QString& filters)
{
    // A proposal with a full path opens in its own folder; a bare file name goes into the starting
    // folder. QDir::filePath below returns an absolute path unchanged, so both cases share one
    // call.
    const QString folder =
        QFileInfo(proposed).isAbsolute() ? QFileInfo(proposed).absolutePath() : start_folder();
    QString chosen;
    // The hook gets the folder the dialog would open in. An invalid answer becomes an empty
    // string, the same as a cancelled dialog, and a real answer is remembered like a user's
    // choice.
    if (auto answer = hooked({QStringLiteral("save_path"), title, proposed, filters, folder}))
        chosen = answer->toString();
    else
        chosen = QFileDialog::getSaveFileName(parent, title, QDir(folder).filePath(proposed), filters);
    remember_folder(chosen);
    return chosen;
}

QString ask_open_path(QWidget* parent, const QString& title, const QString& dir, const QString& filters)
{
    const QString folder = dir.isEmpty() ? start_folder() : dir;
    QString chosen;
    if (auto answer = hooked({QStringLiteral("open_path"), title, dir, filters, folder}))
        chosen = answer->toString();
    else
        chosen = QFileDialog::getOpenFileName(parent, title, folder, filters);
    remember_folder(chosen);
    return chosen;
}

// Starts like the file dialogs but does not store its answer, so picking a folder here leaves
// their remembered one as it was. Empty after a cancel.
QString ask_folder(QWidget* parent, const QString& title, const QString& dir)
{
    const QString folder = dir.isEmpty() ? start_folder() : dir;
    if (auto answer = hooked({QStringLiteral("folder_path"), title, dir, {}, folder}))
        return answer->toString();
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

} // namespace common
