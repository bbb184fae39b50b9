#pragma once
// The end of every benchmark's own main: the benchmark library's flags read, its benchmarks run.

#include <benchmark/benchmark.h>

namespace bench_support {

inline int run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
