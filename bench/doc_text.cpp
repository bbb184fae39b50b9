// Text of a multi-page PDF: our extraction in process against the pdftotext program on the same
// file (goal: within 1.1 times pdftotext). The PDF is the public NSZU letter beside the project
// (shared/data/docs/02_*.pdf, or KORVELIN_SHARED_DATA/docs); both benchmarks skip without it,
// and the second without pdftotext.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStandardPaths>

#include "ai/docs.h"

namespace {

namespace fs = std::filesystem;

fs::path shared_docs()
{
    if (const char* env = std::getenv("KORVELIN_SHARED_DATA"))
        return fs::path(env) / "docs";
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec); // <checkout>/build/bench/bench_doc_text
    return exe.parent_path().parent_path().parent_path().parent_path() / "shared" / "data" / "docs";
}

std::string sample_pdf()
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(shared_docs(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("02_", 0) == 0 && e.path().extension() == ".pdf")
            return e.path().string();
    }
    return {};
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_ExtractPdf(benchmark::State& state)
{
    const std::string path = sample_pdf();
    if (path.empty()) {
        state.SkipWithError("no sample PDF (shared/data/docs/02_*.pdf)");
        return;
    }
    const std::string bytes = file_bytes(path); // read once: the file read is not what is measured
    for (auto _ : state) {
        const docs::TextExtract r = docs::extract_text(bytes, "pdf");
        benchmark::DoNotOptimize(r.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ExtractPdf)->Unit(benchmark::kMillisecond);

// pdftotext in its layout mode (the page text mode we take), writing to a pipe we read whole.
void BM_Pdftotext(benchmark::State& state)
{
    const std::string path = sample_pdf();
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (path.empty() || exe.isEmpty()) {
        state.SkipWithError("no sample PDF or no pdftotext");
        return;
    }
    const QStringList args = {QStringLiteral("-q"), QStringLiteral("-layout"), QString::fromStdString(path),
                              QStringLiteral("-")};
    for (auto _ : state) {
        QProcess p;
        p.start(exe, args);
        p.waitForFinished(60000);
        const QByteArray out = p.readAllStandardOutput();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond);

} // namespace
