// Text of a PDF as a user meets it, in whole processes: the program's document readers in a
// process of their own (bench_pdf_text_child) against `pdftotext -layout` on the same file, each
// writing the text to a pipe that is read whole. The PDF is the public NSZU letter beside the
// project (shared/data/docs/02_*.pdf, or KORVELIN_SHARED_DATA/docs, 4 pages) and the same letter 16
// times over (64 pages, made with pdfunite when it is installed).
//
// BM_FirstDocument: a process whose first act is reading the document, from its start to its end,
// against a pdftotext process. The program's process is a Qt program whose PDF reader is a module
// (korvelin_pdf) it loads on the first PDF: it carries a Qt process's start and the mapping of the
// PDF library within it, which pdftotext, linked with that library, does at its own start.
// BM_FirstDocumentAfterStart: the first document as the window's user meets it. The window maps
// the PDF module off its thread after its first paint, so the child does that first, as the window
// does, and the time runs from then to the text, against a fresh pdftotext process.
// BM_LaterDocument: a document read after the first, against pdftotext, which starts anew for
// every document.
// Goal: `over_pdftotext` within 1.1 for BM_FirstDocumentAfterStart and BM_LaterDocument at 4 and
// at 64 pages; BM_FirstDocument shows what a cold process of the program adds (no goal: a user of
// the window does not meet it).
// The benchmarks skip without the sample PDF or without pdftotext.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/run.h"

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
    long long ready = 0;         // its "ready <ns>" line: the PDF module mapped
};

// Runs a process to its end, reading its output whole; nothing when it failed.
std::optional<Run> run(const QString& program, const QStringList& args, bool times = false,
                       bool preload = false)
{
    QProcess p;
    if (times || preload) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVELIN_BENCH_TIMES"), QStringLiteral("1"));
        if (preload)
            env.insert(QStringLiteral("KORVELIN_BENCH_PRELOAD"), QStringLiteral("1"));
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
    if (times || preload)
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("done "))
                r.done.push_back(line.mid(5).toLongLong());
            else if (line.startsWith("ready "))
                r.ready = line.mid(6).toLongLong();
        }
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

// The program's time for one iteration (`ours`, nothing when its process failed) and a pdftotext
// process, in turn, so a change in the machine's load touches both alike; the iteration time is
// the program's.
void against_pdftotext(benchmark::State& state,
                       const std::function<std::optional<double>(const std::string& path)>& ours)
{
    const auto path = prepared(state, static_cast<int>(state.range(0)));
    if (!path)
        return;
    double sum = 0, theirs = 0;
    for (auto _ : state) {
        const auto r = ours(*path);
        const auto p = pdftotext(*path);
        if (!r || !p) {
            state.SkipWithError("a process failed");
            return;
        }
        sum += *r;
        theirs += *p;
        state.SetIterationTime(*r);
    }
    state.counters["pdftotext_ms"] = theirs / static_cast<double>(state.iterations()) * 1000;
    state.counters["over_pdftotext"] = theirs > 0 ? sum / theirs : 0;
}

// The child's whole process.
void BM_FirstDocument(benchmark::State& state)
{
    against_pdftotext(state, [](const std::string& path) -> std::optional<double> {
        const auto r = run(QString::fromStdString(g_child), {QString::fromStdString(path)});
        return r ? std::optional<double>(r->seconds) : std::nullopt;
    });
}

// The child maps the PDF module as the window does after its first paint; the time runs from
// then to the first document's text.
void BM_FirstDocumentAfterStart(benchmark::State& state)
{
    against_pdftotext(state, [](const std::string& path) -> std::optional<double> {
        const auto r = run(QString::fromStdString(g_child), {QString::fromStdString(path)}, false, true);
        if (!r || r->done.size() != 1 || r->ready == 0)
            return std::nullopt;
        return static_cast<double>(r->done.front() - r->ready) / 1e9;
    });
}

// One process reads the file five times; a later document's time is the mean from one "done" to
// the next.
void BM_LaterDocument(benchmark::State& state)
{
    constexpr int FILES = 5;
    against_pdftotext(state, [](const std::string& path) -> std::optional<double> {
        const auto r =
            run(QString::fromStdString(g_child), QStringList(FILES, QString::fromStdString(path)), true);
        if (!r || r->done.size() != FILES)
            return std::nullopt;
        return static_cast<double>(r->done.back() - r->done.front()) / 1e9 / (FILES - 1);
    });
}

BENCHMARK(BM_FirstDocument)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDocumentAfterStart)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterDocument)->Arg(4)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_child = (fs::path(argv[0]).parent_path() / "bench_pdf_text_child").string();
    return bench_support::run_benchmarks(argc, argv);
}
