// The extraction side of the PDF text benchmark, as a user meets it: a process of the program's
// own that reads the PDF files named on its command line one after another through the document
// readers (the PDF module loaded on the first), writing each text to its standard output as
// pdftotext writes its own. With KORVELIN_BENCH_TIMES set it writes instead, for each file, the
// monotonic clock (ns) at which its text was ready, one "done <ns>" line each. With
// KORVELIN_BENCH_PRELOAD set it first maps the PDF module in the background as the window does
// after its first paint, waits for that, and writes "ready <ns>" before the first file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <QThreadPool>

#include "ai/docs.h"
#include "ai/pdf_module/pdf_text.h"
#include "core/modules.h"

namespace {

long long now_ns()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

} // namespace

int main(int argc, char** argv)
{
    const bool times = std::getenv("KORVELIN_BENCH_TIMES") != nullptr;
    if (std::getenv("KORVELIN_BENCH_PRELOAD")) {
        modules::preload({pdf_module::MODULE_NAME});
        QThreadPool::globalInstance()->waitForDone();
        std::printf("ready %lld\n", now_ns());
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const docs::TextExtract r = docs::extract_text(bytes, "pdf");
        if (times) {
            std::printf("done %lld\n", now_ns());
        } else {
            std::fwrite(r.text.data(), 1, r.text.size(), stdout);
        }
        if (r.text.empty())
            return 1;
    }
    return 0;
}
