#pragma once
// The charts module's own classes (built into korvelin_charts only): the chart view that draws
// horizontal bars, the money axis it labels, and the module's root object that makes the views.
// The program reaches them through chart_module::ChartMaker and chart_module::Chart (chart.h).
#include <vector>

#include <QCategoryAxis>
#include <QChartView>

#include "core/ui/chart_module/chart.h"

class QGraphicsSimpleTextItem;

namespace chart_module {

// A value axis whose ticks carry given labels (compact money: "45 тис", "1,23 млн").
class MoneyAxis final : public QCategoryAxis
{
    Q_OBJECT
public:
    explicit MoneyAxis(QObject* parent = nullptr);
    // Runs the axis from 0 to max_value with `ticks`, each label different.
    void set_ticks(double max_value, const std::vector<Tick>& ticks);
};

// A chart view prepared for horizontal bars, white, without a context menu or a rubber band; the
// texts placed on it follow the plot area when it moves.
class ChartView final : public QChartView, public Chart
{
    Q_OBJECT
public:
    explicit ChartView(const QString& title, QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void draw(const Bars& bars) override;
    QString title() const override;
    std::vector<BarSet> bar_sets() const override;
    QStringList categories() const override;
    bool legend_visible() const override;
    QStringList texts() const override;
    std::vector<double> text_centres() const override;
    std::vector<double> category_centres() const override;

private:
    void clear();
    void place_texts();

    struct Placed
    {
        QGraphicsSimpleTextItem* item;
        double x;
        int category;
        bool centred;
    };
    double m_x_max = 1;
    int m_categories = 0;
    std::vector<Placed> m_texts;
};

// The module's root object.
class ChartPlugin final : public QObject, public ChartMaker
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ua.korvelin.ChartMaker/1")
    Q_INTERFACES(chart_module::ChartMaker)

public:
    Chart* make(const QString& title, QWidget* parent) const override;
};

} // namespace chart_module
