// The main of the benchmarks that build widgets: an offscreen application object, then the
// benchmarks named on the command line.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "run.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench_support::run_benchmarks(argc, argv);
}
