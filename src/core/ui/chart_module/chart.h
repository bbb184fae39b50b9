#pragma once
// The interface of the charts module (the Qt plugin korvelin_charts, loaded through core/modules.h
// by common::BarPlot the first time a plot is made): Qt Charts and the OpenGL libraries it brings
// are then not loaded at every start of the program. The module draws horizontal bars from the
// plain data below, prepared by common::draw_hbars, and reads back what it shows. Its root object,
// a `ChartMaker`, makes the charts; both sides are built together with the same compiler and the
// same Qt.
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QtPlugin>

class QWidget;

namespace chart_module {

// The module's file name without the platform's prefix and suffix.
inline constexpr const char* MODULE_NAME = "korvelin_charts";

// One series of stacked bars: its name, one value per category (the top category first), its colour.
struct BarSet
{
    QString name;
    std::vector<double> values;
    QColor color;
    bool operator==(const BarSet&) const = default;
};

// A text on the plot: `x` in the value axis's units, centred on the band of `category` (the top
// one is 0; on a plot without categories, on the plot's middle), starting at `x` or centred on it.
struct Text
{
    QString text;
    double x = 0;
    int category = 0;
    QColor color;
    bool centred = false;
    bool operator==(const Text&) const = default;
};

// A labelled tick of a money axis.
struct Tick
{
    double value = 0;
    QString label;
    bool operator==(const Tick&) const = default;
};

// What a plot shows. Without categories the plot is empty: hidden axes and the texts alone.
struct Bars
{
    QStringList categories; // the top one first, each different, shown as written
    std::vector<BarSet> sets;
    double x_max = 1; // the value axis runs from 0 to x_max
    // A money axis carries the ticks below; otherwise the value axis writes its own numbers.
    bool money_axis = false;
    std::vector<Tick> ticks;
    bool legend = false; // the series' names above the plot
    std::vector<Text> texts;
    bool operator==(const Bars&) const = default;
};

// A chart view made by the module. Its widget is a child of the parent it was made with and goes
// with it; nothing else deletes it.
class Chart
{
public:
    virtual ~Chart() = default;
    virtual QWidget* widget() = 0;
    // Replaces what the chart shows.
    virtual void draw(const Bars& bars) = 0;

    // What the chart shows, read back from its series, axes, legend and texts.
    virtual QString title() const = 0;
    virtual std::vector<BarSet> bar_sets() const = 0; // values as the bars hold them, top category first
    virtual QStringList categories() const = 0;       // the category axis's labels as read, top first
    virtual bool legend_visible() const = 0;
    virtual QStringList texts() const = 0; // in the order they were given
    // The vertical centres, in the chart's coordinates, of each text and of each category's bars as
    // the chart maps them (top category first).
    virtual std::vector<double> text_centres() const = 0;
    virtual std::vector<double> category_centres() const = 0;
};

// What the module offers.
class ChartMaker
{
public:
    virtual ~ChartMaker() = default;
    // A chart titled `title` (none when empty), a child of `parent`.
    virtual Chart* make(const QString& title, QWidget* parent) const = 0;
};

} // namespace chart_module

#define KORVELIN_CHART_MAKER_IID "ua.korvelin.ChartMaker/1"
Q_DECLARE_INTERFACE(chart_module::ChartMaker, KORVELIN_CHART_MAKER_IID)
