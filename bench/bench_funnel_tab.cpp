// The funnel tab filled from the store: a refresh (rows read, table with its status drop-downs,
// statistics and both charts) over 500, 1,000 and 2,000 funnel rows, on the offscreen platform.
// The counter `per_row` (time per row) should stay flat across the sizes: the cost grows linearly.
// BM_FunnelTabSearchKeystroke times one keystroke in the search field over 5,000 rows.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "funnel/area.h"
#include "funnel/funnel.h"
#include "funnel/ui/funnel_tab.h"

namespace {

const char* const DIRECTIONS[] = {"Папір", "Меблі", "Комп'ютерна техніка", "Будівельні роботи", "Паливо"};

// A data folder whose funnel holds `rows` rows in every status, with deadlines and notes.
class FilledFunnel
{
public:
    explicit FilledFunnel(int rows)
    {
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        funnel::area::declare();
        storage::load();
        for (int i = 0; i < rows; ++i) {
            const std::string tid = "UA-2026-01-01-" + std::to_string(100000 + i) + "-a";
            const Json t{
                {"id", "k" + std::to_string(i)},
                {"tenderID", tid},
                {"title", "Постачання паперу офісного формату А4 для потреб установи №" + std::to_string(i)},
                {"value", {{"amount", 125000.5 + i}}},
                {"tenderPeriod",
                 {{"endDate", "2026-12-" + std::to_string(10 + i % 18) + "T10:00:00+02:00"}}}};
            funnel::pipeline_add(t, DIRECTIONS[i % 5],
                                 funnel::STATUSES[static_cast<std::size_t>(i) % funnel::STATUSES.size()],
                                 "дзвонити\nпідготувати довідки");
            funnel::pipeline_update("k" + std::to_string(i),
                                    {{"our_price", 120000 + i}, {"margin_pct", 12.5}});
        }
    }
    ~FilledFunnel() { storage::close(); }

private:
    QTemporaryDir m_dir;
};

void BM_FunnelTabRefresh(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    FilledFunnel store(rows);
    funnel_tab::FunnelWidget tab;
    tab.resize(1300, 800);
    tab.show();
    QApplication::processEvents();
    for (auto _ : state) {
        tab.refresh();
        QApplication::processEvents(); // the layout and paint the fill asked for
    }
    state.counters["rows"] = rows;
    // Time per row (seconds, shown with an SI prefix): flat across the sizes when the cost is linear.
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FunnelTabRefresh)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A keystroke in the search field over 5,000 rows: the text grows by one character and shrinks
// again, alternating between matching every row and matching about one in nine.
void BM_FunnelTabSearchKeystroke(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    FilledFunnel store(rows);
    funnel_tab::FunnelWidget tab;
    tab.resize(1300, 800);
    tab.show();
    QApplication::processEvents();
    auto* search = tab.findChild<QLineEdit*>(QStringLiteral("search"));
    const QString texts[] = {QStringLiteral("установи №"), QStringLiteral("установи №1")};
    int n = 0;
    for (auto _ : state) {
        search->setText(texts[n++ % 2]);
        QApplication::processEvents();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_FunnelTabSearchKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
