// The tender selector at a season's scale: the Tenders page's list of 1,000 tenders and a funnel
// of 500, 2,000 or 4,000 rows read from the store, as the window wires them.
//
// BM_SelectorChangeTender: the current tender changes (a tender opened from the search list), so
// the selector rebuilds its list: the providers are asked, the candidates merged and the drop-down
// filled. Goal: under 100 ms at 1,000 search rows and 2,000 funnel rows, and `per_row` (time per
// row) flat across the sizes: the cost grows linearly with the rows.
// BM_SelectorReopen: the list opened again with nothing changed (the selector refreshes before
// every opening). Goal: well under 100 ms, no rebuild of the list.
//
// Run: build/bench/bench_tender_selector --benchmark_counters_tabular=true
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/ui/tender_context.h"
#include "funnel/area.h"
#include "funnel/funnel.h"

namespace {

std::string hex_id(int n)
{
    std::string s = std::to_string(n);
    return std::string(32 - s.size(), 'a') + s;
}

std::string public_id(int n)
{
    return "UA-2026-03-01-" + std::to_string(100000 + n) + "-a";
}

// A search result as the Tenders page keeps it: a light record with its buyer, budget and dates.
Json search_record(int n)
{
    return {{"id", hex_id(n)},
            {"tenderID", public_id(n)},
            {"title", "Постачання паперу офісного формату А4 для потреб установи №" + std::to_string(n)},
            {"status", "active.tendering"},
            {"value", {{"amount", 125000.5 + n}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}},
            {"procuringEntity", {{"name", "Комунальне підприємство №" + std::to_string(n % 97)}}},
            {"tenderPeriod", {{"endDate", "2026-04-10T10:00:00+03:00"}}},
            {"dateModified", "2026-03-01T09:00:00+02:00"}};
}

// A data folder whose funnel holds `rows` rows; every third one is also in the search list.
class Season
{
public:
    Season(int search_rows, int funnel_rows)
    {
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        funnel::area::declare();
        storage::load();
        storage::Transaction batch;
        for (int i = 0; i < funnel_rows; ++i) {
            const int n = i % 3 == 0 ? i : search_rows + i;
            funnel::pipeline_add(search_record(n), "Папір");
        }
        batch.commit();
        for (int i = 0; i < search_rows; ++i)
            m_search.push_back(search_record(i));
    }
    ~Season() { storage::close(); }

    const std::vector<Json>& search() const { return m_search; }

private:
    QTemporaryDir m_dir;
    std::vector<Json> m_search;
};

// The context as the window builds it: the search list and the funnel read from the store.
std::unique_ptr<tender_context::TenderContext> make_context(const Season& season)
{
    return std::make_unique<tender_context::TenderContext>([&season] { return season.search(); },
                                                           [] { return funnel::pipeline_refs(); });
}

void counters(benchmark::State& state, int rows)
{
    state.counters["rows"] = rows;
    // Time per row (seconds, shown with an SI prefix): flat across the sizes when the cost is linear.
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SelectorChangeTender(benchmark::State& state)
{
    const int search_rows = static_cast<int>(state.range(0));
    const int funnel_rows = static_cast<int>(state.range(1));
    Season season(search_rows, funnel_rows);
    auto ctx = make_context(season);
    tender_context::TenderSelector selector(ctx.get());
    selector.resize(900, selector.sizeHint().height());
    selector.show();
    QApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        ctx->set(season.search()[static_cast<std::size_t>(n++ % search_rows)]);
        QApplication::processEvents();
    }
    counters(state, search_rows + funnel_rows);
}
BENCHMARK(BM_SelectorChangeTender)
    ->Args({1000, 500})
    ->Args({1000, 2000})
    ->Args({1000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SelectorReopen(benchmark::State& state)
{
    const int search_rows = static_cast<int>(state.range(0));
    const int funnel_rows = static_cast<int>(state.range(1));
    Season season(search_rows, funnel_rows);
    auto ctx = make_context(season);
    tender_context::TenderSelector selector(ctx.get());
    ctx->set(season.search().front());
    for (auto _ : state)
        selector.refresh();
    counters(state, search_rows + funnel_rows);
}
BENCHMARK(BM_SelectorReopen)->Args({1000, 2000})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
