// util::replace_all over a form-encoded licence text of 256 KB, 512 KB and 1 MB, one match every
// few bytes (goal: linear in the text's size; replacing in place moved the rest of the text at
// every match, so 1 MB took seconds).
#include <string>

#include <benchmark/benchmark.h>

#include "core/util.h"

namespace {

void BM_ReplaceAll(benchmark::State& state)
{
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "%D0%BB%D1%96%D1%86%D0%B5%D0%BD%D0%B7%D1%96%D1%8F%20";
    for (auto _ : state)
        benchmark::DoNotOptimize(util::replace_all(text, "%20", "+"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReplaceAll)->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
