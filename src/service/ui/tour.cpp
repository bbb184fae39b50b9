/*
 * Builds the ordered list of tour steps and plays it as an overlay, a child widget of the main
 * window. The registry's steps and the help step are merged first, then bound to the window as
 * closures that run only when their step comes up. Each move goes through go(), which switches the
 * page, and relayout(), which measures the highlighted widgets, places the bubble and repaints
 * from the same m_hole. Freshly shown pages may settle late, so the measuring is repeated on the
 * next event-loop turn. Every ending goes through close_tour(), after which navigation and layout
 * calls do nothing.
 */
#include "service/ui/tour.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/storage.h"

namespace tour {

namespace {

// The tour's own closing step: the help button, told over the first main tab.
const char* const HELP_TITLE = "Підказки завжди поруч";
const char* const HELP_TEXT =
    "Кнопка «?» праворуч від вкладок пояснює поточну вкладку. Тур можна запустити знову з "
    "«?» або «Налаштування → Сервіс»; там же — посібник у PDF. Клавіші: → далі, ← назад, "
    "Esc — вийти.";
// Place of the help step among the pages' own order values.
constexpr int HELP_ORDER = 140;

// Reads a setting of any JSON type as a flag: false, 0, an empty string and null count as unset.
// An array or object counts as true even when empty, and so does the string "false".
bool truthy(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string())
        return !v.get<std::string>().empty();
    return !v.is_null();
}

// The result is empty when no main page is registered; the help step then gets no activate
// function and appears over whatever is current.
std::string first_main_tab()
{
    const std::vector<pages::Page> main = pages::of(pages::Host::main);
    return main.empty() ? std::string() : main.front().name;
}

} // namespace

bool tour_needed()
{
    return !truthy(storage::get_setting(TOUR_KEY));
}

std::vector<std::pair<std::string, pages::TourStep>> all_steps()
{
    std::vector<std::pair<std::string, pages::TourStep>> out = pages::tour_steps();
    pages::TourStep help{.sid = "help",
                         .order = HELP_ORDER,
                         .title = HELP_TITLE,
                         .text = HELP_TEXT,
                         .targets = {},
                         .show = {}};
    help.show = first_main_tab();
    // The binary search needs tour_steps() to be sorted by order. As an upper bound it puts the
    // help step behind equal values: with steps at 130, 140 and 150 it lands just before 150.
    auto at = std::upper_bound(out.begin(), out.end(), HELP_ORDER,
                               [](int order, const auto& entry) { return order < entry.second.order; });
    // The empty page name is what build_steps() recognises the help step by.
    out.insert(at, {std::string(), help});
    return out;
}

// Nothing is looked up in the window here except the help button's pointer: pages are fetched when
// the overlay reaches their step, so they can be built on demand. The closures hold copies of the
// Window struct, so the caller's own may go away.
std::vector<Step> build_steps(const Window& window)
{
    std::vector<Step> out;
    for (const auto& [name, entry] : all_steps()) {
        Step step{.sid = entry.sid, .title = entry.title, .text = entry.text, .targets = {}, .activate = {}};
        const std::string page = name;
        const auto targets = entry.targets;
        if (page.empty()) {
            QWidget* help = window.help_button;
            // A null help button does no harm: compute_hole() skips null entries, and the bubble
            // is then centred.
            step.targets = [help]() -> std::vector<QWidget*> { return {help}; };
        } else if (targets) {
            step.targets = [window, page, targets] {
                QWidget* w = window.page ? window.page(page) : nullptr;
                return w ? targets(w) : std::vector<QWidget*>{};
            };
        } else {
            // A step that names no widgets highlights its whole page, or the page's frame when the
            // window supplies one.
            step.targets = [window, page]() -> std::vector<QWidget*> {
                if (window.frame)
                    return {window.frame(page)};
                return {window.page ? window.page(page) : nullptr};
            };
        }
        // A step may ask for another page than its own to be shown; without such a request its own
        // page comes up.
        const std::string shown = entry.show.empty() ? page : entry.show;
        if (!shown.empty() && window.show)
            step.activate = [window, shown] { window.show(shown); };
        out.push_back(std::move(step));
    }
    return out;
}

