// Start-up time of the windowed program: from process start to the main window shown
// (offscreen) with 5,000 entries in the tenders cache, against a bare QMainWindow program
// started the same way. The aim is within 1.5 times the bare start.
//
// The benchmark starts itself as a child process ("--child=window" or "--child=bare") for every
// iteration, so each measurement includes loading the program, the configuration and the store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/main_window.h"

namespace {

std::string g_self;
QTemporaryDir* g_data = nullptr;

int run_child(const std::string& mode, int argc, char** argv)
{
    if (mode == "bare") {
        QApplication app(argc, argv);
        QMainWindow w;
        w.resize(1550, 920);
        w.show();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    config::load();
    storage::load();
    main_window::Application app(argc, argv);
    main_window::install_excepthook(false);
    main_window::MainWindow w;
    main_window::fit_to_screen(&w);
    w.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

void prepare_data()
{
    g_data = new QTemporaryDir;
    ::setenv("ZT_DATA_DIR", g_data->path().toUtf8().constData(), 1);
    ::setenv("ZT_LEGACY_DIR", "", 1);
    ::setenv("ZT_V4_DB", "", 1);
    config::load();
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

void start_child(benchmark::State& state, const char* mode)
{
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QString::fromStdString(g_self), {QStringLiteral("--child=") + QLatin1String(mode)});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            break;
        }
    }
}

void BM_StartBareWindow(benchmark::State& state)
{
    start_child(state, "bare");
}
void BM_StartMainWindow(benchmark::State& state)
{
    start_child(state, "window");
}

BENCHMARK(BM_StartBareWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartMainWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--child=", 8) == 0)
            return run_child(argv[i] + 8, argc, argv);
    g_self = argv[0];
    prepare_data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_data;
    return 0;
}
