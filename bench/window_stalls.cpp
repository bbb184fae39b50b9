// The whole window at a season's scale, as a user meets it: 1,000 tenders found on the Tenders
// page (ten phrase series against the tests' fake portal, which also gives their full records), a
// funnel of 2,000 rows and 5,000 cached tenders, on the offscreen platform. A 5 ms timer on the
// window's thread probes it while the user opens tenders from the search list and from the tender
// selector, changes a filter, opens the funnel, types into its search field, refreshes it and opens
// the workspace; the longest gap between two of its ticks is a stall the user felt.
//
// Counters: `stall_ms_<action>`, the longest stall during each action, and `stall_ms`, the longest
// of all. Goal: no stall over 100 ms.
//
// Run: build/bench/bench_window_stalls --benchmark_counters_tabular=true
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/ui/main_window.h"
#include "app/wiring.h"
#include "common/run.h"
#include "common/data_dir.h"
#include "common/season.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "funnel/ui/funnel_tab.h"
#include "search/ui/search.h"
#include "support/fake_portal.h"

namespace {

constexpr int SEARCH_ROWS = 1000;
constexpr int FUNNEL_ROWS = 2000;
constexpr int CACHED = 5000;
using bench_support::in_days;
using bench_support::PHRASES;
using bench_support::public_id;

std::string hex_id(int n)
{
    std::string s = std::to_string(n);
    return std::string(32 - s.size(), 'b') + s;
}

// A data folder filled as a season leaves it, and the portal that found its tenders.
class Season
{
public:
    Season()
    {
        bench_support::use_data_dir(m_dir.path().toUtf8().constData());
        credentials::install_backend(credentials::memory_backend());
        storage::load();
        // Each tender found has its full record at the portal.
        bench_support::add_found(m_portal, SEARCH_ROWS, 10, [this](int n, const Json& r) {
            m_portal.add_tender({{"id", hex_id(n)},
                                 {"tenderID", public_id(n)},
                                 {"title", r["title"]},
                                 {"status", "active.tendering"},
                                 {"value", {{"amount", r["tender_value"]["amount"]}, {"currency", "UAH"}}},
                                 {"tenderPeriod", r["tenderPeriod"]},
                                 {"items", {{{"description", "Товар"}, {"quantity", 10}}}}});
        });
        config::set_base_url("prozorro_api", m_portal.server().url()); // the full records
        {
            storage::Transaction batch;
            for (int i = 0; i < FUNNEL_ROWS; ++i) {
                // Every fifth funnel row is a tender of the search.
                const int n = i % 5 == 0 ? (i / 5 % PHRASES) * 1000 + i / 50 : 50000 + i;
                funnel::pipeline_add(
                    {{"id", hex_id(n)},
                     {"tenderID", public_id(n)},
                     {"title", "Постачання паперу офісного для установи №" + std::to_string(i)},
                     {"value", {{"amount", 125000.5 + i}}},
                     {"tenderPeriod", {{"endDate", in_days(5 + i % 20)}}}},
                    "Напрям " + std::to_string(i % PHRASES),
                    funnel::STATUSES[static_cast<std::size_t>(i) % funnel::STATUSES.size()],
                    "дзвонити\nпідготувати довідки");
            }
            batch.commit();
        }
        auto& cache = storage::cache_tenders();
        for (int i = 0; i < CACHED; ++i)
            cache.set(hex_id(70000 + i), Json{{"id", hex_id(70000 + i)},
                                              {"tenderID", public_id(70000 + i)},
                                              {"amount", 100000.0 + i},
                                              {"margin_pct", 12.5},
                                              {"feasibility_verdict", "Варто брати участь"}});
        cache.save();
    }
    ~Season() { storage::close(); }

private:
    QTemporaryDir m_dir;
    fake_portal::FakePortal m_portal;
};

// Ticks every 5 ms on the window's thread and keeps, per action, the longest gap between ticks.
class Probe
{
public:
    Probe()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    void action(const std::string& name)
    {
        tick();
        m_action = name;
    }
    const std::map<std::string, double>& stalls() const { return m_stalls; }

private:
    void tick()
    {
        const double now = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        if (!m_action.empty())
            m_stalls[m_action] = std::max(m_stalls[m_action], now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    std::string m_action;
    std::map<std::string, double> m_stalls;
};

// Turns the event loop until `done` holds or `ms` passed.
void wait_for(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

void settle(int ms = 150)
{
    wait_for([] { return false; }, ms);
}

void BM_WindowStalls(benchmark::State& state)
{
    Season season;
    for (auto _ : state) {
        main_window::MainWindow w;
        w.resize(1280, 800);
        w.show();
        settle(500);
        auto* page = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
        page->limit()->setValue(SEARCH_ROWS);
        w.open_page("search_page");
        page->on_search();
        wait_for([&] { return page->worker() == nullptr; }, 30000);
        settle();
        if (page->table()->rowCount() != SEARCH_ROWS) {
            state.SkipWithError("the search did not fill the table");
            return;
        }
        Probe probe;
        settle(50);
        // Tenders opened from the search list: the row selected, its full record loaded, the
        // window's pages and the selector following it.
        for (int i = 0; i < 10; ++i) {
            probe.action("open_from_search");
            const int row = i * 97 % SEARCH_ROWS;
            page->table()->selectRow(row);
            const QString tid = page->table()->item(row, 1)->data(Qt::UserRole + 1).toString();
            wait_for([&] { return !page->detail_loading(tid.toStdString()) && !w.ctx()->loading(); }, 3000);
            settle();
        }
        // The filter of the Tenders page.
        const std::string views[] = {"deadline", "all"};
        for (int i = 0; i < 6; ++i) {
            probe.action("filter_change");
            page->set_view(views[i % 2]);
            settle();
        }
        // The funnel tab: search keystrokes and refreshes.
        probe.action("open_funnel");
        w.open_page("funnel_page");
        settle(300);
        auto* funnel_page = qobject_cast<funnel_tab::FunnelWidget*>(w.page("funnel_page"));
        auto* search = funnel_page->findChild<QLineEdit*>(QStringLiteral("search"));
        const QString texts[] = {QStringLiteral("установи №1"), QStringLiteral("установи №")};
        for (int i = 0; i < 6; ++i) {
            probe.action("funnel_keystroke");
            search->setText(texts[i % 2]);
            settle();
        }
        search->clear();
        settle();
        for (int i = 0; i < 4; ++i) {
            probe.action("funnel_refresh");
            funnel_page->refresh();
            settle();
        }
        // Tenders opened from the tender selector of the workspace, once it is shown.
        probe.action("open_workspace");
        w.open_page("documents_page");
        settle(300);
        tender_context::TenderSelector* selector = w.selector();
        for (int i = 0; i < 6; ++i) {
            probe.action("open_from_selector");
            const int index = 1 + i * 131 % (selector->combo()->count() - 1);
            selector->combo()->setCurrentIndex(index);
            emit selector->combo()->activated(index);
            wait_for([&] { return !w.ctx()->loading(); }, 3000);
            settle();
        }
        probe.action({});
        double worst = 0;
        for (const auto& [name, ms] : probe.stalls()) {
            state.counters["stall_ms_" + name] = ms;
            worst = std::max(worst, ms);
        }
        state.counters["stall_ms"] = worst;
        w.close();
        wait_for([] { return Worker::live_workers().empty(); }, 10000);
    }
}
BENCHMARK(BM_WindowStalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window checks for updates 8 s after start: it asks a closed local port.
    ::setenv("ZT_BASE_UPDATE", "http://127.0.0.1:9", 0);
    main_window::Application app(argc, argv);
    wiring::connect_areas();
    return bench_support::run_benchmarks(argc, argv);
}