// Tries below, above, right and left of the hole, in that order, and centres the bubble when there
// is no hole. Example: area 800x600, hole at (700, 50) sized 80x30, bubble 400x150.
// QRect::bottom() is 79, so the first try is (700, 91); it passes, and the clamp moves x to 800 -
// 400 - 8 = 392, giving (392, 91).
QPoint bubble_place(const QSize& area, const QRect& hole, int bw, int bh)
{
    const int W = area.width();
    const int H = area.height();
    if (hole.isEmpty())
        return {(W - bw) / 2, (H - bh) / 2};
    const QPoint tries[] = {
        {hole.left(), hole.bottom() + 12},
        {hole.left(), hole.top() - bh - 12},
        {hole.right() + 12, hole.top()},
        {hole.left() - bw - 12, hole.top()},
    };
    // Fallback when no side fits: the lower right corner inside the hole. A hole filling an
    // 800x600 area puts a 400x150 bubble at (383, 433).
    QPoint at(hole.right() - bw - 16, hole.bottom() - bh - 16);
    for (const QPoint& p : tries) {
        // The height must fit completely, but sideways the test is loose, since the clamp below
        // shifts the bubble back into the area.
        if (p.y() >= 0 && p.y() + bh <= H && p.x() + std::min(bw, 60) >= 0 && p.x() <= W - 60) {
            at = p;
            break;
        }
    }
    // The upper bound first: on a window too small for the bubble it keeps the left and top edges.
    at.setX(std::max(8, std::min(at.x(), W - bw - 8)));
    at.setY(std::max(8, std::min(at.y(), H - bh - 8)));
    return at;
}

Bubble::Bubble(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("tourBubble"));
    setStyleSheet(QStringLiteral(
        "QFrame#tourBubble { background:white; border:2px solid #0b5ed7; border-radius:10px; }"));
    // With the width fixed, the height depends on the texts alone, which preferred_height() builds
    // on.
    setFixedWidth(WIDTH);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 12, 14, 12);
    m_counter = new QLabel;
    m_counter->setObjectName(QStringLiteral("tour_counter"));
    m_counter->setStyleSheet(QStringLiteral("color:#6c757d; font-size:11px;"));
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("tour_title"));
    m_title->setStyleSheet(QStringLiteral("font-weight:bold; font-size:15px; color:#0b2554;"));
    m_title->setWordWrap(true);
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("tour_text"));
    m_text->setStyleSheet(QStringLiteral("font-size:13px; color:#212529;"));
    m_text->setWordWrap(true);
    // Plain text shows the pages' wording literally; the label's automatic detection could take it
    // for HTML.
    m_text->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    lay->addWidget(m_counter);
    lay->addWidget(m_title);
    lay->addWidget(m_text);

    auto* row = new QHBoxLayout;
    m_skip = new QPushButton(QStringLiteral("Пропустити"));
    m_skip->setObjectName(QStringLiteral("tour_skip"));
    m_skip->setFlat(true);
    m_skip->setStyleSheet(QStringLiteral("color:#6c757d;"));
    m_back = new QPushButton(QStringLiteral("← Назад"));
    m_back->setObjectName(QStringLiteral("tour_back"));
    m_next = new QPushButton(QStringLiteral("Далі →"));
    m_next->setObjectName(QStringLiteral("tour_next"));
    m_next->setStyleSheet(QStringLiteral("QPushButton { color:white; font-weight:bold; background:#0b5ed7; "
                                         "border-radius:6px; padding:6px 14px; }"));
    // The overlay keeps the keyboard: Space and Return go on from any step.
    for (QPushButton* b : {m_skip, m_back, m_next})
        b->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_skip);
    row->addStretch(1);
    row->addWidget(m_back);
    row->addWidget(m_next);
    lay->addLayout(row);
}

