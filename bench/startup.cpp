// Start-up time of the windowed program: from process start to the main window first shown
// (offscreen) with 5,000 entries in the tenders cache, against a bare Qt main window of the same
// size in a minimal program of its own (bench_bare_window). The aim is within 3 times the bare
// start; the counter `window_over_bare` of BM_StartRatio is that ratio.
// The window shows before its cached tables are loaded, so BM_StartMainWindowReady also measures
// until the window answers with them loaded: the start-up load done, the pages filled in from the
// 5,000 cached entries, and the event loop free again (`ready_over_bare` in BM_StartRatio).
//
// Every iteration starts a child process: the bare program, or bench_startup_window, which starts
// the window through the program's own start. Each child prints the monotonic time at which its
// window was first shown (and the window side also when it answers with its caches loaded); the
// time from starting the child to that moment is the measurement, so the close does not count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>

#include "common/data_dir.h"
#include "core/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_window;
std::string g_bare;
QTemporaryDir* g_data = nullptr;

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void prepare_data(const std::string& dir)
{
    bench_support::use_data_dir(dir);
    storage::load();
    auto& cache = storage::cache_tenders();
    for (int i = 0; i < 5000; ++i) {
        char key[33];
        std::snprintf(key, sizeof key, "%032x", i + 1);
        cache.set(key, Json{{"id", key},
                            {"tenderID", "UA-2026-10-22-" + std::to_string(100000 + i) + "-a"},
                            {"cpv", "30210000-4"},
                            {"amount", 100000.0 + i},
                            {"region", "Київська"},
                            {"rating", "добре"},
                            {"margin_pct", 12.5},
                            {"feasibility_score", 62.0},
                            {"feasibility_verdict", "Варто брати участь"}});
    }
    cache.save();
    storage::close();
}

// Seconds from starting the program to its window first shown, and to the window answering with
// its caches loaded (the window side only); nothing when the child failed.
struct Start
{
    double shown = 0;
    std::optional<double> ready;
};
std::optional<Start> start_child(const std::string& program, const QStringList& args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    const long long started = now_ns();
    child.start(QString::fromStdString(program), args);
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return std::nullopt;
    long long shown = 0;
    long long ready = 0;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("shown "))
            shown = line.mid(6).toLongLong();
        else if (line.startsWith("ready "))
            ready = line.mid(6).toLongLong();
    }
    if (shown <= started)
        return std::nullopt;
    Start out{static_cast<double>(shown - started) / 1e9, std::nullopt};
    if (ready >= shown)
        out.ready = static_cast<double>(ready - started) / 1e9;
    return out;
}

std::optional<double> bare()
{
    const auto s = start_child(g_bare, {});
    return s ? std::optional<double>(s->shown) : std::nullopt;
}
std::optional<double> window()
{
    const auto s = start_child(g_window, {});
    return s ? std::optional<double>(s->shown) : std::nullopt;
}
std::optional<double> window_ready()
{
    const auto s = start_child(g_window, {});
    return s ? s->ready : std::nullopt;
}

void measure(benchmark::State& state, std::optional<double> (*start)())
{
    for (auto _ : state) {
        const auto s = start();
        if (!s) {
            state.SkipWithError("the child process failed");
            break;
        }
        state.SetIterationTime(*s);
    }
}

void BM_StartBareWindow(benchmark::State& state)
{
    measure(state, bare);
}
void BM_StartMainWindow(benchmark::State& state)
{
    measure(state, window);
}
void BM_StartMainWindowReady(benchmark::State& state)
{
    measure(state, window_ready);
}

// Both starts in turn, so a change in the machine's load touches both sides alike.
void BM_StartRatio(benchmark::State& state)
{
    double bare_s = 0, window_s = 0, ready_s = 0;
    for (auto _ : state) {
        const auto b = bare();
        const auto w = start_child(g_window, {});
        if (!b || !w || !w->ready) {
            state.SkipWithError("the child process failed");
            break;
        }
        bare_s += *b;
        window_s += w->shown;
        ready_s += *w->ready;
        state.SetIterationTime(w->shown);
    }
    state.counters["window_over_bare"] = bare_s > 0 ? window_s / bare_s : 0;
    state.counters["ready_over_bare"] = bare_s > 0 ? ready_s / bare_s : 0;
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ready_ms"] = ready_s / n * 1000;
}

BENCHMARK(BM_StartBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartMainWindowReady)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // "--prepare=DIR" only fills DIR with the benchmark's data, so a profiler can run the
        // window program on its own: ZT_DATA_DIR=DIR valgrind --tool=callgrind bench_startup_window
        if (std::strncmp(argv[i], "--prepare=", 10) == 0) {
            prepare_data(argv[i] + 10);
            return 0;
        }
    }
    const std::filesystem::path dir = std::filesystem::path(argv[0]).parent_path();
    g_window = (dir / "bench_startup_window").string();
    g_bare = (dir / "bench_bare_window").string();
    g_data = new QTemporaryDir;
    prepare_data(g_data->path().toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_data;
    return 0;
}
