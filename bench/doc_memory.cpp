// Peak memory of reading one document at the size cap (MAX_FILE_MB) in process: HTML of a table,
// of paragraphs and of dense inline tags, and RTF. Goal: a few times the document's size (the
// parser's tree of a whole page took 30 to 55 times it, the RTF scanner's copies 11 times).
// The counters are the process's high-water mark of resident memory over one read, less what
// was resident before it ("peak_MiB"), and that peak over the document's size ("x_size"); run
// one benchmark per process (--benchmark_filter) for figures untouched by the ones before.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "ai/docs.h"

namespace {

std::string make(const std::string& kind, std::size_t target)
{
    std::string out;
    if (kind == "html_table") {
        out = "<html><body><table>";
        while (out.size() < target)
            out += "<tr><td>1</td><td>Папір А4</td><td>Ціна 125,40</td></tr>";
    } else if (kind == "html_paragraphs") {
        out = "<html><body>";
        while (out.size() < target)
            out += "<p>Технічне завдання: постачання паперу офісного, 500 пачок.</p>\n";
    } else if (kind == "html_inline") {
        out = "<html><body><div>";
        while (out.size() < target)
            out += "<b>x</b>";
    } else {
        out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}";
        while (out.size() < target)
            out += "\\pard \\'d2\\'e5\\'f5\\'ed\\'b3\\'f7\\'ed\\'e5 \\b \\u1047?\\u1072? paper A4\\b0\\par\n";
    }
    out.resize(target);
    return out;
}

// Resident memory in KiB: the current size or the high-water mark (VmRSS, VmHWM).
long status_kib(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

// Gives freed memory back to the system (so what an earlier read left free does not hide this
// one's growth), then sets the high-water mark back to the current size (Linux 4.0 and later).
void reset_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ReadAtTheCap(benchmark::State& state, const std::string& kind, const std::string& ext)
{
    const std::string doc = make(kind, docs::MAX_FILE_BYTES);
    double peak_mib = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kib("VmRSS");
        const docs::TextExtract r = docs::extract_text(doc, ext);
        benchmark::DoNotOptimize(r.text.data());
        peak_mib = std::max(peak_mib, static_cast<double>(status_kib("VmHWM") - before) / 1024);
        if (r.status != docs::STATUS_OK)
            state.SkipWithError(r.status.c_str());
    }
    state.counters["peak_MiB"] = peak_mib;
    state.counters["x_size"] = peak_mib / docs::MAX_FILE_MB;
}

BENCHMARK_CAPTURE(BM_ReadAtTheCap, html_table, std::string("html_table"), std::string("html"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadAtTheCap, html_paragraphs, std::string("html_paragraphs"), std::string("html"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadAtTheCap, html_inline, std::string("html_inline"), std::string("html"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadAtTheCap, rtf, std::string("rtf"), std::string("rtf"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace
