// The charts module (the Qt plugin korvelin_charts): Qt Charts is linked here alone, and the
// program loads the module the first time it makes a plot (see chart.h).
#include "core/ui/chart_module/chart_view.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalStackedBarSeries>
#include <QLegend>
#include <QTextDocumentFragment>
#include <QValueAxis>

#include "core/ui/plain_text.h"

namespace chart_module {

namespace {

const QColor CHART_FOREGROUND(0x34, 0x3a, 0x40);
const QColor TITLE_COLOR(0x0b, 0x5e, 0xd7);

void style_axis(QAbstractAxis* axis)
{
    axis->setLabelsBrush(CHART_FOREGROUND);
    axis->setLinePenColor(CHART_FOREGROUND);
}

QHorizontalStackedBarSeries* bars_of(const QChart* chart)
{
    const auto all = chart->series();
    return all.isEmpty() ? nullptr : qobject_cast<QHorizontalStackedBarSeries*>(all.first());
}

QBarCategoryAxis* categories_of(const QChart* chart)
{
    for (QAbstractAxis* a : chart->axes(Qt::Vertical))
        if (auto* cats = qobject_cast<QBarCategoryAxis*>(a))
            return cats;
    return nullptr;
}

// Ticks of a value axis: a round step (1, 2 or 5 times a power of ten) that gives about five
// ticks over the range, and the decimals its labels need. Counts step by whole numbers.
struct RoundTicks
{
    double step = 1;
    int decimals = 0;
};

RoundTicks round_ticks(double range, bool whole)
{
    constexpr double WANTED_TICKS = 5;
    const double raw = range > 0 ? range / WANTED_TICKS : 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10;
    for (const double m : {1.0, 2.0, 5.0})
        if (power * m >= raw) {
            step = power * m;
            break;
        }
    if (whole)
        step = std::max(1.0, std::round(step));
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return {step, decimals};
}

// Whether every value of the bars is a whole number (counts of tenders, of companies).
bool all_whole(const std::vector<BarSet>& sets)
{
    for (const BarSet& s : sets)
        for (const double v : s.values)
            if (v != std::floor(v))
                return false;
    return true;
}

} // namespace

MoneyAxis::MoneyAxis(QObject* parent) : QCategoryAxis(parent)
{
    setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
}

void MoneyAxis::set_ticks(double max_value, const std::vector<Tick>& ticks)
{
    for (const QString& l : categoriesLabels())
        remove(l);
    setStartValue(0);
    setRange(0, max_value);
    for (const Tick& t : ticks)
        append(t.label, t.value);
}

ChartView::ChartView(const QString& title, QWidget* parent) : QChartView(new QChart(), parent)
{
    setRenderHint(QPainter::Antialiasing);
    setContextMenuPolicy(Qt::NoContextMenu);
    setRubberBand(QChartView::NoRubberBand);
    QChart* c = chart();
    c->setBackgroundBrush(Qt::white);
    c->setBackgroundRoundness(0);
    c->legend()->hide();
    if (!title.isEmpty()) {
        c->setTitle(title);
        c->setTitleBrush(TITLE_COLOR);
        QFont f = c->titleFont();
        f.setPointSize(11);
        c->setTitleFont(f);
    }
    connect(c, &QChart::plotAreaChanged, this, [this] { place_texts(); });
}

void ChartView::clear()
{
    QChart* c = chart();
    c->removeAllSeries();
    for (QAbstractAxis* axis : c->axes()) {
        c->removeAxis(axis);
        delete axis;
    }
    for (Placed& p : m_texts)
        delete p.item;
    m_texts.clear();
    c->legend()->hide();
}

void ChartView::draw(const Bars& bars)
{
    clear();
    QChart* c = chart();
    m_x_max = bars.x_max > 0 ? bars.x_max : 1;
    m_categories = static_cast<int>(bars.categories.size());

    if (m_categories == 0) {
        auto* x = new QValueAxis();
        auto* y = new QValueAxis();
        for (QValueAxis* a : {x, y}) {
            a->setRange(0, 1);
            a->setLabelsVisible(false);
            a->setGridLineVisible(false);
            style_axis(a);
        }
        c->addAxis(x, Qt::AlignBottom);
        c->addAxis(y, Qt::AlignLeft);
    } else {
        // Bar categories run bottom-up, so both the bars and their labels go in reverse order to
        // put the first category at the top.
        auto* series = new QHorizontalStackedBarSeries();
        series->setBarWidth(0.6);
        for (const BarSet& s : bars.sets) {
            auto* set = new QBarSet(s.name);
            for (int i = m_categories - 1; i >= 0; --i) {
                const auto idx = static_cast<std::size_t>(i);
                set->append(idx < s.values.size() ? s.values[idx] : 0.0);
            }
            set->setColor(s.color);
            set->setPen(QPen(Qt::white, 0.5));
            series->append(set);
        }
        c->addSeries(series);

        // The axis draws each label as rich text: a category is escaped so that it reads as written
        // (a name that looks like HTML would be rendered, and an image in it read from its path).
        QStringList labels;
        for (auto it = bars.categories.crbegin(); it != bars.categories.crend(); ++it)
            labels << plain_text::html(*it);
        auto* cats = new QBarCategoryAxis();
        cats->append(labels);
        cats->setGridLineVisible(false);
        cats->setLabelsFont(QApplication::font());
        style_axis(cats);
        c->addAxis(cats, Qt::AlignLeft);
        series->attachAxis(cats);

        QColor grid = CHART_FOREGROUND;
        grid.setAlphaF(0.25);
        QAbstractAxis* x = nullptr;
        if (bars.money_axis) {
            auto* money = new MoneyAxis();
            money->set_ticks(m_x_max, bars.ticks);
            x = money;
        } else {
            auto* values = new QValueAxis();
            values->setRange(0, m_x_max);
            const RoundTicks ticks = round_ticks(m_x_max, all_whole(bars.sets));
            values->setTickType(QValueAxis::TicksDynamic);
            values->setTickAnchor(0);
            values->setTickInterval(ticks.step);
            values->setLabelFormat(QStringLiteral("%.") + QString::number(ticks.decimals) +
                                   QStringLiteral("f"));
            x = values;
        }
        x->setGridLineColor(grid);
        style_axis(x);
        c->addAxis(x, Qt::AlignBottom);
        series->attachAxis(x);

        if (bars.legend) {
            QLegend* lg = c->legend();
            lg->setAlignment(Qt::AlignTop);
            QFont f = lg->font();
            f.setPointSize(8);
            lg->setFont(f);
            lg->setLabelColor(CHART_FOREGROUND);
            lg->show();
        }
    }

    for (const Text& t : bars.texts) {
        auto* item = new QGraphicsSimpleTextItem(t.text, c);
        item->setBrush(t.color);
        m_texts.push_back({item, t.x, t.category, t.centred});
    }
    place_texts();
}

void ChartView::place_texts()
{
    const QRectF area = chart()->plotArea();
    for (const Placed& p : m_texts) {
        const QRectF box = p.item->boundingRect();
        const double x = area.left() + p.x / m_x_max * area.width();
        // The first category is at the top; each takes an equal band of the plot's height.
        const double y = m_categories > 0 ? area.top() + (p.category + 0.5) / m_categories * area.height()
                                          : area.top() + 0.5 * area.height();
        p.item->setPos(p.centred ? x - box.width() / 2 : x, y - box.height() / 2);
    }
}

QString ChartView::title() const
{
    return chart()->title();
}

std::vector<BarSet> ChartView::bar_sets() const
{
    std::vector<BarSet> out;
    QHorizontalStackedBarSeries* series = bars_of(chart());
    if (!series)
        return out;
    for (QBarSet* set : series->barSets()) {
        BarSet s{set->label(), {}, set->color()};
        for (int i = set->count() - 1; i >= 0; --i)
            s.values.push_back(set->at(i));
        out.push_back(std::move(s));
    }
    return out;
}

QStringList ChartView::categories() const
{
    QBarCategoryAxis* cats = categories_of(chart());
    QStringList out;
    if (cats)
        for (const QString& label : cats->categories())
            out.prepend(QTextDocumentFragment::fromHtml(label).toPlainText()); // as the axis shows it
    return out;
}

bool ChartView::legend_visible() const
{
    return chart()->legend()->isVisible();
}

QStringList ChartView::texts() const
{
    QStringList out;
    for (const Placed& p : m_texts)
        out << p.item->text();
    return out;
}

std::vector<double> ChartView::text_centres() const
{
    std::vector<double> out;
    for (const Placed& p : m_texts)
        out.push_back(p.item->pos().y() + p.item->boundingRect().height() / 2);
    return out;
}

std::vector<double> ChartView::category_centres() const
{
    std::vector<double> out;
    QHorizontalStackedBarSeries* series = bars_of(chart());
    if (!series)
        return out;
    // The series lays its categories out bottom-up.
    for (int i = 0; i < m_categories; ++i)
        out.push_back(chart()->mapToPosition(QPointF(0, m_categories - 1 - i), series).y());
    return out;
}

Chart* ChartPlugin::make(const QString& title, QWidget* parent) const
{
    return new ChartView(title, parent);
}

} // namespace chart_module
