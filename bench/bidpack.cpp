// The bid package checklist of 60 lines over 1 MB of documentation text against a single quote
// search over the same text (goal: the whole build within 3 times the single search). The text is
// made here: Ukrainian-looking sentences of a fixed vocabulary, so both runs see the same words.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "submission/bidpack.h"
#include "submission/textfind.h"

namespace {

// "ві" stands in the list twice, so it is drawn twice as often as any other syllable.
const std::vector<std::string> SYLLABLES = {"до",   "ві",  "дка", "про", "дос", "ві",  "д",    "ви",
                                            "ко",   "на",  "ння", "за",  "ку",  "пі",  "вля",  "то",
                                            "ва",   "ру",  "га",  "ран", "тій", "ний", "лист", "уча",
                                            "сник", "сер", "ти",  "фі",  "кат", "ліц", "ен",   "зія"};

// The fixed seed repeats the same 600 words on each run with the same standard library. Words of
// two to four syllables may repeat, as duplicates are not removed.
std::vector<std::string> vocabulary()
{
    std::mt19937 rng(44);
    std::uniform_int_distribution<std::size_t> syl(0, SYLLABLES.size() - 1);
    std::uniform_int_distribution<int> len(2, 4);
    std::vector<std::string> words;
    for (int i = 0; i < 600; ++i) {
        std::string w;
        for (int n = len(rng); n > 0; --n)
            w += SYLLABLES[syl(rng)];
        words.push_back(w);
    }
    return words;
}

struct Fixture
{
    std::vector<docs::DocumentRecord> documents;
    Json analysis;
    std::string phrase;
};

// Built once, on the first call, and shared by both benchmarks. Each calls it before its timed
// loop, so making the text is not measured.
const Fixture& fixture()
{
    static const Fixture f = [] {
        const auto words = vocabulary();
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
        std::uniform_int_distribution<int> sentence_len(6, 24);
        Fixture out;
        for (int d = 0; d < 4; ++d) {
            docs::DocumentRecord doc;
            doc.title = "Документ " + std::to_string(d + 1) + ".pdf";
            int n = 0;
            // The size is in bytes, not characters: four documents of 256 KiB make 1 MiB. It is
            // checked between sentences, so a document runs over by less than one sentence.
            while (doc.text.size() < 256 * 1024) {
                for (int k = sentence_len(rng); k > 0; --k)
                    doc.text += words[word(rng)] + (k > 1 ? " " : "");
                // Every sixth sentence ends its paragraph with a blank line.
                doc.text += (++n % 6 == 0) ? ".\n\n" : ". ";
            }
            out.documents.push_back(std::move(doc));
        }
        Json lines = Json::array();
        // The three words come from the documents' vocabulary but are drawn anew, so single words
        // are common in the text while the whole line occurs there only by chance.
        for (int i = 0; i < 60; ++i)
            lines.push_back("Довідка " + words[word(rng)] + " " + words[word(rng)] + " " + words[word(rng)]);
        out.analysis = {{"required_documents", lines}};
        // The single search looks for the checklist's first line, so both benchmarks work on the
        // same kind of phrase.
        out.phrase = lines[0].get<std::string>();
        return out;
    }();
    return f;
}

void BM_SingleQuoteSearch(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(textfind::find_quote(f.phrase, f.documents));
}
BENCHMARK(BM_SingleQuoteSearch)->Unit(benchmark::kMillisecond);

void BM_Checklist60Lines(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(bidpack::build_checklist(f.analysis, f.documents));
}
BENCHMARK(BM_Checklist60Lines)->Unit(benchmark::kMillisecond);

} // namespace
