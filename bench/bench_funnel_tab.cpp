// The funnel tab filled from the store: a refresh after one row changed (rows read, table with
// its status drop-downs, statistics and both charts) over 500, 1,000 and 2,000 funnel rows, on the
// offscreen platform, and a keystroke in its search field over 5,000 rows. Its table is managed as
// the window manages its tables (columns fitted to their contents after each fill). The tab fills
// the rows in view at once and the rest of a long list over the next turns of the event loop: the
// iteration time is the call itself (how long the window is held), `longest_turn_ms` the longest
// later turn (the rest of the rows, then the columns fitted to them) and `filled_ms` the time
// until every row is in the table.
// Goal: the iteration time and `longest_turn_ms` under 100 ms at 2,000 rows (refresh) and 5,000
// rows (keystroke); `per_row_us` (of the whole fill) flat across the sizes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/ui/tables.h"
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

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Times `act` (the iteration's time), then turns the event loop until the table holds every row,
// keeping the longest turn and the whole time.
class Filling
{
public:
    // Without a state: a first run of the action, not counted (what the first fill loads once).
    void measure(benchmark::State* state, funnel_tab::FunnelWidget& tab, const std::function<void()>& act)
    {
        auto* table = tab.findChild<QTableWidget*>(QStringLiteral("funnel_table"));
        const auto start = Clock::now();
        act();
        if (state)
            state->SetIterationTime(ms_since(start) / 1000);
        double longest = 0;
        for (;;) {
            const auto turn = Clock::now();
            QApplication::processEvents(); // the layout and paint the fill asked for, and its next rows
            longest = std::max(longest, ms_since(turn));
            const int n = table->rowCount();
            if (n == 0 || table->item(n - 1, 0))
                break;
        }
        const double filled = ms_since(start);
        // Then the fit of the columns to the rows, which waits for the table to be quiet.
        const tables::TableSettings* fit = tables::settings_of(table);
        while (fit && !fit->settled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto turn = Clock::now();
            QApplication::processEvents();
            longest = std::max(longest, ms_since(turn));
        }
        QApplication::processEvents();
        if (!state)
            return;
        m_longest = std::max(m_longest, longest);
        m_filled += filled;
    }
    void report(benchmark::State& state, int rows) const
    {
        const double filled = m_filled / static_cast<double>(state.iterations());
        state.counters["rows"] = rows;
        state.counters["longest_turn_ms"] = m_longest;
        state.counters["filled_ms"] = filled;
        // Microseconds per row of the whole fill: flat across the sizes when the cost is linear.
        state.counters["per_row_us"] = filled * 1000 / rows;
    }

private:
    double m_longest = 0;
    double m_filled = 0;
};

void BM_FunnelTabRefresh(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    FilledFunnel store(rows);
    funnel_tab::FunnelWidget tab;
    tables::install_tables(&tab); // its table fitted to its contents, as in the window
    tab.resize(1300, 800);
    tab.show();
    QApplication::processEvents();
    Filling filling;
    filling.measure(nullptr, tab, [&] { tab.refresh(); });
    int n = 0;
    for (auto _ : state) {
        // One row changed since the last read (a colleague's note): the table is filled anew. A
        // refresh that finds every row as it was writes only the time left.
        funnel::pipeline_update("k" + std::to_string(n * 7 % rows),
                                {{"notes", "нотатка " + std::to_string(n)}});
        ++n;
        filling.measure(&state, tab, [&] { tab.refresh(); });
    }
    filling.report(state, rows);
}
BENCHMARK(BM_FunnelTabRefresh)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A keystroke in the search field over 5,000 rows: the text grows by one character and shrinks
// again, alternating between matching every row and matching about one in nine.
void BM_FunnelTabSearchKeystroke(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    FilledFunnel store(rows);
    funnel_tab::FunnelWidget tab;
    tables::install_tables(&tab); // its table fitted to its contents, as in the window
    tab.resize(1300, 800);
    tab.show();
    QApplication::processEvents();
    auto* search = tab.findChild<QLineEdit*>(QStringLiteral("search"));
    const QString texts[] = {QStringLiteral("установи №"), QStringLiteral("установи №1")};
    int n = 0;
    Filling filling;
    filling.measure(nullptr, tab, [&] { search->setText(texts[n++ % 2]); });
    for (auto _ : state)
        filling.measure(&state, tab, [&] { search->setText(texts[n++ % 2]); });
    filling.report(state, rows);
}
BENCHMARK(BM_FunnelTabSearchKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
