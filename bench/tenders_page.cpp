// The Tenders page over a season's search: 1,000 tenders found by ten phrase series of 100 rows
// each (the page's largest limit), with 5,000 cached tenders, on the offscreen platform against
// the tests' fake portal.
//
// BM_TendersFilterChange: the view switched between all tenders and those ending within three
// days (every tender here ends in two), so each change refills the whole table: the client
// filters, the counts beside the directions and views, the table's rows. Goal: under 100 ms at
// 1,000 rows on the window's thread, and `per_row` (time per row) flat across the sizes.
//
// Run: build/bench/bench_tenders_page --benchmark_counters_tabular=true
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include "common/data_dir.h"
#include "common/season.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/worker.h"
#include "search/area.h"
#include "search/ui/search.h"
#include "support/fake_portal.h"

namespace {

// A data folder with ten directions of one phrase each, a portal answering each phrase with rows
// of its own, and a season's cached tenders.
class Found
{
public:
    explicit Found(int rows)
    {
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        search::area::declare();
        storage::load();
        bench_support::add_found(m_portal, rows, 2);
        // A season's cached tenders, a verdict for every tenth.
        auto& cache = storage::cache_tenders();
        for (int i = 0; i < 5000; ++i) {
            const int n = i % 10 == 0 ? i / 10 : 90000 + i;
            const std::string tid = bench_support::public_id((n % 10) * 1000 + n / 10);
            cache.set(
                std::string(24, 'c') + std::to_string(10000000 + i),
                Json{{"tenderID", tid}, {"margin_pct", 12.5}, {"feasibility_verdict", "Варто брати участь"}});
        }
        cache.save();
    }
    ~Found() { storage::close(); }

private:
    QTemporaryDir m_dir;
    fake_portal::FakePortal m_portal;
};

void BM_TendersFilterChange(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    Found found(rows);
    search::TenderSearchWidget page;
    page.resize(1280, 760);
    page.show();
    page.limit()->setValue(1000);
    page.min_days()->setValue(0); // the tenders end in two days
    page.on_search();
    while (page.worker()) {
        QApplication::processEvents();
        QThread::msleep(1);
    }
    QApplication::processEvents();
    if (page.table()->rowCount() != rows) {
        state.SkipWithError(
            ("the search did not fill the table: " + std::to_string(page.table()->rowCount()) + " rows, " +
             page.info()->text().toStdString())
                .c_str());
        return;
    }
    const std::string views[] = {"deadline", "all"};
    int n = 0;
    for (auto _ : state) {
        page.set_view(views[n++ % 2]);
        QApplication::processEvents(); // the layout and paint the fill asked for
    }
    state.counters["rows"] = rows;
    // Time per row (seconds, shown with an SI prefix): flat across the sizes when the cost is linear.
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TendersFilterChange)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