// The index counts from 0 and the display from 1: index 0 of 8 reads "Крок 1 з 8". At index 7 the
// button turns into "Готово ✓", the same point at which next() closes the tour as completed.
void Bubble::show_step(int index, int count, const Step& step)
{
    m_counter->setText(QStringLiteral("Крок %1 з %2").arg(index + 1).arg(count));
    m_title->setText(QString::fromStdString(step.title));
    m_text->setText(QString::fromStdString(step.text));
    m_back->setEnabled(index > 0);
    m_next->setText(index + 1 >= count ? QStringLiteral("Готово ✓") : QStringLiteral("Далі →"));
}

int Bubble::preferred_height() const
{
    // Word-wrapped labels make the height depend on the width, so the layout is asked for exactly
    // WIDTH.
    if (layout() && layout()->hasHeightForWidth())
        return layout()->totalHeightForWidth(WIDTH);
    return sizeHint().height();
}

TourOverlay::TourOverlay(QWidget* window, std::vector<Step> steps, int start)
    : QWidget(window), m_window(window), m_steps(std::move(steps))
{
    setObjectName(QStringLiteral("tour_overlay"));
    setFocusPolicy(Qt::StrongFocus);
    // The inner max keeps the upper bound at 0 for an empty list, as std::clamp requires low <=
    // high. With 5 steps, a start of 99 becomes 4 and -1 becomes 0.
    m_index = std::clamp(start, 0, std::max(0, count() - 1));
    m_bubble = new Bubble(this);
    connect(m_bubble->next_button(), &QPushButton::clicked, this, &TourOverlay::next);
    connect(m_bubble->back_button(), &QPushButton::clicked, this, &TourOverlay::back);
    connect(m_bubble->skip_button(), &QPushButton::clicked, this, [this] { close_tour(false); });
    hide();
}

TourOverlay::~TourOverlay()
{
    // Covers an overlay destroyed without close_tour(); removing a filter that is not installed
    // has no effect.
    if (m_window)
        m_window->removeEventFilter(this);
}

void TourOverlay::start()
{
    if (m_closed)
        return;
    if (m_steps.empty()) {
        // go() indexes m_steps directly, so an empty tour has to end here. It counts as not
        // completed, yet the setting is stored all the same.
        close_tour(false);
        return;
    }
    m_window->installEventFilter(this);
    setGeometry(m_window->rect());
    show();
    raise();
    // The tour's keys arrive in keyPressEvent(), which needs the overlay to hold the focus.
    setFocus(Qt::OtherFocusReason);
    go(m_index);
}

void TourOverlay::next()
{
    if (m_closed)
        return;
    if (m_index + 1 >= count())
        close_tour(true);
    else
        go(m_index + 1);
}

void TourOverlay::back()
{
    if (!m_closed && m_index > 0)
        go(m_index - 1);
}

void TourOverlay::close_tour(bool completed)
{
    if (m_closed)
        return;
    // Set before the rest, so that a finished() handler calling back into the overlay finds it
    // closed.
    m_closed = true;
    try {
        storage::set_setting(TOUR_KEY, true);
    } catch (const std::exception&) {
        // A store that cannot be written only means the tour is offered again next time.
    }
    m_window->removeEventFilter(this);
    hide();
    emit finished(completed);
    // Deletion is deferred because this often runs inside the overlay's own key handler or a click
    // of its child button.
    deleteLater();
}

// The index must lie within a non-empty m_steps; start(), next() and back() see to that.
void TourOverlay::go(int index)
{
    m_index = index;
    const Step& step = m_steps[static_cast<size_t>(m_index)];
    if (step.activate) {
        try {
            step.activate();
        } catch (...) {
            // The step is shown over whatever tab is current.
        }
    }
    // A tab just switched lays its widgets out on a posted request: settle them first, so the
    // hole lands on where they are now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    raise();
    relayout();
    // Pages built as their tab comes up settle at the next turn of the event loop.
    relayout_later();
}

