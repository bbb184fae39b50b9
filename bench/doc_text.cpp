// Text of a PDF as a user meets it, in whole processes: the program's document readers in a
// process of their own (bench_pdf_text_child, which loads the PDF module on its first file, as the
// program does) against `pdftotext -layout` on the same file, each writing the text to a pipe that
// is read whole. The PDF is the public NSZU letter beside the project (shared/data/docs/02_*.pdf,
// or KORVELIN_SHARED_DATA/docs, 4 pages) and the same letter 16 times over (64 pages, made with
// pdfunite when it is installed).
//
// BM_FirstDocument: the first document after the start, the program's process against a pdftotext
// process, from starting it to its end. BM_LaterDocument: a document read after the first (the
// module loaded), against pdftotext, which starts anew for every document.
// Goal: `over_pdftotext` within 1.1 for both, at 4 and at 64 pages.
// The benchmarks skip without the sample PDF or without pdftotext.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_child; // bench_pdf_text_child beside this program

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

// The sample, or the sample 16 times over in one file (empty without pdfunite).
std::string pdf_of(int pages)
{
    static QTemporaryDir dir;
    const std::string sample = sample_pdf();
    if (pages == 4 || sample.empty())
        return sample;
    const std::string out = dir.path().toStdString() + "/64.pdf";
    if (fs::exists(out))
        return out;
    const QString unite = QStandardPaths::findExecutable(QStringLiteral("pdfunite"));
    if (unite.isEmpty())
        return {};
    QStringList args;
    for (int i = 0; i < 16; ++i)
        args << QString::fromStdString(sample);
    args << QString::fromStdString(out);
    QProcess p;
    p.start(unite, args);
    p.waitForFinished(60000);
    return fs::exists(out) ? out : std::string();
}

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Run
{
    double seconds = 0;          // from the start of the process to its end
    std::vector<long long> done; // the child's "done <ns>" lines
};

// Runs a process to its end, reading its output whole; nothing when it failed.
std::optional<Run> run(const QString& program, const QStringList& args, bool times = false)
{
    QProcess p;
    if (times) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVELIN_BENCH_TIMES"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
    }
    const long long started = now_ns();
    p.start(program, args);
    if (!p.waitForStarted(60000))
        return std::nullopt;
    QByteArray out;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(60000);
        out += p.readAllStandardOutput();
    }
    out += p.readAllStandardOutput();
    const long long ended = now_ns();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.isEmpty())
        return std::nullopt;
    Run r{static_cast<double>(ended - started) / 1e9, {}};
    if (times)
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("done "))
                r.done.push_back(line.mid(5).toLongLong());
    return r;
}

std::optional<double> pdftotext(const std::string& path)
{
    static const QString exe = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const auto r = run(exe, {QStringLiteral("-q"), QStringLiteral("-layout"), QString::fromStdString(path),
                             QStringLiteral("-")});
    return r ? std::optional<double>(r->seconds) : std::nullopt;
}

// The file to read, or why the benchmark is skipped.
std::optional<std::string> prepared(benchmark::State& state, int pages)
{
    const std::string path = pdf_of(pages);
    if (path.empty()) {
        state.SkipWithError("no sample PDF (shared/data/docs/02_*.pdf) or no pdfunite");
        return std::nullopt;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        state.SkipWithError("no pdftotext");
        return std::nullopt;
    }
    return path;
}

// Both sides in turn, so a change in the machine's load touches both alike; the iteration time is
// the program's.
void BM_FirstDocument(benchmark::State& state)
{
    const auto path = prepared(state, static_cast<int>(state.range(0)));
    if (!path)
        return;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto r = run(QString::fromStdString(g_child), {QString::fromStdString(*path)});
        const auto p = pdftotext(*path);
        if (!r || !p) {
            state.SkipWithError("a process failed");
            return;
        }
        ours += r->seconds;
        theirs += *p;
        state.SetIterationTime(r->seconds);
    }
    state.counters["pdftotext_ms"] = theirs / static_cast<double>(state.iterations()) * 1000;
    state.counters["over_pdftotext"] = theirs > 0 ? ours / theirs : 0;
}

// One process reads the file five times; a later document's time is the mean from one "done" to
// the next.
void BM_LaterDocument(benchmark::State& state)
{
    const auto path = prepared(state, static_cast<int>(state.range(0)));
    if (!path)
        return;
    constexpr int FILES = 5;
    const QStringList args(FILES, QString::fromStdString(*path));
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto r = run(QString::fromStdString(g_child), args, true);
        const auto p = pdftotext(*path);
        if (!r || r->done.size() != FILES || !p) {
            state.SkipWithError("a process failed");
            return;
        }
        const double later = static_cast<double>(r->done.back() - r->done.front()) / 1e9 / (FILES - 1);
        ours += later;
        theirs += *p;
        state.SetIterationTime(later);
    }
    state.counters["pdftotext_ms"] = theirs / static_cast<double>(state.iterations()) * 1000;
    state.counters["over_pdftotext"] = theirs > 0 ? ours / theirs : 0;
}

BENCHMARK(BM_FirstDocument)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterDocument)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_child = (fs::path(argv[0]).parent_path() / "bench_pdf_text_child").string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
