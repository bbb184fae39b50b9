// Saving the tenders cache by difference: a 5,000-entry cache saved after one entry changed
// against after every entry changed. The counter `all_over_one` of BM_SaveRatio is how many
// times longer the full save takes.
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"

namespace {

constexpr int ENTRIES = 5000;

// A store in a temporary data folder with a filled, saved tenders cache.
class FilledStore
{
public:
    FilledStore()
    {
        // The folder and the credentials backend are set before the load, so the store starts from
        // the temporary folder.
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        storage::load();
        auto& cache = storage::cache_tenders();
        for (int i = 0; i < ENTRIES; ++i)
            cache.set(key(i), {{"id", key(i)},
                               {"tenderID", "UA-2026-01-01-" + std::to_string(100000 + i) + "-a"},
                               {"title", "Постачання паперу офісного формату А4 для потреб установи"},
                               {"rating", 3},
                               {"landed_uah", 81250.5 + i},
                               {"margin_pct", 14.2}});
        // Saves the filled cache once, so that the first measured save has only the later changes
        // to write.
        cache.save();
    }
    // Closes the store before m_dir, destroyed after this body, removes the folder.
    ~FilledStore() { storage::close(); }

    static std::string key(int i) { return "k" + std::to_string(i); }

    // Touches a single entry and wraps at the end of the cache: round 1 changes k1, round 4999
    // changes k4999 and round 5000 changes k0.
    void change_one(int round)
    {
        storage::cache_tenders().update(key(round % ENTRIES), [round](Json& e) { e["rating"] = round; });
    }
    // Callers pass a higher round each time, so every rating differs from the saved one: 3 from
    // the filling, then 1, 2, 3 in BM_SaveAllChanged.
    void change_all(int round)
    {
        auto& cache = storage::cache_tenders();
        for (int i = 0; i < ENTRIES; ++i)
            cache.update(key(i), [round](Json& e) { e["rating"] = round; });
    }

private:
    QTemporaryDir m_dir;
};

void BM_SaveOneChanged(benchmark::State& state)
{
    FilledStore store;
    int round = 0;
    for (auto _ : state) {
        // The edit is made with the clock stopped, so only the save is measured.
        state.PauseTiming();
        store.change_one(++round);
        state.ResumeTiming();
        benchmark::DoNotOptimize(storage::cache_tenders().save());
    }
}
BENCHMARK(BM_SaveOneChanged)->Unit(benchmark::kMillisecond);

void BM_SaveAllChanged(benchmark::State& state)
{
    FilledStore store;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.change_all(++round);
        state.ResumeTiming();
        benchmark::DoNotOptimize(storage::cache_tenders().save());
    }
}
BENCHMARK(BM_SaveAllChanged)->Unit(benchmark::kMillisecond);

// Both saves run in turn on one store, so a change in the machine's load affects both sums.
void BM_SaveRatio(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    FilledStore store;
    double one_s = 0, all_s = 0;
    int round = 0;
    for (auto _ : state) {
        // Each pass uses two rounds: the first pass changes k1 with round 1, then every entry with
        // round 2.
        store.change_one(++round);
        auto t0 = clock::now();
        benchmark::DoNotOptimize(storage::cache_tenders().save());
        one_s += std::chrono::duration<double>(clock::now() - t0).count();
        store.change_all(++round);
        // The clock restarts after change_all(), which keeps the 5,000 updates out of the full
        // save's time.
        t0 = clock::now();
        benchmark::DoNotOptimize(storage::cache_tenders().save());
        const double all = std::chrono::duration<double>(clock::now() - t0).count();
        all_s += all;
        // The reported time is the full save alone; the single-entry save shows only in the ratio.
        state.SetIterationTime(all);
    }
    // A ratio of sums, not a mean of ratios: 0.01 s against 0.4 s in total gives 40. A zero sum
    // gives 0 instead of a division by zero.
    state.counters["all_over_one"] = one_s > 0 ? all_s / one_s : 0;
}
BENCHMARK(BM_SaveRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