void TourOverlay::relayout_later()
{
    // exchange() returns the old flag, so many requests before the timer fires end in one
    // relayout. The flag is cleared before that relayout, so a request made during it is not lost.
    if (std::exchange(m_relayout_due, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_relayout_due = false;
        relayout();
    });
}

// The hole is the bounding box of all the step's visible widgets, so anything lying between two of
// them is highlighted too.
QRect TourOverlay::compute_hole() const
{
    std::vector<QWidget*> widgets;
    const Step& step = m_steps[static_cast<size_t>(m_index)];
    try {
        if (step.targets)
            widgets = step.targets();
    } catch (...) {
        widgets.clear();
    }
    QRect united;
    for (QWidget* w : widgets) {
        // The ancestor test is also a precondition of mapTo() below.
        if (!w || !w->isVisible() || !m_window->isAncestorOf(w))
            continue;
        united = united.united(QRect(w->mapTo(m_window, QPoint(0, 0)), w->size()));
    }
    if (united.isEmpty())
        return {};
    // A 50x20 widget at (0, 100) grows by PAD to (-6, 94) sized 62x32, and the window's edge cuts
    // that to (0, 94) sized 56x32.
    return united.adjusted(-PAD, -PAD, PAD, PAD).intersected(m_window->rect());
}

void TourOverlay::relayout()
{
    if (m_closed || m_steps.empty())
        return;
    setGeometry(m_window->rect());
    m_hole = compute_hole();
    // The texts go in before the height is asked for, since the height depends on them and the
    // placement depends on the height.
    m_bubble->show_step(m_index, count(), m_steps[static_cast<size_t>(m_index)]);
    const int bh = m_bubble->preferred_height();
    const QPoint at = bubble_place(size(), m_hole, Bubble::WIDTH, bh);
    m_bubble->setGeometry(at.x(), at.y(), Bubble::WIDTH, bh);
    m_bubble->show();
    m_bubble->raise();
    update();
}

bool TourOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Resize || t == QEvent::Move || t == QEvent::LayoutRequest) {
            // The overlay and the bubble follow now; the window's layout moves the highlighted
            // widgets only after this filter, so the hole is taken again once it has.
            relayout();
            relayout_later();
        }
    }
    // The filter only watches; returning false lets the window handle the event itself.
    return false;
}

void TourOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath dim;
    dim.addRect(rect());
    QPainterPath hole;
    if (!m_hole.isEmpty()) {
        hole.addRoundedRect(m_hole, 8, 8);
        // Cutting the hole out of the path leaves the widgets under it undimmed; without a hole
        // the whole window is dimmed.
        dim = dim.subtracted(hole);
    }
    p.fillPath(dim, QColor(10, 20, 40, 170));
    if (!m_hole.isEmpty()) {
        p.setPen(QPen(QColor(255, 152, 25), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(hole);
    }
}

void TourOverlay::mousePressEvent(QMouseEvent* event)
{
    // An accepted event stops here, whereas QWidget's default handler would let it travel on to
    // the parent window.
    event->accept();
}

void TourOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void TourOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void TourOverlay::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        next();
        break;
    case Qt::Key_Left:
        back();
        break;
    case Qt::Key_Escape:
        close_tour(false);
        break;
    default:
        // Other keys skip the accept() below and are left to the default handling, which can pass
        // them to the window.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

TourOverlay* start_tour(const Window& window, int start)
{
    // Must run before the new overlay is created, as that becomes a direct child too. An overlay
    // already closed but awaiting deletion may turn up here; close_tour() ignores it.
    for (TourOverlay* old : window.widget->findChildren<TourOverlay*>(QString(), Qt::FindDirectChildrenOnly))
        old->close_tour(false);
    auto* overlay = new TourOverlay(window.widget, build_steps(window), start);
    // Without steps this closes the overlay at once; the returned pointer stays valid until the
    // deferred deletion runs.
    overlay->start();
    return overlay;
}

} // namespace tour
